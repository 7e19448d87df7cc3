// The object file writers, reached through SaveObject, and the output pass
// they share.
//
// A writer checks first that the database fits its format, refusing with
// DB_ERR_BAD_POLYGON (errorDetail says what does not fit) before the file is
// opened, so an existing file is never clobbered by one that cannot be read
// back. Then the same pass runs twice: counting (nothing is written, the FORM
// size is learnt) and writing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "core/bytes.h"
#include "vedizavo/objdb.h"

namespace vz {

// Writes the whole database as a version-2 object file. Returns the DbError
// also left in db->lastError.
[[nodiscard]] DbError lwo2_write(ObjectDatabase *db, const char *path);
// Writes the current layer and every surface as a version-1 object file.
[[nodiscard]] DbError lwob_write(ObjectDatabase *db, const char *path);

// -- The output pass shared by both writers

struct BlockTransfer;

// Bytes gathered before they are handed to the stream: large, so a big
// object costs few calls of the stream and of the system, and one huge page,
// so that the block costs one page fault rather than hundreds.
inline constexpr uint32_t kWriteBlockBytes = kMemHugePageBlock;

// One pass of a writer: the library's one encoder of object files. Values are
// stored big-endian in a scratch block that goes to the file a block at a
// time, so a value costs no library call. While counting (no file) nothing
// is stored and only total moves. The first failed transfer records error 6
// and every later put does nothing; loops test ok() to stop early.
struct WritePass {
    ObjectDatabase *db;
    FILE *file;         // null while counting
    const char *path;   // for errorDetail
    uint8_t *block;     // kWriteBlockBytes of scratch
    uint32_t used;      // bytes of block waiting for the stream
    uint64_t total;     // bytes produced by this pass (64 bits: an oversize object is seen, not wrapped)
    bool failed;
    // Where a second thread takes full blocks to the file while this one
    // fills the next: for an object of more than one block, when there is a
    // second thread. Null while counting.
    BlockTransfer *transfer;

    bool writing() const { return file != nullptr; }
    bool ok() const { return !failed; }

    void fail();
    // Hands the gathered bytes to the file, after any block handed over.
    void drain();
    // Makes block empty for more: the full one goes to the thread that writes
    // blocks, and block becomes the other one, or is drained.
    void next_block();
    // Waits until every block handed over is in the file; records a
    // failure of theirs.
    void settle();
    // Pushes what the file buffers to the disk; false (recorded) when that
    // fails. Only there can the last bytes fail.
    bool flush();
    // Room for n (at most kWriteBlockBytes) more bytes in the block; nullptr
    // when counting or after a failure.
    uint8_t *room(uint32_t n) {
        total += n;
        if (!writing() || failed) return nullptr;
        if (kWriteBlockBytes - used < n) {
            next_block();
            if (failed) return nullptr;
        }
        uint8_t *p = block + used;
        used += n;
        return p;
    }

    // Room for up to n (at most kWriteBlockBytes) bytes of which the caller
    // then uses some and says how many with commit(); nullptr when counting
    // or after a failure (commit still counts then).
    uint8_t *reserve(uint32_t n) {
        if (!writing() || failed) return nullptr;
        if (kWriteBlockBytes - used < n) {
            next_block();
            if (failed) return nullptr;
        }
        return block + used;
    }
    void commit(uint32_t n) {
        total += n;
        if (writing() && !failed) used += n;
    }

    // Writes items 0 to count - 1 into runs of the block reserved together,
    // so that a million small records do not each pay a reserve and a
    // commit: most(i) is the most item i may take, put(i, p) stores it at p
    // and returns what it took. Nothing when counting or after a failure.
    template <class Most, class Put>
    void put_runs(int64_t count, Most most, Put put) {
        constexpr uint32_t kRunBytes = 64u << 10;
        int64_t i = 0;
        while (i < count && writing() && !failed) {
            const uint32_t first = most(i);
            const uint32_t room = first > kRunBytes ? first : kRunBytes;
            uint8_t *p = reserve(room);
            if (!p) return;
            uint32_t run = 0;
            do {
                run += put(i, p + run);
                ++i;
            } while (i < count && run + most(i) <= room);
            commit(run);
        }
    }

    void u1(uint8_t v);
    void u2(uint16_t v) {
        if (uint8_t *p = room(2)) be_store_u2(p, v);
    }
    void u4(uint32_t v) {
        if (uint8_t *p = room(4)) be_store_u4(p, v);
    }
    void f4(float v) {
        if (uint8_t *p = room(4)) be_store_f4(p, v);
    }
    // A stored double as F4.
    void f4(double v) { f4(static_cast<float>(v)); }
    void vx(uint32_t index) {
        if (uint8_t *p = room(vx_size(index))) vx_store(p, index);
    }
    // A chunk header. While counting, the body is counted with it and false
    // is returned, so a body (a million polygons) is walked once for its
    // size and once for its bytes, never a third time; false also after a
    // failure. The writing pass checks that it wrote what was counted.
    bool chunk(uint32_t id, uint64_t size) {
        if (!writing()) {
            total += 8 + size;
            return false;
        }
        u4(id);
        u4(static_cast<uint32_t>(size));
        return !failed;
    }
    void s0(const char *text);
    void bytes(const void *src, uint64_t n);
};

// What a pass function gets: the pass, and the FORM size to write (the count of
// the counting pass minus 8; meaningless while counting). True when the pass
// ran to its end.
using WritePassFunction = bool (*)(void *writer, WritePass *out, uint32_t formSize);

// Runs pass twice, counting then writing to path, and returns the DbError left
// in db->lastError: 1 when the scratch block cannot be had, 6 when the object
// needs more than a FORM can hold (nothing opened) or a write, the flush or the
// close fails, 2 when path cannot be opened (path in errorDetail).
[[nodiscard]] DbError write_object_file(ObjectDatabase *db, const char *path, WritePassFunction pass, void *writer);

// A layer's polygon set of one type, read without selecting it.
struct PolygonSetView {
    const Polygon *polygons;
    int32_t polygonCount;
    const PolygonTagMap *tagMaps;
    int32_t tagMapCount;
};
PolygonSetView polygon_set_view(const Layer *layer, uint32_t type);

// Copies of every surface with the body in one version, made once for both
// passes and released on destruction.
class SurfaceCopies {
public:
    SurfaceCopies() = default;
    SurfaceCopies(const SurfaceCopies &) = delete;
    SurfaceCopies &operator=(const SurfaceCopies &) = delete;
    ~SurfaceCopies();
    // False with lastError 1 when a copy cannot be made.
    [[nodiscard]] bool make(ObjectDatabase *db, int32_t version);
    int32_t count() const { return count_; }
    const SurfaceEntry *get(int32_t i) const { return copies_[i]; }

private:
    ObjectDatabase *db_ = nullptr;
    SurfaceEntry **copies_ = nullptr;
    int32_t count_ = 0;
};

// Records a refusal: DB_ERR_BAD_POLYGON in lastError and the formatted text
// in errorDetail. Returns false.
[[nodiscard]] bool refuse_write(ObjectDatabase *db, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Bytes of a stored raw body: 0 for a missing or negative one.
inline uint32_t raw_length(int32_t length, const uint8_t *data) {
    return data && length > 0 ? static_cast<uint32_t>(length) : 0u;
}

}  // namespace vz
