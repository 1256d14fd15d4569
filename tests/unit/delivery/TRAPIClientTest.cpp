#include "delivery/TRAPIClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"
#include "platform/fake/FakeHttpClient.h"
#include "platform/fake/FakeScheduler.h"
#include "records/TRActivity.h"
#include "records/TRProject.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRIdleEvent.h"

namespace tr {
namespace {

using fake::FakeHttpAnswer;
using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

constexpr const char* kBase = "http://127.0.0.1:8182";

// The UTF-8 text of a JSON string literal: "Caf\\uFFFD"_json_text is "Caf" and U+FFFD in UTF-8.
nlohmann::json operator""_json_text(const char* text, std::size_t length) {
    return nlohmann::json::parse("\"" + std::string(text, length) + "\"");
}
const TRHTTPRequestBuilder::DefaultHeaders kHeaders{"en;q=1", "Tavrin X/0.1 (Linux 6.1.0)"};
const Headers kRestHeaders{{"Accept-Language", "en;q=1"},
                           {"User-Agent", "Tavrin X/0.1 (Linux 6.1.0)"},
                           {"Content-Type", "application/json"},
                           {"charset", "UTF-8"}};

std::shared_ptr<TRFocusEvent> focusEvent(TREventType type, const std::string& application = "Text Editor") {
    auto event = std::make_shared<TRFocusEvent>();
    event->setType(type);
    event->setSensorID("focus-sensor");
    event->setProcessName(application);
    event->setWindowTitle("notes.txt");
    event->setTimestamp(fake::FakeScheduler::defaultStart() + 1500ms);
    return event;
}

std::shared_ptr<TRIdleEvent> idleEvent(TREventType type) {
    auto event = std::make_shared<TRIdleEvent>();
    event->setType(type);
    event->setSensorID("idle-sensor");
    event->setTimestamp(fake::FakeScheduler::defaultStart());
    event->setTimeOfRecording(event->timestamp());
    return event;
}

std::shared_ptr<TRProject> project(std::optional<std::string> id = "p1") {
    auto p = std::make_shared<TRProject>();
    p->setName("Client A/B");
    p->setColor("#1a2b3c");
    p->setProjectID(std::move(id));
    return p;
}

std::shared_ptr<TRActivity> activity(std::optional<std::string> id = "42") {
    auto a = std::make_shared<TRActivity>();
    a->setActivityID(std::move(id));
    a->setName("Writing");
    a->setStartDate(fake::FakeScheduler::defaultStart() - 1h);
    a->setProject(project());
    return a;
}

class TRAPIClientTest : public ::testing::Test {
protected:
    TRAPIClientTest() {
        center.addObserver(kServerReachableNotification,
                           [this](const TRNotification&) { posts.push_back(kServerReachableNotification); });
        center.addObserver(kServerUnreachableNotification, [this](const TRNotification&) {
            posts.push_back(kServerUnreachableNotification);
        });
        client = makeClient(kBase);
    }

    std::unique_ptr<TRAPIClient> makeClient(const std::string& address) {
        return std::make_unique<TRAPIClient>(
            http, scheduler.mainQueue(), scheduler, center, address, [this] { return deviceID; },
            [this] { return userID; }, kHeaders);
    }

    // Sends an event, answers it with `answer` and returns the completion's argument.
    std::optional<TRError> sendEvent(std::shared_ptr<const TREvent> event, const FakeHttpAnswer& answer) {
        bool called = false;
        std::optional<TRError> result;
        client->sendEvent(std::move(event), [&](std::optional<TRError> error) {
            EXPECT_TRUE(scheduler.mainQueue().isCurrent());
            EXPECT_FALSE(called);
            called = true;
            result = std::move(error);
        });
        http.answer(answer);
        scheduler.runUntilIdle();
        EXPECT_TRUE(called);
        return result;
    }

