// The chunk walker: FORM header, chunk framing, bounds and body buffer.
#include "objio/chunk_walker.h"

#include <cstdarg>
#include <cstring>

#include "core/alloc.h"
#include "core/ids.h"
#include "objdb/failure.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace vz {
namespace {

#ifdef _WIN32
int64_t file_tell(FILE *f) { return _ftelli64(f); }
int file_seek(FILE *f, int64_t offset, int whence) { return _fseeki64(f, offset, whence); }
#else
int64_t file_tell(FILE *f) { return ftello(f); }
int file_seek(FILE *f, int64_t offset, int whence) { return fseeko(f, static_cast<off_t>(offset), whence); }
#endif

// First block of a body when the file size is unknown; a larger body grows
// as its bytes arrive, so a made-up size cannot claim memory the file lacks.
constexpr uint64_t kFirstBlock = 8u << 20;
constexpr size_t kDropBlock = 4096;
// A body buffer from this size on is grown, not replaced, for a larger body.
constexpr uint64_t kRegrowFrom = 1u << 20;

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The word errorDetail begins with for each code the walker reports.
const char *code_word(DbError code) {
    switch (code) {
        case DB_ERR_MEMORY: return "NO_MEMORY";
        case DB_ERR_UNKNOWN_TYPE: return "UNKNOWN_TYPE";
        case DB_ERR_FILE_READ: return "TRUNCATED";
        case DB_ERR_BAD_FORMAT: return "BAD_FORMAT";
        case DB_ERR_BAD_POLYGON: return "BAD_POLYGON";
        default: return "ERROR";
    }
}

// An ID as text for errorDetail: bytes that are not printable show as '?'.
const char *readable(const char *text, char (&out)[5]) {
    for (int i = 0; i < 4; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        out[i] = ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    }
    out[4] = '\0';
    return out;
}

}  // namespace

ChunkWalker::ChunkWalker(ObjectDatabase *db, FILE *file, ChunkFailurePolicy policy)
    : db_(db), file_(file), policy_(policy) {
    int64_t here = file ? file_tell(file) : -1;
    if (here < 0) return;
    start_ = static_cast<uint64_t>(here);
    if (file_seek(file, 0, SEEK_END) != 0) return;
    int64_t end = file_tell(file);
    if (file_seek(file, here, SEEK_SET) != 0) return;
    if (end >= here) fileSize_ = end;
}

ChunkWalker::~ChunkWalker() { mem_free(buffer_); }

// -- Failures

void ChunkWalker::failed(DbError code, uint64_t offset, const char *what, const char *format, ...) {
    char text[sizeof db_->errorDetail];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    record_failure(db_, code, "%s [%llu] {%s}: %s", code_word(code), ull(offset), what, text);
}

void ChunkWalker::chunk_failed(DbError code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    chunk_failed_v(code, format, args);
    va_end(args);
}

void ChunkWalker::chunk_failed_v(DbError code, const char *format, va_list args) {
    char text[sizeof db_->errorDetail];
    std::vsnprintf(text, sizeof text, format, args);
    char id[5];
    record_failure(db_, code, "%s [%llu] {%s %u}: %s", code_word(code), ull(current_.offset),
                   readable(current_.text, id), current_.size, text);
}

// -- FORM header

DbError ChunkWalker::open_form(uint32_t formType) {
    uint8_t header[12] = {};
    size_t got = file_ ? std::fread(header, 1, sizeof header, file_) : 0;
    char text[5];
    if (got < 4) {
        failed(DB_ERR_UNKNOWN_TYPE, start_, "FORM header", "a file of %llu bytes is no IFF FORM", ull(got));
        return DB_ERR_UNKNOWN_TYPE;
    }
    if (be_load_u4(header) != ids::kForm) {
        failed(DB_ERR_UNKNOWN_TYPE, start_, readable(reinterpret_cast<const char *>(header), text),
               "the file is no IFF FORM");
        return DB_ERR_UNKNOWN_TYPE;
    }
    if (got < sizeof header) {
        failed(DB_ERR_FILE_READ, start_, "FORM header", "the file ends after %llu of its 12 bytes", ull(got));
        return DB_ERR_FILE_READ;
    }
    formSize_ = be_load_u4(header + 4);
    if (be_load_u4(header + 8) != formType) {
        char wanted[5];
        failed(DB_ERR_UNKNOWN_TYPE, start_ + 8, readable(reinterpret_cast<const char *>(header + 8), text),
               "a FORM of another type than %s", id_to_text(formType, wanted));
        return DB_ERR_UNKNOWN_TYPE;
    }
    formEnd_ = start_ + 8 + formSize_;
    offset_ = start_ + 12;
    return DB_OK;
}

