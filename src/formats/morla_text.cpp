#include "formats/morla_text.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/alloc.h"
#include "core/decimal.h"
#include "core/hash.h"
#include "core/parallel.h"
#include "formats/text_lines.h"
#include "core/text_copy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vz {

namespace {

// Bytes read from the stream at a time.
constexpr size_t kBlock = size_t{1} << 20;
// Counts above this are no real object's and would only exhaust memory.
constexpr int32_t kMaxCount = 1 << 24;
// The fewest bytes that describe one declared surface: a name line and an
// image line of at least one character (positional layout; the last line
// may lack its line end), or "SURFACE_NAME" with its line end and a name
// line (keyword layout). Surfaces are the largest records per count of
// either user of the reader, so they are charged what they must take.
constexpr int64_t kPositionalSurfaceBytes = 3;
// 12 letters of the keyword, 1 byte of line end and at least 1 byte of name make 14. The
// positional minimum is 1 byte of name, 1 line end and 1 byte of image line.
constexpr int64_t kKeywordSurfaceBytes = 14;
// A surface record takes about 520 bytes, so past the first kFreeSurfaces a
// positional surface must come with kSurfaceShareBytes of text: that keeps
// surfaces under 64 bytes of memory per byte of text. A real object's
// surfaces, however short their names, fit in the free part.
constexpr int32_t kFreeSurfaces = 2048;
// At about 520 bytes per record this gives 520 / 10 = 52 bytes of memory per byte of text, under
// the limit of 64.
constexpr int64_t kSurfaceShareBytes = 10;

// -- Lines

using Line = TextLine;

// -- Numbers

// The number fields of formats/text_lines.h, under the short name used here.
using Num = TextNumber;

// -- Keywords

enum class Keyword {
    None,
    Channel,
    SurfaceCount,
    Surface,
    SurfaceName,
    Clamp,
    SurfaceImageFile,
    PolyCount,
    Poly,
    PolySurf,
    PolyUser,
    PolyVertCount,
    Vert,
    VertUv,
    VertCuv,
    VertRgb,
    VertNormal,
};

template <size_t N>
inline bool same(const char *p, const char (&text)[N]) {
    // Compares N - 1 bytes, without the literal's terminating zero. p is not terminated, so the
    // caller must already know that this many bytes are there.
    return std::memcmp(p, text, N - 1) == 0;
}

// The keyword of a first field, by its length and then its text.
Keyword find_keyword(const char *p, size_t length) {
    // Selecting by length first keeps every memcmp inside the field, and means that a keyword must
    // match in full: VERT_UV never matches as VERT. Case matters. A blank line has length 0 and
    // ends as None, like any unknown word.
    switch (length) {
        case 4:
            if (same(p, "VERT")) return Keyword::Vert;
            if (same(p, "POLY")) return Keyword::Poly;
            break;
        case 5:
            if (same(p, "CLAMP")) return Keyword::Clamp;
            break;
        case 7:
            if (same(p, "VERT_UV")) return Keyword::VertUv;
            if (same(p, "CHANNEL")) return Keyword::Channel;
            if (same(p, "SURFACE")) return Keyword::Surface;
            break;
        case 8:
            if (same(p, "VERT_RGB")) return Keyword::VertRgb;
            if (same(p, "VERT_CUV")) return Keyword::VertCuv;
            break;
        case 9:
            if (same(p, "POLY_SURF")) return Keyword::PolySurf;
            if (same(p, "POLY_USER")) return Keyword::PolyUser;
            break;
        case 10:
            if (same(p, "POLY_COUNT")) return Keyword::PolyCount;
            break;
        case 11:
            if (same(p, "VERT_NORMAL")) return Keyword::VertNormal;
            break;
        case 12:
            if (same(p, "SURFACE_NAME")) return Keyword::SurfaceName;
            break;
        case 13:
            if (same(p, "SURFACE_COUNT")) return Keyword::SurfaceCount;
            break;
        case 15:
            if (same(p, "POLY_VERT_COUNT")) return Keyword::PolyVertCount;
            break;
        case 18:
            if (same(p, "SURFACE_IMAGE_FILE")) return Keyword::SurfaceImageFile;
            break;
        default: break;
    }
    return Keyword::None;
}

// -- Lines read ahead
//
// With a second thread the keyword layout is read in blocks: the thread that
// takes a block (the other one, unless it is busy elsewhere) reads it from
// the stream into one of the line reader's two buffers, finds its lines in
// place and works out their frequent records (corner values, corner and
// polygon indices); the calling thread only walks the finished lines and
// hands the records to the handler, while the next block is read. Every
// other line, and every line whose numbers are not plain, goes the ordinary
// way, so the records, their order, line numbers and failures are the same
// as with one thread: the blocks are the line reader's own reads.

// What a line of a block was worked out to be: its keyword and numbers when
// it is one of the frequent records with good numbers, else Keyword::None.
struct Token {
    Keyword keyword;
    int32_t value;
    float reals[3];
};

class LineReader;

// Lines of one block and how the reading goes on after them. A cache line of
// its own: the block being walked is read while the other thread writes the
// next.
struct alignas(64) Batch {
    enum End : uint8_t { More, Finished, Failed };
    LineReader *reader = nullptr;
    TextLine *lines = nullptr;  // in the line reader's buffer
    size_t count = 0, capacity = 0;
    Token *tokens = nullptr;
    size_t tokenCapacity = 0;
    End end = More;
    TextLineProblem problem = TextLineProblem::None;
    long problemLine = 0;
    long lineNumber = 0;  // physical lines consumed at its end
    // A thread has taken the block's reading; the lines are found.
    std::atomic<bool> claimed{false};
    std::atomic<bool> read{false};
    // The first line whose record no thread has taken to work out yet:
    // both threads take runs of lines from here.
    std::atomic<size_t> unclaimed{0};

