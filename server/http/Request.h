#pragma once
// Reading requests: bodies, members, query parameters and the texts the client's contract uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "DunmereFocus.h"

namespace httplib {
struct Request;
}

namespace dunmere::http {

// Deepest nesting of arrays and objects a body (or the payload in "data") may have. The client's
// records are a few levels deep; writing a value back is recursive, so a deep one could exhaust a
// thread's stack, and SQLite's JSON functions refuse more than 1000 levels.
inline constexpr int kMaxJsonDepth = 128;

std::string lower(std::string_view text);
std::string_view trim(std::string_view text);

// The body as a JSON object; refuses (400) anything else.
nlohmann::json parseBody(const httplib::Request& request);

// Times that come in as milliseconds lie from 1970 to the end of year 9999: far from where sums
// and differences of two of them could overflow.
inline constexpr Millis kEarliestMillis = 0;
inline constexpr Millis kLatestMillis = 253'402'300'799'999; // 9999-12-31T23:59:59.999Z

std::optional<std::int64_t> parseInteger(std::string_view text);
// A JSON integer that a signed 64-bit number holds (not a fraction, not an unsigned one above it).
std::optional<std::int64_t> integerValue(const nlohmann::json& value);
const std::string& requireString(const nlohmann::json& body, const char* key);
std::string stringOr(const nlohmann::json& object, const char* key, std::string fallback = {});
// A member holding milliseconds from kEarliestMillis to kLatestMillis; refuses (400) anything else.
Millis requireMillis(const nlohmann::json& body, const char* key);
// A query parameter holding milliseconds in the same range; refuses (400) a missing or other one.
Millis millisParam(const httplib::Request& request, const char* key);
// The number in the route's first group; refuses with 404 and `missing` when it is none.
std::int64_t idFromPath(const httplib::Request& request, const char* missing = "no such item");

// Timestamps as the client writes them.
std::optional<Millis> millisFromText(std::string_view text);
std::string textFromMillis(Millis ms);
// A bound of a range query. Besides what millisFromText reads, a well-formed timestamp whose year
// lies beyond what a time point holds (a "distant past" such as year 0001) reads as the far end.
std::optional<Millis> rangeBoundary(std::string_view text);

// Names arrive percent-encoded; a text that does not decode is kept as it came.
std::string decodedName(const std::string& text);
std::string encoded(const std::string& text);

} // namespace dunmere::http
