// The operations this layer defines, and the table that points at every
// operation of the library.
#pragma once
#include "vedizavo/objdb.h"

namespace vz {

// Fills the handle's operation table.
void fill_operations(ObjectDatabaseOperations *ops);

// -- Loading and saving
DbError LoadObject(ObjectDatabase *db, const char *path, int32_t format, const LoadOptions *options);
// Format 1 writes the current layer as a version-1 file, format 2 the whole
// object as a version-2 file; any other format is DB_ERR_PARAM and writes nothing.
DbError SaveObject(ObjectDatabase *db, const char *path, int32_t format, uint32_t argument);

}  // namespace vz
