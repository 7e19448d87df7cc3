// The object file readers, reached through LoadObject.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/name_index.h"
#include "vedizavo/objdb.h"

namespace vz {

// Loads a version-2 object file into db. Returns the DbError left in
// db->lastError (0 on success). What was loaded before a failure stays.
[[nodiscard]] DbError lwo2_read(ObjectDatabase *db, const char *path, uint32_t readerFlags);
// The same from a file already open for binary reading (not closed here);
// path is what fileName records.
[[nodiscard]] DbError lwo2_read_stream(ObjectDatabase *db, FILE *file, const char *path, uint32_t readerFlags);

// Loads a version-1 object file into db (one layer). Same contract as lwo2_read.
[[nodiscard]] DbError lwob_read(ObjectDatabase *db, const char *path, uint32_t readerFlags);
[[nodiscard]] DbError lwob_read_stream(ObjectDatabase *db, FILE *file, const char *path, uint32_t readerFlags);

// Opens path for binary reading and runs read_stream on it: error 2 with the
// path in errorDetail when it cannot be opened.
[[nodiscard]] DbError read_object_file(ObjectDatabase *db, const char *path, uint32_t readerFlags,
                         DbError (*read_stream)(ObjectDatabase *, FILE *, const char *, uint32_t));

// The database's surfaces by name while a reader adds to them, so that each
// look-up costs O(1) however many surfaces a file declares. An index that
// cannot grow fails that add (memory error); later look-ups search the list.
class SurfaceNames {
public:
    explicit SurfaceNames(ObjectDatabase *db);
    // Index of the surface of that name, -1 when there is none.
    int32_t find(const char *name) const;
    // Index of the surface of that name, added when missing; -1 with
    // lastError 1 when it cannot be added.
    int32_t add(const char *name);

private:
    ObjectDatabase *db_;
    NameIndex index_;
};

// The tags of one type by text, for a reader that tags many polygons.
class TagNames {
public:
    TagNames(ObjectDatabase *db, uint32_t type);
    // Index of the tag of that text and type, added when missing; -1 with
    // lastError 1 when it cannot be added.
    int32_t add(const char *text);

private:
    ObjectDatabase *db_;
    uint32_t type_;
    NameIndex index_;
};

// The records a file's name lists make (the tags of "TAGS", the surfaces of
// "SRFS"): at most kBytesPerByte bytes for each byte of those chunks, beyond
// the first kFreeBytes. A record is 260 bytes or more whatever its name, so
// without this a flood of one-character names would cost 130 bytes per byte;
// names of ordinary length pay for their records, and a list of a few
// thousand names of any length fits in the free part.
class NameAllowance {
public:
    static constexpr uint64_t kFreeBytes = uint64_t{1} << 20;
    static constexpr int kBytesPerByte = 40;

    // Counts a name chunk of that many body bytes, with its 8-byte header.
    void add_chunk(uint32_t size) { chunkBytes_ += 8 + uint64_t{size}; }
    uint64_t allowed() const { return kFreeBytes + kBytesPerByte * chunkBytes_; }
    uint64_t taken() const { return taken_; }
    // Records of that size the rest of the allowance can hold.
    int64_t records_left(size_t recordSize) const { return static_cast<int64_t>((allowed() - taken_) / recordSize); }
    // Takes bytes of the allowance; false (nothing taken) when they do not fit.
    bool take(uint64_t bytes) {
        if (bytes > allowed() - taken_) return false;
        taken_ += bytes;
        return true;
    }

private:
    uint64_t chunkBytes_ = 0;
    uint64_t taken_ = 0;
};

}  // namespace vz
