// The command-line forms of the render options.
#include "render/render.h"

namespace vz::render {

namespace {

// A decimal number of at most 9 digits, so it cannot overflow.
bool small_number(std::string_view text, uint32_t &value) {
    // The largest value is 999999999, which fits in 32 bits. Refusing empty text is what rejects
    // sizes such as "640x". On a bad character value keeps the digits read so far, so callers pass
    // locals.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 'TEXT' and the rest; appended in turn (GCC 12 warns falsely about the
// same built with operator+).
void quoted(std::string_view text, const char *rest, std::string &error) {
    error.assign(1, '\'');
    error.append(text);
    error.append(rest);
}

}  // namespace

// Names match exactly, in lower case. On false, view is untouched and no error text is made; that
// is left to the caller.
bool parse_view(std::string_view text, View &view) {
    static constexpr struct {
        std::string_view name;
        View view;
    } kViews[] = {{"front", View::Front}, {"back", View::Back},     {"left", View::Left}, {"right", View::Right},
                  {"top", View::Top},     {"bottom", View::Bottom}, {"iso", View::Iso}};
    for (const auto &v : kViews)
        if (v.name == text) {
            view = v.view;
            return true;
        }
    return false;
}

// "800" gives 800 by 800 and "640x480" gives both sides. Only the first x splits, so "1x2x3" fails
// on the x in "2x3". The outputs are written only on success.
bool parse_size(std::string_view text, uint32_t &width, uint32_t &height, std::string &error) {
    const size_t x = text.find_first_of("xX");
    uint32_t w = 0, h = 0;
    const bool numbers = x == std::string_view::npos ? small_number(text, w) && small_number(text, h)
                                                      : small_number(text.substr(0, x), w) &&
                                                            small_number(text.substr(x + 1), h);
    if (!numbers) {
        quoted(text, "' is not a size (W or WxH, in pixels)", error);
        return false;
    }
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
        error = "size " + std::to_string(w) + "x" + std::to_string(h) + " refused: each side must be 1 to " +
                std::to_string(kMaxSide) + " pixels";
        return false;
    }
    width = w;
    height = h;
    return true;
}

// Names are tried before digits, and rgba is written only when the text is accepted.
bool parse_color(std::string_view text, float rgba[4], std::string &error) {
    static constexpr struct {
        std::string_view name;
        float rgba[4];
    } kNames[] = {{"black", {0, 0, 0, 1}},       {"white", {1, 1, 1, 1}},
                  {"grey", {0.5f, 0.5f, 0.5f, 1}}, {"gray", {0.5f, 0.5f, 0.5f, 1}},
                  {"transparent", {0, 0, 0, 0}}};
    for (const auto &n : kNames)
        if (n.name == text) {
            for (int i = 0; i < 4; ++i) rgba[i] = n.rgba[i];
            return true;
        }
    std::string_view digits = text.substr(!text.empty() && text[0] == '#' ? 1 : 0);
    const size_t n = digits.size();
    bool ok = n == 3 || n == 6 || n == 8;
    // Every digit is checked here, so the decoding below never meets the -1 of hex_digit.
    for (char c : digits) ok = ok && hex_digit(c) >= 0;
    if (!ok) {
        quoted(text, "' is not a colour (#rgb, #rrggbb, #rrggbbaa, black, white, grey or transparent)", error);
        return false;
    }
    float value[4] = {0, 0, 0, 1};
    // Three or six digits give three channels and leave alpha at 1; eight digits set it too.
    // Multiplying by 17 repeats a short digit: 8 becomes 136, the same as 88 in hex. In "#80ff00"
    // the first pair is 8 * 16 + 0 = 128, stored as about 0.502.
    for (size_t i = 0; i < (n == 3 ? 3u : n / 2); ++i) {
        const int v = n == 3 ? hex_digit(digits[i]) * 17 : hex_digit(digits[2 * i]) * 16 + hex_digit(digits[2 * i + 1]);
        value[i] = static_cast<float>(v) / 255.0f;
    }
    for (int i = 0; i < 4; ++i) rgba[i] = value[i];
    return true;
}

}  // namespace vz::render
