#include "platform/linux/wayland/gnome/GnomeShellExtension.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "core/TRLog.h"
#include "platform/linux/system/BusNames.h"

extern char** environ;

namespace tr::linux_platform {

namespace {
constexpr const char* kLogDomain = "Other";
constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";
constexpr const char* kSchema = "org.gnome.shell";

// The Shell's extension states (the same numbers in Shell 43 and later).
enum ExtensionState { kEnabled = 1, kDisabled = 2, kError = 3, kOutOfDate = 4, kInitialized = 6 };

// Runs `argv` (looked up in PATH) to its end; its standard output when it exits with 0.
std::optional<std::string> runTool(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (r != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// The extension's state in the Shell, or nothing when the Shell does not know it.
std::optional<int> extensionState(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kShellName, kShellPath, kExtensionsInterface, "GetExtensionInfo", &error,
                               &reply, "s", kGnomeExtensionUuid);
    sd_bus_error_free(&error);
    std::optional<int> state;
    if (r >= 0 && sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}") > 0) {
        while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(reply, "s", &key) <= 0) {
                break;
            }
            double value = 0;
            if (std::strcmp(key, "state") == 0 &&
                sd_bus_message_enter_container(reply, SD_BUS_TYPE_VARIANT, "d") > 0) {
                if (sd_bus_message_read(reply, "d", &value) > 0) {
                    state = static_cast<int>(value);
                }
                sd_bus_message_exit_container(reply);
            } else {
                sd_bus_message_skip(reply, "v");
            }
            sd_bus_message_exit_container(reply);
        }
    }
    sd_bus_message_unref(reply);
    return state;
}

bool userExtensionsEnabled(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int enabled = 1;
    sd_bus_get_property_trivial(bus, kShellName, kShellPath, kExtensionsInterface, "UserExtensionsEnabled",
                                &error, 'b', &enabled);
    sd_bus_error_free(&error);
    return enabled != 0;
}

bool enableInShell(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kShellName, kShellPath, kExtensionsInterface, "EnableExtension", &error,
                               &reply, "s", kGnomeExtensionUuid);
    sd_bus_error_free(&error);
    int ok = 0;
    if (r >= 0 && sd_bus_message_read(reply, "b", &ok) <= 0) {
        ok = 0;
    }
    sd_bus_message_unref(reply);
    return ok != 0;
}

enum class SettingResult { Changed, AlreadyOn, Failed };

// Puts the uuid into enabled-extensions and takes it out of disabled-extensions.
SettingResult enableInSettings() {
    auto read = [](const char* key) -> std::optional<std::vector<std::string>> {
        auto text = runTool({"gsettings", "get", kSchema, key});
        return text ? GnomeShellExtension::parseStringArray(*text) : std::nullopt;
    };
    auto enabled = read("enabled-extensions");
    if (!enabled) {
        return SettingResult::Failed;
    }
    bool changed = false;
    if (std::find(enabled->begin(), enabled->end(), kGnomeExtensionUuid) == enabled->end()) {
        enabled->push_back(kGnomeExtensionUuid);
        if (!runTool({"gsettings", "set", kSchema, "enabled-extensions",
                      GnomeShellExtension::formatStringArray(*enabled)})) {
            return SettingResult::Failed;
        }
        changed = true;
    }
    // A Shell older than the key has no disabled-extensions: nothing to take out then.
    if (auto disabled = read("disabled-extensions")) {
        auto end = std::remove(disabled->begin(), disabled->end(), kGnomeExtensionUuid);
        if (end != disabled->end()) {
            disabled->erase(end, disabled->end());
            if (!runTool({"gsettings", "set", kSchema, "disabled-extensions",
                          GnomeShellExtension::formatStringArray(*disabled)})) {
                return SettingResult::Failed;
            }
            changed = true;
        }
    }
    return changed ? SettingResult::Changed : SettingResult::AlreadyOn;
}

std::atomic<bool> g_noticeLogged{false};
} // namespace

std::vector<std::string> GnomeShellExtension::installedFolders(const UserPaths& paths) {
    std::vector<std::string> folders;
    std::vector<std::string> roots;
    if (paths.dataHome) {
        roots.push_back(*paths.dataHome);
    }
    roots.insert(roots.end(), paths.dataDirectories.begin(), paths.dataDirectories.end());
    for (const std::string& root : roots) {
        std::filesystem::path folder =
            std::filesystem::path(root) / "gnome-shell" / "extensions" / kGnomeExtensionUuid;
        std::error_code error;
        if (std::filesystem::is_regular_file(folder / "metadata.json", error)) {
            folders.push_back(folder.string());
        }
    }
    return folders;
}

