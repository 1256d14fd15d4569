#pragma once
// The logging facility. Every call names a domain tag ("Other", "API Client", "Sensor Controller",
// "Focus Sensor", "Idle Sensor", "Project Controller", "User Interface"), a level (kTRLogError,
// kTRLogServerLifecycle or kTRLogInfo) and a printf-style message in which "%@"
// is the text form of an argument, "%i"/"%d" a decimal integer, "%f" a number with six decimals
// and "%%" a percent sign. Lines go to spdlog: one logger per domain, to stderr and, once
// TRLogSetup::initialize ran, to a rotating file. Every line reaches the file as it is logged (a
// killed process loses none, and two processes' lines keep their order).
//
// A line names its level in a word: "error", "info" (the server process and information alike),
// or "detail". Details (window titles, addresses, whole records) are left out unless asked for:
// a log a user may read or send holds nothing of what they looked at.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tr {

// The levels of a log line, most important first.
inline constexpr int kTRLogError = 0;           // errors and failures
inline constexpr int kTRLogServerLifecycle = 1; // the server process started or stopped
inline constexpr int kTRLogInfo = 2;            // information
inline constexpr int kTRLogDetail = 3;          // details for debugging: titles, addresses, records

// One argument of a log message, already in text form for "%@" and kept as a number for
// "%i" and "%f".
class TRLogArg {
public:
    TRLogArg(const std::string& s) : m_text(s) {}
    TRLogArg(std::string_view s) : m_text(s) {}
    TRLogArg(const char* s) : m_text(s ? s : "(null)") {}
    TRLogArg(bool b) : m_text(b ? "1" : "0"), m_integer(b ? 1 : 0), m_real(b ? 1 : 0) {}
    template <std::integral T>
    TRLogArg(T v) : m_text(std::to_string(v)), m_integer(static_cast<long long>(v)), m_real(double(v)) {}
    template <std::floating_point T>
    TRLogArg(T v);
    // A record that says in words what it is (logSummary(): no titles, no addresses) logs as
    // that; anything else with a description() (errors) as its description.
    template <typename T>
        requires requires(const T& t) {
            { t.logSummary() } -> std::convertible_to<std::string>;
        }
    TRLogArg(const T& object) : m_text(object.logSummary()) {}
    template <typename T>
        requires(requires(const T& t) {
                    { t.description() } -> std::convertible_to<std::string>;
                } && !requires(const T& t) { t.logSummary(); })
    TRLogArg(const T& object) : m_text(object.description()) {}

    const std::string& text() const { return m_text; }
    std::optional<long long> integer() const { return m_integer; }
    std::optional<double> real() const { return m_real; }

private:
    std::string m_text;
    std::optional<long long> m_integer;
    std::optional<double> m_real;
};

// Fills the placeholders of `format` with `args` in order; a missing argument becomes "(null)".
std::string TRLogFormat(std::string_view format, const std::vector<TRLogArg>& args);

// Emits one line.
void TRLogMessage(const std::string& domain, int level, const std::string& message);

template <typename... Args>
void TRLog(const std::string& domain, int level, std::string_view format, const Args&... args) {
    TRLogMessage(domain, level, TRLogFormat(format, std::vector<TRLogArg>{TRLogArg(args)...}));
}

struct TRLogLine {
    std::string domain;
    int level = 0;
    std::string message;
    bool operator==(const TRLogLine&) const = default;
};

// Records every line logged while it exists (tests assert the exact lines). Thread-safe.
class TRLogCapture {
public:
    TRLogCapture();
    ~TRLogCapture();
    TRLogCapture(const TRLogCapture&) = delete;
    TRLogCapture& operator=(const TRLogCapture&) = delete;

    std::vector<TRLogLine> lines() const;
    std::vector<std::string> messages(const std::string& domain) const;
    bool contains(const std::string& domain, int level, const std::string& message) const;
    void clear();

    void append(const TRLogLine& line);

private:
    mutable std::mutex m_mutex;
    std::vector<TRLogLine> m_lines;
};

namespace TRLogSetup {
// Adds the rotating log file "<stateDirectory>/tavrin-x.log" (folder created 0700).
// Returns false (and keeps logging to stderr) when the file cannot be opened.
bool initialize(const std::string& stateDirectory);
// The least important level written to stderr and the file (captures see every line); by
// default kTRLogInfo: details only when asked for.
void setMaxLevel(int level);
int maxLevel();
// Writes pending lines to disk.
void flush();
// The log file's path once initialize() succeeded, else empty (the crash handlers append to it
// with write(2)).
std::string logFilePath();
} // namespace TRLogSetup

template <std::floating_point T>
TRLogArg::TRLogArg(T v) : m_real(double(v)) {
    if (v > -9.2e18 && v < 9.2e18) {  // also false for NaN
        m_integer = static_cast<long long>(v);
    }
    // Text form of a number: the shortest text that reads back as the same value ("90.1", "10").
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    m_text = ec == std::errc() ? std::string(buf, end) : std::to_string(double(v));
}

} // namespace tr
