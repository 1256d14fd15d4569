#include "platform/linux/system/SystemNames.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <systemd/sd-bus.h>

#include "platform/linux/system/AtomicFile.h"

namespace tr::linux_platform {

namespace {

// Undoes the quoting of a value in an env-style file: "..." (with backslash escapes), '...' or
// bare.
std::string unquote(const std::string& value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return value.substr(1, value.size() - 2);
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size()) {
                ++i;
            }
            out += value[i];
        }
        return out;
    }
    return value;
}

std::optional<std::string> prettyHostnameFromBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return std::nullopt;
    }
    // Never wait long for the host-name service at start-up.
    sd_bus_set_method_call_timeout(bus, 2'000'000);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    int r = sd_bus_get_property_string(bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                       "org.freedesktop.hostname1", "PrettyHostname", &error, &value);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    std::optional<std::string> result;
    if (r >= 0 && value && *value) {
        result = value;
    }
    std::free(value);
    return result;
}

} // namespace

std::optional<std::string> prettyHostnameFromMachineInfo(const std::string& contents) {
    std::istringstream lines(contents);
    std::string line;
    std::optional<std::string> result;
    while (std::getline(lines, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        line = line.substr(start);
        const std::string key = "PRETTY_HOSTNAME=";
        if (line.rfind(key, 0) == 0) {
            auto end = line.find_last_not_of(" \t\r");
            std::string value = unquote(line.substr(key.size(), end + 1 - key.size()));
            result = value.empty() ? std::nullopt : std::optional<std::string>(value);
        }
    }
    return result;
}

std::optional<std::string> systemComputerName() {
    std::string contents;
    if (readWholeFile("/etc/machine-info", contents)) {
        if (auto pretty = prettyHostnameFromMachineInfo(contents)) {
            return pretty;
        }
    }
    if (auto pretty = prettyHostnameFromBus()) {
        return pretty;
    }
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
        return std::string(host);
    }
    return std::nullopt;
}

std::string systemFullUserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        std::string gecos = found->pw_gecos ? found->pw_gecos : "";
        std::string fullName = gecos.substr(0, gecos.find(','));
        if (!fullName.empty()) {
            return fullName;
        }
        if (found->pw_name && *found->pw_name) {
            return found->pw_name;
        }
    }
    if (const char* user = std::getenv("USER"); user && *user) {
        return user;
    }
    return std::to_string(::getuid());
}

} // namespace tr::linux_platform
