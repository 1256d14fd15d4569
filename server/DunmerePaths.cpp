#include "DunmerePaths.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "platform/linux/paths/UserPaths.h"

namespace dunmere {

std::optional<std::filesystem::path> dataFolder() {
    if (auto folder = tr::linux_platform::UserPaths::current().serverDataFolder()) {
        return std::filesystem::path(*folder);
    }
    return std::nullopt;
}

std::optional<int> listenPort() {
    const char* value = std::getenv("DUNMERE_PORT");
    if (!value || !*value) {
        return kDefaultPort;
    }
    std::string_view text(value);
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

std::filesystem::path executableFolder() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::filesystem::current_path();
    }
    return exe.parent_path();
}

} // namespace dunmere
