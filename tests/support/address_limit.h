// Memory measured by the address space a child process may grow by, as the
// bounded-cost tests do. Sanitizer builds reserve large shadow regions, so
// there VZ_ADDRESS_LIMIT stays undefined and the tests skip themselves.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VZ_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VZ_NO_ADDRESS_LIMIT 1
#endif
#endif

#if !defined(_WIN32) && !defined(VZ_NO_ADDRESS_LIMIT)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#define VZ_ADDRESS_LIMIT 1

namespace address_limit {

// The address space this process holds now.
inline size_t now() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Lets this process's address space grow by at most room bytes from now;
// false when the system refuses the limit.
inline bool limit_growth(size_t room) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = now() + room;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace address_limit
#endif
