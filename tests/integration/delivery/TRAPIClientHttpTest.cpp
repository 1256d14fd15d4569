// TRAPIClient over the real HttplibHttpClient and main loop against a scripted loopback server.
#include "delivery/TRAPIClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/http/HttplibHttpClient.h"
#include "records/TRProject.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRIdleEvent.h"
#include "support/http/LoopRunner.h"
#include "support/http/LoopbackHttpServer.h"

namespace tr {

// Readable failures in assertions on optional errors.
void PrintTo(const TRError& error, std::ostream* out) {
    *out << error.description();
}

namespace {

using linux_platform::HttplibHttpClient;
using linux_platform::MainLoop;
using linux_platform::SystemClock;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using namespace std::chrono_literals;

std::shared_ptr<TREvent> idleEvent(int number) {
    auto event = std::make_shared<TRIdleEvent>();
    event->setType(TREventIdleStart);
    event->setSensorID("idle-" + std::to_string(number));
    event->setTimestamp(TimePoint(std::chrono::seconds(1365170400 + number)));
    event->setTimeOfRecording(event->timestamp());
    return event;
}

class TRAPIClientHttpTest : public ::testing::Test {
protected:
    TRAPIClientHttpTest() {
        center.addObserver(kServerReachableNotification, [this](const TRNotification&) { ++reachablePosts; });
        center.addObserver(kServerUnreachableNotification,
                           [this](const TRNotification&) { ++unreachablePosts; });
    }

    std::unique_ptr<TRAPIClient> makeClient(const std::string& address) {
        return std::make_unique<TRAPIClient>(
            http, loop, clock, center, address, [] { return std::optional<std::string>("device-1"); },
            [] { return std::optional<std::string>("user-1"); },
            TRHTTPRequestBuilder::DefaultHeaders{"de-DE;q=1, en;q=0.9", "Tavrin X/0.1 (Linux 6.1.0)"});
    }

    // Sends one event and runs the loop until its completion came.
    std::optional<TRError> send(TRAPIClient& client, std::shared_ptr<TREvent> event) {
        bool done = false;
        std::optional<TRError> result;
        client.sendEvent(std::move(event), [&](std::optional<TRError> error) {
            EXPECT_TRUE(loop.isCurrent());
            result = std::move(error);
            done = true;
        });
        EXPECT_TRUE(test::runUntil(loop, [&] { return done; }));
        return result;
    }

