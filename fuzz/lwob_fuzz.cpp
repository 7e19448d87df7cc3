// The version-1 object reader on arbitrary bytes, read from a memory file.
#include <cstdio>

#include "fuzz_target.h"
#include "objio/readers.h"

VZ_FUZZ_TARGET(lwob) {
    if (size == 0) return 0;
    vz_fuzz::FuzzDatabase db;
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!file) return 0;
    vz::lwob_read_stream(db.get(), file, "fuzz.lwo", 0);
    std::fclose(file);
    return 0;
}
