#pragma once
// The clocks the sensing benchmarks read, and their one way of timing a piece of work: a few
// warm-up runs (caches, first look-ups), then `rounds` runs measured together (fewer in a short
// round, BenchMode.h).
#include <time.h>

#include <algorithm>
#include <functional>

#include "BenchMode.h"

namespace tr::bench {

inline double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

inline double wallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct PerRound {
    double cpuMs = 0;
    double wallMs = 0;
    int rounds = 0; // the runs measured
};

// `warmedUp` runs between the warm-up and the measured runs.
inline PerRound timeRounds(int rounds, const std::function<void()>& work,
                           const std::function<void()>& warmedUp = {}) {
    rounds = counted(rounds);
    for (int i = 0; i < (shortRound() ? 1 : std::max(3, rounds / 20)); ++i) {
        work();
    }
    if (warmedUp) {
        warmedUp();
    }
    const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
    for (int i = 0; i < rounds; ++i) {
        work();
    }
    return {(cpuSeconds() - cpu0) / rounds * 1000, (wallSeconds() - wall0) / rounds * 1000, rounds};
}

} // namespace tr::bench