    MainLoop loop;
    SystemClock clock;
    TRNotificationCenter center;
    LoopbackHttpServer server; // outlives the client, whose kept-alive connection it would wait for
    // Short enough for the hanging-server case, long enough for slow (sanitizer) builds.
    HttplibHttpClient http{loop, 1500ms};
    int reachablePosts = 0;
    int unreachablePosts = 0;
};

TEST_F(TRAPIClientHttpTest, A404ProbeCountsAsUnreachableUntilTheServerAnswers) {
    server.answerAll({404, "not here"});
    auto client = makeClient(server.baseURL());
    client->startCheckingForServerReachability();
    // The first probe at once, the second one second after its failure.
    ASSERT_TRUE(test::runUntil(loop, [&] { return server.requestCount() >= 2; }));
    EXPECT_FALSE(client->serverReachable());
    EXPECT_EQ(reachablePosts, 0);
    EXPECT_EQ(unreachablePosts, 0);
    auto probe = server.received().front();
    EXPECT_EQ(probe.method, "GET");
    EXPECT_EQ(probe.path, "/Resources/Images/btn_first_highlighted.png");
    EXPECT_EQ(probe.header("User-Agent"), "Tavrin X/0.1 (Linux 6.1.0)");
    EXPECT_EQ(probe.header("Accept-Language"), "de-DE;q=1, en;q=0.9");
    EXPECT_EQ(probe.header("charset"), "");

    server.answerAll({200, "PNG"});
    ASSERT_TRUE(test::runUntil(loop, [&] { return reachablePosts == 1; }));
    EXPECT_TRUE(client->serverReachable());
    client->stopCheckingForServerReachability();
}

struct FailureCase {
    const char* name;
    ScriptedAnswer answer;
    const char* domain;
    long code;
    int httpStatus;
};

TEST_F(TRAPIClientHttpTest, EachKindOfFailureMarksTheServerUnreachableAndTheNextSuccessDelivers) {
    const FailureCase cases[] = {
        {"500", {500, "boom"}, kHttpErrorDomain, kHttpErrorBadServerResponse, 500},
        {"hang past the time-out", {.hang = true}, kHttpErrorDomain, kHttpErrorTimedOut, 0},
    };
    auto client = makeClient(server.baseURL());
    int event = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reachablePosts = unreachablePosts = 0;
        server.answerAll({200, ""});
        ASSERT_EQ(send(*client, idleEvent(event++)), std::nullopt);
        EXPECT_EQ(reachablePosts, 1);

        server.answerAll(c.answer);
        TRLogCapture log;
        std::optional<TRError> error = send(*client, idleEvent(event++));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, c.domain);
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->httpStatus, c.httpStatus);
        EXPECT_FALSE(client->serverReachable());
        EXPECT_EQ(unreachablePosts, 1);
        EXPECT_TRUE(log.contains("API Client", kTRLogError,
                                 "Sending message to server failed with error: " + error->description()));
    }
    server.answerAll({200, ""});
    EXPECT_EQ(send(*client, idleEvent(event++)), std::nullopt);
    EXPECT_TRUE(client->serverReachable());
}

TEST_F(TRAPIClientHttpTest, RefusedConnectionFailsAndEventsArriveInOrderOnceTheServerIsUp) {
    int port = LoopbackHttpServer::closedPort();
    auto client = makeClient("http://127.0.0.1:" + std::to_string(port));
    std::optional<TRError> error = send(*client, idleEvent(0));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kHttpErrorDomain);
    EXPECT_EQ(error->code, kHttpErrorCannotConnectToHost);
    EXPECT_FALSE(client->serverReachable());
    EXPECT_EQ(reachablePosts, 0);

    LoopbackHttpServer late(true, port);
    ASSERT_EQ(late.port(), port);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(send(*client, idleEvent(i)), std::nullopt);
    }
    EXPECT_EQ(reachablePosts, 1);
    auto received = late.received();
    ASSERT_EQ(received.size(), 5u);
    for (int i = 1; i <= 5; ++i) {
        auto envelope = nlohmann::json::parse(received[i - 1].body);
        EXPECT_EQ(received[i - 1].path, "/events/userIdleStart");
        EXPECT_EQ(envelope["sensorid"], "idle-" + std::to_string(i));
    }
}

TEST_F(TRAPIClientHttpTest, TheEnvelopeTravelsAsPrettyJSONWithTheEventDictionaryInBase64) {
    auto client = makeClient(server.baseURL());
    auto event = std::make_shared<TRFocusEvent>();
    event->setType(TREventDidGetFocus);
    event->setSensorID("focus");
    event->setProcessName("Text Editor");
    event->setWindowTitle("notes.txt");
    event->setTimestamp(TimePoint(std::chrono::milliseconds(1365170400123)));
    ASSERT_EQ(send(*client, event), std::nullopt);

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/events/applicationDidGetFocus");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("charset"), "UTF-8");
    auto envelope = nlohmann::json::parse(received[0].body);
    EXPECT_EQ(received[0].body, envelope.dump(2));
    EXPECT_EQ(envelope.size(), 7u);
    EXPECT_EQ(envelope["type"], "applicationDidGetFocus");
    EXPECT_EQ(envelope["application"], "Text Editor");
    EXPECT_EQ(envelope["deviceid"], "device-1");
    EXPECT_EQ(envelope["userid"], "user-1");
    EXPECT_EQ(envelope["timestamp"], "2013-04-05T14:00:00.123Z");
    EXPECT_EQ(TRUtils::base64Decode(envelope["data"].get<std::string>()),
              event->dictRepresentation().dump(2));
}

