// The sensor controller on the fake platform: the ordered buffer with one upload in flight,
// parking and "ServerReachable", completions, the stop chain, and the policy answers.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRUtils.h"
#include "delivery/TRAPIClient.h"
#include "delivery/TRSensorController.h"
#include "platform/fake/FakePlatform.h"
#include "settings/TRUserInfo.h"

#include "DeliveryFakes.h"
#include "core/TRNotificationNames.h"

namespace tr {
namespace {

using test::BatchingEventSender;
using test::FakeSensor;
using test::makeFocusEvent;
using test::ScriptedEventSender;
using test::titlesOf;

const std::string kParkedLine =
    "Could not send event %@. Will try when the server is available again (or another event is generated).";

std::string parkedLineFor(const TREvent& event) {
    return TRLogFormat(kParkedLine, {TRLogArg(event)});
}

class SensorControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<TRSensorController> makeController(TREventBuffer::Options journal = {},
                                                       TREventSender* eventSender = nullptr) {
        auto controller = std::make_unique<TRSensorController>(
            platform, userInfo, eventSender ? *eventSender : sender,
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

    fake::FakePlatform fakes;
    fake::FakeScheduler& scheduler = fakes.scheduler();
    TRNotificationCenter& notifications = fakes.notifications();
    fake::FakeUserDefaults& defaults = fakes.defaults();
    fake::FakeWorkspace& workspace = fakes.workspace();
    TRUserInfo userInfo{defaults, workspace, notifications};
    const TRPlatform& platform = fakes.platform();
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
    EXPECT_TRUE(log.contains("Sensor Controller", kTRLogError, parkedLineFor(*first)));

    // Parked: nothing is sent, however long it takes.
    scheduler.advance(std::chrono::minutes(10));
    EXPECT_EQ(sender.attempts.size(), 1u);
    EXPECT_EQ(sender.inFlight(), 0u);
    EXPECT_TRUE(completed.empty());

    notifications.post(kServerReachableNotification);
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

TEST_F(SensorControllerTest, WithoutWaitingAHeadThatKeepsFailingIsResentAfterGrowingPauses) {
    using std::chrono::milliseconds;
    auto controller = makeController();
    controller->setWaitForReachability(false);
    auto first = record(*controller, "one");
    record(*controller, "two");
    scheduler.runUntilIdle();
    // The pause before each resend: at once after the first failure, then growing to a cap.
    const milliseconds pauses[] = {milliseconds(0),    milliseconds(250),  milliseconds(500),
                                   milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                   milliseconds(4000)};
    for (const auto pause : pauses) {
        SCOPED_TRACE(pause.count());
        sender.answer(false);
        scheduler.runUntilIdle();
        if (pause.count() > 0) {
            ASSERT_EQ(sender.inFlight(), 0u) << "resent without a pause";
            scheduler.advance(pause - std::chrono::nanoseconds(1));
            ASSERT_EQ(sender.inFlight(), 0u) << "resent too early";
            scheduler.advance(std::chrono::nanoseconds(1));
        }
        ASSERT_EQ(sender.inFlight(), 1u);
    }
    EXPECT_EQ(sender.attempts.size(), 1u + std::size(pauses));
    EXPECT_TRUE(log.messages("Sensor Controller").empty()) << "nothing is logged per attempt";
    EXPECT_TRUE(completed.empty());

    // A success ends the run with one line that counts it and resets the pause.
    sender.answer(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(log.messages("Sensor Controller"),
              std::vector<std::string>{TRLogFormat("Sending event %@ failed %i times in a row with: %@",
                                                   {TRLogArg(*first), TRLogArg(std::size(pauses)),
                                                    TRLogArg(ScriptedEventSender::refusedError())})});
    sender.answer(false);
    scheduler.runUntilIdle();
    ASSERT_EQ(sender.inFlight(), 1u) << "the pause starts afresh for the next head";
    sender.answer(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(completed, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(titlesOf(sender.attempts).back(), "two");
}

TEST_F(SensorControllerTest, WhileWaitingARepeatedFailureIsLoggedOnceAndCountedWhenItChanges) {
    auto controller = makeController();
    auto first = record(*controller, "one");
    scheduler.runUntilIdle();
    const TRError other =
        makeHttpError(kHttpErrorBadServerResponse, "Expected status code in (200-299), got 503");
    // Three refusals (retried on "ServerReachable" and on a new event), then two other failures.
    sender.answer(false);
    scheduler.runUntilIdle();
    notifications.post(kServerReachableNotification);
    scheduler.runUntilIdle();
    sender.answer(false);
    scheduler.runUntilIdle();
    record(*controller, "two");
    scheduler.runUntilIdle();
    sender.answer(false);
    scheduler.runUntilIdle();
    for (int i = 0; i < 2; ++i) {
        notifications.post(kServerReachableNotification);
        scheduler.runUntilIdle();
        sender.answerWith(other);
        scheduler.runUntilIdle();
    }
    notifications.post(kServerReachableNotification);
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();

    EXPECT_EQ(completed, (std::vector<std::string>{"one", "two"}));
    const auto countLine = [&](int times, const TRError& error) {
        return TRLogFormat("Sending event %@ failed %i times in a row with: %@",
                           {TRLogArg(*first), TRLogArg(times), TRLogArg(error)});
    };
    EXPECT_EQ(
        log.messages("Sensor Controller"),
        (std::vector<std::string>{parkedLineFor(*first), countLine(3, ScriptedEventSender::refusedError()),
                                  parkedLineFor(*first), countLine(2, other)}));
}

TEST_F(SensorControllerTest, AHeadThatCanNeverBeSentIsDroppedAndTheEventsAfterItGoOn) {
    auto controller = makeController();
    std::vector<std::pair<std::string, bool>> results;
    auto bad = makeFocusEvent("cannot be written");
    controller->addEventBufferObject(bad, [&](bool success) { results.emplace_back("bad", success); });
    controller->addEventBufferObject(makeFocusEvent("next"),
                                     [&](bool success) { results.emplace_back("next", success); });
    scheduler.runUntilIdle();
    sender.answerWith(ScriptedEventSender::unsendableError());
    scheduler.runUntilIdle();
    // No "ServerReachable" comes (the server is fine): the next event goes at once.
    ASSERT_EQ(sender.inFlight(), 1u);
    sender.answer(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"cannot be written", "next"}));
    EXPECT_EQ(results, (std::vector<std::pair<std::string, bool>>{{"bad", false}, {"next", true}}));
    EXPECT_EQ(log.messages("Sensor Controller"),
              std::vector<std::string>{
                  TRLogFormat("Dropped event %@: it can never be sent (%@). The events after it are sent.",
                              {TRLogArg(*bad), TRLogArg(ScriptedEventSender::unsendableError())})});
    EXPECT_EQ(controller->bufferedEventCount(), 0u);
}

TEST_F(SensorControllerTest, ServerReachableDuringAPassStartsNoSecondOne) {
    auto controller = makeController();
    record(*controller, "one");
    record(*controller, "two");
    scheduler.runUntilIdle();
    notifications.post(kServerReachableNotification);
    notifications.post(kServerReachableNotification);
    scheduler.runUntilIdle();
    EXPECT_EQ(sender.inFlight(), 1u);

    sender.answer(true);
    scheduler.runUntilIdle();
    notifications.post(kServerReachableNotification);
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
    EXPECT_TRUE(
        log.contains("Sensor Controller", kTRLogError, "A missing event cannot be buffered; ignored."));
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

// --- With the real API client over a fake HTTP client ---------------------------------------

// Events whose texts are not UTF-8, or that the client cannot send at all, never hold up the
// events after them.
TEST_F(SensorControllerTest, EventsTheClientCannotSendAsTheyAreDoNotStopTheOnesAfterThem) {
    fake::FakeHttpClient& http = fakes.http();
    http.setResponder(
        [](const HttpRequest&) { return std::optional<fake::FakeHttpAnswer>(fake::FakeHttpAnswer::ok()); });
    TRAPIClient client(
        http, scheduler.mainQueue(), scheduler, notifications, std::string("http://127.0.0.1:8182"),
        [] { return std::optional<std::string>("device"); },
        [] { return std::optional<std::string>("user"); }, {"en;q=1", "Tavrin X/0.1 (Linux)"});
    auto controller = std::make_unique<TRSensorController>(
        platform, userInfo, client,
        [this](TRSensorController& c) -> std::unique_ptr<TRSensor> {
            return std::make_unique<FakeSensor>(&c, "Focus", sensorCalls);
        },
        [this](TRSensorController& c, double) -> std::unique_ptr<TRSensor> {
            return std::make_unique<FakeSensor>(&c, "Idle", sensorCalls);
        });
    auto latin1 = makeFocusEvent("Menu");
    latin1->setProcessName("Caf\xe9"); // a Latin-1 application name
    auto unknownType = makeFocusEvent("of no known type");
    unknownType->setType(7);
    std::vector<std::string> delivered;
    for (const auto& event :
         std::vector<std::shared_ptr<TRFocusEvent>>{latin1, unknownType, makeFocusEvent("after")}) {
        controller->addEventBufferObject(event, [&delivered, event](bool success) {
            delivered.push_back(event->windowTitle() + (success ? " sent" : " dropped"));
        });
    }
    scheduler.runUntilIdle();

    EXPECT_EQ(delivered, (std::vector<std::string>{"Menu sent", "of no known type dropped", "after sent"}));
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto envelope = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(envelope["application"], "Caf\xef\xbf\xbd"); // U+FFFD in place of the Latin-1 byte
    EXPECT_TRUE(nlohmann::json::parse(TRUtils::base64Decode(envelope["data"].get<std::string>()).value())
                    .is_object());
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["application"], "Firefox");
    bool droppedLine = false;
    for (const auto& message : log.messages("Sensor Controller")) {
        droppedLine = droppedLine || message.starts_with("Dropped event " + unknownType->logSummary());
    }
    EXPECT_TRUE(droppedLine);
    controller.reset();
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
    EXPECT_TRUE(log.contains("Sensor Controller", kTRLogInfo,
                             "Sending 2 events from the event journal before any new one."));
}

// A refusal that resending cannot change sets the head aside in a file beside the journal, and the
// events after it go on; a server that is down or failing keeps the head waiting as before.
TEST_F(SensorControllerJournalTest, AHeadTheServerRefusesForGoodIsSetAsideAndTheRestGoesOn) {
    auto controller = makeController(journal());
    std::vector<std::pair<std::string, bool>> results;
    for (const char* title : {"too large", "busy", "also refused", "fine"}) {
        controller->addEventBufferObject(
            makeFocusEvent(title), [&results, title](bool success) { results.emplace_back(title, success); });
    }
    scheduler.runUntilIdle();
    const TRError refused{"Unsendable", 413, "Expected status code in (200-299), got 413"};
    const TRError busy{"Busy", 503, "Expected status code in (200-299), got 503"};
    sender.answerWith(refused); // "too large": set aside, "busy" goes at once
    scheduler.runUntilIdle();
    ASSERT_EQ(sender.inFlight(), 1u);
    sender.answerWith(busy); // "busy" waits for the server
    scheduler.runUntilIdle();
    EXPECT_EQ(sender.inFlight(), 0u);
    controller->serverReachable();
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();
    sender.answerWith(refused);
    scheduler.runUntilIdle();
    sender.answer(true);
    scheduler.runUntilIdle();

    EXPECT_EQ(titlesOf(sender.attempts),
              (std::vector<std::string>{"too large", "busy", "busy", "also refused", "fine"}));
    EXPECT_EQ(results, (std::vector<std::pair<std::string, bool>>{
                           {"too large", false}, {"busy", true}, {"also refused", false}, {"fine", true}}));
    EXPECT_EQ(controller->bufferedEventCount(), 0u);

    // Both refused events are kept, whole, one JSON line each.
    std::ifstream file(directory / "events.refused");
    std::vector<std::string> kept;
    for (std::string line; std::getline(file, line);) {
        const auto entry = nlohmann::json::parse(line);
        EXPECT_EQ(entry["reason"], refused.description());
        kept.push_back(test::titleOf(TREvent::fromJournalJSON(entry["event"])));
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"too large", "also refused"}));
    // The file is named once; each event once.
    std::size_t named = 0;
    std::size_t setAside = 0;
    for (const auto& message : log.messages("Sensor Controller")) {
        named += message ==
                 "Events that can never be sent are kept in " + (directory / "events.refused").string() + ".";
        setAside += message.starts_with("Set aside event ");
    }
    EXPECT_EQ(named, 1u);
    EXPECT_EQ(setAside, 2u);

    // Nothing of them comes back at the next start.
    controller.reset();
    scheduler.runUntilIdle();
    sender.attempts.clear();
    auto later = makeController(journal());
    EXPECT_EQ(later->bufferedEventCount(), 0u);
    EXPECT_TRUE(sender.attempts.empty());
}

TEST_F(SensorControllerJournalTest, EventsHandedOverAreInTheJournalWhenTheControllerSaysTheyAreKept) {
    auto controller = makeController(journal());
    record(*controller, "idle start");
    record(*controller, "closing focus");
    std::optional<std::uintmax_t> journalSizeAtDone;
    controller->sensorWhenEventsAreKept(sensor(*controller, 0), [&] {
        journalSizeAtDone = std::filesystem::file_size(directory / "events.journal");
    });
    EXPECT_FALSE(journalSizeAtDone); // the adds have not run yet
    scheduler.runUntilIdle();
    ASSERT_TRUE(journalSizeAtDone);

    // Both records were written by then: a new run reads both back.
    controller.reset();
    scheduler.runUntilIdle();
    sender.attempts.clear();
    auto later = makeController(journal());
    scheduler.runUntilIdle();
    EXPECT_TRUE(log.contains("Sensor Controller", kTRLogInfo,
                             "Sending 2 events from the event journal before any new one."));
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"idle start"}));
}

