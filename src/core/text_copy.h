// Bounded copies of text into fixed fields: cut to fit, always terminated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vz {

// Copies at most src_size characters of src, up to its terminator, into dest
// of dest_size bytes, cutting at dest_size - 1 characters; null src gives "".
inline void copy_text_n(char *dest, size_t dest_size, const char *src, size_t src_size) {
    size_t n = 0;
    if (src)
        while (n + 1 < dest_size && n < src_size && src[n]) ++n;
    if (n) std::memmove(dest, src, n);
    dest[n] = '\0';
}

// The same for a src that ends at its terminator.
inline void copy_text(char *dest, size_t dest_size, const char *src) { copy_text_n(dest, dest_size, src, SIZE_MAX); }

// The same into a field of N bytes; src is read no further than N - 1
// characters, so it may be a field of that size left unterminated.
template <size_t N>
inline void copy_text(char (&dest)[N], const char *src) {
    copy_text_n(dest, N, src, N - 1);
}

}  // namespace vz
