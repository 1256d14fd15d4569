// TRUtils: the first-start rule and the accessibility prompt's availability.
#include <charconv>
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

float TRUtils::versionNumber(const std::optional<std::string>& productVersion) {
    if (!productVersion) {
        return 0;
    }
    // The leading decimal number: spaces, an optional sign, digits, an optional fraction.
    const std::string& text = *productVersion;
    std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) {
        return 0;
    }
    std::size_t pos = start;
    if (text[pos] == '+' || text[pos] == '-') {
        ++pos;
    }
    std::size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        ++pos;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            ++pos;
        }
    }
    if (pos == digits || (pos == digits + 1 && text[digits] == '.')) {
        return 0;
    }
    // from_chars takes no leading "+" and ignores the locale.
    std::size_t begin = text[start] == '+' ? start + 1 : start;
    float value = 0;
    auto result = std::from_chars(text.data() + begin, text.data() + pos, value);
    return result.ec == std::errc() ? value : 0;
}

bool TRUtils::accessibilityPopupAvailable(const std::optional<std::string>& productVersion) {
    return versionNumber(productVersion) > 10.8f;
}

} // namespace tr
