#pragma once
// The system's quit requests (SIGTERM at log-out or from a service manager, SIGINT from Ctrl-C,
// SIGHUP when its terminal closes) turned into readable bytes on a pipe, so the main loop handles them like Quit from the menu.

namespace tr {

class TRQuitSignals {
public:
    TRQuitSignals() = delete;
    // Routes SIGTERM, SIGINT and SIGHUP to a pipe and returns its read end (non-blocking), or -1.
    // Call once; the main loop watches the descriptor.
    static int install();
    // Reads what is waiting on `fd`; true when at least one quit request arrived.
    static bool drain(int fd);
};

} // namespace tr