TEST_F(SensorControllerJournalTest, StopSendingKeepsWhatIsLeftInTheJournalForTheNextStart) {
    {
        auto earlier = makeController(journal());
        record(*earlier, "one");
        record(*earlier, "two");
        scheduler.runUntilIdle();
        ASSERT_EQ(sender.inFlight(), 1u);
        EXPECT_EQ(earlier->stopSending(), 2u) << "the one in flight is not accepted yet";
        // The upload in flight is still acknowledged; nothing more is sent, also for new events.
        sender.answer(true);
        scheduler.runUntilIdle();
        record(*earlier, "three");
        notifications.post(kServerReachableNotification);
        scheduler.advance(std::chrono::seconds(10));
        EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"one"}));
        EXPECT_EQ(earlier->bufferedEventCount(), 2u);
    }
    scheduler.runUntilIdle();
    sender.attempts.clear();
    auto later = makeController(journal());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(sender.inFlight(), 1u);
        sender.answer(true);
        scheduler.runUntilIdle();
    }
    EXPECT_EQ(titlesOf(sender.attempts), (std::vector<std::string>{"two", "three"}));
}

// --- Batches --------------------------------------------------------------------------------

class SensorControllerBatchTest : public SensorControllerJournalTest {
protected:
    std::unique_ptr<TRSensorController> makeBatchingController() {
        return makeController(journal(), &batches);
    }
    static std::vector<std::string> numbers(int from, int to) {
        std::vector<std::string> titles;
        for (int i = from; i <= to; ++i) {
            titles.push_back(std::to_string(i));
        }
        return titles;
    }
    BatchingEventSender batches{scheduler.mainQueue()};
};

