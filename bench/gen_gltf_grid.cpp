// gen_gltf_grid OUT.lwo [N]: writes the glTF export's benchmark grid (default
// N = 1000) and its image beside it.
#include <cstdio>
#include <cstdlib>

#include "gltf_grid.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: gen_gltf_grid OUT.lwo [N]\n", stderr);
        return 2;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (n < 2 || n > 5000) {
        std::fputs("gen_gltf_grid: N must be between 2 and 5000\n", stderr);
        return 2;
    }
    if (!write_gltf_grid(argv[1], n)) {
        std::fprintf(stderr, "gen_gltf_grid: %s: cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
