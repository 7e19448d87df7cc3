// The object format numbers LoadObject and SaveObject accept.
#pragma once
#include "objio/readers.h"
#include "vedizavo/objdb.h"
#include "objdb/failure.h"

namespace vz {

inline bool known_object_format(int32_t format) { return format == VZ_FORMAT_LWOB || format == VZ_FORMAT_LWO2; }

// Records the refusal of an unknown format: DB_ERR_PARAM, and an errorDetail
// that names the operation and the formats it takes.
inline DbError refuse_object_format(ObjectDatabase *db, const char *operation, int32_t format) {
    record_failure(db, DB_ERR_PARAM, "%s: unknown object format %d; the formats are %d (LWOB) and %d (LWO2)", operation, format,
                     VZ_FORMAT_LWOB, VZ_FORMAT_LWO2);
    return DB_ERR_PARAM;
}

}  // namespace vz
