#pragma once
// The user's base folders as the XDG base-directory rules give them. Every per-user path of the
// client and of Dunmere starts here; nothing else reads the XDG variables or HOME.
//
//   folder        variable          default
//   config home   XDG_CONFIG_HOME   <home>/.config
//   state home    XDG_STATE_HOME    <home>/.local/state
//   data home     XDG_DATA_HOME     <home>/.local/share
//   data folders  XDG_DATA_DIRS     /usr/local/share:/usr/share
//
// A variable counts only when it holds an absolute path (a relative or empty one is ignored, as
// the rules say). <home> is HOME when it is absolute, else the account's home folder from the
// password database. Without either, the per-user folders are absent.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tr::linux_platform {

struct UserPaths {
    std::optional<std::string> home;
    std::optional<std::string> configHome;
    std::optional<std::string> stateHome;
    std::optional<std::string> dataHome;
    std::vector<std::string> dataDirectories; // without the data home

    // Names the program's own folders use under the base folders.
    static constexpr const char* kClientFolder = "tavrin-x";        // config and state
    static constexpr const char* kServerFolder = "orvella/dunmere"; // data

    // "<config home>/tavrin-x", "<state home>/tavrin-x", "<data home>/orvella/dunmere".
    std::optional<std::string> clientConfigFolder() const;
    std::optional<std::string> clientStateFolder() const;
    std::optional<std::string> serverDataFolder() const;

    // From the process environment and the password database.
    static UserPaths current();
    // From `variable` (a name to its value, or nothing) and `accountHome` (the password database's
    // answer); for tests.
    static UserPaths resolve(const std::function<std::optional<std::string>(const char*)>& variable,
                             const std::optional<std::string>& accountHome);
};

} // namespace tr::linux_platform
