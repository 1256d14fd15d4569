#pragma once
// Hands a URL to the desktop's own opener.
#include <string>

namespace tr::linux_platform {

// Starts xdg-open with the URL as its one argument (no shell in between) and reaps it when it
// exits. False when the URL is empty or starts with "-" (xdg-open would read an option), or when
// xdg-open could not be started.
bool openWithDesktop(const std::string& url);

} // namespace tr::linux_platform
