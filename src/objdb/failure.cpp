#include "objdb/failure.h"

#include <cstdio>
#include <cstring>

namespace vz {

DbError record_failure(ObjectDatabase *db, DbError code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    record_failure_v(db, code, format, args);
    va_end(args);
    return code;
}

DbError record_failure_v(ObjectDatabase *db, DbError code, const char *format, va_list args) {
    db->lastError = code;
    if (format) {
        // Formatted apart first, so that a detail made from the old one reads it whole.
        char text[sizeof db->errorDetail];
        text[0] = '\0';
        std::vsnprintf(text, sizeof text, format, args);
        std::memcpy(db->errorDetail, text, std::strlen(text) + 1);
    }
    return code;
}

}  // namespace vz
