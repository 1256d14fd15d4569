#include "platform/linux/x11/DesktopEntryIndex.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/TRUtils.h"
#include "platform/linux/base/TextEncoding.h"
#include "platform/linux/paths/UserPaths.h"

namespace tr::linux_platform {

namespace {

std::optional<std::string> executableURL(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    std::string path(target, static_cast<std::size_t>(n));
    // A replaced executable reads as "/usr/bin/foo (deleted)"; the path still names the program.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return fileURLForPath(path);
}

} // namespace

namespace fs = std::filesystem;

namespace {

struct ParsedEntry {
    std::string name;
    std::string startupWMClass;
    std::string icon;
    bool noDisplay = false;
    bool hidden = false;
    bool isApplication = true;
};

// Reads the keys we need from the [Desktop Entry] group.
std::optional<ParsedEntry> parse(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    ParsedEntry entry;
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Desktop entries are UTF-8 by definition; a file that is not gets its ill-formed bytes
        // replaced rather than passed on into records.
        if (key == "Name") {
            entry.name = validUTF8(value);
        } else if (key == "StartupWMClass") {
            entry.startupWMClass = validUTF8(value);
        } else if (key == "Icon") {
            entry.icon = validUTF8(value);
        } else if (key == "NoDisplay") {
            entry.noDisplay = value == "true";
        } else if (key == "Hidden") {
            entry.hidden = value == "true";
        } else if (key == "Type") {
            entry.isApplication = value == "Application";
        }
    }
    if (entry.name.empty() || entry.hidden || !entry.isApplication) {
        return std::nullopt;
    }
    return entry;
}

} // namespace

std::string fileURLForPath(const std::string& absolutePath) {
    return "file://" + TRUtils::percentEscape(absolutePath, [](unsigned char c) {
               return std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                             std::string_view::npos;
           });
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<std::string> dataDirectories)
    : m_directories(std::move(dataDirectories)) {
    if (m_directories.empty()) {
        m_directories = xdgDataDirectories();
    }
}

std::vector<std::string> DesktopEntryIndex::xdgDataDirectories() {
    UserPaths paths = UserPaths::current();
    std::vector<std::string> dirs;
    if (paths.dataHome) {
        dirs.push_back(*paths.dataHome);
    }
    dirs.insert(dirs.end(), paths.dataDirectories.begin(), paths.dataDirectories.end());
    return dirs;
}

void DesktopEntryIndex::buildLocked() {
    m_built = true;
    for (const auto& dir : m_directories) {
        std::error_code ec;
        fs::path applications = fs::path(dir) / "applications";
        fs::recursive_directory_iterator it(applications, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path& path = it->path();
            if (path.extension() != ".desktop" || !it->is_regular_file(ec)) {
                continue;
            }
            auto parsed = parse(path);
            if (!parsed) {
                continue;
            }
            Entry entry{parsed->name, fileURLForPath(fs::absolute(path).lexically_normal().string()),
                        parsed->icon, parsed->noDisplay};
            // try_emplace: the first folder that has a key wins.
            if (!parsed->startupWMClass.empty()) {
                m_byStartupWMClass.try_emplace(parsed->startupWMClass, entry);
            }
            m_byFileName.try_emplace(TRUtils::asciiLowercase(path.stem().string()), entry);
        }
    }
}

std::vector<DesktopEntryIndex::Entry> DesktopEntryIndex::entries() {
    std::lock_guard lock(m_mutex);
    if (!m_built) {
        buildLocked();
    }
    std::vector<Entry> all;
    all.reserve(m_byFileName.size());
    for (const auto& [fileName, entry] : m_byFileName) {
        all.push_back(entry);
    }
    return all;
}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::lookup(const std::string& wmClass,
                                                                  const std::string& wmInstance) {
    std::lock_guard lock(m_mutex);
    if (!m_built) {
        buildLocked();
    }
    for (const auto* key : {&wmClass, &wmInstance}) {
        if (key->empty()) {
            continue;
        }
        if (auto it = m_byStartupWMClass.find(*key); it != m_byStartupWMClass.end()) {
            return it->second;
        }
    }
    for (const auto* key : {&wmClass, &wmInstance}) {
        if (key->empty()) {
            continue;
        }
        if (auto it = m_byFileName.find(TRUtils::asciiLowercase(*key)); it != m_byFileName.end()) {
            return it->second;
        }
    }
    return std::nullopt;
}

ApplicationIdentity DesktopEntryIndex::identify(const std::string& wmClass, const std::string& wmInstance,
                                                pid_t processIdentifier) {
    ApplicationIdentity identity;
    if (auto entry = lookup(wmClass, wmInstance)) {
        identity.displayName = std::move(entry->name);
        identity.bundleURL = std::move(entry->fileURL);
    } else {
        identity.displayName = !wmClass.empty() ? wmClass : wmInstance;
        identity.bundleURL = executableURL(processIdentifier);
    }
    return identity;
}

} // namespace tr::linux_platform