TEST_F(SensorControllerBatchTest,
       ABatchIsAcknowledgedUpToItsFailureWithOneRecordAndTheRestWaitsBehindTheHead) {
    std::uintmax_t sizeBeforeAnswer = 0;
    {
        auto controller = makeBatchingController();
        for (int i = 1; i <= 5; ++i) {
            record(*controller, std::to_string(i));
        }
        scheduler.runUntilIdle();
        // The first add started a pass with the one event there was; the others form the next batch.
        ASSERT_EQ(batches.sent.size(), 1u);
        EXPECT_EQ(titlesOf(batches.sent[0].events), numbers(1, 1));
        batches.answer(1);
        scheduler.runUntilIdle();
        ASSERT_EQ(batches.sent.size(), 2u);
        EXPECT_EQ(titlesOf(batches.sent[1].events), numbers(2, 5));
        sizeBeforeAnswer = std::filesystem::file_size(directory / "events.journal");

        batches.answer(2, ScriptedEventSender::refusedError());
        scheduler.runUntilIdle();
        EXPECT_EQ(completed, numbers(1, 3)) << "the accepted ones, in order, on the main queue";
        EXPECT_EQ(std::filesystem::file_size(directory / "events.journal"), sizeBeforeAnswer + 24)
            << "one acknowledgement record for the three";
        const auto lines = log.messages("Sensor Controller");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("Could not send event get focus of ")) << lines[0];
        EXPECT_NE(lines[0].find(". Will try when the server is available again"), std::string::npos);
        EXPECT_EQ(lines[0].find("windowTitle"), std::string::npos) << "no window title in the log";

        // The failed head is tried alone; once it got through, the rest leave together.
        notifications.post(kServerReachableNotification);
        scheduler.runUntilIdle();
        ASSERT_EQ(batches.sent.size(), 3u);
        EXPECT_EQ(titlesOf(batches.sent[2].events), numbers(4, 4));
        batches.answer(0, ScriptedEventSender::refusedError());
        scheduler.runUntilIdle();
        notifications.post(kServerReachableNotification);
        scheduler.runUntilIdle();
        ASSERT_EQ(batches.sent.size(), 4u);
        EXPECT_EQ(titlesOf(batches.sent[3].events), numbers(4, 4));
        EXPECT_TRUE(batches.inFlight());
    } // ends with "4" in flight: accepted or not, the server has not said so
    scheduler.runUntilIdle();
    batches.sent.clear();
    completed.clear();

    auto later = makeBatchingController();
    scheduler.runUntilIdle();
    ASSERT_EQ(batches.sent.size(), 1u);
    EXPECT_EQ(titlesOf(batches.sent[0].events), numbers(4, 5)) << "only what was not acknowledged";
    batches.answer(2);
    scheduler.runUntilIdle();
    EXPECT_EQ(later->bufferedEventCount(), 0u);
    EXPECT_TRUE(completed.empty()) << "completions of an earlier run are gone";
}

