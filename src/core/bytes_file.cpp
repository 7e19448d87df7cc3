// File primitives: reading and writing object files through an ObjectStream,
// with the counting mode the writers use to learn chunk and file sizes.
#include "core/alloc.h"
#include "core/bytes.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace vz {
namespace {

#ifdef _WIN32
int64_t stream_tell(FILE *f) { return _ftelli64(f); }
int stream_seek(FILE *f, int64_t offset, int whence) { return _fseeki64(f, offset, whence); }
#else
int64_t stream_tell(FILE *f) { return ftello(f); }
int stream_seek(FILE *f, int64_t offset, int whence) { return fseeko(f, static_cast<off_t>(offset), whence); }
#endif

// Swap blocks of the array writes: the caller's data is converted there block
// by block and never modified.
constexpr size_t kSwapBytes = 4096;
constexpr uint64_t kLargeSwapBytes = 1u << 20;
// First block of a body read when the file size is unknown; larger bodies grow
// as their bytes arrive, so a made-up size cannot claim memory the file lacks.
constexpr uint64_t kFirstBodyBlock = 8u << 20;

bool is_writing(const ObjectStream *s) { return s->writing == 1; }

// Reads exactly `bytes` or sets error; the unread tail of dest is zeroed.
size_t read_or_flag(void *dest, size_t bytes, ObjectStream *s) {
    size_t got = s->file && bytes ? std::fread(dest, 1, bytes, s->file) : 0;
    if (got < bytes) {
        s->error = 1;
        std::memset(static_cast<uint8_t *>(dest) + got, 0, bytes - got);
    }
    return got;
}

// Reads n elements of `width` bytes (2 or 4) with one fread and converts them
// in place. False (error set) on a short read.
bool read_elements(void *dest, uint64_t n, size_t width, ObjectStream *s) {
    size_t bytes = static_cast<size_t>(n * width);
    size_t got = read_or_flag(dest, bytes, s);
    size_t whole = got / width;
    if (got < bytes) {
        // A partly read element counts as not read.
        std::memset(static_cast<uint8_t *>(dest) + whole * width, 0, bytes - whole * width);
    }
    if (width == 2)
        be_convert_u2_array(dest, whole);
    else
        be_convert_u4_array(dest, whole);
    return got == bytes;
}

bool write_raw(const void *src, size_t bytes, ObjectStream *s) {
    if (bytes == 0) return true;
    if (!s->file || std::fwrite(src, 1, bytes, s->file) != bytes) {
        s->error = 1;
        return false;
    }
    return true;
}

// Writes n elements of `width` bytes (2 or 4) in big-endian order through a
// swap block. Large arrays borrow a heap block so they go out in few calls;
// without one they go through the small stack block. False (error set) on a
// short write.
bool write_elements(const void *src, uint64_t n, size_t width, ObjectStream *s) {
    uint8_t small[kSwapBytes];
    uint8_t *swap = small;
    uint64_t swap_bytes = kSwapBytes;
    uint64_t total = n * width;
    if (total > kSwapBytes) {
        uint64_t want = total < kLargeSwapBytes ? total : kLargeSwapBytes;
        if (auto *block = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(want)))) {
            swap = block;
            swap_bytes = want;
        }
    }
    const auto *in = static_cast<const uint8_t *>(src);
    const uint64_t per_block = swap_bytes / width;
    bool ok = true;
    while (ok && n > 0) {
        size_t k = static_cast<size_t>(n < per_block ? n : per_block);
        if (width == 2)
            be_store_u2_array(swap, in, k);
        else
            be_store_u4_array(swap, in, k);
        ok = write_raw(swap, k * width, s);
        in += k * width;
        n -= k;
    }
    if (swap != small) mem_free(swap);
    return ok;
}

void add_count(ObjectStream *s, uint64_t bytes) {
    s->count = static_cast<uint32_t>(s->count + bytes);
}

}  // namespace

// -- Setup

