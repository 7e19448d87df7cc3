// SaveObject: the writer of the requested object format.
#include "objdb/db_internal.h"
#include "objio/readers.h"
#include "objio/writers.h"

namespace vz {

DbError SaveObject(ObjectDatabase *db, const char *path, int32_t format, uint32_t /*argument*/) {
    switch (format) {
        case 1:
            return lwob_write(db, path);
        case 2:
            return lwo2_write(db, path);
        default:
            set_error_detail(db, "object format %d", format);
            db->lastError = DB_ERR_PARAM;
            return DB_ERR_PARAM;
    }
}

}  // namespace vz