// An accepted event is done for the sensor (its completion runs, the next batch leaves) but stays in
// the journal until a durable mark passes its id; what no mark passed is sent again after a restart.
TEST_F(SensorControllerBatchTest, AcceptedEventsStayInTheJournalUntilTheServerSaysTheyAreOnItsDisk) {
    {
        auto controller = makeBatchingController();
        for (int i = 1; i <= 3; ++i) {
            record(*controller, std::to_string(i));
        }
        scheduler.runUntilIdle();
        batches.answer(1, std::nullopt, {.durableThrough = 0, .ids = {101}});
        scheduler.runUntilIdle();
        EXPECT_EQ(completed, numbers(1, 1));
        EXPECT_EQ(controller->bufferedEventCount(), 2u);
        EXPECT_EQ(controller->journaledEventCount(), 3u);
        ASSERT_EQ(batches.sent.size(), 2u) << "the next batch does not wait for the disk";
        batches.answer(2, std::nullopt, {.durableThrough = 101, .ids = {102, 103}});
        scheduler.runUntilIdle();
        EXPECT_EQ(completed, numbers(1, 3));
        EXPECT_EQ(controller->bufferedEventCount(), 0u);
        EXPECT_EQ(controller->journaledEventCount(), 2u) << "the mark passed only the first";
    }
    auto restarted = makeBatchingController();
    scheduler.runUntilIdle();
    ASSERT_EQ(batches.sent.size(), 3u);
    EXPECT_EQ(titlesOf(batches.sent[2].events), numbers(2, 3)) << "sent again after the restart";
}

