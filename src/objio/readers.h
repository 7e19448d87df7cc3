// The object file readers, reached through LoadObject.
#pragma once
#include <cstdio>

#include "vedizavo/objdb.h"

namespace vz {

// Loads a version-2 object file into db. Returns the DbError left in
// db->lastError (0 on success). What was loaded before a failure stays.
DbError lwo2_read(ObjectDatabase *db, const char *path, uint32_t readerFlags);
// The same from a file already open for binary reading (not closed here);
// path is what fileName records.
DbError lwo2_read_stream(ObjectDatabase *db, FILE *file, const char *path, uint32_t readerFlags);

// Loads a version-1 object file into db (one layer). Same contract as lwo2_read.
DbError lwob_read(ObjectDatabase *db, const char *path, uint32_t readerFlags);
DbError lwob_read_stream(ObjectDatabase *db, FILE *file, const char *path, uint32_t readerFlags);

// Opens path for binary reading and runs read_stream on it: error 2 with the
// path in errorDetail when it cannot be opened.
DbError read_object_file(ObjectDatabase *db, const char *path, uint32_t readerFlags,
                         DbError (*read_stream)(ObjectDatabase *, FILE *, const char *, uint32_t));

// Copies a formatted failure description into db->errorDetail.
void set_error_detail(ObjectDatabase *db, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace vz
