#pragma once
// Where Dunmere keeps its files and which port it listens on, read from the environment.
#include <filesystem>
#include <optional>
#include <string>

namespace dunmere {

constexpr int kDefaultPort = 8182;

// $XDG_DATA_HOME/orvella/dunmere, or ~/.local/share/orvella/dunmere when XDG_DATA_HOME is unset,
// empty or relative. Nothing when neither XDG_DATA_HOME nor HOME gives an absolute folder.
std::optional<std::filesystem::path> dataFolder();

// DUNMERE_PORT when set (1..65535), else 8182. Nothing when the variable holds anything else.
std::optional<int> listenPort();

// The folder that holds the running executable.
std::filesystem::path executableFolder();

} // namespace dunmere
