// gen_grid OUT.lwo [N] [--morla]: writes the benchmark grid object (default
// N = 1000) and, with --morla, its version-4 Morla file beside it (OUT with
// the extension ".morla"), the pair the import reads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "grid_file.h"

int main(int argc, char **argv) {
    bool morla = false;
    const char *out = nullptr;
    int n = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--morla") == 0)
            morla = true;
        else if (!out)
            out = argv[i];
        else
            n = std::atoi(argv[i]);
    }
    if (!out) {
        std::fputs("usage: gen_grid OUT.lwo [N] [--morla]\n", stderr);
        return 2;
    }
    if (n < 2 || n > 20000) {
        std::fputs("gen_grid: N must be between 2 and 20000\n", stderr);
        return 2;
    }
    if (!write_grid_object(out, n)) {
        std::perror(out);
        return 1;
    }
    if (morla) {
        std::string path = out;
        size_t dot = path.find_last_of('.');
        size_t slash = path.find_last_of('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
        path += ".morla";
        if (!write_grid_morla(path, n)) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
