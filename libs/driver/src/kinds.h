// How a server type shows to the caller: kind, size and scale of a column.
#pragma once

#include <cstdint>

namespace morlin {

struct Kind {
    int kind;
    int size = 0;
    int scale = 0;
};

// `type` is a base type (domains already resolved), `typmod` its modifier (-1: none).
Kind kindOf(uint32_t type, int typmod);

} // namespace morlin
