// Touches and frees a block of memory in a process of its own, as another
// program on a user's machine does, so that the benchmarks can measure a load
// right after it (bench/cli_vs_cat.sh with CHURN_MB). Usage: churn_memory [MB]
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

int main(int argc, char **argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const size_t bytes = mb << 20;
    auto *p = static_cast<volatile char *>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (p == MAP_FAILED) {
        std::perror("churn_memory: mmap");
        return 1;
    }
    for (size_t i = 0; i < bytes; i += 4096) p[i] = 1;
    munmap(const_cast<char *>(p), bytes);
    return 0;
}
