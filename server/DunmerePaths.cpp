#include "DunmerePaths.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/paths/UserPaths.h"

namespace dunmere {

std::optional<std::string> dataFolder() {
    return tr::linux_platform::UserPaths::current().serverDataFolder();
}

namespace {

// The whole number in the variable `name`, `fallback` when unset or empty, nothing when the value
// is anything but a number from `low` to `high`.
std::optional<int> numberFromEnvironment(const char* name, int fallback, int low, int high) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return fallback;
    }
    std::string_view text(value);
    int number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

} // namespace

std::optional<int> listenPort() {
    return numberFromEnvironment("DUNMERE_PORT", kDefaultPort, 1, 65535);
}

std::optional<int> openWindowGraceMinutes() {
    return numberFromEnvironment("DUNMERE_OPEN_WINDOW_GRACE_MINUTES", 30, 0, 1440);
}

std::optional<bool> shareDatabase() {
    auto value = numberFromEnvironment("DUNMERE_SHARE_DATABASE", 0, 0, 1);
    if (!value) {
        return std::nullopt;
    }
    return *value == 1;
}

std::optional<bool> readStandardInput() {
    auto value = numberFromEnvironment("DUNMERE_READ_STDIN", 1, 0, 1);
    if (!value) {
        return std::nullopt;
    }
    return *value == 1;
}

std::string executableFolder() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::filesystem::current_path().string();
    }
    return exe.parent_path().string();
}

} // namespace dunmere
