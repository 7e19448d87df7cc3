// What both object writers share: the buffered output pass, the counting and
// writing runs around it, and surface copies made once for both runs.
#include <cstdarg>
#include <cstdio>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#endif

#include "core/alloc.h"
#include "core/parallel.h"
#include "objio/readers.h"
#include "objio/writers.h"
#include "convert/convert.h"
#include "objdb/failure.h"

namespace vz {

// -- Output pass

void WritePass::fail() {
    if (failed) return;
    failed = true;
    record_failure(db, DB_ERR_FILE_WRITE, "%s", path ? path : "");
}

// The second thread of a pass and the block it writes. Encoding a block
// takes about as long as the system takes to copy one into the page cache,
// so the two side by side take little more than the encoding alone.
struct BlockTransfer {
    Worker worker;
    uint8_t *spare = nullptr;  // the block the worker holds, or the one to fill next
    bool active = false;       // a second block and a thread
    // The job's: set on the worker, read only after worker.wait().
    FILE *file = nullptr;
    uint32_t size = 0;
    bool failed = false;

    void operator()() {
        if (std::fwrite(spare, 1, size, file) != size) failed = true;
    }

    // Gives out's block to the worker and out the other block.
    void hand_over(WritePass *out) {
        settle(out);
        if (out->failed) return;
        std::swap(spare, out->block);
        file = out->file;
        size = out->used;
        worker.run(this);
    }