// The upload lane: a batch made ready once and sent through the HTTP client's ordered lane.
TEST_F(TRAPIClientHttpTest, ABatchSendsTheRequestsOfSingleUploadsInOrderAndStopsAtTheFirstFailure) {
    auto client = makeClient(server.baseURL());
    std::vector<std::shared_ptr<const TREvent>> events;
    for (int i = 0; i < 4; ++i) {
        auto focus = std::make_shared<TRFocusEvent>();
        focus->setType(i % 2 == 0 ? TREventDidGetFocus : TREventDidLoseFocus);
        focus->setProcessName("App " + std::to_string(i));
        focus->setTimestamp(TimePoint(std::chrono::seconds(1365170400 + i)));
        events.push_back(focus);
    }
    events.push_back(idleEvent(4));
    for (const auto& event : events) {
        ASSERT_EQ(send(*client, std::const_pointer_cast<TREvent>(event)), std::nullopt);
    }
    const auto single = server.received();

    // Sends a batch and runs the loop until its outcome came; checks where it came.
    auto sendBatch = [&](const std::vector<std::shared_ptr<const TREvent>>& batch) {
        auto prepared = client->prepareEvents(batch);
        EXPECT_EQ(prepared->count, batch.size());
        std::atomic<int> calls{0};
        std::atomic<bool> onMainQueue{false};
        std::pair<std::size_t, std::optional<TRError>> outcome;
        client->sendPrepared(std::move(prepared), nullptr,
                             [&](std::size_t accepted, std::optional<TRError> error, TREventSender::Durability) {
                                 outcome = {accepted, std::move(error)};
                                 onMainQueue = loop.isCurrent();
                                 ++calls;
                             });
        EXPECT_TRUE(test::runUntil(loop, [&] { return calls.load() > 0; }));
        test::runFor(loop, 20ms); // the reachability sample, posted to the main queue
        EXPECT_EQ(calls.load(), 1);
        EXPECT_FALSE(onMainQueue.load()) << "the outcome comes from the HTTP client's worker";
        return outcome;
    };
    auto [accepted, error] = sendBatch(events);
    EXPECT_EQ(accepted, events.size());
    EXPECT_FALSE(error);
    auto received = server.received();
    ASSERT_EQ(received.size(), 2 * events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& batched = received[events.size() + i];
        EXPECT_EQ(batched.method, single[i].method);
        EXPECT_EQ(batched.path, single[i].path);
        EXPECT_EQ(batched.body, single[i].body);
        for (const char* header : {"Content-Type", "charset", "User-Agent", "Accept-Language"}) {
            EXPECT_EQ(batched.header(header), single[i].header(header)) << header;
        }
    }

    // The third request fails: two accepted, one sample of each kind, one log line.
    auto answered = std::make_shared<std::atomic<int>>(0);
    server.setHandler([answered](const test::ReceivedRequest&) {
        return ++*answered == 3 ? ScriptedAnswer{500, "boom"} : ScriptedAnswer{200, ""};
    });
    reachablePosts = unreachablePosts = 0;
    TRLogCapture log;
    std::tie(accepted, error) = sendBatch(events);
    EXPECT_EQ(accepted, 2u);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->httpStatus, 500);
    EXPECT_EQ(server.requestCount(), received.size() + 3) << "nothing after the failure";
    EXPECT_FALSE(client->serverReachable());
    EXPECT_EQ(reachablePosts, 0);
    EXPECT_EQ(unreachablePosts, 1);
    EXPECT_EQ(log.messages("API Client"),
              (std::vector<std::string>{"Sending message to server failed with error: " + error->description(),
                                        "In words: the server failed while answering (HTTP 500)."}));
}

