#include "platform/linux/system/LinuxAppBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace tr::linux_platform {

namespace {

std::string runningExecutable() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace

LinuxAppBundle::LinuxAppBundle(std::string shortVersion)
    : LinuxAppBundle(runningExecutable(), std::move(shortVersion)) {}

LinuxAppBundle::LinuxAppBundle(std::string executablePath, std::string shortVersion)
    : m_executablePath(std::move(executablePath)), m_shortVersion(std::move(shortVersion)) {}

std::string LinuxAppBundle::bundlePath() const {
    auto slash = m_executablePath.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : m_executablePath.substr(0, slash);
}

std::optional<std::string> LinuxAppBundle::pathForResource(const std::string& name, const std::string& type,
                                                           const std::string& subdirectory) const {
    std::string path = bundlePath() + "/resources/";
    if (!subdirectory.empty()) {
        path += subdirectory + "/";
    }
    path += name;
    if (!type.empty()) {
        path += "." + type;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return path;
}

std::string LinuxAppBundle::executableName() const {
    auto slash = m_executablePath.find_last_of('/');
    return slash == std::string::npos ? m_executablePath : m_executablePath.substr(slash + 1);
}

} // namespace tr::linux_platform