// -- Chunks

ChunkWalker::Next ChunkWalker::next() {
    if (offset_ >= formEnd_) return Next::End;
    uint8_t header[8];
    size_t got = std::fread(header, 1, sizeof header, file_);
    current_ = ChunkHeader{0, 0, offset_, {}};
    if (got < sizeof header) {
        failed(DB_ERR_FILE_READ, offset_, "chunk header",
               "the file ends %llu bytes into it, before the FORM end at %llu", ull(got), ull(formEnd_));
        return Next::Failed;
    }
    current_.id = be_load_u4(header);
    current_.size = be_load_u4(header + 4);
    id_to_text(current_.id, current_.text);
    uint64_t body = offset_ + 8;
    if (body > formEnd_ || current_.size > formEnd_ - body) {
        chunk_failed(DB_ERR_BAD_FORMAT, "the chunk runs past the FORM end at %llu", ull(formEnd_));
        return Next::Refused;
    }
    offset_ = body + current_.size;
    return Next::Chunk;
}

uint64_t ChunkWalker::body_in_file() const {
    uint64_t body = current_.offset + 8;
    if (fileSize_ < 0) return UINT64_MAX;
    uint64_t end = static_cast<uint64_t>(fileSize_);
    return end > body ? end - body : 0;
}

bool ChunkWalker::reserve(uint64_t bytes, bool keep) {
    if (bytes == 0) bytes = 1;
    if (bytes <= capacity_) return true;
    if (bytes > SIZE_MAX) return false;
    if (keep || capacity_ >= kRegrowFrom) {
        // A large buffer grows where it stands or by moving its pages
        // (core/alloc.cpp), so the pages the bodies before touched are not
        // faulted in again for each larger body.
        void *grown = keep ? mem_grow(buffer_, static_cast<size_t>(bytes)) : mem_realloc(buffer_, static_cast<size_t>(bytes));
        if (!grown) return false;
        buffer_ = static_cast<uint8_t *>(grown);
    } else {
        // Nothing in the old buffer is needed: no copy.
        mem_free(buffer_);
        capacity_ = 0;
        buffer_ = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(bytes)));
        if (!buffer_) return false;
    }
    capacity_ = bytes;
    return true;
}

DbError ChunkWalker::load_body(ChunkCursor *body) {
    const uint64_t size = current_.size;
    const uint64_t held = body_in_file();
    if (size > held) {
        // Never allocated for: the object ends here.
        chunk_failed(DB_ERR_FILE_READ, "the file holds %llu bytes of the body", ull(held));
        return DB_ERR_FILE_READ;
    }
    // With the file size known the whole body is there; otherwise start with
    // a bounded block and grow while the bytes keep coming.
    uint64_t block = fileSize_ >= 0 || size <= kFirstBlock ? size : kFirstBlock;
    uint64_t have = 0;
    bool room = reserve(block, false);
    while (room) {
        size_t want = static_cast<size_t>(block - have);
        size_t got = want ? std::fread(buffer_ + have, 1, want, file_) : 0;
        have += got;
        if (got < want || have == size) break;
        block = block * 2 < size ? block * 2 : size;
        room = reserve(block, true);
    }
    if (!room) {
        chunk_failed(DB_ERR_MEMORY, "no room for the body");
        DbError skipped = drop(size - have);
        return skipped != DB_OK ? skipped : DB_ERR_MEMORY;
    }
    if (have < size) {
        chunk_failed(DB_ERR_FILE_READ, "the file holds %llu bytes of the body", ull(have));
        return DB_ERR_FILE_READ;
    }
    cur_init(body, static_cast<const void *>(buffer_), current_.size);
    return DB_OK;
}

DbError ChunkWalker::skip_body() {
    const uint64_t held = body_in_file();
    if (current_.size > held) {
        chunk_failed(DB_ERR_FILE_READ, "the file holds %llu bytes of the body", ull(held));
        return DB_ERR_FILE_READ;
    }
    return drop(current_.size);
}

DbError ChunkWalker::drop(uint64_t bytes) {
    if (bytes == 0 || file_seek(file_, static_cast<int64_t>(bytes), SEEK_CUR) == 0) return DB_OK;
    // Not seekable: read and drop.
    uint8_t scratch[kDropBlock];
    while (bytes > 0) {
        size_t want = static_cast<size_t>(bytes < sizeof scratch ? bytes : sizeof scratch);
        size_t got = std::fread(scratch, 1, want, file_);
        bytes -= got;
        if (got < want) {
            chunk_failed(DB_ERR_FILE_READ, "the file ends %llu bytes before the end of the body", ull(bytes));
            return DB_ERR_FILE_READ;
        }
    }
    return DB_OK;
}

}  // namespace vz
