// An object read from the bytes (a version-1 file when its form type says
// "LWOB", else version 2), its materials built when the library has them,
// then the whole object dumped to a null device.
#include <cstdio>
#include <cstring>

#include "fuzz_target.h"
#include "object_mutator.h"
#include "objio/readers.h"

VZ_FUZZ_TARGET(dump) {
    static FILE *sink = std::fopen("/dev/null", "w");
    VZ_FUZZ_CHECK(sink != nullptr);
    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();
    vz::fuzz::LogCounter log(db);
    bool version1 = size >= 12 && std::memcmp(data + 8, "LWOB", 4) == 0;
    if (!vz::fuzz::read_from_memory(db, data, size, version1 ? vz::lwob_read_stream : vz::lwo2_read_stream)) return 0;
    ObjectDatabaseOperations &op = db->operations;
    if (op.GetMaterial)
        for (int32_t i = 0; i < op.GetSurfaceCount(db); ++i) op.GetMaterial(db, i);
    op.DumpObject(db, sink);
    return 0;
}

VZ_FUZZ_OBJECT_MUTATOR