void stream_init(ObjectStream *stream, FILE *file) {
    std::memset(stream, 0, sizeof *stream);
    stream->file = file;
    stream->fileSize = -1;
    if (!file) return;
    int64_t here = stream_tell(file);
    if (here < 0 || stream_seek(file, 0, SEEK_END) != 0) return;
    int64_t end = stream_tell(file);
    if (stream_seek(file, here, SEEK_SET) != 0) return;
    if (end >= 0) stream->fileSize = end;
}

// -- Reads

uint32_t file_skip(uint32_t n, ObjectStream *stream) {
    if (n == 0) return 0;
    if (!stream->file) {
        stream->error = 1;
        return n;
    }
    if (stream_seek(stream->file, n, SEEK_CUR) == 0) {
        if (stream->fileSize >= 0 && stream_tell(stream->file) > stream->fileSize) stream->error = 1;
        return n;
    }
    // Not seekable: read and drop.
    uint8_t scratch[kSwapBytes];
    uint64_t left = n;
    while (left > 0) {
        size_t want = static_cast<size_t>(left < sizeof scratch ? left : sizeof scratch);
        size_t got = std::fread(scratch, 1, want, stream->file);
        left -= got;
        if (got < want) {
            stream->error = 1;
            break;
        }
    }
    return n;
}

uint32_t file_get_bytes(void *dest, uint32_t n, ObjectStream *stream) {
    return static_cast<uint32_t>(read_or_flag(dest, n, stream));
}

uint32_t file_get_u2(void *dest, uint32_t n, ObjectStream *stream) {
    return read_elements(dest, n, 2, stream) ? 2 * n : 0;
}

uint32_t file_get_u4(void *dest, uint32_t n, ObjectStream *stream) {
    return read_elements(dest, n, 4, stream) ? 4 * n : 0;
}

uint32_t file_get_vec(float *dest, uint32_t n, ObjectStream *stream) {
    return read_elements(dest, 3ull * n, 4, stream) ? 12 * n : 0;
}

uint32_t file_get_vx(uint32_t *dest, ObjectStream *stream) {
    uint8_t b[4];
    *dest = 0;
    if (read_or_flag(b, 2, stream) < 2) return 2;
    if (b[0] != 0xFF) {
        *dest = be_load_u2(b);
        return 2;
    }
    if (read_or_flag(b + 2, 2, stream) < 2) return 4;
    *dest = (static_cast<uint32_t>(b[1]) << 16) | (static_cast<uint32_t>(b[2]) << 8) | b[3];
    return 4;
}

uint32_t file_get_id(char *dest, ObjectStream *stream) {
    read_or_flag(dest, 4, stream);
    dest[4] = '\0';
    return 4;
}

uint32_t file_get_s0(char *dest, ObjectStream *stream) {
    return file_get_s0_n(dest, VZ_TEXT_SIZE, stream);
}

uint32_t file_get_s0_n(char *dest, size_t dest_size, ObjectStream *stream) {
    size_t kept = 0;
    uint32_t consumed = 0;
    bool terminated = false;
    FILE *f = stream->file;
    int ch = EOF;
    while (f && (ch = std::getc(f)) != EOF) {
        ++consumed;
        if (ch == 0) {
            terminated = true;
            break;
        }
        if (dest_size > 0 && kept < dest_size - 1)
            dest[kept++] = static_cast<char>(ch);
        else
            stream->textCut = 1;
    }
    if (dest_size > 0) dest[kept] = '\0';
    if (!terminated) {
        stream->error = 1;
        return consumed;
    }
    if (consumed & 1u) {
        if (std::getc(f) == EOF)
            stream->error = 1;
        else
            ++consumed;
    }
    return consumed;
}

bool file_get_chunk_header(uint32_t *id, uint32_t *size, ObjectStream *stream) {
    uint8_t b[8];
    bool whole = read_or_flag(b, 8, stream) == 8;
    *id = be_load_u4(b);
    *size = be_load_u4(b + 4);
    return whole;
}