TEST_F(TRAPIClientHttpTest, AMalformedJSONAnswerFailsTheReadButTheServerCountsAsReachable) {
    auto client = makeClient(server.baseURL());
    server.answerAll({200, "[{\"id\": \"1\", \"name\": \"A\""});
    TRLogCapture log;
    bool failed = false;
    std::optional<TRError> error;
    client->loadProjects([](TRAPIClient::ProjectList) { ADD_FAILURE(); },
                         [&](std::optional<TRError> e) {
                             error = e;
                             failed = true;
                         });
    ASSERT_TRUE(test::runUntil(loop, [&] { return failed; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "JSONReader");
    EXPECT_TRUE(
        log.contains("API Client", kTRLogError, "Did not get valid json object from server:\n(null)\n"));
    EXPECT_TRUE(client->serverReachable());

    server.answerAll({200, R"([{"id": "1", "name": "A", "color": "#ff0000"}])"});
    std::optional<TRAPIClient::ProjectList> projects;
    client->loadProjects([&](TRAPIClient::ProjectList list) { projects = std::move(list); },
                         [](std::optional<TRError>) { ADD_FAILURE(); });
    ASSERT_TRUE(test::runUntil(loop, [&] { return projects.has_value(); }));
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0]->name(), "A");
}

// The real client names the version it was given and takes 304 Not Modified, which has no body,
// as an answer: the server stays reachable and the next read is sent on the same connection.
TEST_F(TRAPIClientHttpTest, AReadNamingTheCurrentVersionIsAnsweredNotModified) {
    auto client = makeClient(server.baseURL());
    server.setHandler([](const test::ReceivedRequest& request) {
        if (request.header("If-None-Match") == "\"3\"") {
            return ScriptedAnswer{304, "", "application/json", false, "\"3\""};
        }
        return ScriptedAnswer{200, R"([{"id": "1", "name": "A", "color": "#ff0000"}])", "application/json", false,
                              "\"3\""};
    });
    using Answer = TRAPIClient::Versioned<TRAPIClient::ProjectList>;
    auto read = [&](std::optional<std::string> known) {
        std::optional<Answer> answer;
        client->loadProjects(
            known, [&](Answer a) { answer = std::move(a); }, [](std::optional<TRError>) { ADD_FAILURE(); });
        EXPECT_TRUE(test::runUntil(loop, [&] { return answer.has_value(); }));
        return answer.value_or(Answer{});
    };
    Answer full = read(std::nullopt);
    ASSERT_TRUE(full.value);
    EXPECT_EQ(full.value->size(), 1u);
    EXPECT_EQ(full.version, "\"3\"");
    for (int i = 0; i < 3; ++i) {
        Answer same = read(full.version);
        EXPECT_FALSE(same.value);
        EXPECT_EQ(same.version, "\"3\"");
    }
    EXPECT_TRUE(client->serverReachable());
    EXPECT_EQ(unreachablePosts, 0);
    auto received = server.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3].header("If-None-Match"), "\"3\"");
    EXPECT_EQ(received[3].remotePort, received[0].remotePort);
}

TEST_F(TRAPIClientHttpTest, AnAddressThatIsNoURLFailsEveryRequestAtOnceAndKeepsTheServerUnreachable) {
    auto client = makeClient("127.0.0.1 8182");
    EXPECT_EQ(client->baseURL(), "");
    client->startCheckingForServerReachability();
    std::optional<TRError> error = send(*client, idleEvent(0));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kHttpErrorDomain);
    EXPECT_EQ(error->code, kHttpErrorBadURL);
    test::runFor(loop, 1500ms); // a few probes come and go
    EXPECT_FALSE(client->serverReachable());
    EXPECT_EQ(reachablePosts + unreachablePosts, 0);
    client->stopCheckingForServerReachability();
}

} // namespace
} // namespace tr