    fake::FakeScheduler scheduler;
    fake::FakeHttpClient http{scheduler};
    TRNotificationCenter center;
    std::optional<std::string> deviceID = "device-1";
    std::optional<std::string> userID = "user-1";
    std::vector<std::string> posts;
    TRLogCapture log;
    std::unique_ptr<TRAPIClient> client;
};

// --- Reachability

TEST_F(TRAPIClientTest, EveryExchangeIsAReachabilitySampleAndOnlyChangesArePosted) {
    const std::pair<FakeHttpAnswer, bool> exchanges[] = {
        {FakeHttpAnswer::withStatus(500), false},
        {FakeHttpAnswer::refused(), false},
        {FakeHttpAnswer::ok(), true},
        {FakeHttpAnswer::withStatus(204), true},
        {FakeHttpAnswer::withStatus(404), false},
        {FakeHttpAnswer::refused(), false},
        {FakeHttpAnswer::ok(), true},
    };
    EXPECT_FALSE(client->serverReachable());
    for (const auto& [answer, reachable] : exchanges) {
        sendEvent(idleEvent(TREventIdleStart), answer);
        EXPECT_EQ(client->serverReachable(), reachable);
    }
    EXPECT_EQ(posts, (std::vector<std::string>{kServerReachableNotification, kServerUnreachableNotification,
                                               kServerReachableNotification}));
}

TEST_F(TRAPIClientTest, ProbesComeAtOnceThenTenSecondsAfterASuccessAndOneSecondAfterAFailure) {
    // Down, down, up, up, down, up.
    const bool outcomes[] = {false, false, true, true, false, true};
    std::size_t probe = 0;
    http.setResponder([&](const HttpRequest&) -> std::optional<FakeHttpAnswer> {
        bool up = probe < std::size(outcomes) && outcomes[probe];
        ++probe;
        return up ? FakeHttpAnswer::ok("PNG") : FakeHttpAnswer::refused();
    });
    client->startCheckingForServerReachability();
    EXPECT_EQ(http.requestCount(), 0u); // scheduled, not sent inside the call
    scheduler.advance(23s);

    auto times = http.requestTimes();
    ASSERT_EQ(times.size(), 6u);
    const TimePoint start = fake::FakeScheduler::defaultStart();
    const std::vector<Duration> expected{0s, 1s, 2s, 12s, 22s, 23s};
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(times[i] - start, expected[i]) << "probe " << i;
    }
    EXPECT_EQ(posts, (std::vector<std::string>{kServerReachableNotification, kServerUnreachableNotification,
                                               kServerReachableNotification}));

