// The sensor controller on the fake platform: the ordered buffer with one upload in flight,
// parking and "ServerReachable", completions, the stop chain, and the policy answers.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "delivery/TRSensorController.h"
#include "platform/fake/FakeScheduler.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "settings/TRUserInfo.h"

#include "DeliveryFakes.h"

namespace tr {
namespace {

using testing::FakeSensor;
using testing::makeFocusEvent;
using testing::ScriptedEventSender;
using testing::titlesOf;

const std::string kParkedLine =
    "Could not send event %@. Will try when the server is available again (or another event is generated).";

std::string parkedLineFor(const TREvent& event) {
    return TRLogFormat(kParkedLine, {TRLogArg(event)});
}

class SensorControllerTest : public ::testing::Test {
protected:
    SensorControllerTest() {
        platform.clock = &scheduler;
        platform.mainQueue = &scheduler.mainQueue();
        platform.queues = &scheduler;
        platform.timers = &scheduler;
        platform.defaults = &defaults;
        platform.workspace = &workspace;
        platform.notifications = &notifications;
    }

    std::unique_ptr<TRSensorController> makeController(TREventBuffer::Options journal = {}) {
        auto controller = std::make_unique<TRSensorController>(
            platform, userInfo, sender,
            [this](TRSensorController& c) -> std::unique_ptr<TRSensor> {
                focusMakerGotController = &c;
                return std::make_unique<FakeSensor>(&c, "Focus", sensorCalls);
            },
            [this](TRSensorController& c, double minimumIdleTime) -> std::unique_ptr<TRSensor> {
                idleMakerGotIdleTime = minimumIdleTime;
                return std::make_unique<FakeSensor>(&c, "Idle", sensorCalls);
            },
            std::move(journal));
        scheduler.runUntilIdle();
        return controller;
    }

    FakeSensor& sensor(TRSensorController& controller, std::size_t index) {
        return static_cast<FakeSensor&>(*controller.sensors().at(index));
    }

    // Adds an event whose completion appends its title to `completed`, checking it runs on the
    // main queue.
    std::shared_ptr<TRFocusEvent> record(TRSensorController& controller, const std::string& title) {
        auto event = makeFocusEvent(title, scheduler.now());
        controller.addEventBufferObject(event, [this, title](bool success) {
            EXPECT_TRUE(success);
            EXPECT_TRUE(scheduler.mainQueue().isCurrent()) << title;
            completed.push_back(title);
        });
        return event;
    }

    fake::FakeScheduler scheduler;
    TRNotificationCenter notifications;
    fake::FakeUserDefaults defaults;
    fake::FakeWorkspace workspace;
    TRUserInfo userInfo{defaults, workspace, notifications};
    TRPlatform platform;
    ScriptedEventSender sender{scheduler.mainQueue()};
    TRLogCapture log;
    std::vector<std::string> sensorCalls;
    std::vector<std::string> completed;
    TRSensorController* focusMakerGotController = nullptr;
    std::optional<double> idleMakerGotIdleTime;
};

// --- Creation ------------------------------------------------------------------------------

TEST_F(SensorControllerTest, CreationMakesFocusThenIdleSensorWithoutStartingThem) {
    userInfo.setMinimumIdleTime(300);
    auto controller = makeController();
    ASSERT_EQ(controller->sensors().size(), 2u);
    EXPECT_EQ(controller->sensors()[0]->name(), "Focus");
    EXPECT_EQ(controller->sensors()[1]->name(), "Idle");
    EXPECT_EQ(focusMakerGotController, controller.get());
    EXPECT_EQ(idleMakerGotIdleTime, 300.0);
    EXPECT_TRUE(sensorCalls.empty());
    EXPECT_TRUE(sender.attempts.empty());
}

// --- The buffer ----------------------------------------------------------------------------

TEST_F(SensorControllerTest, EventsWhileServerDownWaitForServerReachableThenLeaveInOrder) {
    auto controller = makeController();
    auto first = record(*controller, "one");
    record(*controller, "two");
    record(*controller, "three");
    scheduler.runUntilIdle();
    ASSERT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"one"}));

    sender.answer(false);
    scheduler.runUntilIdle();
    EXPECT_TRUE(log.contains("Sensor Controller", 0, parkedLineFor(*first)));

    // Parked: nothing is sent, however long it takes.
    scheduler.advance(std::chrono::minutes(10));
    EXPECT_EQ(sender.attempts.size(), 1u);
    EXPECT_EQ(sender.inFlight(), 0u);
    EXPECT_TRUE(completed.empty());

    notifications.post("ServerReachable");
    scheduler.runUntilIdle();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sender.inFlight(), 1u) << "exactly one upload at a time";
        sender.answer(true);
        scheduler.runUntilIdle();
    }
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"one", "one", "two", "three"}));
    EXPECT_EQ(completed, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(sender.inFlight(), 0u);
    EXPECT_EQ(controller->bufferedEventCount(), 0u);
}

