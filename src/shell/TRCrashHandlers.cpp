#include "shell/TRCrashHandlers.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/TRLog.h"
#include "platform/UserDefaults.h"

namespace tr {

std::atomic<pid_t> taskPID{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

namespace {

constexpr const char* kGoingAlone = "I won't go alone!1!!!1! Killing Dunmere as well.";

std::atomic<UserDefaults*> g_defaults{nullptr};
char g_logPath[4096] = {};
long g_utcOffsetSeconds = 0; // local time of the log lines, taken at install

// Appends `text` to the buffer at `pos`, never past `size - 1`.
void append(char* buffer, std::size_t size, std::size_t& pos, const char* text) noexcept {
    while (*text && pos + 1 < size) {
        buffer[pos++] = *text++;
    }
}

void appendNumber(char* buffer, std::size_t size, std::size_t& pos, long value, int width) noexcept {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 20);
    while (n < width && n < 20) {
        digits[n++] = '0';
    }
    if (negative && pos + 1 < size) {
        buffer[pos++] = '-';
    }
    while (n > 0 && pos + 1 < size) {
        buffer[pos++] = digits[--n];
    }
}

// Civil date from days since 1970-01-01 (H. Hinnant's algorithm): arithmetic only.
void civilFromDays(long z, long& y, long& m, long& d) noexcept {
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

void writeAll(int fd, const char* text, std::size_t length) noexcept {
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Writes one line to standard error and to the log file, with async-signal-safe calls only.
void logFromSignal(const char* message, long number) noexcept {
    char line[512];
    std::size_t length = TRCrashHandlers::formatLogLine(line, sizeof line, message, number);
    writeAll(STDERR_FILENO, line, length);
    if (g_logPath[0]) {
        int fd = ::open(g_logPath, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            writeAll(fd, line, length);
            ::close(fd);
        }
    }
}

void flushAndKillServer() noexcept {
    if (UserDefaults* defaults = g_defaults.load()) {
        defaults->synchronizeFromSignalHandler();
    }
    pid_t pid = taskPID.load();
    if (pid > 0) {
        ::kill(pid, SIGKILL);
    }
}

constexpr int kFatalSignals[] = {SIGABRT, SIGILL, SIGBUS, SIGSEGV, SIGFPE};

} // namespace

std::size_t TRCrashHandlers::formatLogLine(char* buffer, std::size_t size, const char* message,
                                           long number) noexcept {
    if (size == 0) {
        return 0;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long local = static_cast<long>(now.tv_sec) + g_utcOffsetSeconds;
    long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long secondOfDay = local - days * 86400;
    long y, m, d;
    civilFromDays(days, y, m, d);
    std::size_t pos = 0;
    appendNumber(buffer, size, pos, y, 4);
    append(buffer, size, pos, "-");
    appendNumber(buffer, size, pos, m, 2);
    append(buffer, size, pos, "-");
    appendNumber(buffer, size, pos, d, 2);
    append(buffer, size, pos, " ");
    appendNumber(buffer, size, pos, secondOfDay / 3600, 2);
    append(buffer, size, pos, ":");
    appendNumber(buffer, size, pos, secondOfDay / 60 % 60, 2);
    append(buffer, size, pos, ":");
    appendNumber(buffer, size, pos, secondOfDay % 60, 2);
    append(buffer, size, pos, ".");
    appendNumber(buffer, size, pos, now.tv_nsec / 1000000, 3);
    append(buffer, size, pos, " [Other] [error] ");
    append(buffer, size, pos, message);
    if (number >= 0) {
        appendNumber(buffer, size, pos, number, 1);
    }
    if (pos + 1 < size) {
        buffer[pos++] = '\n';
    }
    buffer[pos] = '\0';
    return pos;
}

void TRCrashHandlers::install(UserDefaults* defaults) {
    g_defaults.store(defaults);
    std::string path = TRLogSetup::logFilePath();
    if (path.size() < sizeof g_logPath) {
        std::memcpy(g_logPath, path.c_str(), path.size() + 1);
    }
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    g_utcOffsetSeconds = tm.tm_gmtoff;

    std::set_terminate(&TRCrashHandlers::HandleExceptions);
    for (int signalNumber : kFatalSignals) {
        struct sigaction action {};
        action.sa_handler = &TRCrashHandlers::SignalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void TRCrashHandlers::HandleExceptions() {
    std::string text = "std::terminate without an active exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "an exception of unknown type";
        }
    }
    TRLog("Other", kTRLogError, "Uncaught exception raised: %@", text);
    TRLog("Other", kTRLogError, kGoingAlone);
    TRLogSetup::flush();
    flushAndKillServer();
    // The abort below must end the process, not run the signal handler's lines again.
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void TRCrashHandlers::SignalHandler(int signalNumber) {
    int savedErrno = errno;
    logFromSignal("KILLED BY SIGNAL: ", signalNumber);
    logFromSignal(kGoingAlone, -1);
    flushAndKillServer();
    // With the default action back, the raised signal (delivered when the handler returns, or
    // the fault repeating) ends the process as it would have ended without us.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    errno = savedErrno;
}

} // namespace tr