    void settle(WritePass *out) {
        if (!active) return;
        worker.wait();
        if (failed) out->fail();
    }
};

void WritePass::drain() {
    settle();
    if (!failed && used > 0 && std::fwrite(block, 1, used, file) != used) fail();
    used = 0;
}

void WritePass::next_block() {
    if (!transfer || !transfer->active) return drain();
    if (!failed && used > 0) transfer->hand_over(this);
    used = 0;
}

void WritePass::settle() {
    if (transfer) transfer->settle(this);
}

bool WritePass::flush() {
    settle();
    if (writing() && (std::fflush(file) != 0 || std::ferror(file))) fail();
    return !failed;
}

void WritePass::s0(const char *text) {
    size_t length = std::strlen(text);
    bytes(text, length + 1);
    if (((length + 1) & 1u) != 0) u1(0);
}

void WritePass::u1(uint8_t v) {
    if (uint8_t *p = room(1)) *p = v;
}

void WritePass::bytes(const void *src, uint64_t n) {
    if (n == 0) return;
    if (n <= kWriteBlockBytes / 2) {
        if (uint8_t *p = room(static_cast<uint32_t>(n))) std::memcpy(p, src, static_cast<size_t>(n));
        return;
    }
    // A large body goes to the stream as it is, after what was gathered.
    total += n;
    if (!writing() || failed) return;
    drain();
    const auto *from = static_cast<const uint8_t *>(src);
    while (!failed && n > 0) {
        size_t part = n < 0x40000000u ? static_cast<size_t>(n) : 0x40000000u;
        if (std::fwrite(from, 1, part, file) != part) fail();
        from += part;
        n -= part;
    }
}

// -- Counting and writing runs

namespace {

// Asks the file system for the room of a file of bytes before it is written.
// On ext4, which otherwise reserves and maps the blocks page by page as the
// writes arrive, a 47 MB save then costs a quarter less system time. Only
// there: on tmpfs the same call fills the pages first and costs more than
// it saves. The size the file shows still grows with what is written, and a
// file system that cannot do it just writes as before.
void reserve_room(FILE *file, uint64_t bytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    constexpr decltype(statfs::f_type) kExt4 = 0xEF53;
    const int fd = fileno(file);
    struct stat status;
    struct statfs system;
    if (fd < 0 || bytes > INT64_MAX || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        fstatfs(fd, &system) != 0 || system.f_type != kExt4)
        return;
    (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
    (void)file;
    (void)bytes;
#endif
}

}  // namespace

DbError write_object_file(ObjectDatabase *db, const char *path, WritePassFunction pass, void *writer) {
    auto *block = static_cast<uint8_t *>(mem_alloc(kWriteBlockBytes));
    if (!block) {
        record_failure(db, DB_ERR_MEMORY, "no room for the output block");
        return DB_ERR_MEMORY;
    }
    WritePass out{db, nullptr, path, block, 0, 0, false, nullptr};

    // The counting run touches no file, so an object that cannot be written
    // leaves an existing file as it was.
    bool ran = pass(writer, &out, 0);
    const uint64_t total = out.total;
    if (ran && total - 8 > UINT32_MAX) {
        record_failure(db, DB_ERR_FILE_WRITE, "the object needs %llu bytes; a file holds at most %llu",
                         static_cast<unsigned long long>(total), static_cast<unsigned long long>(UINT32_MAX) + 8);
        ran = false;
    }
    if (!ran) {
        mem_free(block);
        return db->lastError;
    }

    // More than a block: the blocks go to the file on a second thread, while
    // this one fills the next.
    BlockTransfer transfer;
    if (total > kWriteBlockBytes && thread_count() > 1) {
        transfer.spare = static_cast<uint8_t *>(mem_alloc(kWriteBlockBytes));
        if (!transfer.spare) {
            mem_free(block);
            record_failure(db, DB_ERR_MEMORY, "no room for the second output block");
            return DB_ERR_MEMORY;
        }
        transfer.active = transfer.worker.start(thread_count());
        if (!transfer.active) {
            mem_free(transfer.spare);
            transfer.spare = nullptr;
        }
    }

    FILE *file = path ? std::fopen(path, "wb") : nullptr;
    if (!file) {
        mem_free(transfer.spare);
        mem_free(block);
        record_failure(db, DB_ERR_FILE_OPEN, "%s", path ? path : "");
        return DB_ERR_FILE_OPEN;
    }
    if (total > kWriteBlockBytes) reserve_room(file, total);
    out.file = file;
    out.transfer = &transfer;
    out.total = 0;
    ran = pass(writer, &out, static_cast<uint32_t>(total - 8));
    out.drain();
    out.flush();
    if (std::fclose(file) != 0) out.fail();
    // The blocks may have changed places.
    mem_free(transfer.spare);
    mem_free(out.block);
    if (ran && !out.failed && out.total != total) {
        // The counting run adds up chunk sizes; a body longer or shorter than
        // its size would leave a wrong FORM size.
        record_failure(db, DB_ERR_DATABASE, "%s: %llu bytes written, %llu counted", path,
                         static_cast<unsigned long long>(out.total), static_cast<unsigned long long>(total));
    }
    return db->lastError;
}

// -- Refusals, polygon sets and surfaces

bool refuse_write(ObjectDatabase *db, const char *format, ...) {
    va_list args;
    va_start(args, format);
    record_failure_v(db, DB_ERR_BAD_POLYGON, format, args);
    va_end(args);
    return false;
}

PolygonSetView polygon_set_view(const Layer *layer, uint32_t type) {
    if (layer->activeType == type)
        return {layer->polygons, layer->polygonCount, layer->tagMaps, layer->tagMapCount};
    for (const PolygonTypeSlot &slot : layer->typeSlots)
        if (slot.typeId == type) return {slot.polygons, slot.polygonCount, slot.tagMaps, slot.tagMapCount};
    return {nullptr, 0, nullptr, 0};
}

SurfaceCopies::~SurfaceCopies() {
    for (int32_t i = 0; i < count_; ++i)
        if (copies_[i]) free_surface_copy(db_, copies_[i]);
    mem_free(copies_);
}

bool SurfaceCopies::make(ObjectDatabase *db, int32_t version) {
    db_ = db;
    if (db->surfaceCount <= 0) return true;
    copies_ = static_cast<SurfaceEntry **>(mem_calloc(static_cast<size_t>(db->surfaceCount) * sizeof(SurfaceEntry *)));
    if (!copies_) {
        record_failure(db, DB_ERR_MEMORY, "no room for %d surface copies", db->surfaceCount);
        return false;
    }
    for (int32_t i = 0; i < db->surfaceCount; ++i) {
        copies_[i] = surface_in_format(db, i, version);
        ++count_;
        if (!copies_[i]) {
            record_failure(db, DB_ERR_MEMORY, "surface %d (%s) could not be taken in version %d", i, db->surfaces[i].name, version);
            return false;
        }
    }
    return true;
}

}  // namespace vz
