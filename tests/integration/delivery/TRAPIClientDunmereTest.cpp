// TRAPIClient over the real HttplibHttpClient and main loop against a real dunmere on loopback:
// every event type and every project and activity exchange, each checked on the other side.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "DunmereProcess.h"
#include "core/TRNotificationCenter.h"
#include "core/TRUtils.h"
#include "delivery/TRAPIClient.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/http/HttplibHttpClient.h"
#include "records/TRActivity.h"
#include "records/TRProject.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRIdleEvent.h"
#include "support/http/LoopRunner.h"

namespace tr {
namespace {

using dunmere::test::DunmereProcess;
using dunmere::test::queryDatabase;
using linux_platform::HttplibHttpClient;
using linux_platform::MainLoop;
using linux_platform::SystemClock;
using namespace std::chrono_literals;

const TimePoint kMorning = TimePoint(std::chrono::seconds(1365170400)); // 2013-04-05T14:00:00Z

std::shared_ptr<TREvent> focusEvent(TREventType type, int second, const std::string& application,
                                    bool withScreenshot = false) {
    auto event = std::make_shared<TRFocusEvent>();
    event->setType(type);
    event->setSensorID("FocusSensor");
    event->setTimestamp(kMorning + std::chrono::seconds(second));
    event->setProcessID("4242");
    event->setProcessName(application);
    event->setFilePath("/home/user/notes.txt");
    event->setWindowTitle("notes.txt – " + application);
    if (withScreenshot) {
        TRScreenshotData screenshot;
        screenshot.setWidthInPixel(2);
        screenshot.setHeightInPixel(1);
        screenshot.setImageFormat("jpeg");
        screenshot.setPixelDataBase64Encoded(
            TRUtils::base64Encode(std::string("\xff\xd8\xff\xe0 pixels", 11)));
        event->setScreenshot(screenshot);
    }
    return event;
}

std::shared_ptr<TREvent> idleEvent(TREventType type, int second) {
    auto event = std::make_shared<TRIdleEvent>();
    event->setType(type);
    event->setSensorID("IdleSensor");
    event->setTimestamp(kMorning + std::chrono::seconds(second));
    event->setTimeOfRecording(event->timestamp());
    if (type == TREventIdleEnd) {
        event->setIdleSinceSeconds(300);
        event->setIdleSinceTimestamp(kMorning);
    }
    return event;
}

class TRAPIClientDunmereTest : public ::testing::Test {
protected:
    // Runs the loop until `done` or the limit; false when the limit passed.
    bool runUntil(const std::function<bool()>& done) { return test::runUntil(loop, done, 20s); }

    std::string sql(const std::string& query) { return queryDatabase(server.databaseFile(), query); }