    ~Batch() {
        mem_free(lines);
        mem_free(tokens);
    }
    void reset() {
        count = 0;
        end = More;
        claimed.store(false, std::memory_order_relaxed);
        read.store(false, std::memory_order_relaxed);
        unclaimed.store(0, std::memory_order_relaxed);
    }
};

template <int N>
bool plain_reals(const char *p, const char *e, float *out) {
    for (int i = 0; i < N; ++i)
        if (real_field_padded(p, e, out[i]) != TextNumber::Ok) return false;
    return true;
}

// Bit i set when begin[i] is a blank or a tab, for the 32 bytes at begin.
inline uint32_t blank_mask(const char *begin) {
#if defined(__SSE2__)
    auto blanks16 = [](const char *p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
        return static_cast<uint32_t>(_mm_movemask_epi8(m));
    };
    return blanks16(begin) | blanks16(begin + 16) << 16;
#else
    uint32_t mask = 0;
    for (unsigned i = 0; i < 32; ++i)
        if (is_blank(begin[i])) mask |= uint32_t{1} << i;
    return mask;
#endif
}

// plain_reals for a line of fewer than 32 characters whose keyword ends at
// fe: the fields are found from one mask of the line's blanks, so that each
// number is read on its own, not after the one before it. False (and the
// line is read as plain_reals reads it) unless each field is short and
// follows a single blank or tab.
template <int N>
bool mask_reals(const char *begin, const char *fe, const char *e, float *out) {
    const unsigned length = static_cast<unsigned>(e - begin);
    if (length >= 32) return false;
    const uint32_t blanks = blank_mask(begin) & ((uint32_t{1} << length) - 1);
    const uint32_t stops = blanks | uint32_t{1} << length;  // a field ends at a blank or the line's end
    unsigned at = static_cast<unsigned>(fe - begin);
    bool plain = true;
    for (int i = 0; i < N; ++i) {
        const unsigned start = at + 1;
        if (start >= length || (blanks >> start & 1)) return false;
        at = start + static_cast<unsigned>(std::countr_zero(stops >> start));
        plain &= short_field(begin + start, at - start, out[i]);
    }
    return plain;
}

// The 8 bytes at p as a number (p[0] lowest where the bytes are little
// endian, the only order frequent_keyword reads them in).
inline uint64_t word_at(const char *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

constexpr uint64_t text_word(const char *text, size_t n) {
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    return w;
}

// The keyword of a line that starts with a frequent one and a blank, with fe
// set past it; Keyword::None otherwise (find_keyword then decides). Reads 16
// bytes at begin: a line of the line reader's buffer has room past it.
inline Keyword frequent_keyword(const char *begin, const char *&fe) {
    if constexpr (std::endian::native != std::endian::little) return Keyword::None;
    const uint64_t w = word_at(begin);
    const uint64_t five = w & 0xFFFFFFFFFFu;
    if (five == text_word("VERT ", 5)) {
        fe = begin + 4;
        return Keyword::Vert;
    }
    if (five == text_word("POLY ", 5)) {
        fe = begin + 4;
        return Keyword::Poly;
    }
    if (w == text_word("VERT_UV ", 8)) {
        fe = begin + 7;
        return Keyword::VertUv;
    }
    const uint64_t after = word_at(begin + 8);
    if (w == text_word("VERT_RGB", 8) && (after & 0xFF) == ' ') {
        fe = begin + 8;
        return Keyword::VertRgb;
    }
    if (w == text_word("POLY_SUR", 8) && (after & 0xFFFF) == text_word("F ", 2)) {
        fe = begin + 9;
        return Keyword::PolySurf;
    }
    if (w == text_word("POLY_VER", 8) && after == text_word("T_COUNT ", 8)) {
        fe = begin + 15;
        return Keyword::PolyVertCount;
    }
    return Keyword::None;
}

// Lines taken at a time to work out.
constexpr size_t kClaimLines = 2048;

// Works out the frequent records of lines [first, last) of a block. A data
// line (a name after SURFACE_NAME, say) may be worked out too: the reader
// takes it as data whatever it was worked out to be.
void tokenize(Batch &b, size_t first, size_t last) {
    const TextLine *lines = b.lines;
    Token *tokens = b.tokens;
    for (size_t i = first; i < last; ++i) {
        Token &t = tokens[i];
        t.keyword = Keyword::None;
        const char *e = lines[i].end;
        const char *fe;
        Keyword k = frequent_keyword(lines[i].begin, fe);
        if (k == Keyword::None) {
            const char *p = skip_blanks(lines[i].begin, e);
            fe = field_end(p, e);
            k = find_keyword(p, static_cast<size_t>(fe - p));
        }
        bool plain = false;
        switch (k) {
            case Keyword::VertUv:
                plain = mask_reals<2>(lines[i].begin, fe, e, t.reals) || plain_reals<2>(fe, e, t.reals);
                break;
            case Keyword::VertRgb:
                plain = mask_reals<3>(lines[i].begin, fe, e, t.reals) || plain_reals<3>(fe, e, t.reals);
                break;
            case Keyword::Vert:
            case Keyword::Poly:
            case Keyword::PolySurf:
            case Keyword::PolyVertCount: {
                const char *q = fe;
                plain = (fe < e && *fe == ' ' && word_int(fe + 1, e, t.value)) ||
                        int_field(q, e, t.value) == TextNumber::Ok;
                break;
            }
            default: break;
        }
        if (plain) t.keyword = k;
    }
}

// Works out runs of lines of b that no thread has taken yet, until none is
// left; nothing before its lines are found. The thread that ran the other
// thread's job waits for it before it reads the records.
void tokenize_unclaimed(Batch &b) {
    if (!b.read.load(std::memory_order_acquire)) return;
    const size_t count = b.count;
    for (;;) {
        const size_t first = b.unclaimed.fetch_add(kClaimLines, std::memory_order_relaxed);
        if (first >= count) return;
        tokenize(b, first, count - first < kClaimLines ? count : first + kClaimLines);
    }
}

// The shared block line reader, its failures told as the Morla reader's;
// after start_batches(), read ahead in blocks.
class LineReader {
public:
    LineReader(FILE *file, const char *data, size_t size, size_t maxLine, MorlaError &error)
        : lines_(file, data, size, TextLineOptions{maxLine, kBlock, true, false}), error_(error) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    // The other thread may still be reading a block.
    ~LineReader() { worker_.wait(); }

    bool open() { return lines_.open() || failed(lines_.problem(), lines_.problemLine()); }
    long lineNumber() const { return batched_ ? number_ : lines_.lineNumber(); }

    // Failed means that error_ is already filled in; End leaves it untouched, because only the
    // caller knows whether the input may stop here.
    enum Result { Ok, End, Failed };

    Result next(Line &line) {
        if (batched_) return next_batched(line);
        token_ = nullptr;
        switch (lines_.next(line)) {
            case TextLineReader::Ok: return Ok;
            case TextLineReader::End: return End;
            case TextLineReader::Failed: break;
        }
        failed(lines_.problem(), lines_.problemLine());
        return Failed;
    }

    // The worked-out record of the line next() gave last; nullptr when it
    // goes the ordinary way.
    const Token *token() const { return token_; }

    // Reads the rest in blocks when a second thread can be had; false when
    // out of memory.
    bool start_batches(unsigned threads) {
        if (threads < 2 || !worker_.start(threads)) return true;
        if (!lines_.two_buffers()) return false;
        batched_ = true;
        number_ = lines_.lineNumber();
        // Nothing to hand on yet: the first next() takes the first block.
        for (Batch &b : batches_) b.reader = this;
        current_ = &batches_[0];
        current_->reset();
        next_ = &batches_[1];
        next_->reset();
        worker_.run(batch_job, next_);
        return true;
    }

private:
    // The other thread's job: read the block unless this thread has taken
    // it, and work out what is left of it.
    static void batch_job(void *batch) {
        Batch &b = *static_cast<Batch *>(batch);
        if (!b.claimed.exchange(true, std::memory_order_acq_rel)) b.reader->read_batch(b);
        tokenize_unclaimed(b);
    }

    void read_batch(Batch &b) {
        switch (lines_.next_block(b.lines, b.capacity, b.count)) {
            case TextLineReader::Ok: b.end = Batch::More; break;
            case TextLineReader::End:
                b.end = Batch::Finished;
                b.lineNumber = lines_.lineNumber();
                break;
            case TextLineReader::Failed:
                b.end = Batch::Failed;
                b.problem = lines_.problem();
                b.problemLine = lines_.problemLine();
                break;
        }
        if (b.count > b.tokenCapacity) {
            void *t = mem_grow(b.tokens, b.capacity * sizeof(Token));
            if (!t) {
                b.count = 0;
                b.end = Batch::Failed;
                b.problem = TextLineProblem::Memory;
            } else {
                b.tokens = static_cast<Token *>(t);
                b.tokenCapacity = b.capacity;
            }
        }
        b.read.store(true, std::memory_order_release);
    }

    Result next_batched(Line &line) {
        for (;;) {
            Batch &b = *current_;
            if (position_ < b.count) {
                line = b.lines[position_];
                const Token &t = b.tokens[position_];
                ++position_;
                number_ = line.number;
                token_ = t.keyword != Keyword::None ? &t : nullptr;
                return Ok;
            }
            token_ = nullptr;
            if (b.end == Batch::Finished) {
                number_ = b.lineNumber;
                return End;
            }
            if (b.end == Batch::Failed) {
                failed(b.problem, b.problemLine);
                return Failed;
            }
            // Two blocks go round: the one whose records are handed on and
            // the one the other thread reads meanwhile. What the other
            // thread has not yet taken of the next, this one does (the
            // other processor may be busy with the object's load).
            Batch &n = *next_;
            if (!n.claimed.exchange(true, std::memory_order_acq_rel)) read_batch(n);
            tokenize_unclaimed(n);
            worker_.wait();
            next_ = current_;
            current_ = &n;
            position_ = 0;
            if (n.end == Batch::More) {
                next_->reset();
                worker_.run(batch_job, next_);
            }
        }
    }

    bool failed(TextLineProblem problem, long problemLine) {
        switch (problem) {
            case TextLineProblem::Memory: error_.problem = MorlaProblem::Memory; break;
            case TextLineProblem::ReadFailed: error_.problem = MorlaProblem::ReadFailed; break;
            case TextLineProblem::LineTooLong:
                error_.line = problemLine;
                error_.number = static_cast<int64_t>(lines_.maxLine());
                error_.problem = MorlaProblem::LineTooLong;
                break;
            case TextLineProblem::ZeroByte:
                error_.line = problemLine;
                error_.problem = MorlaProblem::ZeroByte;
                break;
            case TextLineProblem::None: break;
        }
        return false;
    }

    TextLineReader lines_;
    MorlaError &error_;
    const Token *token_ = nullptr;
    bool batched_ = false;
    Batch batches_[2];
    Batch *current_ = nullptr;  // its records are being handed on
    Batch *next_ = nullptr;     // being read on the other thread
    size_t position_ = 0;
    long number_ = 0;
    Worker worker_;  // last: it is ended before the blocks go
};

// -- The reader

// Declarations of one channel: how many polygons, and per polygon how many
// corners (-1 before its POLY_VERT_COUNT).
struct ChannelState {
    // May be negative; channels are looked up by this number and not by their place in the array.
    int32_t number = 0;
    int32_t polygonCount = -1;  // -1 before any POLY_COUNT
    // Owned by the Reader, which frees it in its destructor or when a new POLY_COUNT replaces it.
    // It has polygonCount entries, or a single unused one when the count is 0.
    int32_t *corners = nullptr;
    int32_t present = 0;  // polygons with a corner count
    // Line of the POLY_COUNT, so that a shortage found at the end of the file is reported where
    // the count was declared.
    long declaredAt = 0;
};

class Reader {
public:
    Reader(LineReader &lines, const MorlaTextOptions &options, MorlaHandler &handler, MorlaError &error,
           int64_t budget)
        : lines_(lines), options_(options), h_(handler), error_(error), budget_(budget) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() {
        for (int32_t i = 0; i < channelCount_; ++i) mem_free(channels_[i].corners);
        mem_free(channels_);
        mem_free(slots_);
        mem_free(named_);
        mem_free(given_);
        mem_free(openBits_);
    }

    // The first line must start with the version; other text after the number is ignored. The
    // handler hears the version before it is checked, so it can be told one, such as 3, that is
    // then refused.
    bool run() {
        Line line;
        LineReader::Result r = lines_.next(line);
        if (r == LineReader::Failed) return false;
        if (r == LineReader::End) return fail(MorlaProblem::NoVersion, 0);
        const char *p = line.begin;
        int32_t version = 0;
        if (int_field(p, line.end, version) != Num::Ok) return bad_version(line);
        if (!h_.version(version, line.number)) return stopped(line.number);
        switch (version) {
            case 1:
            case 2: return positional();
            case 4: return keywords();
            default: return bad_version(line);
        }
    }

private:
    // -- Failures

    bool fail(MorlaProblem problem, long line) {
        error_.problem = problem;
        error_.line = line;
        return false;
    }
    bool stopped(long line) { return fail(MorlaProblem::Stopped, line); }
    bool memory() { return fail(MorlaProblem::Memory, lines_.lineNumber()); }
    bool bad_version(const Line &line) {
        copy_text_n(error_.text, sizeof error_.text, line.begin, line.view().size());
        return fail(MorlaProblem::BadVersion, line.number);
    }
    bool with_keyword(MorlaProblem problem, long line, const char *keyword) {
        copy_text(error_.keyword, sizeof error_.keyword, keyword);
        return fail(problem, line);
    }
    bool number_problem(Num n, const Line &line, const char *keyword, const char *fieldStart, int needed) {
        MorlaProblem problem = MorlaProblem::NotANumber;
        if (n == Num::Missing) {
            problem = MorlaProblem::MissingNumber;
            error_.number = needed;
        } else {
            const char *s = skip_blanks(fieldStart, line.end);
            copy_text_n(error_.text, sizeof error_.text, s, static_cast<size_t>(field_end(s, line.end) - s));
            if (n == Num::Range) problem = MorlaProblem::NumberOutOfRange;
        }
        return with_keyword(problem, line.number, keyword);
    }
    bool mismatch(const char *keyword, int64_t declared, int64_t present, long line) {
        error_.number = declared;
        error_.count = present;
        return with_keyword(MorlaProblem::CountMismatch, line, keyword);
    }
    bool outside(const char *keyword, int64_t index, int64_t count, long line) {
        error_.number = index;
        error_.count = count;
        return with_keyword(MorlaProblem::IndexOutside, line, keyword);
    }

    // -- Values

    // Reads one integer of a line; a number problem otherwise.
    bool read_int(const char *&p, const Line &line, const char *keyword, int32_t &out) {
        const char *start = p;
        Num n = int_field(p, line.end, out);
        if (n != Num::Ok) return number_problem(n, line, keyword, start, 1);
        return true;
    }

    template <int N>
    bool read_reals(const char *&p, const Line &line, const char *keyword, double (&out)[N]) {
        for (int i = 0; i < N; ++i) {
            const char *start = p;
            Num n;
            if (options_.singlePrecision) {
                float f = 0.0f;
                n = real_field_padded(p, line.end, f);
                out[i] = f;
            } else {
                n = real_field_padded(p, line.end, out[i]);
            }
            if (n != Num::Ok) return number_problem(n, line, keyword, start, N);
        }
        return true;
    }

    bool read_floats(const char *&p, const Line &line, const char *keyword, float (&out)[3]) {
        for (float &value : out) {
            const char *start = p;
            Num n = real_field_padded(p, line.end, value);
            if (n != Num::Ok) return number_problem(n, line, keyword, start, 3);
        }
        return true;
    }

    // A count: not negative, not absurd, and within what the file's bytes can
    // describe: every element a file declares must be described later, in at
    // least weight bytes (one for most; a surface needs its name line and
    // more, see the weights below).
    bool take_count(int32_t count, const char *keyword, long line, int64_t weight = 1) {
        // Set before the checks so that either failure carries the count, and cleared on success
        // so that a later error does not show a stale number.
        error_.number = count;
        if (count < 0 || count > kMaxCount) return with_keyword(MorlaProblem::CountTooLarge, line, keyword);
        // Dividing the budget avoids multiplying a count that has not been accepted. The budget
        // only shrinks, so many modest counts together are held to the same limit as one large
        // count: with 100 bytes left, two counts of 60 at weight 1 fail at the second.
        if (count > budget_ / weight) return with_keyword(MorlaProblem::CountsExceedFile, line, keyword);
        budget_ -= count * weight;
        error_.number = 0;
        return true;
    }

    bool need_line(Line &line, const char *what) {
        LineReader::Result r = lines_.next(line);
        if (r == LineReader::Ok) return true;
        // The missing line would be the one after the last, hence + 1. For Failed the LineReader
        // has already described the problem, and it must not be overwritten.
        if (r == LineReader::End) {
            copy_text(error_.text, sizeof error_.text, what);
            fail(MorlaProblem::EndsEarly, lines_.lineNumber() + 1);
        }
        return false;
    }

    // A bit set of n entries, cleared.
    bool clear_bits(uint64_t *&bits, int32_t &capacity, int32_t n) {
        // 64 entries need 1 word, 65 need 2. capacity counts words and the block is only ever
        // enlarged, so reuse for a smaller n just clears the part in use. For n = 0 bits may stay
        // null.
        int32_t words = (n + 63) / 64;
        if (words > capacity) {
            void *grown = mem_grow(bits, static_cast<size_t>(words) * sizeof(uint64_t));
            if (!grown) return false;
            bits = static_cast<uint64_t *>(grown);
            capacity = words;
        }
        if (words > 0) std::memset(bits, 0, static_cast<size_t>(words) * sizeof(uint64_t));
        return true;
    }
    // Sets bit i; true when it was clear.
    static bool set_bit(uint64_t *bits, int32_t i) {
        // Entry 70 is bit 6 of word 1: 70 & 63 is 6 and 70 >> 6 is 1.
        uint64_t mask = uint64_t{1} << (i & 63);
        uint64_t &word = bits[i >> 6];
        if (word & mask) return false;
        word |= mask;
        return true;
    }

    // -- Positional layout

    bool count_line(const char *what, const char *keyword, int32_t &count, int64_t weight) {
        Line line;
        if (!need_line(line, what)) return false;
        const char *p = line.begin;
        if (!read_int(p, line, keyword, count)) return false;
        return take_count(count, keyword, line.number, weight);
    }

    // The order is fixed: surface count, all names, all image lines, polygon count, then each
    // polygon line followed by its corner lines. Events go out in that order, with channel 0 for
    // the polygons.
    bool positional() {
        int32_t surfaceCount;
        if (!count_line("the surface count", "surface count", surfaceCount, 1)) return false;
        Line line;
        // count_line has already charged 1 byte per surface, before the rate could be known, so
        // the rest is charged here. 2048 surfaces cost 2048 + 2 * 2048 = 6144 bytes; 2049 cost
        // 2049 + 9 * 2049 = 20490, as the higher rate applies to the whole count.
        const int64_t weight = (surfaceCount > kFreeSurfaces ? kSurfaceShareBytes : kPositionalSurfaceBytes) - 1;
        if (!take_count(surfaceCount, "surface count", lines_.lineNumber(), weight)) {
            // The lines of these surfaces cannot all be in the file: say where
            // it ends, as for any other cut file, without making them.
            error_ = MorlaError{};
            for (int64_t i = 0; i < int64_t{2} * surfaceCount; ++i)
                if (!need_line(line, i < surfaceCount ? "a surface name" : "an image line")) return false;
            // Reached when enough lines follow but they are too short for the share: 3000 surfaces
            // with 6000 lines of 2 bytes bring some 12000 bytes where 30000 are asked for.
            error_.number = surfaceCount;
            return with_keyword(MorlaProblem::CountsExceedFile, lines_.lineNumber(), "surface count");
        }
        if (!h_.surface_count(surfaceCount, lines_.lineNumber())) return stopped(lines_.lineNumber());
        for (int32_t i = 0; i < surfaceCount; ++i) {
            if (!need_line(line, "a surface name")) return false;
            if (!h_.surface_name(i, line.view(), line.number)) return stopped(line.number);
        }
        for (int32_t i = 0; i < surfaceCount; ++i) {
            if (!need_line(line, "an image line")) return false;
            if (!h_.surface_image(i, line.view(), line.number)) return stopped(line.number);
        }
        int32_t polygonCount;
        if (!count_line("the polygon count", "polygon count", polygonCount, 1)) return false;
        if (!h_.poly_count(0, polygonCount, lines_.lineNumber())) return stopped(lines_.lineNumber());
        int32_t capacity = 0;
        if (!clear_bits(given_, capacity, polygonCount)) return memory();
        // Polygons may come in any order. As there are exactly polygonCount rounds and each index
        // must be in range and new, every polygon has been given once when the loop ends.
        for (int32_t r = 0; r < polygonCount; ++r) {
            if (!need_line(line, "a polygon line")) return false;
            const char *p = line.begin;
            int32_t k, n;
            if (int_field(p, line.end, k) != Num::Ok || int_field(p, line.end, n) != Num::Ok)
                return fail(MorlaProblem::PolygonLineExpected, line.number);
            if (k < 0 || k >= polygonCount) return outside("polygon", k, polygonCount, line.number);
            if (!set_bit(given_, k)) {
                error_.number = k;
                return fail(MorlaProblem::Duplicate, line.number);
            }
            if (!take_count(n, "corner count", line.number)) return false;
            if (!h_.vert_count(0, k, n, line.number)) return stopped(line.number);
            for (int32_t j = 0; j < n; ++j) {
                if (!need_line(line, "a corner line")) return false;
                p = line.begin;
                double uv[2];
                if (!read_reals(p, line, "corner", uv)) return false;
                // After u and v: a third number is w; other text is ignored.
                double w = 0.0;
                // Reads through a copy and checks for Ok only, so that a bad third field is no
                // error: "0.5 0.5 abc" and "0.5 0.5" both give w = 0.
                const char *q = p;
                if (options_.singlePrecision) {
                    float f = 0.0f;
                    if (real_field(q, line.end, f) == Num::Ok) w = f;
                } else if (real_field(q, line.end, w) != Num::Ok) {
                    w = 0.0;
                }
                if (!h_.corner(k, j, uv[0], uv[1], w, line.number)) return stopped(line.number);
            }
            // line is by now the polygon's last corner line, or still the polygon line itself when
            // it has no corners.
            if (!h_.polygon_end(0, k, line.number)) return stopped(line.number);
        }
        // Empty lines and comments may follow, as the LineReader drops them, but a line of blanks
        // counts as text.
        LineReader::Result rest = lines_.next(line);
        if (rest == LineReader::Failed) return false;
        if (rest == LineReader::Ok) return fail(MorlaProblem::TextAfterEnd, line.number);
        return true;
    }

    // -- Keyword layout

    // Channels are found through a hash of their numbers, so that a file
    // naming many channels costs time in proportion to its lines.
    static uint32_t channel_hash(int32_t number) { return static_cast<uint32_t>(hash_key(static_cast<uint32_t>(number))); }

    // Returns the slot of the channel or the empty one where it belongs, trying the next slot on a
    // collision. The loop ends only because the table has empty slots, which reserve_slots
    // ensures; it must not be called while slotCount_ is 0.
    int32_t *channel_slot(int32_t number) {
        uint32_t mask = slotCount_ - 1;
        for (uint32_t k = channel_hash(number) & mask;; k = (k + 1) & mask) {
            int32_t *slot = &slots_[k];
            if (*slot == 0 || channels_[*slot - 1].number == number) return slot;
        }
    }

    // Keeps the table at most half full; false when out of memory.
    bool reserve_slots(int32_t channels) {
        // 16 slots serve 8 channels; the ninth needs 18 and doubles the table to 32. Slot
        // positions depend on the mask, so a larger table is filled anew from channels_ instead of
        // being copied.
        if (slotCount_ >= 2 * static_cast<uint32_t>(channels) && slotCount_ > 0) return true;
        uint32_t count = slotCount_ ? slotCount_ * 2 : 16;
        while (count < 2 * static_cast<uint32_t>(channels)) count *= 2;
        auto *slots = static_cast<int32_t *>(mem_calloc(count * sizeof(int32_t)));
        if (!slots) return false;
        mem_free(slots_);
        slots_ = slots;
        slotCount_ = count;
        for (int32_t i = 0; i < channelCount_; ++i) *channel_slot(channels_[i].number) = i + 1;
        return true;
    }

    // With create false, null means not found; with create true it means out of memory. Creating
    // may move channels_, which makes earlier ChannelState pointers stale, so a caller must set
    // channel_ again from the result.
    ChannelState *find_channel(int32_t number, bool create) {
        if (slotCount_ > 0) {
            int32_t *slot = channel_slot(number);
            if (*slot != 0) return &channels_[*slot - 1];
        }
        if (!create) return nullptr;
        // Room is made before the channel is added, since the lookup that stores its slot needs a
        // free one.
        if (!reserve_slots(channelCount_ + 1)) return nullptr;
        if (channelCount_ == channelCapacity_) {
            int32_t grown = channelCapacity_ + channelCapacity_ / 2 + 8;
            void *p = mem_grow(channels_, static_cast<size_t>(grown) * sizeof(ChannelState));
            if (!p) return nullptr;
            channels_ = static_cast<ChannelState *>(p);
            channelCapacity_ = grown;
        }
        ChannelState *c = &channels_[channelCount_++];
        *c = ChannelState{};
        // The slot gets the count after the increment, which is the new channel's index + 1; 0
        // stays reserved for an empty slot.
        c->number = number;
        *channel_slot(number) = channelCount_;
        return c;
    }

    // Ends the open corner declaration: every declared corner must have had
    // a value.
    bool close_polygon() {
        // Must run before channel_ or polygon_ change, because the polygon_end event takes the
        // channel from the cursor. Nothing happens when no corner count is open; a declared count
        // of 0 is complete at once and still gets its polygon_end.
        if (openPolygon_ < 0) return true;
        int32_t k = openPolygon_;
        openPolygon_ = -1;
        if (openGiven_ < openCount_) return mismatch("POLY_VERT_COUNT", openCount_, openGiven_, openLine_);
        if (!h_.polygon_end(channel_->number, k, lines_.lineNumber())) return stopped(lines_.lineNumber());
        return true;
    }

    // These checks have to wait for the end of the file, as channels can be left and taken up
    // again. A channel that never had a POLY_COUNT and a file without SURFACE_COUNT pass. Images
    // are not checked, only names.
    bool finish() {
        if (!close_polygon()) return false;
        for (int32_t i = 0; i < channelCount_; ++i) {
            const ChannelState &c = channels_[i];
            if (c.polygonCount >= 0 && c.present < c.polygonCount)
                return mismatch("POLY_COUNT", c.polygonCount, c.present, c.declaredAt);
        }
        if (surfaceCount_ >= 0 && surfacesNamed_ < surfaceCount_)
            return mismatch("SURFACE_COUNT", surfaceCount_, surfacesNamed_, surfacesDeclaredAt_);
        return true;
    }

    bool keywords() {
        Line line;
        LineReader::Result r = lines_.next(line);
        if (r == LineReader::Failed) return false;
        if (r == LineReader::End) return fail(MorlaProblem::BadVersionLine, lines_.lineNumber() + 1);
        {
            const char *p = skip_blanks(line.begin, line.end);
            const char *fe = field_end(p, line.end);
            int32_t number = 0;
            const char *q = fe;
            Num n = int_field(q, line.end, number);
            error_.number = n == Num::Ok ? number : 0;
            if (fe - p != 7 || std::memcmp(p, "VERSION", 7) != 0 || n != Num::Ok || number != 4)
                return fail(MorlaProblem::BadVersionLine, line.number);
            error_.number = 0;
        }
        if (options_.channelStartsAtZero) {
            channel_ = find_channel(0, true);
            if (!channel_) return memory();
        }
        // The worked-out records carry single-precision values.
        if (options_.singlePrecision && !lines_.start_batches(options_.threads ? options_.threads : thread_count()))
            return memory();
        for (;;) {
            r = lines_.next(line);
            if (r == LineReader::Failed) return false;
            if (r == LineReader::End) break;
            if (const Token *t = lines_.token()) {
                if (!token_line(*t, line.number)) return false;
            } else if (!keyword_line(line)) {
                return false;
            }
        }
        return finish();
    }

    // A line whose record was worked out ahead: as keyword_line would go on
    // once its numbers are read.
    bool token_line(const Token &t, long number) {
        switch (t.keyword) {
            case Keyword::VertUv: return on_uv(t.reals[0], t.reals[1], number);
            case Keyword::VertRgb: return on_rgb(t.reals, number);
            case Keyword::Vert: return on_vert(t.value, number);
            case Keyword::Poly: return on_poly(t.value, number);
            case Keyword::PolySurf: return on_poly_surf(t.value, number);
            case Keyword::PolyVertCount: return polygon_ < 0 || set_corner_count(t.value, number);
            default: return true;
        }
    }

    bool on_uv(double u, double v, long number) {
        if (corner_ < 0) return true;
        mark_corner();
        return h_.uv(channel_->number, polygon_, corner_, u, v, number) || stopped(number);
    }
    bool on_rgb(const float (&rgb)[3], long number) {
        if (corner_ < 0) return true;
        mark_corner();
        return h_.rgb(channel_->number, polygon_, corner_, rgb[0], rgb[1], rgb[2], number) || stopped(number);
    }
    bool on_vert(int32_t value, long number) {
        if (polygon_ < 0) return true;
        int32_t corners = channel_->corners[polygon_];
        if (value < 0 || value >= corners) return outside("VERT", value, corners < 0 ? 0 : corners, number);
        corner_ = value;
        return h_.vert_index(channel_->number, polygon_, value, number) || stopped(number);
    }
    bool on_poly(int32_t value, long number) {
        if (!channel_) return true;
        int32_t count = channel_->polygonCount < 0 ? 0 : channel_->polygonCount;
        if (value < 0 || value >= count) return outside("POLY", value, count, number);
        if (!close_polygon()) return false;
        polygon_ = value;
        corner_ = -1;
        return h_.poly_index(channel_->number, value, number) || stopped(number);
    }
    bool on_poly_surf(int32_t value, long number) {
        if (polygon_ < 0) return true;
        return h_.poly_surf(channel_->number, polygon_, value, number) || stopped(number);
    }

    bool keyword_line(const Line &line) {
        const char *p = skip_blanks(line.begin, line.end);
        const char *fe = field_end(p, line.end);
        Keyword keyword = find_keyword(p, static_cast<size_t>(fe - p));
        // A word the layout does not know is skipped; the handler may say so.
        if (keyword == Keyword::None && fe > p)
            return h_.unknown_keyword(std::string_view(p, static_cast<size_t>(fe - p)), line.number) ||
                   stopped(line.number);
        p = fe;
        const long number = line.number;
        int32_t value;
        switch (keyword) {
            case Keyword::None: return true;
            case Keyword::VertUv: {
                double uv[2];
                if (!read_reals(p, line, "VERT_UV", uv)) return false;
                return on_uv(uv[0], uv[1], number);
            }
            case Keyword::VertRgb: {
                float rgb[3];
                if (!read_floats(p, line, "VERT_RGB", rgb)) return false;
                return on_rgb(rgb, number);
            }
            case Keyword::VertCuv: {
                double cuv[3];
                if (!read_reals(p, line, "VERT_CUV", cuv)) return false;
                if (corner_ < 0) return true;
                mark_corner();
                return h_.cuv(channel_->number, polygon_, corner_, cuv[0], cuv[1], cuv[2], number) ||
                       stopped(number);
            }
            case Keyword::VertNormal: {
                double n[3];
                if (!read_reals(p, line, "VERT_NORMAL", n)) return false;
                if (corner_ < 0) return true;
                mark_corner();
                return h_.normal(channel_->number, polygon_, corner_, n[0], n[1], n[2], number) || stopped(number);
            }
            case Keyword::Vert:
                if (!read_int(p, line, "VERT", value)) return false;
                return on_vert(value, number);
            case Keyword::Poly:
                if (!read_int(p, line, "POLY", value)) return false;
                return on_poly(value, number);
            case Keyword::PolySurf:
                if (!read_int(p, line, "POLY_SURF", value)) return false;
                return on_poly_surf(value, number);
            case Keyword::PolyUser:
                if (!read_int(p, line, "POLY_USER", value)) return false;
                if (polygon_ < 0) return true;
                return h_.poly_user(channel_->number, polygon_, value, number) || stopped(number);
            case Keyword::PolyVertCount:
                if (!read_int(p, line, "POLY_VERT_COUNT", value)) return false;
                if (polygon_ < 0) return true;
                return set_corner_count(value, number);
            case Keyword::PolyCount:
                if (!read_int(p, line, "POLY_COUNT", value)) return false;
                if (!channel_) return true;
                return set_polygon_count(value, number);
            case Keyword::Channel: {
                if (!read_int(p, line, "CHANNEL", value)) return false;
                if (!close_polygon()) return false;
                ChannelState *c = find_channel(value, false);
                if (!c) {
                    // Every channel a file names costs it at least a byte.
                    if (!take_count(1, "CHANNEL", number)) return false;
                    c = find_channel(value, true);
                    if (!c) return memory();
                }
                channel_ = c;
                polygon_ = -1;
                corner_ = -1;
                return h_.channel(value, number) || stopped(number);
            }
            case Keyword::SurfaceCount: {
                if (!read_int(p, line, "SURFACE_COUNT", value)) return false;
                if (!take_count(value, "SURFACE_COUNT", number, kKeywordSurfaceBytes)) return false;
                if (!clear_bits(named_, namedCapacity_, value)) return memory();
                surfaceCount_ = value;
                surfacesNamed_ = 0;
                surfacesDeclaredAt_ = number;
                surface_ = value > 0 ? 0 : -1;
                return h_.surface_count(value, number) || stopped(number);
            }
            case Keyword::Surface: {
                if (!read_int(p, line, "SURFACE", value)) return false;
                int32_t count = surfaceCount_ < 0 ? 0 : surfaceCount_;
                if (value < 0 || value >= count) return outside("SURFACE", value, count, number);
                surface_ = value;
                return true;
            }
            case Keyword::SurfaceName: {
                // The next line is data only, whether or not a surface is chosen.
                Line data;
                if (!need_line(data, "the surface name after SURFACE_NAME")) return false;
                if (surface_ < 0) return true;
                if (set_bit(named_, surface_)) ++surfacesNamed_;
                return h_.surface_name(surface_, data.view(), data.number) || stopped(data.number);
            }
            case Keyword::SurfaceImageFile: {
                Line data;
                if (!need_line(data, "the image path after SURFACE_IMAGE_FILE")) return false;
                if (surface_ < 0) return true;
                return h_.surface_image(surface_, data.view(), data.number) || stopped(data.number);
            }
            case Keyword::Clamp:
                if (!read_int(p, line, "CLAMP", value)) return false;
                if (surface_ < 0) return true;
                return h_.surface_clamp(surface_, value, number) || stopped(number);
        }
        return true;
    }

    // POLY_VERT_COUNT value for the current polygon, at line number.
    bool set_corner_count(int32_t value, long number) {
        if (!take_count(value, "POLY_VERT_COUNT", number)) return false;
        // A second count for the same polygon replaces the first, with
        // whatever values the first had.
        openPolygon_ = -1;
        if (!clear_bits(openBits_, openBitsCapacity_, value)) return memory();
        int32_t &corners = channel_->corners[polygon_];
        if (corners < 0) ++channel_->present;
        corners = value;
        openPolygon_ = polygon_;
        openCount_ = value;
        openGiven_ = 0;
        openLine_ = number;
        corner_ = value > 0 ? 0 : -1;
        return h_.vert_count(channel_->number, polygon_, value, number) || stopped(number);
    }

    // POLY_COUNT value for the current channel, at line number.
    bool set_polygon_count(int32_t value, long number) {
        if (!take_count(value, "POLY_COUNT", number)) return false;
        // A second count replaces the channel's polygons, the open one with
        // them: what it had is lost, so it is not checked.
        openPolygon_ = -1;
        size_t bytes = static_cast<size_t>(value > 0 ? value : 1) * sizeof(int32_t);
        auto *corners = static_cast<int32_t *>(mem_alloc(bytes));
        if (!corners) return memory();
        std::memset(corners, 0xFF, bytes);  // -1: no corner count yet
        mem_free(channel_->corners);
        channel_->corners = corners;
        channel_->polygonCount = value;
        channel_->present = 0;
        channel_->declaredAt = number;
        polygon_ = value > 0 ? 0 : -1;
        corner_ = -1;
        return h_.poly_count(channel_->number, value, number) || stopped(number);
    }

    // Callers have checked that corner_ >= 0. After a return to an earlier polygon with POLY,
    // openPolygon_ is -1: its new values reach the handler but are not counted, as that polygon
    // was already closed.
    void mark_corner() {
        if (openPolygon_ == polygon_ && set_bit(openBits_, corner_)) ++openGiven_;
    }

    // References to objects of read_any and its callers, which outlive the Reader. lines_ writes
    // to the same error object as error_.
    LineReader &lines_;
    const MorlaTextOptions &options_;
    MorlaHandler &h_;
    MorlaError &error_;
    int64_t budget_;

    ChannelState *channels_ = nullptr;
    int32_t channelCount_ = 0;
    int32_t channelCapacity_ = 0;
    int32_t *slots_ = nullptr;  // channel index + 1 by hash of the number, 0 for none
    uint32_t slotCount_ = 0;    // a power of two

    // Cursors of the keyword layout; -1 or null when unset.
    ChannelState *channel_ = nullptr;
    int32_t polygon_ = -1;
    int32_t corner_ = -1;
    int32_t surface_ = -1;

    // The polygon whose corners are declared and not yet closed.
    int32_t openPolygon_ = -1;
    int32_t openCount_ = 0;
    int32_t openGiven_ = 0;
    long openLine_ = 0;
    // One bit per corner of the open polygon; the block is reused for the next one.
    uint64_t *openBits_ = nullptr;
    int32_t openBitsCapacity_ = 0;

    int32_t surfaceCount_ = -1;
    int32_t surfacesNamed_ = 0;
    long surfacesDeclaredAt_ = 0;
    uint64_t *named_ = nullptr;
    int32_t namedCapacity_ = 0;

    uint64_t *given_ = nullptr;  // positional layout: polygons given
};

// Clears any earlier error before either class can write to it. The Reader is declared after the
// LineReader it refers to, so it is destroyed first.
bool read_any(FILE *file, const char *data, size_t size, int64_t budget, const MorlaTextOptions &options,
              MorlaHandler &handler, MorlaError &error) {
    error = MorlaError{};
    LineReader lines(file, data, size, options.maxLine, error);
    if (!lines.open()) return false;
    Reader reader(lines, options, handler, error, budget);
    return reader.run();
}

}  // namespace

// Reads from the stream's current position, not from its beginning, and leaves the file open for
// the caller.
bool morla_read_file(FILE *file, const MorlaTextOptions &options, MorlaHandler &handler, MorlaError &error) {
    // The file's size bounds what its counts may create; a stream whose size
    // cannot be told gets the largest budget the counts allow anyway.
    int64_t budget = int64_t{kMaxCount} * 4;
    long start = std::ftell(file);
    if (start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
        long size = std::ftell(file);
        // Only the part after start will be read, so only that part counts: 1000 bytes with 200
        // already read give a budget of 800. If no size can be found, the budget stays at 4 * 2^24
        // = 67108864.
        if (size >= start) budget = size - start;
        std::fseek(file, start, SEEK_SET);
    }
    return read_any(file, nullptr, 0, budget, options, handler, error);
}

bool morla_read_memory(const char *data, size_t size, const MorlaTextOptions &options, MorlaHandler &handler,
                       MorlaError &error) {
    return read_any(nullptr, data, size, static_cast<int64_t>(size), options, handler, error);
}

const char *morla_describe(const MorlaError &e, char *dest, size_t destSize) {
    if (destSize == 0) return dest;
    const long long number = e.number, count = e.count;
    switch (e.problem) {
        case MorlaProblem::None: std::snprintf(dest, destSize, "no problem"); break;
        case MorlaProblem::Memory: std::snprintf(dest, destSize, "out of memory"); break;
        case MorlaProblem::ReadFailed: std::snprintf(dest, destSize, "the file cannot be read"); break;
        case MorlaProblem::NoVersion: std::snprintf(dest, destSize, "the file has no version line"); break;
        case MorlaProblem::BadVersion:
            std::snprintf(dest, destSize, "the version \"%.40s\" is not 1, 2 or 4", e.text);
            break;
        case MorlaProblem::BadVersionLine:
            std::snprintf(dest, destSize, "a version-4 file must go on with the line \"VERSION 4\"");
            break;
        case MorlaProblem::LineTooLong: std::snprintf(dest, destSize, "longer than %lld characters", number); break;
        case MorlaProblem::ZeroByte: std::snprintf(dest, destSize, "a zero byte in the text"); break;
        case MorlaProblem::EndsEarly: std::snprintf(dest, destSize, "the file ends where %s is expected", e.text); break;
        case MorlaProblem::NotANumber:
            std::snprintf(dest, destSize, "%s: \"%.40s\" is not a number", e.keyword, e.text);
            break;
        case MorlaProblem::MissingNumber:
            std::snprintf(dest, destSize, "%s needs %lld number%s", e.keyword, number, number == 1 ? "" : "s");
            break;
        case MorlaProblem::NumberOutOfRange:
            std::snprintf(dest, destSize, "%s: %.40s is out of range", e.keyword, e.text);
            break;
        case MorlaProblem::CountTooLarge:
            std::snprintf(dest, destSize, "%s %lld is negative or too large", e.keyword, number);
            break;
        case MorlaProblem::CountsExceedFile:
            std::snprintf(dest, destSize, "%s %lld: counts larger than the file can describe", e.keyword, number);
            break;
        case MorlaProblem::IndexOutside:
            if (count == 0)
                std::snprintf(dest, destSize, "%s %lld: nothing is declared to choose from", e.keyword, number);
            else if (count == 1)
                std::snprintf(dest, destSize, "%s %lld: only %s 0 is declared", e.keyword, number, e.keyword);
            else
                std::snprintf(dest, destSize, "%s %lld is outside 0 to %lld", e.keyword, number, count - 1);
            break;
        case MorlaProblem::CountMismatch: {
            const char *what = std::strcmp(e.keyword, "POLY_COUNT") == 0      ? "polygons"
                               : std::strcmp(e.keyword, "SURFACE_COUNT") == 0 ? "surfaces"
                                                                              : "corners";
            std::snprintf(dest, destSize, "%s declares %lld %s; the file gives %lld", e.keyword, number, what, count);
            break;
        }
        case MorlaProblem::Duplicate: std::snprintf(dest, destSize, "polygon %lld is given a second time", number); break;
        case MorlaProblem::PolygonLineExpected:
            std::snprintf(dest, destSize, "a polygon line (index and corner count) is expected");
            break;
        case MorlaProblem::TextAfterEnd: std::snprintf(dest, destSize, "text after the last polygon record"); break;
        case MorlaProblem::Stopped: std::snprintf(dest, destSize, "the reader was stopped"); break;
    }
    return dest;
}

}  // namespace vz
