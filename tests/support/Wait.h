#pragma once
// Waiting in integration tests: on a condition, never for a fixed time. Every timeout passes
// through scaled(), which stretches it for slow builds (the sanitizers) and slow machines
// (TR_TEST_TIMEOUT_SCALE, a positive number: "3" gives every wait three times as long).
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace tr::test {

// The factor for a build that runs `buildScale` times slower, on a machine whose
// TR_TEST_TIMEOUT_SCALE is `environmentValue` (null when unset). A value that is not a positive
// number counts as unset, and `error` says why.
double timeoutScale(double buildScale, const char* environmentValue, std::string& error);

// This build's and this machine's factor (read once; a bad TR_TEST_TIMEOUT_SCALE is reported on
// standard error once).
double timeoutScale();

// `timeout` stretched by timeoutScale().
std::chrono::milliseconds scaled(std::chrono::milliseconds timeout);

// Calls `condition` every 20 ms until it is true or `limit` has passed, not stretched: for a
// limit that is part of what a test checks (an answer that must come before a poll would bring
// it). Returns its last answer (it gets one last look at the deadline).
template <typename F> bool waitWithin(F&& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits for `condition` as waitWithin does, for as long as scaled(`timeout`).
template <typename F> bool waitUntil(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return waitWithin(std::forward<F>(condition), scaled(timeout));
}

} // namespace tr::test
