// One machine-readable line per figure, after the bench's own text:
// "figure: <key> <value>". tools/bench.sh reads these lines and sets each
// figure beside its target.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

inline void Figure(const char *key, double value) {
    std::printf("figure: %s %.6g\n", key, value);
    std::fflush(stdout);
}

// The middle of several runs' figures (0 for none).
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench
