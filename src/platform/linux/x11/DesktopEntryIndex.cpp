#include "platform/linux/x11/DesktopEntryIndex.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/TRUtils.h"
#include "platform/linux/base/TextEncoding.h"
#include "platform/linux/paths/UserPaths.h"

namespace tr::linux_platform {

namespace fs = std::filesystem;

namespace {

struct ParsedEntry {
    std::string name;
    std::string startupWMClass;
    std::string icon;
    std::string exec;
    std::string tryExec;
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
        } else if (key == "Exec") {
            entry.exec = value;
        } else if (key == "TryExec") {
            entry.tryExec = value;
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
    return TRUtils::fileURLForPath(absolutePath);
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<std::string> dataDirectories, ProgramResolver resolve,
                                     ProcessReader readProcess)
    : m_directories(std::move(dataDirectories)), m_resolve(std::move(resolve)),
      m_readProcess(std::move(readProcess)) {
    if (m_directories.empty()) {
        m_directories = xdgDataDirectories();
    }
    if (!m_resolve) {
        m_resolve = resolveOnPath;
    }
    if (!m_readProcess) {
        m_readProcess = readProcessFacts;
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
    std::set<std::string> seen;
    for (const auto& dir : m_directories) {
        std::error_code ec;
        fs::path applications = fs::path(dir) / "applications";
        // One folder's entries in file-name order, so that ties between entries go the same way
        // on every machine.
        std::vector<fs::path> files;
        fs::recursive_directory_iterator it(applications, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) {
                files.push_back(it->path());
            }
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& path : files) {
            // The first folder that has a file name wins, also over a hidden entry of a later one.
            const std::string id = path.stem().string();
            if (!seen.insert(TRUtils::asciiLowercase(id)).second) {
                continue;
            }
            auto parsed = parse(path);
            if (!parsed) {
                continue;
            }
            EntryPrograms programs = entryPrograms(parsed->exec, parsed->tryExec, m_resolve);
            m_entries.push_back(Entry{id, parsed->name, fileURLForPath(fs::absolute(path).lexically_normal().string()),
                                      parsed->icon, parsed->startupWMClass, std::move(programs.programs),
                                      programs.options, parsed->noDisplay});
        }
    }
}

std::vector<DesktopEntryIndex::Entry> DesktopEntryIndex::entries() {
    std::lock_guard lock(m_mutex);
    if (!m_built) {
        buildLocked();
    }
    return m_entries;
}

ApplicationIdentity DesktopEntryIndex::identify(WindowClues clues, pid_t processIdentifier) {
    ProcessFacts process = m_readProcess(processIdentifier);
    clues.programs = processPrograms(process, m_resolve);
    ApplicationIdentity identity;
    if (process.executable) {
        identity.executableURL = fileURLForPath(*process.executable);
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_built) {
            buildLocked();
        }
        if (const DesktopEntry* entry = matchDesktopEntry(m_entries, clues).entry) {
            identity.displayName = entry->name;
            identity.bundleURL = entry->fileURL;
            return identity;
        }
    }
    for (const std::string* name : {&clues.wmClass, &clues.wmInstance, &clues.appId}) {
        if (!name->empty()) {
            identity.displayName = *name;
            break;
        }
    }
    // The program: for an interpreter the script it runs, else the executable.
    auto path = std::find_if(clues.programs.begin(), clues.programs.end(),
                             [](const std::string& program) { return !program.empty() && program[0] == '/'; });
    if (path != clues.programs.end()) {
        identity.bundleURL = fileURLForPath(*path);
    } else {
        identity.bundleURL = identity.executableURL;
    }
    return identity;
}

std::optional<std::string> DesktopEntryIndex::identityForProgramFile(const std::string& path) {
    auto file = resolvedFile(path);
    if (!file) {
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    if (!m_built) {
        buildLocked();
    }
    if (const DesktopEntry* entry = desktopEntryForProgram(m_entries, *file)) {
        return entry->fileURL;
    }
    return fileURLForPath(*file);
}

} // namespace tr::linux_platform
