// Whatever the version-2 reader makes of arbitrary bytes, the writer either
// refuses it with a reason or writes a file that reads back and writes again
// to the same bytes.
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz_target.h"
#include "object_mutator.h"
#include "objio/readers.h"

namespace {

std::string scratch(const char *which) {
    return "/tmp/vedizavo_fuzz_write_" + std::to_string(getpid()) + which + ".lwo";
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

}  // namespace

VZ_FUZZ_TARGET(lwo2_write) {
    vz::fuzz::FuzzDatabase db;
    if (!vz::fuzz::read_from_memory(db.get(), data, size, vz::lwo2_read_stream)) return 0;

    ObjectDatabase *first = db.get();
    const std::string a = scratch("a"), b = scratch("b");
    DbError rc = first->operations.SaveObject(first, a.c_str(), 2, 0);
    if (rc != DB_OK) {
        // Only an object the format cannot hold is refused, and it says why.
        VZ_FUZZ_CHECK(rc == DB_ERR_BAD_POLYGON && first->errorDetail[0] != '\0');
        return 0;
    }
    std::vector<uint8_t> written = file_bytes(a);
    VZ_FUZZ_CHECK(written.size() >= 12);

    ObjectDatabase *second = CreateDatabase(0);
    VZ_FUZZ_CHECK(second != nullptr);
    VZ_FUZZ_CHECK(second->operations.LoadObject(second, a.c_str(), 2, nullptr) == DB_OK);
    VZ_FUZZ_CHECK(second->operations.SaveObject(second, b.c_str(), 2, 0) == DB_OK);
    VZ_FUZZ_CHECK(file_bytes(b) == written);
    DestroyDatabase(&second);
    std::remove(a.c_str());
    std::remove(b.c_str());
    return 0;
}

VZ_FUZZ_OBJECT_MUTATOR
