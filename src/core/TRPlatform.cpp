#include "core/TRPlatform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tr {

namespace {
TRPlatform g_platform;
std::atomic<bool> g_installed{false};
} // namespace

void TRPlatform::install(const TRPlatform& platform) {
    g_platform = platform;
    g_installed.store(true, std::memory_order_release);
}

const TRPlatform& TRPlatform::current() {
    if (!g_installed.load(std::memory_order_acquire)) {
        std::fputs("Tavrin X: the platform was used before it was installed\n", stderr);
        std::abort();
    }
    return g_platform;
}

} // namespace tr
