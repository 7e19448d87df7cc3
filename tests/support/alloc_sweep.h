// The allocation-failure sweep of the tests: an operation is run with its
// first, second, third ... allocation failing until it gets through, and
// each failed run is checked for what it must leave behind.
#pragma once
#include <type_traits>

#include "core/alloc.h"

namespace alloc_sweep {

// Runs operation with allocation n failing (0 is the first it asks for) and
// turns failing off again, also when the operation returns nothing. *used,
// when given, gets the allocations the operation asked for. Returns what the
// operation returned.
template <class Operation>
auto failing_at(long n, Operation &&operation, long *used = nullptr) {
    vz::mem_test_fail_at(n);
    if constexpr (std::is_void_v<decltype(operation())>) {
        operation();
        if (used) *used = vz::mem_test_count();
        vz::mem_test_fail_at(-1);
    } else {
        auto result = operation();
        if (used) *used = vz::mem_test_count();
        vz::mem_test_fail_at(-1);
        return result;
    }
}

// step(n) for n = 0, 1, ... below limit, until a step returns true (the
// operation got through). True when one did.
template <class Step>
bool sweep(long limit, Step &&step) {
    for (long n = 0; n < limit; ++n)
        if (step(n)) return true;
    return false;
}

}  // namespace alloc_sweep
