#include "platform/linux/http/HttplibHttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/http/LoopRunner.h"
#include "support/http/LoopbackHttpServer.h"

namespace tr {
namespace {

using linux_platform::HttplibHttpClient;
using linux_platform::MainLoop;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using namespace std::chrono_literals;

struct Outcome {
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
    bool onMainQueue = false;
    int calls = 0;
};

class HttplibHttpClientTest : public ::testing::Test {
protected:
    // Sends one request and runs the loop until its callback came.
    Outcome exchange(HttplibHttpClient& client, HttpRequest request) {
        auto outcome = std::make_shared<Outcome>();
        client.enqueue(
            std::move(request),
            [this, outcome](HttpResponse response) {
                outcome->response = std::move(response);
                outcome->onMainQueue = loop.isCurrent();
                ++outcome->calls;
            },
            [this, outcome](HttpError error) {
                outcome->error = std::move(error);
                outcome->onMainQueue = loop.isCurrent();
                ++outcome->calls;
            });
        EXPECT_TRUE(test::runUntil(loop, [&] { return outcome->calls > 0; }));
        test::runFor(loop, 20ms); // a second callback would show up here
        return *outcome;
    }

    MainLoop loop;
    LoopbackHttpServer server;
};

TEST_F(HttplibHttpClientTest, PostDeliversMethodHeadersAndBodyAndAnswersOnTheMainQueue) {
    server.answerAll({201, R"({"id": 7})"});
    HttplibHttpClient client(loop);
    Outcome outcome = exchange(client, {"POST",
                                        server.baseURL() + "/mirror/RMProjects",
                                        {{"Content-Type", "application/json"}, {"charset", "UTF-8"}},
                                        "{\n  \"name\": \"A\"\n}"});
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMainQueue);
    EXPECT_EQ(outcome.response->status, 201);
    EXPECT_EQ(outcome.response->body, R"({"id": 7})");

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/mirror/RMProjects");
    EXPECT_EQ(received[0].body, "{\n  \"name\": \"A\"\n}");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    EXPECT_EQ(received[0].header("charset"), "UTF-8");
    EXPECT_EQ(received[0].header("Expect"), "");
    EXPECT_EQ(received[0].header("Accept-Encoding"), "") << "no compressed answers asked for";
}

TEST_F(HttplibHttpClientTest, PutAndGetUseTheirMethods) {
    HttplibHttpClient client(loop);
    EXPECT_TRUE(exchange(client, {"PUT", server.baseURL() + "/mirror/RMActivities/42", {}, "{}"}).response);
    EXPECT_TRUE(exchange(client, {"GET", server.baseURL() + "/mirror/RMActivities?a=1", {}, ""}).response);
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "PUT");
    EXPECT_EQ(received[0].body, "{}");
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].path, "/mirror/RMActivities?a=1");
}

TEST_F(HttplibHttpClientTest, StatusOutsideTwoHundredsIsAFailureWithStatusAndBody) {
    HttplibHttpClient client(loop);
    for (int status : {200, 201, 204, 300, 404, 500}) {
        SCOPED_TRACE(status);
        server.answerAll({status, "answer"});
        Outcome outcome = exchange(client, {"GET", server.baseURL() + "/x", {}, ""});
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.onMainQueue);
        bool success = status >= 200 && status <= 299;
        ASSERT_EQ(outcome.response.has_value(), success)
            << (outcome.error ? outcome.error->description() : "");
        if (!success) {
            EXPECT_EQ(outcome.error->domain, kHttpErrorDomain);
            EXPECT_EQ(outcome.error->code, kHttpErrorBadServerResponse);
            EXPECT_EQ(outcome.error->httpStatus, status);
            EXPECT_EQ(outcome.error->body, "answer");
            EXPECT_EQ(outcome.error->localizedDescription,
                      "Expected status code in (200-299), got " + std::to_string(status));
        }
    }
}