DbError file_read_body(uint8_t **block, uint32_t *got, uint32_t size, ObjectStream *stream) {
    *block = nullptr;
    *got = 0;
    if (!stream->file) {
        stream->error = 1;
        return DB_ERR_FILE_READ;
    }
    // The body cannot hold more than the whole file; with the size unknown,
    // start with a bounded block and grow while the bytes keep coming.
    uint64_t capacity = size;
    if (stream->fileSize >= 0) {
        if (capacity > static_cast<uint64_t>(stream->fileSize)) capacity = static_cast<uint64_t>(stream->fileSize);
    } else if (capacity > kFirstBodyBlock) {
        capacity = kFirstBodyBlock;
    }
    auto *buffer = static_cast<uint8_t *>(mem_alloc(capacity ? capacity : 1));
    if (!buffer) {
        file_skip(size, stream);
        return DB_ERR_MEMORY;
    }
    uint64_t have = 0;
    while (have < size) {
        if (have == capacity) {
            uint64_t next = capacity * 2;
            if (next > size) next = size;
            void *grown = mem_grow(buffer, next);
            if (!grown) {
                mem_free(buffer);
                file_skip(static_cast<uint32_t>(size - have), stream);
                return DB_ERR_MEMORY;
            }
            buffer = static_cast<uint8_t *>(grown);
            capacity = next;
        }
        size_t want = static_cast<size_t>(capacity - have);
        size_t read = std::fread(buffer + have, 1, want, stream->file);
        have += read;
        if (read < want) break;
    }
    *block = buffer;
    *got = static_cast<uint32_t>(have);
    if (have < size) {
        stream->error = 1;
        return DB_ERR_FILE_READ;
    }
    return DB_OK;
}

// -- Writes

uint32_t file_put_bytes(const void *src, uint32_t n, ObjectStream *stream) {
    if (is_writing(stream) && !write_raw(src, n, stream)) return 0;
    add_count(stream, n);
    return n;
}

uint32_t file_put_u2(const void *src, uint32_t n, ObjectStream *stream) {
    if (is_writing(stream) && !write_elements(src, n, 2, stream)) return 0;
    add_count(stream, 2ull * n);
    return n;
}

uint32_t file_put_u4(const void *src, uint32_t n, ObjectStream *stream) {
    if (is_writing(stream) && !write_elements(src, n, 4, stream)) return 0;
    add_count(stream, 4ull * n);
    return n;
}

uint32_t file_put_id(uint32_t value, ObjectStream *stream) { return file_put_u4(&value, 1, stream); }

uint32_t file_put_vec(const float *src, uint32_t n, ObjectStream *stream) {
    uint64_t floats = 3ull * n;
    if (is_writing(stream) && !write_elements(src, floats, 4, stream)) return 0;
    add_count(stream, 4 * floats);
    return static_cast<uint32_t>(floats);
}

uint32_t file_put_s0(const char *text, ObjectStream *stream) {
    uint32_t stored = s0_size(text);
    if (is_writing(stream)) {
        size_t with_terminator = std::strlen(text) + 1;
        static const char pad = 0;
        if (!write_raw(text, with_terminator, stream)) return 0;
        if (stored > with_terminator && !write_raw(&pad, 1, stream)) return 0;
    }
    add_count(stream, stored);
    return stored;
}

uint32_t file_put_vx(uint32_t value, ObjectStream *stream) {
    if (value < 0xFF00u) {
        uint16_t word = static_cast<uint16_t>(value);
        return file_put_u2(&word, 1, stream);
    }
    return file_put_id(value | 0xFF000000u, stream);
}

uint32_t file_put_chunk_header(uint32_t id, uint32_t size, ObjectStream *stream) {
    uint8_t b[8];
    be_store_u4(b, id);
    be_store_u4(b + 4, size);
    return file_put_bytes(b, 8, stream);
}

bool file_flush(ObjectStream *stream) {
    if (is_writing(stream) && stream->file) {
        if (std::fflush(stream->file) != 0 || std::ferror(stream->file)) stream->error = 1;
    }
    return stream->error == 0;
}

}  // namespace vz
