// Recording a failure on the handle.
#pragma once
#include <cstdarg>

#include "vedizavo/objdb.h"

namespace vz {

// Sets db->lastError to code and, when format is given, db->errorDetail to
// the formatted text (cut to fit; the arguments may point into errorDetail
// itself). Returns code. record_failure_v is the only writer of the two
// fields, so a breakpoint there stops at every failure.
DbError record_failure(ObjectDatabase *db, DbError code, const char *format = nullptr, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// The same with the arguments in a va_list.
DbError record_failure_v(ObjectDatabase *db, DbError code, const char *format, va_list args)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 0)))
#endif
    ;

// Records running out of memory; a parse without a handle records nothing.
inline void record_memory_failure(ObjectDatabase *db) {
    if (db) record_failure(db, DB_ERR_MEMORY);
}

}  // namespace vz
