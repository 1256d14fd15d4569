#pragma once
// Value types shared by the platform interfaces and the logic.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tr {

// A point in real (wall-clock) time, as events and activities carry it.
using TimePoint = std::chrono::system_clock::time_point;
// Intervals for timers and delayed work.
using Duration = std::chrono::nanoseconds;

// One unit of work for a queue or the main loop.
using Task = std::function<void()>;

// Identifies an observer, monitor or subscription so that it can be removed again.
using ObserverId = std::uint64_t;

// A text-to-text dictionary, e.g. the error description of the script bridge.
using StringDictionary = std::map<std::string, std::string>;

// An error value passed to callbacks: a domain, a code and a readable text. Nothing is thrown
// across component borders; failures travel as these.
struct TRError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    int httpStatus = 0;  // HTTP errors: the status of a completed exchange, 0 when none came
    std::string body;    // HTTP errors: the answer's body, when there was one
    // Text form for logs: "Error Domain=<domain> Code=<code> \"<text>\"".
    std::string description() const {
        return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
    }
};

inline Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace tr