    HttpRequest request = http.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://127.0.0.1:8182/Resources/Images/btn_first_highlighted.png");
    EXPECT_EQ(request.headers, (Headers{kRestHeaders[0], kRestHeaders[1]})); // no JSON headers
    EXPECT_EQ(request.body, "");
    EXPECT_TRUE(log.lines().empty()); // the probe logs nothing
}

TEST_F(TRAPIClientTest, StoppingEndsThePollAtTheNextScheduledProbe) {
    http.setResponder([](const HttpRequest&) { return FakeHttpAnswer::ok(); });
    client->startCheckingForServerReachability();
    scheduler.advance(15s);
    EXPECT_EQ(http.requestCount(), 2u);
    client->stopCheckingForServerReachability();
    scheduler.advance(10min);
    EXPECT_EQ(http.requestCount(), 2u);
    EXPECT_EQ(scheduler.pendingTaskCount(), 0u);
}

TEST_F(TRAPIClientTest, ProbeURLIsThePlainConcatenationWithTheBase) {
    for (const auto& [address, url] : std::vector<std::pair<std::string, std::string>>{
             {"http://127.0.0.1:8182/", "http://127.0.0.1:8182//Resources/Images/btn_first_highlighted.png"},
             {"http://host/dunmere", "http://host/dunmere//Resources/Images/btn_first_highlighted.png"}}) {
        http.clearRequests();
        auto other = makeClient(address);
        other->startCheckingForServerReachability();
        scheduler.runUntilIdle();
        ASSERT_EQ(http.requestCount(), 1u);
        EXPECT_EQ(http.requests()[0].url, url);
        other->stopCheckingForServerReachability();
        http.answerAll(FakeHttpAnswer::ok());
        scheduler.runUntilIdle();
    }
}

// --- The device token

// The token goes to every server but the local one (http:// on the loopback), on every kind of
// request: the probe, a REST read and an event.
TEST_F(TRAPIClientTest, TheDeviceTokenGoesToSharedServersOnly) {
    const std::pair<const char*, bool> servers[] = {
        {"http://127.0.0.1:8182", false}, {"http://localhost:8182", false}, {"http://[::1]:8182", false},
        {"https://127.0.0.1:8443", true}, {"https://track.example.org", true}, {"http://10.0.0.5:8182", true},
    };
    for (const auto& [address, shared] : servers) {
        SCOPED_TRACE(address);
        http.clearRequests();
        client = makeClient(address);
        EXPECT_EQ(client->serverIsShared(), shared);
        client->setDeviceToken("s3cret");
        client->startCheckingForServerReachability();
        client->loadProjects([](auto) {}, [](auto) {});
        client->sendEvent(idleEvent(TREventIdleStart), [](auto) {});
        scheduler.runUntilIdle();
        client->stopCheckingForServerReachability();
        ASSERT_EQ(http.requestCount(), 3u);
        const std::vector<HttpRequest> sent = http.requests();
        for (const HttpRequest& request : sent) {
            const auto authorization = std::find_if(request.headers.begin(), request.headers.end(),
                                                    [](const auto& header) { return header.first == "Authorization"; });
            if (shared) {
                ASSERT_NE(authorization, request.headers.end()) << request.url;
                EXPECT_EQ(authorization->second, "Bearer s3cret");
            } else {
                EXPECT_EQ(authorization, request.headers.end()) << request.url;
            }
        }
        http.answerAll(FakeHttpAnswer::ok());
        scheduler.runUntilIdle();
    }
    // No token (or an empty one) sends no header.
    http.clearRequests();
    client->setDeviceToken("");
    client->loadProjects([](auto) {}, [](auto) {});
    scheduler.runUntilIdle();
    ASSERT_EQ(http.requestCount(), 1u);
    const HttpRequest bare = http.requests()[0];
    for (const auto& header : bare.headers) {
        EXPECT_NE(header.first, "Authorization");
    }
    http.answerAll(FakeHttpAnswer::ok("[]"));
    scheduler.runUntilIdle();
}

// --- Request shapes

struct ShapeCase {
    const char* name;
    std::function<void(TRAPIClient&)> call;
    const char* method;
    std::string url;
    std::optional<nlohmann::json> body;
};

TEST_F(TRAPIClientTest, EveryOperationSendsItsMethodPathHeadersAndPrettyJSONBody) {
    auto ignore = [](auto...) {};
    std::optional<TRError> serializationError;
    auto envelope = [&](const std::shared_ptr<TREvent>& event) {
        return *client->dictionaryFromEvent(*event, serializationError);
    };
    auto getFocus = focusEvent(TREventDidGetFocus);
    auto loseFocus = focusEvent(TREventDidLoseFocus);
    auto idleStart = idleEvent(TREventIdleStart);
    auto idleEnd = idleEvent(TREventIdleEnd);
    auto started = activity("");
    auto stopped = activity("42");
    nlohmann::json stoppedBody = started->dictRepresentation().value();
    stoppedBody["id"] = "42";
    stoppedBody["end_date"] = "2013-04-05T14:00:00.000Z";

    const std::string base = kBase;
    const ShapeCase cases[] = {
        {"loadProjects", [&](TRAPIClient& c) { c.loadProjects(ignore, ignore); }, "GET",
         base + "/mirror/RMProjects", std::nullopt},
        {"loadAllActivities", [&](TRAPIClient& c) { c.loadAllActivities(ignore, ignore); }, "GET",
         base + "/mirror/"
                "RMActivities?end_date=2013-04-05T14%3A00%3A00.000Z&start_date=0001-01-01T00%3A00%3A00.000Z",
         std::nullopt},
        {"loadActiveActivity", [&](TRAPIClient& c) { c.loadActiveActivity(ignore, ignore); }, "GET",
         base + "/mirror/RMActivities", std::nullopt},
        {"createProject", [&](TRAPIClient& c) { c.createProject(project(std::nullopt), ignore, ignore); },
         "POST", base + "/mirror/RMProjects", nlohmann::json{{"color", "#1a2b3c"}, {"name", "Client%20A/B"}}},
        {"startRecordingActivity", [&](TRAPIClient& c) { c.startRecordingActivity(started, ignore, ignore); },
         "POST", base + "/mirror/RMActivities", started->dictRepresentation()},
        {"stopRecordingActivity", [&](TRAPIClient& c) { c.stopRecordingActivity(stopped, ignore, ignore); },
         "PUT", base + "/mirror/RMActivities/42", stoppedBody},
        {"get focus", [&](TRAPIClient& c) { c.sendEvent(getFocus, ignore); }, "POST",
         base + "/events/applicationDidGetFocus", envelope(getFocus)},
        {"lose focus", [&](TRAPIClient& c) { c.sendEvent(loseFocus, ignore); }, "POST",
         base + "/events/applicationDidLoseFocus", envelope(loseFocus)},
        {"idle start", [&](TRAPIClient& c) { c.sendEvent(idleStart, ignore); }, "POST",
         base + "/events/userIdleStart", envelope(idleStart)},
        {"idle end", [&](TRAPIClient& c) { c.sendEvent(idleEnd, ignore); }, "POST",
         base + "/events/userIdleEnd", envelope(idleEnd)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.clearRequests();
        c.call(*client);
        ASSERT_EQ(http.requestCount(), 1u);
        HttpRequest request = http.requests()[0];
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.url, c.url);
        EXPECT_EQ(request.headers, kRestHeaders);
        if (c.body) {
            EXPECT_EQ(request.body, c.body->dump(2)); // pretty-printed, two-space indent
        } else {
            EXPECT_EQ(request.body, "");
        }
        http.answerAll(FakeHttpAnswer::ok("{}"));
        scheduler.runUntilIdle();
    }
}

TEST_F(TRAPIClientTest, StopRecordingSetsTheEndDateBeforeSendingAndKeepsItOnFailure) {
    auto running = activity("42");
    scheduler.advance(90s);
    std::optional<TRError> failure;
    client->stopRecordingActivity(
        running, [] { ADD_FAILURE(); }, [&](TRError e) { failure = e; });
    EXPECT_EQ(running->endDate(), scheduler.now());
    EXPECT_EQ(nlohmann::json::parse(http.pending().body)["end_date"], "2013-04-05T14:01:30.000Z");
    http.respond(503);
    scheduler.runUntilIdle();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->httpStatus, 503);
    EXPECT_EQ(running->endDate(), fake::FakeScheduler::defaultStart() + 90s);
}