    DunmereProcess server{{.shareDatabase = true}};
    MainLoop loop;
    SystemClock clock;
    TRNotificationCenter center;
    HttplibHttpClient http{loop, 10s};
    TRAPIClient client{http,
                       loop,
                       clock,
                       center,
                       server.baseUrl(),
                       [] { return std::optional<std::string>("device-1"); },
                       [] { return std::optional<std::string>("user-1"); }};
};

TEST_F(TRAPIClientDunmereTest, EveryEventTypeIsStoredAsSent) {
    struct Case {
        std::shared_ptr<TREvent> event;
        const char* type;
        const char* application;
        bool screenshot;
    };
    const Case cases[] = {
        {focusEvent(TREventDidGetFocus, 1, "Text Editor", true), "applicationDidGetFocus", "Text Editor",
         true},
        {focusEvent(TREventDidGetFocus, 2, "Café"), "applicationDidGetFocus", "Café", false},
        {focusEvent(TREventDidLoseFocus, 3, "Café"), "applicationDidLoseFocus", "Café", false},
        {idleEvent(TREventIdleStart, 4), "userIdleStart", "Idle Sensor", false},
        {idleEvent(TREventIdleEnd, 5), "userIdleEnd", "Idle Sensor", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::optional<std::optional<TRError>> answer;
        client.sendEvent(c.event, [&](std::optional<TRError> error) { answer = error; });
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        EXPECT_FALSE(*answer) << (*answer)->description();
    }
    ASSERT_EQ(sql("SELECT count(*) FROM events"), std::to_string(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.type);
        const std::string row = "SELECT %s FROM events ORDER BY ts_ms LIMIT 1 OFFSET " + std::to_string(i);
        const auto column = [&](const std::string& name) {
            std::string query = row;
            query.replace(query.find("%s"), 2, name);
            return sql(query);
        };
        EXPECT_EQ(column("type"), c.type);
        EXPECT_EQ(column("application"), c.application);
        EXPECT_EQ(column("timestamp"), c.event->timestampAsString());
        EXPECT_EQ(column("sensor"), c.event->sensorID());
        EXPECT_EQ(column("device") + "/" + column("user"), "device-1/user-1");
        EXPECT_EQ(column("screenshot").empty(), !c.screenshot);
        if (c.event->type() == TREventDidGetFocus || c.event->type() == TREventDidLoseFocus) {
            EXPECT_EQ(column("title"), std::string("notes.txt – ") + c.application);
            EXPECT_EQ(column("path"), "/home/user/notes.txt");
        }
    }
}

// A web page may set a title of a megabyte: the event carries it cut to a few kilobytes, which the
// server stores, and the events after it follow.
TEST_F(TRAPIClientDunmereTest, AMegabyteTitleIsStoredCutAndTheEventsAfterItFollow) {
    auto huge = std::static_pointer_cast<TRFocusEvent>(focusEvent(TREventDidGetFocus, 1, "Browser"));
    huge->setWindowTitle(std::string(1024 * 1024, 't'));
    huge->setFilePath("https://example.org/?q=" + std::string(1024 * 1024, 'q'));
    for (const auto& event :
         {std::shared_ptr<TREvent>(huge), focusEvent(TREventDidLoseFocus, 2, "Browser")}) {
        std::optional<std::optional<TRError>> answer;
        client.sendEvent(event, [&](std::optional<TRError> error) { answer = error; });
        ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
        EXPECT_FALSE(*answer) << (*answer)->description();
    }
    ASSERT_EQ(sql("SELECT count(*) FROM events"), "2");
    EXPECT_EQ(sql("SELECT length(CAST(title AS BLOB)) FROM events ORDER BY ts_ms LIMIT 1"),
              std::to_string(TextLimits::kTitleBytes));
    EXPECT_EQ(sql("SELECT length(CAST(path AS BLOB)) FROM events ORDER BY ts_ms LIMIT 1"),
              std::to_string(TextLimits::kAddressBytes));
}

TEST_F(TRAPIClientDunmereTest, ProjectsAndActivitiesMakeTheRoundTrip) {
    // Create a project and find it in the list.
    auto project = std::make_shared<TRProject>();
    project->setName("Client A/B & Café");
    project->setColor("#1a2b3c");
    std::optional<TRAPIClient::Identifier> projectID;
    client.createProject(
        project, [&](TRAPIClient::Identifier id) { projectID = id; },
        [](TRError error) { ADD_FAILURE() << error.description(); });
    ASSERT_TRUE(runUntil([&] { return projectID.has_value(); }));
    ASSERT_TRUE(*projectID && (*projectID)->is_string());
    project->setProjectID((*projectID)->get<std::string>());

    std::optional<TRAPIClient::ProjectList> projects;
    client.loadProjects([&](TRAPIClient::ProjectList list) { projects = list; },
                        [](std::optional<TRError>) { ADD_FAILURE(); });
    ASSERT_TRUE(runUntil([&] { return projects.has_value(); }));
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ(projects->front()->projectID(), project->projectID());
    EXPECT_EQ(projects->front()->name(), project->name());
    EXPECT_EQ(projects->front()->color(), project->color());

    // Nothing runs yet.
    std::optional<std::shared_ptr<TRActivity>> active;
    const auto readActive = [&] {
        active.reset();
        client.loadActiveActivity([&](std::shared_ptr<TRActivity> a) { active = a; },
                                  [](TRError error) { ADD_FAILURE() << error.description(); });
        return runUntil([&] { return active.has_value(); });
    };
    ASSERT_TRUE(readActive());
    EXPECT_EQ(*active, nullptr);

    // Start an activity and read it back as the active one.
    auto activity = std::make_shared<TRActivity>();
    activity->setName("Writing the report");
    activity->setProject(project);
    const TimePoint start = std::chrono::time_point_cast<std::chrono::milliseconds>(clock.now()) - 1h;
    activity->setStartDate(start);
    std::optional<TRAPIClient::Identifier> activityID;
    client.startRecordingActivity(
        activity, [&](TRAPIClient::Identifier id) { activityID = id; },
        [](std::optional<TRError> error) { ADD_FAILURE() << (error ? error->description() : ""); });
    ASSERT_TRUE(runUntil([&] { return activityID.has_value(); }));
    ASSERT_TRUE(*activityID && (*activityID)->is_string());
    activity->setActivityID((*activityID)->get<std::string>());

    ASSERT_TRUE(readActive());
    ASSERT_NE(*active, nullptr);
    EXPECT_EQ((*active)->activityID(), activity->activityID());
    EXPECT_EQ((*active)->name(), activity->name());
    EXPECT_EQ((*active)->startDate(), start);
    EXPECT_FALSE((*active)->endDate());

    // Stop it: nothing is active any more, and the history holds it with both dates.
    bool stopped = false;
    client.stopRecordingActivity(
        activity, [&] { stopped = true; }, [](TRError error) { ADD_FAILURE() << error.description(); });
    ASSERT_TRUE(runUntil([&] { return stopped; }));
    ASSERT_TRUE(activity->endDate());
    ASSERT_TRUE(readActive());
    EXPECT_EQ(*active, nullptr);

    std::optional<TRAPIClient::ActivityList> history;
    client.loadAllActivities(
        [&](TRAPIClient::ActivityList list) { history = list; },
        [](std::optional<TRError> error) { ADD_FAILURE() << (error ? error->description() : ""); });
    ASSERT_TRUE(runUntil([&] { return history.has_value(); }));
    ASSERT_EQ(history->size(), 1u);
    const auto& stored = *history->front();
    EXPECT_EQ(stored.activityID(), activity->activityID());
    EXPECT_EQ(stored.name(), activity->name());
    EXPECT_EQ(stored.startDate(), start);
    ASSERT_TRUE(stored.endDate());
    EXPECT_EQ(*stored.endDate(),
              std::chrono::time_point_cast<std::chrono::milliseconds>(*activity->endDate()));
    EXPECT_EQ(stored.projectName(), project->name());
}

} // namespace
} // namespace tr
