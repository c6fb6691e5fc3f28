// Each benchmark's figures for the one table ./tembrilo bench prints at the
// end: a line each, written where TEMBRILO_BENCH_FIGURES names a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// `met`: 1 met, 0 not met, -1 a figure with no goal.
inline void figure(const std::string& name, const std::string& value, const std::string& goal, int met) {
    const char* path = std::getenv("TEMBRILO_BENCH_FIGURES");
    if (!path || !*path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%s\t%s\t%s\n", name.c_str(), value.c_str(), goal.c_str(),
                     met < 0 ? "-" : met ? "met" : "not met");
        std::fclose(f);
    }
}

inline std::string fixed(double v, int decimals) {
    char s[64];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

}  // namespace bench
