// Buffered text output of the dumps.
//
// The dumps write many short formatted lines; one stdio call per line (with
// vfprintf parsing and locking each time) costs several times the file write
// itself. DumpWriter formats into its own buffer with std::to_chars, hands
// full buffers to the stream with one fwrite and flushes the stream only at
// the end of a block. Its formats are the printf formats of the dump lines,
// restricted to what the dumps use: %d, %x with an optional 0-flag and width,
// %f, %g, %s and %%. The conversions print what printf prints for the same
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
    char conversion;  // 'd', 'x', 'f', 'g', 's'; 0 for a literal '%'
    bool zeroPad;
    int width;
    size_t length;  // characters of the specification, '%' included
};

constexpr bool parse_spec(const char *at, Spec &spec) {
    size_t i = 1;
    spec = Spec{0, false, 0, 0};
    if (at[i] == '%') {
        spec.length = 2;
        return true;
    }
    if (at[i] == '0') {
        spec.zeroPad = true;
        ++i;
    }
    while (at[i] >= '0' && at[i] <= '9') spec.width = spec.width * 10 + (at[i++] - '0');
    char c = at[i];
    if (c != 'd' && c != 'x' && c != 'f' && c != 'g' && c != 's') return false;
    if (spec.width > 16) return false;
    spec.conversion = c;
    spec.length = i + 1;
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

template <class... A>
struct Checked {
    const char *text;
    template <size_t N>
    consteval Checked(const char (&format)[N]) : text(format) {
        constexpr Kind kinds[] = {kind_of<A>()..., Kind::Text};
        size_t used = 0;
        for (size_t i = 0; i + 1 < N; ++i) {
            if (format[i] != '%') continue;
            Spec spec{};
            if (!parse_spec(format + i, spec)) format_does_not_match_its_arguments();
            i += spec.length - 1;
            if (spec.conversion == 0) continue;
            if (used >= sizeof...(A) || !accepts(spec.conversion, kinds[used])) format_does_not_match_its_arguments();
            ++used;
        }
        if (used != sizeof...(A)) format_does_not_match_its_arguments();
    }
};

// One argument, as printf would receive it after promotion.
struct Arg {
    Kind kind;
    int integer;
    double real;
    DumpText text;
};

template <class T>
Arg make_arg(const T &value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, DumpText>) {
        return Arg{Kind::Text, 0, 0.0, value};
    } else if constexpr (std::is_same_v<U, Id4>) {
        return Arg{Kind::Text, 0, 0.0, DumpText{value.chars, sizeof value.chars}};
    } else if constexpr (std::is_floating_point_v<U>) {
        return Arg{Kind::Real, 0, static_cast<double>(value), DumpText{nullptr, 0}};
    } else {
        // printf's %d and %x see the bits of an int: a uint32 above INT_MAX
        // prints negative under %d, as it always has.
        return Arg{Kind::Integer, static_cast<int>(value), 0.0, DumpText{nullptr, 0}};
    }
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
        const dump_format::Arg list[] = {dump_format::make_arg(args)..., dump_format::Arg{}};
        write_formatted(format.text, list);
    }

    // A plain string, written as it is.
    void put(std::string_view text);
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

    void write_formatted(const char *format, const dump_format::Arg *args);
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
