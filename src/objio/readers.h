// The object file readers, reached through LoadObject.
#pragma once
#include <cstdio>

#include "core/name_index.h"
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

// The database's surfaces by name while a reader adds to them, so that each
// look-up costs O(1) however many surfaces a file declares. An index that
// cannot grow fails that add (memory error); later look-ups search the list.
class SurfaceNames {
public:
    explicit SurfaceNames(ObjectDatabase *db);
    // Index of the surface of that name, -1 when there is none.
    int32_t find(const char *name) const;
    // Index of the surface of that name, added when missing; -1 with
    // lastError 1 when it cannot be added.
    int32_t add(const char *name);

private:
    ObjectDatabase *db_;
    NameIndex index_;
};

// The tags of one type by text, for a reader that tags many polygons.
class TagNames {
public:
    TagNames(ObjectDatabase *db, uint32_t type);
    // Index of the tag of that text and type, added when missing; -1 with
    // lastError 1 when it cannot be added.
    int32_t add(const char *text);

private:
    ObjectDatabase *db_;
    uint32_t type_;
    NameIndex index_;
};

// Copies a formatted failure description into db->errorDetail.
void set_error_detail(ObjectDatabase *db, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace vz
