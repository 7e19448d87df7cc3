// Captures what a dump writes to a stream as a string.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dump_test {

template <class Write>
std::string capture(Write write) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (!stream) return "<no memory stream>";
    write(stream);
    std::fclose(stream);
    std::string out(text ? text : "", size);
    std::free(text);
    return out;
}

}  // namespace dump_test
