#pragma once
// What the server's unit tests and its store tests share: instants of the fixtures' days, which
// read as UTC, and short ways to write project rules.
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DunmereFocus.h"
#include "DunmereRuleSet.h"

namespace dunmere::test {

inline constexpr Millis kMinute = 60'000;
inline constexpr Millis kHour = 3'600'000;
// 2024-05-01T00:00:00Z; the fixtures run in UTC.
inline constexpr Millis kMay1 = 1'714'521'600'000;
inline constexpr Millis kDay = 24 * kHour;

class InUtc : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

inline Rule rule(std::string project, std::vector<RuleCondition> conditions, std::int64_t id = 0) {
    return Rule{id, std::move(project), std::move(conditions)};
}
inline RuleCondition contains(RuleField field, std::string value, bool negate = false) {
    return {field, false, negate, std::move(value)};
}
inline RuleCondition regex(RuleField field, std::string value, bool negate = false) {
    return {field, true, negate, std::move(value)};
}

} // namespace dunmere::test
