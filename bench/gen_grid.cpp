// gen_grid OUT.lwo [N]: writes the benchmark grid object (default N = 1000).
#include <cstdio>
#include <cstdlib>

#include "grid_file.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: gen_grid OUT.lwo [N]\n", stderr);
        return 2;
    }
    int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (n < 2 || n > 20000) {
        std::fputs("gen_grid: N must be between 2 and 20000\n", stderr);
        return 2;
    }
    if (!write_grid_object(argv[1], n)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
