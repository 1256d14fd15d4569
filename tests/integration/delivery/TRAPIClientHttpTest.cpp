// TRAPIClient over the real CurlHttpClient and main loop against a scripted loopback server.
#include "delivery/TRAPIClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"
#include "support/http/LoopRunner.h"
#include "support/http/LoopbackHttpServer.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "projects/TRProject.h"
#include "sensing/TRFocusEvent.h"
#include "sensing/TRIdleEvent.h"

namespace tr {

// Readable failures in assertions on optional errors.
void PrintTo(const TRError& error, std::ostream* out) {
    *out << error.description();
}

namespace {

using linux_platform::CurlHttpClient;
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
    CurlHttpClient http{loop, 1500ms};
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
