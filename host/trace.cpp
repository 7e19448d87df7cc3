// The call trace, written with the same JSON library as the command line's
// JSON output.
#include "trace.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

namespace vz::host {

namespace {

// Length of the UTF-8 sequence at s (1 to 4), or 0 when s starts no valid one.
size_t utf8_length(const unsigned char *s) {
    unsigned char c = s[0];
    if (c < 0x80) return 1;
    auto in = [](unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; };
    if (in(c, 0xC2, 0xDF)) return in(s[1], 0x80, 0xBF) ? 2 : 0;
    if (in(c, 0xE0, 0xEF)) {
        // No overlong forms and no surrogates.
        unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return in(s[1], low, high) && in(s[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (in(c, 0xF0, 0xF4)) {
        // Nothing overlong and nothing above U+10FFFF.
        unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return in(s[1], low, high) && in(s[2], 0x80, 0xBF) && in(s[3], 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

TraceValue trace_text(const char *text) {
    if (!text) return nullptr;
    std::string out;
    // utf8_length stops at the first byte out of place, so it never reads
    // past the terminator.
    for (const auto *s = reinterpret_cast<const unsigned char *>(text); *s;) {
        size_t length = utf8_length(s);
        if (length > 0) {
            out.append(reinterpret_cast<const char *>(s), length);
            s += length;
        } else {
            // The byte as the character of the same value (U+0080 to U+00FF).
            out += static_cast<char>(0xC0 | (*s >> 6));
            out += static_cast<char>(0x80 | (*s & 0x3F));
            ++s;
        }
    }
    return out;
}

TraceValue trace_number(double value) {
    if (!std::isfinite(value)) return nullptr;  // JSON has no infinities or NaN
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    double shown = std::strtod(text, nullptr);
    // Negative zero stays a float so that its sign shows.
    if (shown == 0) return std::signbit(shown) ? TraceValue(-0.0) : TraceValue(0);
    // Whole values that a double holds exactly are written as integers.
    if (std::abs(shown) < 0x1p53 && shown == std::trunc(shown)) return static_cast<long long>(shown);
    return shown;
}

TraceValue trace_id4(uint32_t id) {
    char text[5] = {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                    static_cast<char>(id), '\0'};
    for (int k = 0; k < 4; ++k)
        if (text[k] == '\0') text[k] = ' ';
    return trace_text(text);
}

TraceValue trace_handle(const void *handle) {
    if (!handle) return nullptr;
    return static_cast<long long>(reinterpret_cast<uintptr_t>(handle));
}

namespace {

// A single-precision value by its shortest decimal (-4.7, not -4.69999981).
TraceValue trace_float(float value) {
    if (!std::isfinite(value)) return nullptr;
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
    if (ec != std::errc()) return trace_number(value);
    *end = '\0';
    return trace_number(std::strtod(text, nullptr));
}

}  // namespace

TraceArgs &TraceArgs::floats(const float *values, int count) {
    if (!values) return add(nullptr);
    TraceValue list = TraceValue::array();
    for (int k = 0; k < count; ++k) list.push_back(trace_float(values[k]));
    return add(std::move(list));
}

TraceArgs &TraceArgs::add(TraceValue value) {
    list_.push_back(std::move(value));
    return *this;
}

void trace_line(FILE *out, const char *call, const TraceArgs &args, const TraceValue &result) {
    if (!out) return;
    TraceValue line = TraceValue::object();
    line["call"] = trace_text(call);
    line["args"] = args.list();
    line["result"] = result;
    // Every text went through trace_text; the replacing handler only makes
    // sure that writing never throws into a module's call.
    std::string text = line.dump(-1, ' ', false, TraceValue::error_handler_t::replace);
    text += '\n';
    std::fputs(text.c_str(), out);
}

}  // namespace vz::host
