// One machine-readable line per figure, after the bench's own text:
// "figure: <key> <value>". tools/bench.sh reads these lines and sets each
// figure beside its target.
#pragma once

#include <cstdio>

namespace bench {

inline void Figure(const char *key, double value) {
    std::printf("figure: %s %.6g\n", key, value);
    std::fflush(stdout);
}

}  // namespace bench
