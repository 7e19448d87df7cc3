// The version-1 object reader on arbitrary bytes, read from a memory file.
#include <cstdio>

#include "fuzz_target.h"
#include "object_mutator.h"
#include "objio/readers.h"

VZ_FUZZ_TARGET(lwob) {
    vz::fuzz::FuzzDatabase db;
    vz::fuzz::read_from_memory(db.get(), data, size, vz::lwob_read_stream);
    return 0;
}

VZ_FUZZ_OBJECT_MUTATOR
