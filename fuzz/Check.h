// What every fuzz target asserts with: a broken property stops the run where the fuzzer can see it, in release
// builds too.
#pragma once

#include <cstdlib>

inline void Check(bool holds)
{
    if (!holds)
        std::abort();
}
