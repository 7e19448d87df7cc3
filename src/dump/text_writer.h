// Buffered text output of the dumps.
//
// The dumps write many short formatted lines; one stdio call per line (with
// vfprintf parsing and locking each time) costs several times the file write
// itself. DumpWriter formats into its own buffer (integers with std::to_chars), hands
// full buffers to the stream with one fwrite and flushes the stream only at
// the end of a block. Its formats are the printf formats of the dump lines,
// restricted to what the dumps use: %d, %x with an optional 0-flag and width,
// %f, %g and %s. The conversions print what printf prints for the same
// format and value (integers are taken as int / unsigned int, floats as
// double). A format is checked against its arguments when the program is
// compiled, so a wrong argument count or kind does not build.
//
// Texts are taken only as bounded fields (DumpText): a field without a
// terminator prints up to its capacity, never past it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace vz {

// A text field: printed up to its first NUL, at most `capacity` bytes.
struct DumpText {
    const char *text;
    size_t capacity;
};

template <size_t N>
constexpr DumpText field(const char (&text)[N]) {
    return DumpText{text, N};
}
// A text of at most `capacity` bytes behind a pointer; null prints nothing.
constexpr DumpText field(const char *text, size_t capacity) { return DumpText{text, capacity}; }

// A four-character identifier as text: its characters up to the first NUL
// byte (an all-zero identifier prints as nothing).
struct Id4 {
    char chars[5];
};
constexpr Id4 id_text(uint32_t id) {
    return Id4{{static_cast<char>((id >> 24) & 0xFF), static_cast<char>((id >> 16) & 0xFF),
                static_cast<char>((id >> 8) & 0xFF), static_cast<char>(id & 0xFF), '\0'}};
}

namespace dump_format {

enum class Kind : uint8_t { Integer, Real, Text };

template <class T>
consteval Kind kind_of() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, DumpText> || std::is_same_v<U, Id4>) {
        return Kind::Text;
    } else if constexpr (std::is_floating_point_v<U>) {
        return Kind::Real;
    } else {
        static_assert(std::is_integral_v<U> && sizeof(U) <= sizeof(int), "dump integers are at most int-sized");
        return Kind::Integer;
    }
}

// Not constexpr: calling it while checking a format stops the compilation.
void format_does_not_match_its_arguments();

// One parsed conversion.
struct Spec {
    char conversion;  // 'd', 'x', 'f', 'g', 's'
    bool zeroPad;
    uint8_t width;
    uint8_t length;  // characters of the specification, '%' included
};

// No dump line prints a '%' sign, so "%%" is not taken.
constexpr bool parse_spec(const char *at, Spec &spec) {
    int i = 1;
    int width = 0;
    spec = Spec{0, false, 0, 0};
    if (at[i] == '0') {
        spec.zeroPad = true;
        ++i;
    }
    while (at[i] >= '0' && at[i] <= '9' && width <= 16) width = width * 10 + (at[i++] - '0');
    char c = at[i];
    if (c != 'd' && c != 'x' && c != 'f' && c != 'g' && c != 's') return false;
    if (width > 16) return false;
    spec.conversion = c;
    spec.width = static_cast<uint8_t>(width);
    spec.length = static_cast<uint8_t>(i + 1);
    return true;
}

constexpr bool accepts(char conversion, Kind kind) {
    switch (conversion) {
    case 'd':
    case 'x': return kind == Kind::Integer;
    case 'f':
    case 'g': return kind == Kind::Real;
    case 's': return kind == Kind::Text;
    default: return false;
    }
}

// A format taken apart when the program is compiled: literal runs and the
// conversions between them, so writing it needs no scanning. Kept small: it
// is built on the caller's stack for every line.
struct Piece {
    uint16_t literalStart;  // literal text before the conversion
    uint8_t literalLength;
    Spec spec;
};

template <class... A>
struct Checked {
    const char *text;
    Piece pieces[sizeof...(A) ? sizeof...(A) : 1];  // one per conversion
    uint16_t tailStart;
    uint16_t tailLength;

