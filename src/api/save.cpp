// SaveObject: the writer of the requested object format.
#include "api/object_format.h"
#include "objdb/db_internal.h"
#include "objio/writers.h"

namespace vz {

DbError SaveObject(ObjectDatabase *db, const char *path, int32_t format, uint32_t /*argument*/) {
    switch (format) {
        case VZ_FORMAT_LWOB:
            return lwob_write(db, path);
        case VZ_FORMAT_LWO2:
            return lwo2_write(db, path);
        default:
            return refuse_object_format(db, "SaveObject", format);
    }
}

}  // namespace vz