TEST_F(SensorControllerTest, EventAddedWhileParkedRetriesTheHeadNotTheNewEvent) {
    auto controller = makeController();
    record(*controller, "one");
    record(*controller, "two");
    scheduler.runUntilIdle();
    sender.answer(false);
    scheduler.runUntilIdle();

    record(*controller, "three");
    record(*controller, "four");
    scheduler.runUntilIdle();
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"one", "one"}));
    EXPECT_EQ(sender.inFlight(), 1u);
}

TEST_F(SensorControllerTest, WithoutWaitingAFailedHeadIsResentAtOnce) {
    auto controller = makeController();
    controller->setWaitForReachability(false);
    record(*controller, "one");
    record(*controller, "two");
    scheduler.runUntilIdle();
    for (int i = 0; i < 3; ++i) {
        sender.answer(false);
        scheduler.runUntilIdle();
        ASSERT_EQ(sender.inFlight(), 1u);
    }
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"one", "one", "one", "one"}));
    EXPECT_TRUE(log.messages("Sensor Controller").empty());
    EXPECT_TRUE(completed.empty());

    sender.answer(true);
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(completed, (std::vector<std::string>{"one", "two"}));
}

TEST_F(SensorControllerTest, ServerReachableDuringAPassStartsNoSecondOne) {
    auto controller = makeController();
    record(*controller, "one");
    record(*controller, "two");
    scheduler.runUntilIdle();
    notifications.post("ServerReachable");
    notifications.post("ServerReachable");
    scheduler.runUntilIdle();
    EXPECT_EQ(sender.inFlight(), 1u);

    sender.answer(true);
    scheduler.runUntilIdle();
    notifications.post("ServerReachable");
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(completed, (std::vector<std::string>{"one", "two"}));
}

TEST_F(SensorControllerTest, EventsWithoutCompletionAndNullEvents) {
    auto controller = makeController();
    controller->addEventBufferObject(makeFocusEvent("silent"), nullptr);
    controller->addEventBufferObject(nullptr, [](bool) { FAIL() << "no completion for a missing event"; });
    record(*controller, "loud");
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"silent", "loud"}));
    EXPECT_EQ(completed, (std::vector<std::string>{"loud"}));
    EXPECT_TRUE(log.contains("Sensor Controller", 0, "A missing event cannot be buffered; ignored."));
}

TEST_F(SensorControllerTest, SensorEventsGoThroughTheBuffer) {
    auto controller = makeController();
    bool delivered = false;
    controller->sensorDidRecordEvent(*controller->sensors()[1], makeFocusEvent("from sensor"),
                                     [&](bool success) { delivered = success; });
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();
    EXPECT_TRUE(delivered);
}

// --- The journal behind the buffer ---------------------------------------------------------

class SensorControllerJournalTest : public SensorControllerTest {
protected:
    void SetUp() override {
        directory = std::filesystem::temp_directory_path() /
                    ("tr-controller-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    TREventBuffer::Options journal() const {
        TREventBuffer::Options options;
        options.directory = directory.string();
        return options;
    }
    std::filesystem::path directory;
};

TEST_F(SensorControllerJournalTest, EventsOfAnEarlierRunAreSentFirstAndTheirCompletionsAreGone) {
    {
        auto earlier = makeController(journal());
        record(*earlier, "one");
        record(*earlier, "two");
        record(*earlier, "three");
        scheduler.runUntilIdle();
        sender.answer(true); // "one" accepted
        scheduler.runUntilIdle();
        sender.answer(false); // "two" parked
        scheduler.runUntilIdle();
    }
    scheduler.runUntilIdle();
    completed.clear();
    sender.attempts.clear();

    auto later = makeController(journal());
    record(*later, "four");
    scheduler.runUntilIdle();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sender.inFlight(), 1u);
        sender.answer(true);
        scheduler.runUntilIdle();
    }
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"two", "three", "four"}));
    EXPECT_EQ(completed, (std::vector<std::string>{"four"}));
    EXPECT_TRUE(
        log.contains("Sensor Controller", 2, "Sending 2 events from the event journal before any new one."));
}

TEST_F(SensorControllerJournalTest, TheJournalIsFlushedWithinASecond) {
    auto controller = makeController(journal());
    record(*controller, "one");
    scheduler.runUntilIdle();
    EXPECT_EQ(scheduler.nextDueIn(), std::optional<Duration>(std::chrono::seconds(1)));
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(scheduler.pendingTaskCount(), 0u) << "no flush is scheduled while nothing was written";
}