TEST_F(TRAPIClientTest, AnIdentifierThatWouldSplitThePathIsEscapedAsOneSegment) {
    client->stopRecordingActivity(
        activity("a/b?c#d e"), [] {}, [](TRError) {});
    EXPECT_EQ(http.pending().url, "http://127.0.0.1:8182/mirror/RMActivities/a%2Fb%3Fc%23d%20e");
}

// --- Events

TEST_F(TRAPIClientTest, TheEnvelopeHasSevenStringsAndTheEventDictionaryInBase64) {
    auto event = focusEvent(TREventDidLoseFocus);
    std::optional<TRError> error;
    auto envelope = client->dictionaryFromEvent(*event, error);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(*envelope, (nlohmann::json{{"data", TRUtils::base64Encode(event->dictRepresentation().dump(2))},
                                         {"deviceid", "device-1"},
                                         {"userid", "user-1"},
                                         {"sensorid", "focus-sensor"},
                                         {"timestamp", "2013-04-05T14:00:01.500Z"},
                                         {"type", "applicationDidLoseFocus"},
                                         {"application", "Text Editor"}}));
    auto idle = client->dictionaryFromEvent(*idleEvent(TREventIdleEnd), error);
    EXPECT_EQ((*idle)["application"], "Idle Sensor");
    EXPECT_EQ((*idle)["type"], "userIdleEnd");
}

TEST_F(TRAPIClientTest, IdentifiersAreReadWhenTheEventIsSent) {
    auto event = idleEvent(TREventIdleStart);
    deviceID = "renamed-device";
    userID = std::nullopt; // unset: still a string
    client->sendEvent(event, [](std::optional<TRError>) {});
    auto envelope = nlohmann::json::parse(http.pending().body);
    EXPECT_EQ(envelope["deviceid"], "renamed-device");
    EXPECT_EQ(envelope["userid"], "");
}

constexpr const char* kRefusedInWords =
    "nothing takes connections at the server address (the server is not running yet, or listens elsewhere)";

TEST_F(TRAPIClientTest, AnAcceptedEventCompletesWithoutErrorAndAFailedOneWithTheHttpError) {
    EXPECT_EQ(sendEvent(focusEvent(TREventDidGetFocus), FakeHttpAnswer::ok("ignored")), std::nullopt);
    EXPECT_EQ(posts, std::vector<std::string>{kServerReachableNotification}); // before any probe

    auto error = sendEvent(focusEvent(TREventDidGetFocus), FakeHttpAnswer::withStatus(500, "boom"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->httpStatus, 500);
    EXPECT_EQ(error->body, "boom");
    // The error's own line, and beside it what it means.
    EXPECT_EQ(log.lines(), (std::vector<TRLogLine>{
                               {"API Client", kTRLogError,
                                "Sending message to server failed with error: " + error->description()},
                               {"API Client", kTRLogInfo, "In words: the server failed while answering (HTTP 500)."}}));
}

TEST_F(TRAPIClientTest, AMissingEventOrPathCompletesWithEventOrPathNilAndSendsNothing) {
    std::vector<std::optional<TRError>> results;
    auto collect = [&](std::optional<TRError> e) { results.push_back(e); };
    client->uploadEvent(nullptr, "events/userIdleStart", collect);
    client->uploadEvent(idleEvent(TREventIdleStart), std::nullopt, collect);
    client->sendEvent(nullptr, collect);
    EXPECT_TRUE(results.empty()); // never inside the call
    scheduler.runUntilIdle();
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->domain, "EventOrPathNil");
        EXPECT_EQ(result->code, -101);
    }
    EXPECT_EQ(http.requestCount(), 0u);
    EXPECT_EQ(log.messages("API Client"),
              std::vector<std::string>(3, "Need both event and path to be not nil when sending data!"));
    EXPECT_TRUE(posts.empty());
}

TEST_F(TRAPIClientTest, AnEventWithTextThatIsNotUTF8IsSentWithThoseBytesReplaced) {
    auto event = focusEvent(TREventDidGetFocus, "Caf\xe9"); // a Latin-1 application name
    event->setWindowTitle("bad \xff\xfe utf-8");
    EXPECT_EQ(sendEvent(event, FakeHttpAnswer::ok()), std::nullopt);
    ASSERT_EQ(http.requestCount(), 1u);
    const auto envelope = nlohmann::json::parse(http.requests()[0].body);
    EXPECT_EQ(envelope["application"], "Caf\uFFFD"_json_text);
    // The event dictionary travels as valid JSON too (its own rules decide what a text that is not
    // UTF-8 becomes there).
    const auto data =
        nlohmann::json::parse(TRUtils::base64Decode(envelope["data"].get<std::string>()).value());
    EXPECT_TRUE(data["processname"].is_string());
    EXPECT_TRUE(data["windowtitle"].is_string());
    EXPECT_TRUE(log.lines().empty());
}

