#pragma once

#include <cstdio>
#include <cstdlib>

// A property of a fuzz target that does not hold: says which and aborts, so
// that libFuzzer records the input and the replay fails.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
