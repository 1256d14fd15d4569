#include "platform/linux/paths/UserPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tr::linux_platform {

namespace {

bool isAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::optional<std::string> absolute(const std::optional<std::string>& path) {
    if (path && isAbsolute(*path)) {
        return path;
    }
    return std::nullopt;
}

std::optional<std::string> under(const std::optional<std::string>& base, const char* folder) {
    if (!base) {
        return std::nullopt;
    }
    return *base + "/" + folder;
}

std::vector<std::string> splitFolderList(const std::string& list) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string folder = list.substr(start, end - start);
        if (isAbsolute(folder)) {
            folders.push_back(std::move(folder));
        }
        start = end + 1;
    }
    return folders;
}

} // namespace

std::optional<std::string> UserPaths::clientConfigFolder() const {
    return under(configHome, kClientFolder);
}

std::optional<std::string> UserPaths::clientStateFolder() const {
    return under(stateHome, kClientFolder);
}

std::optional<std::string> UserPaths::serverDataFolder() const {
    return under(dataHome, kServerFolder);
}

UserPaths UserPaths::resolve(const std::function<std::optional<std::string>(const char*)>& variable,
                             const std::optional<std::string>& accountHome) {
    UserPaths paths;
    paths.home = absolute(variable("HOME"));
    if (!paths.home) {
        paths.home = absolute(accountHome);
    }
    auto base = [&](const char* name, const char* fallback) {
        if (auto value = absolute(variable(name))) {
            return value;
        }
        return under(paths.home, fallback);
    };
    paths.configHome = base("XDG_CONFIG_HOME", ".config");
    paths.stateHome = base("XDG_STATE_HOME", ".local/state");
    paths.dataHome = base("XDG_DATA_HOME", ".local/share");
    auto dirs = variable("XDG_DATA_DIRS");
    paths.dataDirectories = splitFolderList(dirs && !dirs->empty() ? *dirs : "/usr/local/share:/usr/share");
    return paths;
}

UserPaths UserPaths::current() {
    auto variable = [](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name)) {
            return std::string(value);
        }
        return std::nullopt;
    };
    std::optional<std::string> accountHome;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        accountHome = pw->pw_dir;
    }
    return resolve(variable, accountHome);
}

} // namespace tr::linux_platform