// Final: what is found before sending, and the answers that refuse the request itself, which the
// same request gets again. The others (the server down or busy, or refusing for now) can pass.
TEST_F(TRAPIClientTest, FailuresThatResendingCannotChangeAreFinal) {
    std::vector<TRError> errors;
    auto collect = [&](std::optional<TRError> e) { errors.push_back(e.value_or(TRError{})); };
    client->sendEvent(nullptr, collect);
    client->sendEvent(idleEvent(7), collect);
    std::vector<bool> expected = {true, true};
    const std::pair<std::optional<int>, bool> answers[] = {
        {std::nullopt, false}, // connection refused
        {400, true},  {413, true},  {414, true},  {415, true},  {422, true},  {431, true},
        {401, false}, {403, false}, {404, false}, {408, false}, {409, false}, {429, false},
        {500, false}, {503, false},
    };
    for (const auto& [status, final] : answers) {
        client->sendEvent(idleEvent(TREventIdleStart), collect);
        http.answer(status ? FakeHttpAnswer::withStatus(*status) : FakeHttpAnswer::refused());
        expected.push_back(final);
    }
    scheduler.runUntilIdle();
    ASSERT_EQ(errors.size(), expected.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(client->failureIsFinal(errors[i]), expected[i]) << errors[i].description();
    }
}

TEST_F(TRAPIClientTest, TheNamesInTheEnvelopeAreCut) {
    userID = std::string(100'000, 'u');
    auto event = focusEvent(TREventDidGetFocus, "Firefox");
    EXPECT_EQ(sendEvent(event, FakeHttpAnswer::ok()), std::nullopt);
    ASSERT_EQ(http.requestCount(), 1u);
    const auto envelope = nlohmann::json::parse(http.requests()[0].body);
    EXPECT_EQ(envelope["userid"].get<std::string>(), TextLimits::cut(*userID, TextLimits::kNameBytes));
    EXPECT_LE(envelope["userid"].get<std::string>().size(), TextLimits::kNameBytes);
}

TEST_F(TRAPIClientTest, AnUnknownEventTypeIsLoggedNotSentAndStillCompletes) {
    auto event = idleEvent(7);
    std::optional<TRError> result;
    client->sendEvent(event, [&](std::optional<TRError> e) { result = e; });
    scheduler.runUntilIdle();
    EXPECT_EQ(http.requestCount(), 0u);
    ASSERT_TRUE(result);
    EXPECT_TRUE(log.contains("API Client", kTRLogError,
                             "Unknown event type 7 (Event = " + event->logSummary() + ")."));
}

TEST_F(TRAPIClientTest, ARepeatedFailureIsLoggedOnceAndCountedWhenItEnds) {
    // The error lines; each run's first one has its line in words beside it.
    const auto errors = [&] {
        std::vector<std::string> messages;
        for (const auto& line : log.lines()) {
            if (line.level == kTRLogError) {
                messages.push_back(line.message);
            }
        }
        return messages;
    };
    const auto refusedLine = [&] {
        return "Sending message to server failed with error: " +
               FakeHttpAnswer::refused().transportError->description();
    };
    for (int i = 0; i < 5; ++i) {
        sendEvent(idleEvent(TREventIdleStart), FakeHttpAnswer::refused());
    }
    EXPECT_EQ(errors(), std::vector<std::string>{refusedLine()});
    // Another kind of request has its own run.
    client->loadProjects([](auto) {}, [](auto) {});
    http.answer(FakeHttpAnswer::refused());
    scheduler.runUntilIdle();
    EXPECT_EQ(errors().size(), 2u);

    log.clear();
    auto status = sendEvent(idleEvent(TREventIdleStart), FakeHttpAnswer::withStatus(503));
    sendEvent(idleEvent(TREventIdleStart), FakeHttpAnswer::withStatus(503));
    sendEvent(idleEvent(TREventIdleStart), FakeHttpAnswer::ok());
    sendEvent(idleEvent(TREventIdleStart), FakeHttpAnswer::refused());
    const std::string statusLine = "Sending message to server failed with error: " + status->description();
    EXPECT_EQ(errors(), (std::vector<std::string>{refusedLine() + " (repeated 5 times)", statusLine,
                                                statusLine + " (repeated 2 times)", refusedLine()}));
}

// --- Answers of the reads and writes

TEST_F(TRAPIClientTest, AnswersNestedDeeperThanTheLimitAreNotReadAndAreLoggedClearly) {
    const auto nested = [](std::size_t depth, const std::string& inner = "") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const std::size_t limit = TRAPIClient::kMaxAnswerNesting;
    struct Case {
        std::string body;
        bool read;
    };
    const Case cases[] = {
        {nested(limit), true},
        // Brackets inside texts do not count.
        {"[{\"name\": \"" + nested(limit) + "\\\"" + nested(limit) + "\"}]", true},
        {nested(limit + 1), false},
        // Deep enough to exhaust the stack where it would be written back into a log line.
        {nested(1000000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        log.clear();
        std::optional<TRError> readError;
        EXPECT_EQ(TRAPIClient::readJSON(c.body, readError).has_value(), c.read);
        if (c.read) {
            continue;
        }
        ASSERT_TRUE(readError);
        log.clear();
        std::optional<std::optional<TRError>> failure;
        client->loadProjects([](auto) { ADD_FAILURE(); }, [&](std::optional<TRError> e) { failure = e; });
        http.respond(200, c.body);
        std::optional<TRError> activeFailure;
        client->loadActiveActivity([](auto) { ADD_FAILURE(); }, [&](TRError e) { activeFailure = e; });
        http.respond(200, "{\"activity\": " + c.body + "}");
        scheduler.runUntilIdle();
        ASSERT_TRUE(failure && *failure);
        EXPECT_EQ((*failure)->localizedDescription, readError->localizedDescription);
        EXPECT_TRUE(activeFailure);
        const std::string refused = "Did not read an answer of " + std::to_string(c.body.size()) +
                                    " bytes from the server: " + readError->localizedDescription + ".";
        const auto messages = log.messages("API Client");
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0], refused);
        EXPECT_EQ(messages[1], "Did not get valid json object from server:\n(null)\n");
    }
}

TEST_F(TRAPIClientTest, ProjectListAnswers) {
    struct Case {
        const char* body;
        std::optional<std::size_t> projects; // nothing: failure
        bool failureHasError;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"[]", 0, false, {}},
        {R"([{"id": "1", "name": "Daily%20Work", "color": "#FF0000"}, {"name": "no id", "color": "#000000"},
             {"id": 3, "name": "B", "color": "#00ff00"}])",
         2,
         false,
         {"Could not import project from \n{\n  \"color\": \"#000000\",\n  \"name\": \"no id\"\n}\n"}},
        {"{}", std::nullopt, false, {"Did not get valid json object from server:\n{}\n"}},
        {"", std::nullopt, true, {"Did not get valid json object from server:\n(null)\n"}},
        {"42", std::nullopt, true, {"Did not get valid json object from server:\n(null)\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        log.clear();
        std::optional<TRAPIClient::ProjectList> list;
        std::optional<std::optional<TRError>> failure;
        client->loadProjects([&](TRAPIClient::ProjectList l) { list = l; },
                             [&](std::optional<TRError> e) { failure = e; });
        http.respond(200, c.body);
        scheduler.runUntilIdle();
        EXPECT_EQ(list.has_value(), c.projects.has_value());
        if (c.projects) {
            ASSERT_EQ(list->size(), *c.projects);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->has_value(), c.failureHasError);
        }
        EXPECT_EQ(log.messages("API Client"), c.logs);
        EXPECT_TRUE(client->serverReachable());
    }
}