    template <size_t N>
    consteval Checked(const char (&format)[N]) : text(format), pieces{}, tailStart(0), tailLength(0) {
        constexpr Kind kinds[] = {kind_of<A>()..., Kind::Text};
        if (N > 0xFFFF) format_does_not_match_its_arguments();
        size_t used = 0;
        size_t literal = 0;
        for (size_t i = 0; i + 1 < N; ++i) {
            if (format[i] != '%') continue;
            Spec spec{};
            if (!parse_spec(format + i, spec)) format_does_not_match_its_arguments();
            if (used >= sizeof...(A) || !accepts(spec.conversion, kinds[used]) || i - literal > 0xFF)
                format_does_not_match_its_arguments();
            pieces[used++] = Piece{static_cast<uint16_t>(literal), static_cast<uint8_t>(i - literal), spec};
            i += spec.length - 1u;
            literal = i + 1;
        }
        if (used != sizeof...(A)) format_does_not_match_its_arguments();
        tailStart = static_cast<uint16_t>(literal);
        tailLength = static_cast<uint16_t>(N - 1 - literal);
    }
};

// The parts of a checked format, without its argument types.
struct Compiled {
    const char *text;
    const Piece *pieces;
    int pieceCount;
    uint16_t tailStart;
    uint16_t tailLength;
};

// One argument, as printf would receive it after promotion; which member
// holds it follows from the format, checked when it was compiled.
struct Arg {
    union {
        int integer;
        double real;
        DumpText text;
    };
};

template <class T>
Arg make_arg(const T &value) {
    using U = std::remove_cvref_t<T>;
    Arg arg;
    if constexpr (std::is_same_v<U, DumpText>) {
        arg.text = value;
    } else if constexpr (std::is_same_v<U, Id4>) {
        arg.text = DumpText{value.chars, sizeof value.chars};
    } else if constexpr (std::is_floating_point_v<U>) {
        arg.real = static_cast<double>(value);
    } else {
        // printf's %d and %x see the bits of an int: a uint32 above INT_MAX
        // prints negative under %d, as it always has.
        arg.integer = static_cast<int>(value);
    }
    return arg;
}

}  // namespace dump_format

template <class... A>
using DumpFormat = dump_format::Checked<std::type_identity_t<A>...>;

class DumpWriter {
public:
    // A null stream makes every write do nothing.
    explicit DumpWriter(FILE *stream) : stream_(stream) {}
    DumpWriter(const DumpWriter &) = delete;
    DumpWriter &operator=(const DumpWriter &) = delete;
    // Hands what is buffered to the stream (without flushing the stream).
    ~DumpWriter() { drain(); }

    template <class... A>
    void print(DumpFormat<A...> format, const A &...args) {
        if (!stream_) return;
        const dump_format::Arg list[sizeof...(A) ? sizeof...(A) : 1] = {dump_format::make_arg(args)...};
        write_formatted(dump_format::Compiled{format.text, format.pieces, static_cast<int>(sizeof...(A)),
                                              format.tailStart, format.tailLength},
                        list);
    }

    // A plain string, written as it is.
    void put(std::string_view text) {
        if (text.size() <= kBufferSize - used_) {
            if (!active()) return;
            std::memcpy(buffer_ + used_, text.data(), text.size());
            used_ += text.size();
            return;
        }
        put_long(text);
    }
    // Single conversions for long runs of numbers: what "%d" and "%f" print.
    void integer(int value);
    void fixed(double value);
    void put_char(char c) {
        if (!active()) return;
        reserve(1);
        buffer_[used_++] = c;
    }

    // A label such as "\t[COLR] (%d) ": the text with its one %d replaced by size.
    void label(const char *text, int size);

    // Ends a block: hands the buffer to the stream and flushes the stream.
    void end_block();
    // True once a write to the stream failed; later output is dropped.
    bool failed() const { return failed_; }
    bool active() const { return stream_ != nullptr && !failed_; }

private:
    static constexpr size_t kBufferSize = 32 * 1024;
    // Room one conversion may need: a %f of the largest double has 317
    // characters, a text field at most 257.
    static constexpr size_t kLargestItem = 400;

    void put_long(std::string_view text);
    void write_formatted(const dump_format::Compiled &format, const dump_format::Arg *args);
    void reserve(size_t bytes) {
        if (kBufferSize - used_ < bytes) drain();
    }
    void drain();

    FILE *stream_;
    bool failed_ = false;
    size_t used_ = 0;
    char buffer_[kBufferSize];
};

}  // namespace vz
