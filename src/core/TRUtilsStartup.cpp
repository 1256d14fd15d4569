// TRUtils: the first-start rule.
#include <mutex>

#include "core/TRUtils.h"
#include "platform/UserDefaults.h"

namespace tr {

namespace {

std::mutex g_firstStartMutex;
std::optional<bool> g_firstStart; // decided by the first question of the process

} // namespace

bool TRUtils::isFirstStart(UserDefaults& defaults) {
    std::lock_guard lock(g_firstStartMutex);
    if (!g_firstStart) {
        if (defaults.boolForKey("firstStart").value_or(false)) {
            g_firstStart = false;
        } else {
            defaults.setObject("firstStart", true);
            g_firstStart = true;
        }
    }
    return *g_firstStart;
}

void TRUtils::resetFirstStartForTesting() {
    std::lock_guard lock(g_firstStartMutex);
    g_firstStart.reset();
}

} // namespace tr
