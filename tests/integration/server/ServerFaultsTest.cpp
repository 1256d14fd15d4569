// Dunmere under input and conditions a friendly client never produces: writes larger than one
// file-layer call, numbers at the edges of their types, and the like.
#include <gtest/gtest.h>

#include <string>

#include "DunmereProcess.h"
#include "core/TRUtils.h"

namespace dunmere::test {
namespace {

using nlohmann::json;

std::string timestampAt(int hour, int minute, int second, int milli) {
    char text[64];
    std::snprintf(text, sizeof text, "2024-05-01T%02d:%02d:%02d.%03dZ", hour, minute, second, milli);
    return text;
}

httplib::Result postFocus(RestClient& rest, const std::string& timestamp, const std::string& title) {
    return rest.post("/events/applicationDidGetFocus",
                     envelope("applicationDidGetFocus", focusPayload(timestamp, "Editor", "/usr/bin/editor", title),
                              timestamp, "Editor")
                         .dump());
}

// Transactions of well over 128 KiB reach the database: one huge title, a busy day's aggregates
// rebuilt after late events, and the billing that freezes that day.
TEST(ServerLargeWriteTest, BigTitlesBusyDaysAndTheirBillingAreStored) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());

    auto huge = postFocus(rest, timestampAt(0, 0, 0, 0), std::string(1'000'000, 'x'));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 201) << huge->body;
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT max(length(title)) FROM events"), "1000000");

    // 5,000 distinct windows, two seconds apart, from 01:00 on.
    constexpr int kWindows = 5000;
    for (int i = 0; i < kWindows; ++i) {
        const int seconds = 3600 + 2 * i;
        auto result = postFocus(rest, timestampAt(seconds / 3600, seconds / 60 % 60, seconds % 60, 0),
                                "Window " + std::to_string(i) + " of a busy day");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 201) << "window " << i << ": " << result->body;
    }
    auto report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->status, 200) << report->body;

    // Late events for the same day, between windows already stored.
    for (int i = 0; i < 50; ++i) {
        const int seconds = 3600 + 2 * i * 50 + 1;
        auto result = postFocus(rest, timestampAt(seconds / 3600, seconds / 60 % 60, seconds % 60, 500),
                                "Late window " + std::to_string(i));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 201) << "late window " << i << ": " << result->body;
    }
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT count(*) FROM events"),
              std::to_string(1 + kWindows + 50));

    report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200) << report->body;
    auto billed = rest.post("/api/billed", R"({"from":"2024-05-01","to":"2024-05-01"})");
    ASSERT_TRUE(billed);
    EXPECT_EQ(billed->status, 201) << billed->body;
    EXPECT_EQ(server.standardError().find("disk is full"), std::string::npos) << server.standardError();
}

} // namespace
} // namespace dunmere::test
