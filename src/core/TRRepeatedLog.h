#pragma once
// A log line for a step that may fail the same way at every try (a script at every tick, a
// request at every resend): the first occurrence is logged, identical ones after it are only
// counted, and when the step succeeds or fails differently one line says how often the previous
// failure came in all.
//
//   TRRepeatedLog errors("Focus Sensor", kTRLogError);
//   errors.log(text);  // logs `text` the first time, counts it after that
//   errors.end();      // the failure is over: "<text> (repeated N times)" when it came N > 1 times
//
// Safe from any thread. Destroying it ends a running repetition.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace tr {

class TRRepeatedLog {
public:
    TRRepeatedLog(std::string domain, int level);
    ~TRRepeatedLog();
    TRRepeatedLog(const TRRepeatedLog&) = delete;
    TRRepeatedLog& operator=(const TRRepeatedLog&) = delete;

    // Logs `message` unless it is the one logged last and not ended since; a different message
    // ends the previous repetition first.
    void log(const std::string& message);
    // Ends the running repetition, if any, with its count when the message came more than once.
    void end();
    // How often the running message came (0 when none runs).
    std::size_t count() const;

private:
    void endLocked();

    std::string m_domain;
    int m_level;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_message;
    std::size_t m_count = 0;
};

} // namespace tr
