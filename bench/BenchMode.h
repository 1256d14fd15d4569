#pragma once
// How much a benchmark does: everything, or with TR_BENCH_SHORT set (scripts/bench.sh --short, as
// CI runs it) a hundredth of every count, at least one. A short round shows that each benchmark
// builds optimised and runs to its end; its figures mean nothing.
#include <algorithm>
#include <cstdlib>
#include <string>

namespace tr::bench {

inline bool shortRound() {
    const char* value = std::getenv("TR_BENCH_SHORT");
    return value && *value && std::string(value) != "0";
}

// `count` rounds, events or days, or a hundredth of it in a short round.
inline int counted(int count) {
    return shortRound() ? std::max(1, count / 100) : count;
}

} // namespace tr::bench
