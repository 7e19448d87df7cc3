// What the object readers share: opening the file and describing failures.
#include <cstdarg>
#include <cstdio>

#include "objio/readers.h"

namespace vz {

void set_error_detail(ObjectDatabase *db, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(db->errorDetail, sizeof db->errorDetail, format, args);
    va_end(args);
}

DbError read_object_file(ObjectDatabase *db, const char *path, uint32_t readerFlags,
                         DbError (*read_stream)(ObjectDatabase *, FILE *, const char *, uint32_t)) {
    db->lastError = DB_OK;
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        std::snprintf(db->errorDetail, sizeof db->errorDetail, "%s", path ? path : "");
        db->lastError = DB_ERR_FILE_OPEN;
        return DB_ERR_FILE_OPEN;
    }
    DbError rc = read_stream(db, file, path, readerFlags);
    std::fclose(file);
    return rc;
}

}  // namespace vz