TEST_F(HttplibHttpClientTest, RefusedConnectionFailsWithTheTransportError) {
    HttplibHttpClient client(loop);
    const int port = LoopbackHttpServer::closedPort();
    Outcome outcome = exchange(client, {"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kHttpErrorDomain);
    EXPECT_EQ(outcome.error->code, kHttpErrorCannotConnectToHost);
    EXPECT_EQ(outcome.error->httpStatus, 0);
    EXPECT_EQ(outcome.error->localizedDescription,
              "Could not connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused");
}

// A bare loopback listener whose one thread plays `script` (accepted connections in, what to do
// with them), for answers a proper server never gives.
class RawServer {
public:
    explicit RawServer(std::function<void(RawServer&)> script) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener, 4);
        socklen_t length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, script = std::move(script)] { script(*this); });
    }
    ~RawServer() {
        shutdown(m_listener, SHUT_RDWR); // a script still waiting in accept() gets -1
        join();
        close(m_listener);
    }
    // Waits until the script has played.
    void join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int accept() { return ::accept(m_listener, nullptr, nullptr); }
    // Reads one request (head and a body of `bodySize` bytes) and returns its first line.
    static std::string readRequest(int connection, std::size_t bodySize) {
        std::string data;
        char buffer[4096];
        while (data.find("\r\n\r\n") == std::string::npos ||
               data.size() < data.find("\r\n\r\n") + 4 + bodySize) {
            const ssize_t got = read(connection, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            data.append(buffer, static_cast<std::size_t>(got));
        }
        return data.substr(0, data.find("\r\n"));
    }
    static void answerOK(int connection) {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        (void)write(connection, answer.data(), answer.size());
    }

    std::vector<std::string> requestLines; // written by the script, read after the join

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

TEST_F(HttplibHttpClientTest, AServerThatClosesWithoutAnsweringIsALostConnectionNotATimeOut) {
    RawServer raw([](RawServer& self) {
        const int connection = self.accept();
        RawServer::readRequest(connection, 2);
        close(connection);
    });
    HttplibHttpClient client(loop);
    Outcome outcome = exchange(client, {"POST", raw.url("/x"), {}, "{}"});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, kHttpErrorNetworkConnectionLost) << outcome.error->localizedDescription;
}

TEST_F(HttplibHttpClientTest, AnAnswerThatTricklesInFailsAfterTheTimeOutOfTheWholeExchange) {
    // Each header line comes well within the time-out; the whole answer would take 3 s.
    RawServer raw([](RawServer& self) {
        const int connection = self.accept();
        RawServer::readRequest(connection, 0);
        bool open = true;
        auto say = [&](const std::string& text) {
            open = open && send(connection, text.data(), text.size(), MSG_NOSIGNAL) > 0;
        };
        say("HTTP/1.1 200 OK\r\n");
        for (int i = 0; i < 60 && open; ++i) {
            std::this_thread::sleep_for(50ms);
            say("X-Line: " + std::to_string(i) + "\r\n");
        }
        say("Content-Length: 2\r\n\r\n{}");
        close(connection);
    });
    HttplibHttpClient client(loop, 300ms);
    Outcome outcome = exchange(client, {"GET", raw.url("/slowly"), {}, ""});
    ASSERT_TRUE(outcome.error) << "answered after " << outcome.response->body;
    EXPECT_EQ(outcome.error->code, kHttpErrorTimedOut) << outcome.error->localizedDescription;
}

TEST_F(HttplibHttpClientTest, AKeptAliveConnectionClosedUnderTheRequestIsReplacedOnce) {
    // The first connection answers one request and closes under the second, as a server whose
    // idle time ran out just then; the second connection answers.
    RawServer raw([](RawServer& self) {
        const int first = self.accept();
        self.requestLines.push_back(RawServer::readRequest(first, 1));
        RawServer::answerOK(first);
        self.requestLines.push_back(RawServer::readRequest(first, 1));
        close(first);
        const int second = self.accept();
        self.requestLines.push_back(RawServer::readRequest(second, 1));
        RawServer::answerOK(second);
        close(second);
    });
    HttplibHttpClient client(loop);
    EXPECT_TRUE(exchange(client, {"POST", raw.url("/one"), {}, "1"}).response);
    Outcome second = exchange(client, {"POST", raw.url("/two"), {}, "2"});
    ASSERT_TRUE(second.response) << second.error->localizedDescription;
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(client.connectionsOpened(), 2u);
    raw.join();
    EXPECT_EQ(raw.requestLines,
              (std::vector<std::string>{"POST /one HTTP/1.1", "POST /two HTTP/1.1", "POST /two HTTP/1.1"}));
}

