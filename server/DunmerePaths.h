#pragma once
// Where Dunmere keeps its files and which port it listens on, read from the environment.
#include <optional>
#include <string>

namespace dunmere {

constexpr int kDefaultPort = 8182;

// "<data home>/orvella/dunmere" (UserPaths: XDG_DATA_HOME, else ~/.local/share). Nothing when no
// home folder is known.
std::optional<std::string> dataFolder();

// DUNMERE_PORT when set (1..65535), else 8182. Nothing when the variable holds anything else.
std::optional<int> listenPort();

// DUNMERE_OPEN_WINDOW_GRACE_MINUTES when set (0..1440), else 30: how long a focus window the client
// never ended may run past its last sign of life or the end of its day. Nothing for anything else.
std::optional<int> openWindowGraceMinutes();

// DUNMERE_SHARE_DATABASE when set (0 or 1), else 0: whether other programs may open the database
// while Dunmere runs. Nothing for anything else.
std::optional<bool> shareDatabase();

// DUNMERE_READ_STDIN when set (0 or 1), else 1: whether standard input is read for "close" and its
// end stops Dunmere (the client's pipe), or is left alone (a service, stopped by SIGTERM). Nothing
// for anything else.
std::optional<bool> readStandardInput();

// The folder that holds the running executable.
std::string executableFolder();

} // namespace dunmere