TEST_F(SensorControllerBatchTest, TheNextBatchIsMadeReadyWhileOneIsOnItsWayAndLeavesOnceItIsAccepted) {
    auto controller = makeBatchingController();
    for (int i = 1; i <= 301; ++i) {
        record(*controller, std::to_string(i));
    }
    scheduler.runUntilIdle();
    batches.answer(1); // the pass the first add started, with the one event there was
    scheduler.runUntilIdle();
    ASSERT_EQ(batches.sent.size(), 2u);
    ASSERT_EQ(batches.prepared.size(), 3u) << "the third batch is made ready while the second is on its way";
    EXPECT_EQ(titlesOf(batches.sent[1].events), numbers(2, 257));
    EXPECT_EQ(titlesOf(batches.prepared[2]), numbers(258, 301));

    record(*controller, "302"); // while the second batch is on its way
    scheduler.runUntilIdle();
    batches.answer(256);
    scheduler.runUntilIdle();
    ASSERT_EQ(batches.sent.size(), 3u);
    EXPECT_EQ(titlesOf(batches.sent[2].events), numbers(258, 301))
        << "the batch made ready earlier, as it was";
    ASSERT_EQ(batches.prepared.size(), 4u);
    EXPECT_EQ(titlesOf(batches.prepared[3]), numbers(302, 302));
    EXPECT_EQ(completed, numbers(1, 257));

    // A quit that stops sending tells the batch on its way, which ends after the event in flight.
    ASSERT_FALSE(batches.sent[2].stop->load());
    EXPECT_EQ(controller->stopSending(), 45u);
    EXPECT_TRUE(batches.sent[2].stop->load());
    batches.answer(10);
    scheduler.runUntilIdle();
    EXPECT_EQ(batches.sent.size(), 3u) << "nothing more leaves";
    EXPECT_EQ(controller->bufferedEventCount(), 35u);
    EXPECT_EQ(completed, numbers(1, 267));
}

