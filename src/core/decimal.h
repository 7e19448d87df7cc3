// The one choice of decimal conversion for every text reader: fast_float
// where it is installed (about a third faster per number than the standard
// library's from_chars of GCC 12, which wraps an older copy of it), else
// std::from_chars. Both round correctly and ignore the locale, and fast_float
// is header-only, so C programs still link the library without the C++
// runtime.
#pragma once
#include <charconv>
#include <system_error>

#if __has_include(<fast_float/fast_float.h>)
#include <fast_float/fast_float.h>
namespace vz::decimal {
using fast_float::chars_format;
using fast_float::from_chars;
using fast_float::from_chars_result;
}  // namespace vz::decimal
#else
namespace vz::decimal {
using std::chars_format;
using std::from_chars;
using std::from_chars_result;
}  // namespace vz::decimal
#endif
