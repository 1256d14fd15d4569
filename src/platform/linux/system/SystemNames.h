#pragma once
// The names the system gives this computer and this account.
#include <optional>
#include <string>

namespace tr::linux_platform {

// The pretty host name (PRETTY_HOSTNAME of /etc/machine-info, else PrettyHostname of
// org.freedesktop.hostname1 on the system bus), else the host name; nothing when none is set.
std::optional<std::string> systemComputerName();

// The full-name field of the account's GECOS entry, else the login name.
std::string systemFullUserName();

// Reads PRETTY_HOSTNAME from the text of a machine-info file (shell-style assignments). Nothing
// when it is absent or empty.
std::optional<std::string> prettyHostnameFromMachineInfo(const std::string& contents);

} // namespace tr::linux_platform