TEST_F(TRAPIClientTest, ActivityHistoryAnswers) {
    struct Case {
        const char* body;
        std::optional<std::size_t> activities;
        bool failureHasError;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {R"([{"id": "1", "activity": "A"}, {}])", 2, false, {}},
        {"{}", std::nullopt, false, {"Received invalid JSON object: {}"}},
        {"", std::nullopt, true, {"Received invalid JSON object: (null)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        log.clear();
        std::optional<TRAPIClient::ActivityList> list;
        std::optional<std::optional<TRError>> failure;
        client->loadAllActivities([&](TRAPIClient::ActivityList l) { list = l; },
                                  [&](std::optional<TRError> e) { failure = e; });
        http.respond(200, c.body);
        scheduler.runUntilIdle();
        if (c.activities) {
            ASSERT_TRUE(list);
            EXPECT_EQ(list->size(), *c.activities);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->has_value(), c.failureHasError);
        }
        EXPECT_EQ(log.messages("API Client"), c.logs);
    }
}

// A read that names a version asks with If-None-Match; 304 comes back as "the same", unread, and
// counts as an answer. Without a version named, 304 is a failure like any other status.
TEST_F(TRAPIClientTest, ReadsNamingAVersionTakeNotModifiedAsTheSameAnswer) {
    struct Read {
        const char* name;
        std::function<void(TRAPIClient&, std::optional<std::string>, std::function<void(bool, std::optional<std::string>)>,
                           std::function<void()>)>
            start;
        const char* body;
    };
    const Read reads[] = {
        {"projects",
         [](TRAPIClient& c, auto known, auto done, auto failed) {
             c.loadProjects(
                 known, [done](auto answer) { done(answer.value.has_value(), answer.version); },
                 [failed](auto) { failed(); });
         },
         R"([{"id": "1", "name": "A", "color": "#000000"}])"},
        {"history",
         [](TRAPIClient& c, auto known, auto done, auto failed) {
             c.loadAllActivities(
                 known, [done](auto answer) { done(answer.value.has_value(), answer.version); },
                 [failed](auto) { failed(); });
         },
         R"([{"id": "1", "activity": "A"}])"},
        {"active activity",
         [](TRAPIClient& c, auto known, auto done, auto failed) {
             c.loadActiveActivity(
                 known, [done](auto answer) { done(answer.value.has_value(), answer.version); },
                 [failed](auto) { failed(); });
         },
         R"({"id": "7", "activity": "Writing"})"},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        struct Outcome {
            bool answered = false, hasValue = false, failed = false;
            std::optional<std::string> version;
        };
        auto run = [&](std::optional<std::string> known, const FakeHttpAnswer& answer) {
            Outcome outcome;
            read.start(
                *client, known,
                [&](bool hasValue, std::optional<std::string> version) {
                    outcome = {true, hasValue, false, std::move(version)};
                },
                [&] { outcome.failed = true; });
            HttpRequest request = http.pending(0);
            auto header = std::find_if(request.headers.begin(), request.headers.end(),
                                       [](const auto& h) { return h.first == "If-None-Match"; });
            EXPECT_EQ(header != request.headers.end(), known.has_value());
            if (known && header != request.headers.end()) {
                EXPECT_EQ(header->second, *known);
            }
            http.answer(answer);
            scheduler.runUntilIdle();
            return outcome;
        };
        Outcome full = run(std::nullopt, FakeHttpAnswer::withETag(200, read.body, "\"7\""));
        EXPECT_TRUE(full.answered && full.hasValue);
        EXPECT_EQ(full.version, "\"7\"");

        client->setServerReachable(false);
        Outcome same = run("\"7\"", FakeHttpAnswer::withETag(304, "", "\"7\""));
        EXPECT_TRUE(same.answered);
        EXPECT_FALSE(same.hasValue);
        EXPECT_EQ(same.version, "\"7\"");
        EXPECT_TRUE(client->serverReachable());

        // A 304 without an ETag confirms the version named; a full answer without one has none.
        EXPECT_EQ(run("\"7\"", FakeHttpAnswer::withStatus(304)).version, "\"7\"");
        Outcome unversioned = run("\"7\"", FakeHttpAnswer::ok(read.body));
        EXPECT_TRUE(unversioned.hasValue);
        EXPECT_FALSE(unversioned.version);

        Outcome unasked = run(std::nullopt, FakeHttpAnswer::withStatus(304));
        EXPECT_TRUE(unasked.failed);
        EXPECT_FALSE(unasked.answered);
        EXPECT_FALSE(client->serverReachable());
    }
}

TEST_F(TRAPIClientTest, ActiveActivityAnswers) {
    struct Case {
        const char* body;
        bool succeeds;
        bool hasActivity;
    };
    const Case cases[] = {{R"({"id": "7", "activity": "Writing"})", true, true},
                          {"[]", true, false},
                          {"", false, false},
                          {"[", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::optional<std::shared_ptr<TRActivity>> result;
        std::optional<TRError> failure;
        client->loadActiveActivity([&](std::shared_ptr<TRActivity> a) { result = a; },
                                   [&](TRError e) { failure = e; });
        http.respond(200, c.body);
        scheduler.runUntilIdle();
        ASSERT_EQ(result.has_value(), c.succeeds);
        EXPECT_EQ(failure.has_value(), !c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(*result != nullptr, c.hasActivity);
        }
    }
    EXPECT_EQ(log.messages("API Client"),
              std::vector<std::string>(2, "Did not get valid json object from server:\n(null)\n"));
}

TEST_F(TRAPIClientTest, CreateAndStartAnswersCarryTheServersIdentifier) {
    struct Case {
        const char* body;
        std::optional<nlohmann::json> createID;               // create: always success
        std::optional<std::optional<nlohmann::json>> startID; // start: nothing means failure
        bool startFailureHasError;
    };
    const Case cases[] = {
        {R"({"id": 5})", nlohmann::json(5), std::optional<nlohmann::json>(5), false},
        {R"({"id": "a1"})", nlohmann::json("a1"), std::optional<nlohmann::json>("a1"), false},
        {"{}", std::nullopt, std::optional<nlohmann::json>(), false},
        {"[]", std::nullopt, std::nullopt, false},
        {"", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::optional<TRAPIClient::Identifier> created;
        client->createProject(
            project(std::nullopt), [&](TRAPIClient::Identifier id) { created = id; },
            [](TRError) { ADD_FAILURE(); });
        http.respond(200, c.body);
        std::optional<TRAPIClient::Identifier> started;
        std::optional<std::optional<TRError>> startFailure;
        client->startRecordingActivity(
            activity(""), [&](TRAPIClient::Identifier id) { started = id; },
            [&](std::optional<TRError> e) { startFailure = e; });
        http.respond(200, c.body);
        scheduler.runUntilIdle();
        ASSERT_TRUE(created);
        EXPECT_EQ(*created, c.createID);
        ASSERT_EQ(started.has_value(), c.startID.has_value());
        if (c.startID) {
            EXPECT_EQ(*started, *c.startID);
        } else {
            ASSERT_TRUE(startFailure);
            EXPECT_EQ(startFailure->has_value(), c.startFailureHasError);
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TRAPIClientTest, FailedExchangesLogTheOperationsMessageAndPassTheErrorOn) {
    auto ignore = [](auto...) {};
    std::optional<TRError> seen;
    auto keep = [&](auto e) { seen = TRError(e.value_or(TRError{})); };
    auto keepPlain = [&](TRError e) { seen = e; };
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { client->loadProjects(ignore, [&](std::optional<TRError> e) { keep(e); }); },
         "Sending message to server failed with error: %@"},
        {[&] { client->loadAllActivities(ignore, [&](std::optional<TRError> e) { keep(e); }); },
         "Sending message to server failed with error: %@"},
        {[&] { client->loadActiveActivity(ignore, keepPlain); },
         "Sending message to server failed with error: %@"},
        {[&] { client->createProject(project(), ignore, keepPlain); },
         "CreateProject FAILED with error: %@."},
        {[&] {
             client->startRecordingActivity(activity(), ignore, [&](std::optional<TRError> e) { keep(e); });
         },
         "StartRecordingActivity FAILED with error: %@."},
        {[&] { client->stopRecordingActivity(activity(), ignore, keepPlain); },
         "StopRecordingActivity FAILED with error: %@."},
    };
    for (const auto& [call, message] : cases) {
        SCOPED_TRACE(message);
        sendEvent(idleEvent(TREventIdleStart), FakeHttpAnswer::ok());
        posts.clear();
        log.clear();
        seen.reset();
        call();
        http.answer(FakeHttpAnswer::refused());
        scheduler.runUntilIdle();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->domain, kHttpErrorDomain);
        EXPECT_EQ(seen->code, kHttpErrorCannotConnectToHost);
        EXPECT_EQ(log.lines(), (std::vector<TRLogLine>{
                                   {"API Client", kTRLogError, TRLogFormat(message, {*seen})},
                                   {"API Client", kTRLogInfo, std::string("In words: ") + kRefusedInWords + "."}}));
        EXPECT_EQ(posts, std::vector<std::string>{kServerUnreachableNotification});
    }
}

TEST_F(TRAPIClientTest, ARecordWithoutDictionaryFormFailsWithoutSending) {
    auto noColour = project();
    noColour->setColor(std::nullopt);
    std::optional<TRError> failure;
    client->createProject(
        noColour, [](TRAPIClient::Identifier) { ADD_FAILURE(); }, [&](TRError e) { failure = e; });
    scheduler.runUntilIdle();
    EXPECT_TRUE(failure);
    EXPECT_EQ(http.requestCount(), 0u);
    EXPECT_EQ(log.messages("API Client"),
              std::vector<std::string>{"JSON Serialization failed for object (null) (" +
                                       noColour->description() + ")"});
}

// --- A server address that is no URL

TEST_F(TRAPIClientTest, AnAddressThatIsNoURLFailsEveryRequestAtOnceAndNothingIsSent) {
    client = makeClient("localhost 8182");
    log.clear();
    std::vector<TRError> failures;
    client->loadProjects([](auto) { ADD_FAILURE(); },
                         [&](std::optional<TRError> e) { failures.push_back(*e); });
    client->createProject(
        project(), [](auto) { ADD_FAILURE(); }, [&](TRError e) { failures.push_back(e); });
    client->sendEvent(idleEvent(TREventIdleEnd), [&](std::optional<TRError> e) { failures.push_back(*e); });
    client->startCheckingForServerReachability();
    EXPECT_TRUE(failures.empty());
    scheduler.advance(5s);

    ASSERT_EQ(failures.size(), 3u);
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.domain, kHttpErrorDomain);
        EXPECT_EQ(failure.code, kHttpErrorBadURL);
        EXPECT_NE(failure.localizedDescription.find("\"localhost 8182\" is not a URL"), std::string::npos);
    }
    EXPECT_EQ(http.requestCount(), 0u);
    EXPECT_FALSE(client->serverReachable());
    EXPECT_TRUE(posts.empty());
    // One error line per kind of request, each with the address's fault in words beside it.
    EXPECT_EQ(log.messages("API Client").size(), 6u);
    EXPECT_TRUE(log.contains("API Client", kTRLogInfo,
                             "In words: the server address is not a valid http:// or https:// address."));
    client->stopCheckingForServerReachability();
}

TEST_F(TRAPIClientTest, AnswersArrivingAfterTheClientIsGoneAreDropped) {
    bool called = false;
    client->sendEvent(idleEvent(TREventIdleStart), [&](std::optional<TRError>) { called = true; });
    client.reset();
    http.respond(200);
    scheduler.runUntilIdle();
    EXPECT_FALSE(called);
    EXPECT_TRUE(posts.empty());
}

} // namespace
} // namespace tr
