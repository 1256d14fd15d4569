#pragma once
// Last-ditch handlers for uncaught exceptions and fatal signals: they log, flush the user
// defaults and kill the server process so that none outlives the client.
#include <atomic>
#include <cstddef>
#include <sys/types.h>

namespace tr {

class UserDefaults;

// The launched server's process identifier; 0 while none runs. Lives outside every object so
// that the handlers can read it in signal context.
extern std::atomic<pid_t> taskPID;

class TRCrashHandlers {
public:
    TRCrashHandlers() = delete;

    // Installs HandleExceptions as the std::terminate handler, then SignalHandler for SIGABRT,
    // SIGILL, SIGBUS, SIGSEGV and SIGFPE (empty mask, no flags). `defaults` is flushed by both.
    // The log file named by TRLogSetup::logFilePath() at this moment receives the signal
    // handler's lines.
    static void install(UserDefaults* defaults);

    // Uncaught exception: logs it, flushes, kills the server, then ends the process with SIGABRT.
    [[noreturn]] static void HandleExceptions();
    // Fatal signal: logs, flushes and kills the server with async-signal-safe calls only, then
    // restores the default action and raises the signal again, so the process ends as the
    // fault would have ended it.
    static void SignalHandler(int signalNumber);

    // Writes "<date time> [Other] [error] <message><number>\n" into `buffer` without allocating
    // (usable in signal context); `number` < 0 adds none. Returns the length.
    static std::size_t formatLogLine(char* buffer, std::size_t size, const char* message,
                                     long number) noexcept;
};

} // namespace tr