// A file system whose flushes fail while `failingFlushes` is above zero.
class FailingFlushes : public TRJournalFileSystem {
public:
    int failingFlushes = 0;
    int flushes = 0;
    int fdatasync(int fd) override {
        ++flushes;
        if (failingFlushes > 0) {
            --failingFlushes;
            errno = EIO;
            return -1;
        }
        return TRJournalFileSystem::fdatasync(fd);
    }
};

TEST_F(SensorControllerJournalTest, AFailedFlushIsTriedAgainASecondLater) {
    FailingFlushes files;
    auto options = journal();
    options.fileSystem = &files;
    auto controller = makeController(options);
    files.flushes = 0;
    files.failingFlushes = 2;
    record(*controller, "one");
    scheduler.runUntilIdle();
    for (int second = 1; second <= 3; ++second) {
        scheduler.advance(std::chrono::seconds(1));
        EXPECT_EQ(files.flushes, second);
    }
    scheduler.advance(std::chrono::seconds(5));
    EXPECT_EQ(files.flushes, 3) << "nothing left to flush";
    const auto path = (directory / "events.journal").string();
    EXPECT_EQ(log.messages("Sensor Controller"),
              (std::vector<std::string>{"Could not flush the event journal " + path + ": Input/output error",
                                        "Flushed the event journal " + path + " after 2 failed attempts."}));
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
    EXPECT_TRUE(log.contains("Sensor Controller", kTRLogError, "Starting to record events FAILED."));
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
        MappingCase{"DiaryByExactKey", {}, "http://127.0.0.1:8182/?showobservations=1", "Dunmere Diary"},
        MappingCase{"LocalServerByPattern", {}, "http://127.0.0.1:8182/projects", "Dunmere Web App"},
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
        MappingCase{"RunawayPatternGivesUpAndOthersStillCount",
                    {{"(a+)+$", "Runaway"}, {"example", "Works"}},
                    "https://example.org/" + std::string(40, 'a') + "!",
                    "Works"},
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
    std::optional<std::string> executableURL = std::nullopt;
};

class RecordingPolicyTest : public SensorControllerTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(RecordingPolicyTest, DecidesWhetherToRecord) {
    const auto& c = GetParam();
    userInfo.setSpecialApplications(c.list);
    userInfo.setSpecialApplicationsAreBlacklist(c.blacklist);
    auto controller = makeController();
    RunningApplication application{1234, c.localizedName, c.bundleURL, c.executableURL};
    auto& focus = reinterpret_cast<TRFocusSensor&>(*controller->sensors()[0]); // not consulted
    EXPECT_EQ(controller->focusSensorShouldRecordApplication(focus, application), c.expected);
}

const std::string kEditor = "file:///usr/share/applications/org.gnome.TextEditor.desktop";
const std::string kTerminal = "file:///usr/share/applications/xterm.desktop";
const std::string kMousepad = "file:///usr/share/applications/org.xfce.mousepad.desktop";
const std::string kMousepadProgram = "file:///usr/bin/mousepad";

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
        // Lists saved when Mousepad was known by its executable still name it.
        PolicyCase{"ExecutableListedOnBlackList", "Mousepad", kMousepad,
                   TRUserInfo::StringSet{kMousepadProgram}, true, false, kMousepadProgram},
        PolicyCase{"ExecutableListedOnWhiteList", "Mousepad", kMousepad,
                   TRUserInfo::StringSet{kMousepadProgram}, false, true, kMousepadProgram},
        PolicyCase{"OtherExecutableIsNotListed", "Mousepad", kMousepad,
                   TRUserInfo::StringSet{"file:///usr/bin/xterm"}, true, true, kMousepadProgram},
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