GnomeExtensionStatus GnomeShellExtension::ensureEnabled(const UserPaths& paths, bool seesX11) {
    GnomeExtensionStatus status;
    status.installed = !installedFolders(paths).empty();
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return status;
    }
    sd_bus_set_method_call_timeout(bus, 5'000'000);
    status.shellRunning = !busNameOwner(bus, kShellName).empty();
    if (!status.shellRunning) {
        sd_bus_flush_close_unref(bus);
        return status;
    }
    std::optional<int> state = extensionState(bus);
    status.installed = status.installed || state.has_value();
    const std::string name = "The GNOME Shell extension of Tavrin X";
    const std::string seen = seesX11 ? "only the X11 applications of this session" : "no window of this session";
    const std::string x11Only = "Until then Tavrin X sees " + seen + ".";
    if (state == kEnabled) {
        status.running = true;
    } else if (state && *state != kDisabled && *state != kInitialized) {
        status.notice = name +
                        (*state == kOutOfDate ? " does not support this version of GNOME Shell."
                                              : " failed to start in GNOME Shell (see the Extensions app).") +
                        " Tavrin X sees " + seen + ".";
    } else if (!userExtensionsEnabled(bus)) {
        status.notice = name +
                        " cannot run while extensions are turned off in GNOME Shell. Turn them on in the "
                        "Extensions app. " +
                        x11Only;
    } else if (state) {
        // Known to the running Shell, only turned off: it starts at once.
        if (enableInShell(bus)) {
            status.running = status.enabledNow = true;
            status.notice = name + " was turned off; Tavrin X turned it on.";
        } else {
            status.notice = name +
                            " is turned off and Tavrin X could not turn it on. Turn it on in the Extensions "
                            "app. " +
                            x11Only;
        }
    } else if (status.installed) {
        // Installed after this Shell started: the Shell reads it at the next login.
        switch (enableInSettings()) {
        case SettingResult::Changed:
            status.enabledNow = true;
            [[fallthrough]];
        case SettingResult::AlreadyOn:
            status.needsLogin = true;
            status.notice = name + " is turned on and starts when you log in again. " + x11Only;
            break;
        case SettingResult::Failed:
            status.notice = name +
                            " could not be turned on (the gsettings tool failed). Turn it on in the "
                            "Extensions app after logging in again. " +
                            x11Only;
            break;
        }
    } else {
        status.notice = name + " (" + kGnomeExtensionUuid +
                        ") is not installed: Tavrin X sees " + seen + ".";
    }
    sd_bus_flush_close_unref(bus);
    if (!status.notice.empty() && !g_noticeLogged.exchange(true)) {
        TRLog(kLogDomain, kTRLogError, "%@", status.notice.c_str());
    }
    return status;
}

std::optional<std::vector<std::string>> GnomeShellExtension::parseStringArray(const std::string& text) {
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
    };
    skipSpace();
    if (text.compare(at, 3, "@as") == 0) {
        at += 3;
        skipSpace();
    }
    if (at >= text.size() || text[at] != '[') {
        return std::nullopt;
    }
    ++at;
    std::vector<std::string> strings;
    skipSpace();
    if (at < text.size() && text[at] == ']') {
        ++at;
    } else {
        for (;;) {
            skipSpace();
            if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) {
                return std::nullopt;
            }
            char quote = text[at++];
            std::string value;
            while (at < text.size() && text[at] != quote) {
                if (text[at] == '\\' && at + 1 < text.size()) {
                    ++at;
                }
                value.push_back(text[at++]);
            }
            if (at >= text.size()) {
                return std::nullopt;
            }
            ++at;
            strings.push_back(std::move(value));
            skipSpace();
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == ']') {
                ++at;
                break;
            }
            return std::nullopt;
        }
    }
    skipSpace();
    if (at != text.size()) {
        return std::nullopt;
    }
    return strings;
}

std::string GnomeShellExtension::formatStringArray(const std::vector<std::string>& strings) {
    if (strings.empty()) {
        return "@as []";
    }
    std::string text = "[";
    for (std::size_t i = 0; i < strings.size(); ++i) {
        text += i ? ", '" : "'";
        for (char c : strings[i]) {
            if (c == '\'' || c == '\\') {
                text.push_back('\\');
            }
            text.push_back(c);
        }
        text += "'";
    }
    return text + "]";
}

} // namespace tr::linux_platform
