// Arrays of maps that carry an index and a type (vertex maps, discontinuous
// maps, polygon tag maps): iteration by type and removal with renumbering.
#pragma once
#include <cstdint>

namespace vz {

// The map after previous (the first for null) whose type is type (any for 0).
template <class M>
M *next_of(M *array, int32_t count, M *previous, uint32_t type) {
    int32_t start = 0;
    if (previous) {
        // A pointer that is not an element of this array ends the iteration.
        if (previous < array || previous >= array + count) return nullptr;
        start = static_cast<int32_t>(previous - array) + 1;
    }
    for (int32_t i = start; i < count; ++i)
        if (type == 0 || array[i].type == type) return &array[i];
    return nullptr;
}

// Maps of that type (all for 0).
template <class M>
int32_t count_of(const M *array, int32_t count, uint32_t type) {
    if (type == 0) return count;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (array[i].type == type) ++n;
    return n;
}

// Removes the maps the predicate selects, keeping the others in order and
// renumbering them; the array keeps its capacity.
template <class M, class Remove, class Release>
void remove_maps(M *array, int32_t &count, Remove remove, Release release) {
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (remove(array[i])) {
            release(array[i]);
            continue;
        }
        if (kept != i) array[kept] = array[i];
        array[kept].index = kept;
        ++kept;
    }
    count = kept;
}

}  // namespace vz