// --- Start and stop ------------------------------------------------------------------------

TEST_F(SensorControllerTest, StartAllStartsEverySensorEvenAfterAFailure) {
    auto controller = makeController();
    sensor(*controller, 0).registerResult = false;
    EXPECT_FALSE(controller->startRecordingEvents());
    EXPECT_EQ(sensorCalls, (std::vector<std::string>{"register Focus", "register Idle"}));
    EXPECT_TRUE(controller->sensors()[1]->isActive());
    EXPECT_TRUE(log.contains("Sensor Controller", 0, "Starting to record events FAILED."));
}

TEST_F(SensorControllerTest, StopChainCompletesOnceAfterTheLastSensor) {
    auto controller = makeController();
    ASSERT_TRUE(controller->startRecordingEvents());
    sensor(*controller, 0).deferStop = true;
    sensor(*controller, 1).deferStop = true;
    std::vector<bool> results;
    controller->stopRecordingEvents([&](bool success) { results.push_back(success); });
    EXPECT_EQ(sensorCalls.back(), "unregister Focus");
    sensor(*controller, 0).reportStop();
    EXPECT_EQ(sensorCalls.back(), "unregister Idle");
    EXPECT_TRUE(results.empty());
    sensor(*controller, 1).reportStop();
    EXPECT_EQ(results, (std::vector<bool>{true}));

    // The walk starts afresh for the next request; a failing stop makes its result false.
    ASSERT_TRUE(controller->startRecordingEvents());
    sensor(*controller, 1).stopResult = false;
    controller->stopRecordingEvents([&](bool success) { results.push_back(success); });
    sensor(*controller, 0).reportStop();
    sensor(*controller, 1).reportStop();
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST_F(SensorControllerTest, OverlappingStopRequestsShareOneWalk) {
    auto controller = makeController();
    ASSERT_TRUE(controller->startRecordingEvents());
    sensor(*controller, 0).deferStop = true;
    sensor(*controller, 1).deferStop = true;
    std::vector<std::string> finished;
    controller->stopRecordingEvents([&](bool) { finished.push_back("first"); });
    controller->stopRecordingEvents([&](bool) { finished.push_back("second"); });
    // The second request took the idle sensor, the next one of the same walk.
    EXPECT_EQ(sensorCalls, (std::vector<std::string>{"register Focus", "register Idle", "unregister Focus",
                                                     "unregister Idle"}));
    sensor(*controller, 1).reportStop();
    EXPECT_EQ(finished, (std::vector<std::string>{"second"}));
    sensor(*controller, 0).reportStop();
    EXPECT_EQ(finished, (std::vector<std::string>{"second", "first"}));

    // Both requests are done and the walk is over: a new request stops both sensors again.
    finished.clear();
    sensor(*controller, 0).deferStop = false;
    sensor(*controller, 1).deferStop = false;
    ASSERT_TRUE(controller->startRecordingEvents());
    controller->stopRecordingEvents([&](bool) { finished.push_back("third"); });
    EXPECT_EQ(finished, (std::vector<std::string>{"third"}));
    EXPECT_FALSE(controller->sensors()[0]->isActive());
    EXPECT_FALSE(controller->sensors()[1]->isActive());
}

// --- Policy answers ------------------------------------------------------------------------

struct MappingCase {
    const char* name;
    std::map<std::string, std::string> mappings; // empty: the default mappings
    std::string url;
    std::string expected;
};

class URLMappingTest : public SensorControllerTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(URLMappingTest, MapsTheAddress) {
    const auto& c = GetParam();
    userInfo.setURLMappings(c.mappings.empty() ? TRUserInfo::defaultURLMappings() : c.mappings);
    auto controller = makeController();
    EXPECT_EQ(controller->mappedNameForURL(c.url), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, URLMappingTest,
    ::testing::Values(
        MappingCase{"DiaryByExactKey", {}, "http://127.0.0.1:8182/?showobservations=1", "Orvella Diary"},
        MappingCase{"LocalServerByPattern", {}, "http://127.0.0.1:8182/projects", "Orvella WebApp"},
        MappingCase{"NoKeyMatches", {}, "https://example.org/a?b=c", "https://example.org/a?b=c"},
        MappingCase{"LongestMatchWins",
                    {{"example\\.org/docs", "Short"}, {"example\\.org/docs/api/v1", "Long"}},
                    "https://example.org/docs/api/v1/index.html",
                    "Long"},
        MappingCase{"EqualLengthFirstKeyWins",
                    {{"b-exampl", "Second"}, {"a-exampl", "First"}, {"x", "One character"}},
                    "a-exampl b-exampl x",
                    "First"},
        MappingCase{
            "OnlyTheLeftmostMatchOfAKeyCounts", {{"a+", "Run of a"}, {"zz", "Two z"}}, "xa zz aaaa", "Two z"},
        MappingCase{"EmptyMatchNeverWins", {{"q*", "Empty"}}, "https://example.org", "https://example.org"},
        MappingCase{"InvalidPatternNeverWins",
                    {{"(unclosed", "Broken"}, {"example", "Works"}},
                    "https://example.org/(unclosed",
                    "Works"},
        MappingCase{
            "PatternsAreCaseSensitive", {{"EXAMPLE", "Upper"}}, "https://example.org", "https://example.org"},
        MappingCase{"HostPatternToTheEndOutweighsShorterOnes",
                    {{"github\\.com.*", "GitHub"}, {"/issues/", "Issues"}},
                    "https://github.com/x/y/issues/4",
                    "GitHub"}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

TEST_F(SensorControllerTest, ChangedMappingsApplyToTheNextQuestion) {
    auto controller = makeController();
    userInfo.setURLMappings({{"example", "Old"}});
    EXPECT_EQ(controller->mappedNameForURL("https://example.org"), "Old");
    userInfo.setURLMappings({{"example\\.org", "New"}});
    EXPECT_EQ(controller->mappedNameForURL("https://example.org"), "New");
}

struct PolicyCase {
    const char* name;
    std::string localizedName;
    std::optional<std::string> bundleURL;
    std::optional<TRUserInfo::StringSet> list;
    bool blacklist;
    bool expected;
};

class RecordingPolicyTest : public SensorControllerTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(RecordingPolicyTest, DecidesWhetherToRecord) {
    const auto& c = GetParam();
    userInfo.setSpecialApplications(c.list);
    userInfo.setSpecialApplicationsAreBlacklist(c.blacklist);
    auto controller = makeController();
    RunningApplication application{1234, c.localizedName, c.bundleURL};
    auto& focus = reinterpret_cast<TRFocusSensor&>(*controller->sensors()[0]); // not consulted
    EXPECT_EQ(controller->focusSensorShouldRecordApplication(focus, application), c.expected);
}

const std::string kEditor = "file:///usr/share/applications/org.gnome.TextEditor.desktop";
const std::string kTerminal = "file:///usr/share/applications/xterm.desktop";

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingPolicyTest,
    ::testing::Values(
        PolicyCase{"ListedOnBlackList", "Text Editor", kEditor, TRUserInfo::StringSet{kEditor}, true, false},
        PolicyCase{"ListedOnWhiteList", "Text Editor", kEditor, TRUserInfo::StringSet{kEditor}, false, true},
        PolicyCase{"NotListedOnBlackList", "XTerm", kTerminal, TRUserInfo::StringSet{kEditor}, true, true},
        PolicyCase{"NotListedOnWhiteList", "XTerm", kTerminal, TRUserInfo::StringSet{kEditor}, false, false},
        PolicyCase{"EmptyWhiteListRecordsEverything", "XTerm", kTerminal, TRUserInfo::StringSet{}, false,
                   true},
        PolicyCase{"NoWhiteListRecordsEverything", "XTerm", kTerminal, std::nullopt, false, true},
        PolicyCase{"NoBundleIsNotListed", "XTerm", std::nullopt, TRUserInfo::StringSet{kEditor}, false,
                   false},
        PolicyCase{"SecurityAgentAnyCase", "SeCuRiTyAgent", kEditor, TRUserInfo::StringSet{kEditor}, false,
                   false},
        PolicyCase{"LoginWindow", "loginwindow", std::nullopt, std::nullopt, true, false},
        PolicyCase{"NotificationCenter", "UserNotificationCenter", std::nullopt, std::nullopt, true, false}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

TEST_F(SensorControllerTest, ScreenshotQualityIsTheSettingOr255WhenScreenshotsAreOff) {
    auto controller = makeController();
    auto& focus = reinterpret_cast<TRFocusSensor&>(*controller->sensors()[0]); // not consulted
    const RunningApplication editor{1, "Text Editor", kEditor};
    const RunningApplication terminal{2, "XTerm", std::nullopt};
    userInfo.setScreenshotQuality(2);
    userInfo.setShouldRecordScreenshots(false);
    EXPECT_EQ(controller->focusSensorScreenshotQualityForApplication(focus, editor), 255);
    EXPECT_EQ(controller->focusSensorScreenshotQualityForApplication(focus, terminal), 255);
    userInfo.setShouldRecordScreenshots(true);
    EXPECT_EQ(controller->focusSensorScreenshotQualityForApplication(focus, editor), 2);
    EXPECT_EQ(controller->focusSensorScreenshotQualityForApplication(focus, terminal), 2);
}

} // namespace
} // namespace tr
