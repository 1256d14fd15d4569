#include "platform/linux/system/XdgAutostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/linux/system/AtomicFile.h"

namespace tr::linux_platform {

namespace {

// An Exec= argument: as it is when it holds nothing a desktop entry reserves, else in double
// quotes with ", `, $ and \ escaped by a backslash.
std::string quotedExecArgument(const std::string& argument) {
    if (argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos) {
        return argument;
    }
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // Exec= values are themselves unescaped once: a backslash is written twice.
    std::string escaped;
    for (char c : quoted) {
        escaped += c;
        if (c == '\\') {
            escaped += '\\';
        }
    }
    return escaped;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

XdgAutostart::XdgAutostart(const UserPaths& paths, std::string installedEntry,
                           std::optional<std::string> launcher)
    : m_installedEntry(std::move(installedEntry)), m_launcher(std::move(launcher)) {
    if (paths.configHome) {
        m_entryPath = *paths.configHome + "/autostart/" + kEntryFileName;
    }
}

XdgAutostart XdgAutostart::forBundle(const UserPaths& paths, const std::string& bundlePath) {
    // <prefix>/lib/orvella/Tavrin X -> <prefix>
    std::string prefix = bundlePath;
    for (int i = 0; i < 3; ++i) {
        prefix = directoryOf(prefix);
    }
    std::string launcher = prefix + "/bin/tavrin-x";
    return XdgAutostart(paths, prefix + "/share/applications/" + kEntryFileName,
                        fileExists(launcher) ? std::optional<std::string>(launcher) : std::nullopt);
}

bool XdgAutostart::isEnabled() const {
    return m_entryPath && fileExists(*m_entryPath);
}

std::string XdgAutostart::autostartEntry(const std::string& installedEntry,
                                         const std::optional<std::string>& launcher) {
    std::istringstream in(installedEntry);
    std::string out;
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inMainGroup = line.rfind("[Desktop Entry]", 0) == 0;
        } else if (inMainGroup && launcher && line.rfind("Exec=", 0) == 0) {
            // The program and its arguments: the first word is the program.
            std::string rest = line.substr(5);
            auto space = rest.find(' ');
            std::string arguments = space == std::string::npos ? "" : rest.substr(space);
            line = "Exec=" + quotedExecArgument(*launcher) + arguments;
        }
        out += line + "\n";
    }
    return out;
}

bool XdgAutostart::setEnabled(bool enabled, std::string* error) {
    if (!m_entryPath) {
        if (error) {
            *error = "There is no configuration folder (neither HOME nor XDG_CONFIG_HOME is set).";
        }
        return false;
    }
    if (!enabled) {
        if (::unlink(m_entryPath->c_str()) != 0 && errno != ENOENT) {
            if (error) {
                *error = "Could not remove " + *m_entryPath + ": " + std::strerror(errno);
            }
            return false;
        }
        return true;
    }
    std::string installed;
    if (!readWholeFile(m_installedEntry, installed, error)) {
        if (error) {
            *error = "Could not read the installed desktop entry " + m_installedEntry + ": " + *error;
        }
        return false;
    }
    if (!makeDirectories(directoryOf(*m_entryPath), 0700)) {
        if (error) {
            *error = "Could not create the folder " + directoryOf(*m_entryPath) + ".";
        }
        return false;
    }
    return writeFileAtomically(*m_entryPath, autostartEntry(installed, m_launcher), 0644, error);
}

} // namespace tr::linux_platform
