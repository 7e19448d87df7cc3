// Walks a whole database and reports the first broken invariant: every count
// within its capacity, every index below its count, every text terminated in
// its field, every cached material's layers and curves linked as recorded.
// Used after loads by tests and fuzz targets.
#pragma once
#include <cstddef>

#include "vedizavo/objdb.h"

namespace vz {

// True when the database is consistent; otherwise false with a description of
// the first fault in message (when given).
bool check_database(const ObjectDatabase *db, char *message, size_t message_size);

}  // namespace vz
