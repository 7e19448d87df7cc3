// Walking the chunks of an object file: the one walker both object readers
// use.
//
// The walker owns everything about the file: the FORM header, the bounds
// (the FORM against the file, each chunk against the FORM and the file), the
// buffer each body is read into, the offsets (64 bits, so nothing wraps on
// any platform) and the error detail. A reader owns only what the chunks
// mean: a table from chunk ID to handler, each handler given its whole body
// as a read-only, bounds-checked ChunkCursor.
//
// Failure policy. Every failure leaves its code in db->lastError and
// "<WHAT> [<file offset>] {<chunk ID> <size>}: <explanation>" in
// db->errorDetail; nothing loaded before it is taken back.
//   - The file does not begin with "FORM", or the form type is another: 4,
//     nothing read. A file that ends inside the 12-byte FORM header: 5.
//   - Framing failures end the walk in every reader: a chunk header or a
//     body the file does not hold (5), a chunk that runs past the end of the
//     FORM (7).
//   - A body buffer that cannot be had (1), and any code a handler leaves in
//     lastError, end the walk under StopAtFirstFailure (the version-1
//     reader). Under GoOnAfterFailure (the version-2 reader) the walk goes on
//     with the next chunk and the last such code stays in lastError.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/bytes.h"
#include "vedizavo/objdb.h"

namespace vz {

enum class ChunkFailurePolicy : uint8_t { StopAtFirstFailure, GoOnAfterFailure };

struct ChunkHeader {
    uint32_t id;
    uint32_t size;    // body bytes
    uint64_t offset;  // file offset of the chunk's ID
    char text[5];     // id as text
};

// One row of a reader's table: the handler of chunks with this ID.
template <class Reader>
struct ChunkHandler {
    uint32_t id;
    void (Reader::*read)(ChunkCursor &body);
};

class ChunkWalker {
public:
    // file is open for binary reading at the start of the FORM; it is read
    // from there on and not closed here.
    ChunkWalker(ObjectDatabase *db, FILE *file, ChunkFailurePolicy policy);
    ~ChunkWalker();
    ChunkWalker(const ChunkWalker &) = delete;
    ChunkWalker &operator=(const ChunkWalker &) = delete;

    // Reads the FORM header and accepts only formType. DB_OK, else 4 or 5
    // (also in lastError, with the detail).
    [[nodiscard]] DbError open_form(uint32_t formType);

    // Walks the chunks up to the end of the FORM, calling the handler of each
    // chunk whose ID is in handlers. The reader provides two more hooks:
    //   void chunk_skipped(const ChunkHeader &)  an ID without a handler,
    //                                            before its body is skipped
    //   void chunk_done(const ChunkHeader &)     after every chunk whose
    //                                            header was read
    // Returns DB_OK when the walk reached the end of the FORM, else the code
    // that ended it (the policy above).
    template <class Reader, size_t N>
    [[nodiscard]] DbError walk(Reader &reader, const ChunkHandler<Reader> (&handlers)[N]);

    // Records a failure of the chunk being handled: code into lastError and
    // the detail, with the chunk's offset, into errorDetail. format explains
    // what went wrong.
    void chunk_failed(DbError code, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void chunk_failed_v(DbError code, const char *format, va_list args)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 0)))
#endif
        ;

    uint32_t form_size() const { return formSize_; }
    // The chunk being handled (valid inside a handler and the hooks).
    const ChunkHeader &current() const { return current_; }

private:
    enum class Next : uint8_t { Chunk, End, Failed, Refused };
    [[nodiscard]] Next next();
    [[nodiscard]] DbError load_body(ChunkCursor *body);
    [[nodiscard]] DbError skip_body();
    // Moves the file on by bytes (5 when it ends first).
    [[nodiscard]] DbError drop(uint64_t bytes);
    // The bytes of the current body the file holds beyond its header.
    [[nodiscard]] uint64_t body_in_file() const;
    [[nodiscard]] bool reserve(uint64_t bytes, bool keep);
    void failed(DbError code, uint64_t offset, const char *what, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 5, 6)))
#endif
        ;

    ObjectDatabase *db_;
    FILE *file_;
    ChunkFailurePolicy policy_;
    int64_t fileSize_ = -1;  // end of the file, -1 when it cannot be told (a pipe)
    uint64_t start_ = 0;     // file offset of the FORM
    uint64_t formEnd_ = 0;   // file offset just past the FORM
    uint64_t offset_ = 0;    // file offset of the next chunk header
    uint32_t formSize_ = 0;
    ChunkHeader current_{};
    uint8_t *buffer_ = nullptr;  // body buffer, kept for the next chunk
    uint64_t capacity_ = 0;
};

template <class Reader, size_t N>
DbError ChunkWalker::walk(Reader &reader, const ChunkHandler<Reader> (&handlers)[N]) {
    for (;;) {
        switch (next()) {
            case Next::End: return DB_OK;
            case Next::Failed: return db_->lastError;
            case Next::Refused: reader.chunk_done(current_); return db_->lastError;
            case Next::Chunk: break;
        }
        const ChunkHandler<Reader> *handler = nullptr;
        for (const ChunkHandler<Reader> &h : handlers)
            if (h.id == current_.id) {
                handler = &h;
                break;
            }
        DbError framing;
        if (handler) {
            ChunkCursor body;
            framing = load_body(&body);
            if (framing == DB_OK) (reader.*(handler->read))(body);
        } else {
            reader.chunk_skipped(current_);
            framing = skip_body();
        }
        reader.chunk_done(current_);
        if (framing == DB_ERR_FILE_READ) return framing;
        if (db_->lastError != DB_OK && policy_ == ChunkFailurePolicy::StopAtFirstFailure) return db_->lastError;
    }
}

}  // namespace vz