TEST_F(HttplibHttpClientTest, ASlowExchangeDoesNotHoldUpTheOthers) {
    server.setHandler([](const test::ReceivedRequest& request) {
        return request.path == "/slow" ? ScriptedAnswer{.hang = true} : ScriptedAnswer{};
    });
    HttplibHttpClient client(loop);
    int slowCalls = 0;
    client.enqueue(
        {"GET", server.baseURL() + "/slow", {}, ""}, [&](HttpResponse) { ++slowCalls; },
        [&](HttpError) { ++slowCalls; });
    ASSERT_TRUE(test::runUntil(loop, [&] { return server.requestCount() == 1; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(exchange(client, {"GET", server.baseURL() + "/fast", {}, ""}).response);
    }
    EXPECT_EQ(slowCalls, 0);
}

TEST_F(HttplibHttpClientTest, AServerThatNeverAnswersFailsAfterTheTimeOut) {
    server.answerAll({.hang = true});
    HttplibHttpClient client(loop, 300ms);
    auto started = std::chrono::steady_clock::now();
    Outcome outcome = exchange(client, {"POST", server.baseURL() + "/events/userIdleStart", {}, "{}"});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kHttpErrorDomain);
    EXPECT_EQ(outcome.error->code, kHttpErrorTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(HttplibHttpClientTest, AnAddressThatIsNoURLFailsAtOnceWithoutContactingAnything) {
    HttplibHttpClient client(loop);
    for (const char* url : {"", "not a url", "localhost:8182/x", "ftp://127.0.0.1/x", "http://exa mple.com/",
                            "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        Outcome outcome = exchange(client, {"GET", url, {}, ""});
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, kHttpErrorDomain);
        EXPECT_EQ(outcome.error->code, kHttpErrorBadURL);
        EXPECT_NE(outcome.error->localizedDescription.find("is not a valid URL"), std::string::npos);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttplibHttpClientTest, SequentialRequestsReuseOneKeptAliveConnection) {
    HttplibHttpClient client(loop);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(exchange(client, {"POST", server.baseURL() + "/events/userIdleEnd", {}, "{}"}).response);
    }
    EXPECT_EQ(server.requestCount(), 50u);
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(client.connectionsOpened(), 1u);
}

TEST_F(HttplibHttpClientTest, RequestsFromManyThreadsEachGetExactlyOneCallbackOnTheMainQueue) {
    HttplibHttpClient client(loop);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10;
    std::atomic<int> successes{0};
    std::atomic<int> offMain{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                client.enqueue(
                    {"POST", server.baseURL() + "/t" + std::to_string(t), {}, std::to_string(i)},
                    [&](HttpResponse) {
                        offMain += loop.isCurrent() ? 0 : 1;
                        ++successes;
                    },
                    [&](HttpError) { ADD_FAILURE() << "unexpected failure"; });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(test::runUntil(loop, [&] { return successes.load() == kThreads * kPerThread; }));
    test::runFor(loop, 20ms);
    EXPECT_EQ(successes.load(), kThreads * kPerThread);
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_EQ(server.requestCount(), std::size_t(kThreads * kPerThread));
}

TEST_F(HttplibHttpClientTest, DestroyingTheClientCancelsWhatIsInFlightAndWhatWaits) {
    server.answerAll({.hang = true});
    // More requests than workers: some are on the wire, the rest wait for a worker.
    constexpr std::size_t kRequests = HttplibHttpClient::kMaxWorkers + 2;
    std::vector<HttpError> errors;
    {
        HttplibHttpClient client(loop);
        for (std::size_t i = 0; i < kRequests; ++i) {
            client.enqueue(
                {"GET", server.baseURL() + "/hang", {}, ""}, [](HttpResponse) { ADD_FAILURE(); },
                [&](HttpError e) { errors.push_back(e); });
        }
        ASSERT_TRUE(
            test::runUntil(loop, [&] { return server.requestCount() == HttplibHttpClient::kMaxWorkers; }));
    } // must not wait for the 60 s time-out
    ASSERT_TRUE(test::runUntil(loop, [&] { return errors.size() == kRequests; }));
    test::runFor(loop, 20ms);
    EXPECT_EQ(errors.size(), kRequests);
    for (const auto& error : errors) {
        EXPECT_EQ(error.domain, kHttpErrorDomain);
        EXPECT_EQ(error.code, kHttpErrorCancelled);
    }
}

// --- The ordered lane (enqueueInOrder)

// What a batch's `done` reported, and whether it ran on the main loop's thread.
struct BatchResult {
    std::optional<HttpBatchOutcome> outcome;
    std::atomic<int> calls{0};
    std::atomic<bool> onMainQueue{false};
};

class HttplibLaneTest : public HttplibHttpClientTest {
protected:
    // POSTs to /e/0 ... /e/<count - 1>, each with its number as the body.
    std::vector<HttpRequest> numbered(int count, int from = 0) {
        std::vector<HttpRequest> requests;
        for (int i = from; i < from + count; ++i) {
            requests.push_back({"POST",
                                server.baseURL() + "/e/" + std::to_string(i),
                                {{"Content-Type", "application/json"}, {"charset", "UTF-8"}},
                                std::to_string(i)});
        }
        return requests;
    }

    std::shared_ptr<BatchResult> send(HttplibHttpClient& client, std::vector<HttpRequest> requests,
                                      std::shared_ptr<const std::atomic<bool>> stop = nullptr) {
        auto result = std::make_shared<BatchResult>();
        client.enqueueInOrder(std::move(requests), std::move(stop), [this, result](HttpBatchOutcome outcome) {
            result->outcome = std::move(outcome);
            result->onMainQueue = loop.isCurrent();
            ++result->calls;
        });
        return result;
    }

    std::vector<std::string> receivedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.received()) {
            paths.push_back(request.path);
        }
        return paths;
    }

    static std::vector<std::string> paths(int count, int from = 0) {
        std::vector<std::string> result;
        for (int i = from; i < from + count; ++i) {
            result.push_back("/e/" + std::to_string(i));
        }
        return result;
    }
};

struct LaneCase {
    const char* name;
    int failAt; // the request answered 500; -1: none
    int stopAt; // the request during which the stop flag is set; -1: never
    std::size_t accepted;
    int sent; // requests that reached the server
};

class HttplibLaneCaseTest : public HttplibLaneTest, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(HttplibLaneCaseTest, SendsInOrderEachOnceTheOneBeforeWasAcceptedAndStopsAtTheFirstFailure) {
    const LaneCase& c = GetParam();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    server.setHandler([&c, stop](const test::ReceivedRequest& request) {
        const int number = std::stoi(request.path.substr(3));
        if (number == c.stopAt) {
            stop->store(true);
        }
        return number == c.failAt ? ScriptedAnswer{500, "no"} : ScriptedAnswer{200, "{}"};
    });
    HttplibHttpClient client(loop);
    auto result = send(client, numbered(8), stop);
    ASSERT_TRUE(test::runUntil(loop, [&] { return result->calls.load() > 0; }));
    test::runFor(loop, 20ms); // a second call, or a request after the end, would show up here
    EXPECT_EQ(result->calls.load(), 1);
    EXPECT_FALSE(result->onMainQueue.load()) << "answered on the client's worker, not through the main queue";
    EXPECT_EQ(result->outcome->accepted, c.accepted);
    if (c.failAt >= 0) {
        ASSERT_TRUE(result->outcome->failure);
        EXPECT_EQ(result->outcome->failure->httpStatus, 500);
    } else {
        EXPECT_FALSE(result->outcome->failure);
    }
    EXPECT_EQ(receivedPaths(), paths(c.sent));
    for (const auto& request : server.received()) {
        EXPECT_EQ(request.body, request.path.substr(3));
        EXPECT_EQ(request.header("charset"), "UTF-8");
        EXPECT_EQ(request.header("Expect"), "");
    }
    EXPECT_EQ(server.connectionCount(), 1u) << "one kept-alive connection for the whole batch";
}

INSTANTIATE_TEST_SUITE_P(Cases, HttplibLaneCaseTest,
                         ::testing::Values(LaneCase{"AllAccepted", -1, -1, 8, 8},
                                           LaneCase{"AFailureInTheMiddle", 5, -1, 5, 6},
                                           LaneCase{"TheFirstFails", 0, -1, 0, 1},
                                           LaneCase{"StopSetDuringTheFourth", -1, 3, 4, 4},
                                           LaneCase{"StopSetDuringTheLast", -1, 7, 8, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttplibLaneTest, BatchesRunOneAfterTheOtherInTheOrderTheyCameBesideOtherRequests) {
    HttplibHttpClient client(loop);
    auto first = send(client, numbered(20));
    auto second = send(client, numbered(20, 20));
    // A batch handed over from another thread joins the lane behind the two.
    std::shared_ptr<BatchResult> third;
    std::thread([&] { third = send(client, numbered(5, 40)); }).join();
    Outcome plain = exchange(client, {"GET", server.baseURL() + "/plain", {}, ""});
    EXPECT_TRUE(plain.response);
    ASSERT_TRUE(test::runUntil(loop, [&] { return third->calls.load() > 0; }));
    for (const auto& result : {first, second, third}) {
        EXPECT_EQ(result->calls.load(), 1);
        EXPECT_FALSE(result->outcome->failure);
    }
    EXPECT_EQ(first->outcome->accepted, 20u);
    EXPECT_EQ(third->outcome->accepted, 5u);
    std::vector<std::string> lane;
    for (const auto& path : receivedPaths()) {
        if (path != "/plain") {
            lane.push_back(path);
        }
    }
    EXPECT_EQ(lane, paths(45));
}

TEST_F(HttplibLaneTest, ARefusedConnectionOrABadAddressEndsTheBatchAtOnce) {
    HttplibHttpClient client(loop);
    const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort());
    const struct {
        std::string url;
        long code;
    } cases[] = {{closed + "/e/0", kHttpErrorCannotConnectToHost}, {"no address", kHttpErrorBadURL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = send(client, {{"POST", c.url, {}, "0"}, {"POST", server.baseURL() + "/e/1", {}, "1"}});
        ASSERT_TRUE(test::runUntil(loop, [&] { return result->calls.load() > 0; }));
        EXPECT_EQ(result->outcome->accepted, 0u);
        ASSERT_TRUE(result->outcome->failure);
        EXPECT_EQ(result->outcome->failure->code, c.code);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttplibLaneTest, DestroyingTheClientCancelsTheBatchInFlightAndTheOnesWaiting) {
    server.setHandler([](const test::ReceivedRequest& request) {
        return request.path == "/e/2" ? ScriptedAnswer{.hang = true} : ScriptedAnswer{};
    });
    std::shared_ptr<BatchResult> running;
    std::shared_ptr<BatchResult> waiting;
    {
        HttplibHttpClient client(loop);
        running = send(client, numbered(4));
        waiting = send(client, numbered(2, 4));
        ASSERT_TRUE(test::runUntil(loop, [&] { return server.requestCount() == 3; }));
    } // must not wait for the time-out
    ASSERT_TRUE(test::runUntil(loop, [&] { return running->calls.load() > 0 && waiting->calls.load() > 0; }));
    for (const auto& [result, accepted] : {std::pair{running, 2u}, std::pair{waiting, 0u}}) {
        EXPECT_EQ(result->outcome->accepted, accepted);
        ASSERT_TRUE(result->outcome->failure);
        EXPECT_EQ(result->outcome->failure->code, kHttpErrorCancelled);
    }
}

} // namespace
} // namespace tr
