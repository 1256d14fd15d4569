#pragma once
// A small scripted HTTP server on a free loopback port (cpp-httplib, in-process), for the HTTP
// integration tests and benchmarks. Every request goes to one handler (by default: 200 with "{}");
// the server records what it received and on which client port, so that a test can count the
// connections a client used.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tr::test {

struct ReceivedRequest {
    std::string method;
    std::string path; // with the query, as sent
    std::string body;
    std::multimap<std::string, std::string> headers;
    int remotePort = 0; // the client's port: one per connection
    std::string header(const std::string& name) const;
};

struct ScriptedAnswer {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    bool hang = false; // keep the connection open without answering until the server stops
    std::string etag;  // sent as the ETag header when not empty
};

class LoopbackHttpServer {
public:
    using Handler = std::function<ScriptedAnswer(const ReceivedRequest&)>;

    // Binds 127.0.0.1 on a free port and serves at once. `record` keeps every request (turn it off
    // for benchmarks; connections are counted in any case).
    // With `port`, binds that port instead (to bring a server up where a client already points).
    explicit LoopbackHttpServer(bool record = true, int port = 0);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    void setHandler(Handler handler);
    // Answers every request with `answer`.
    void answerAll(ScriptedAnswer answer);

    std::vector<ReceivedRequest> received() const;
    std::size_t requestCount() const;
    // Distinct client connections seen so far.
    std::size_t connectionCount() const;

    // A loopback port on which nothing listens (connections to it are refused).
    static int closedPort();

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_record;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_stopping = false;
    bool m_ready = false;
    Handler m_handler;
    std::vector<ReceivedRequest> m_received;
    std::size_t m_requestCount = 0;
    std::map<int, int> m_connections; // client port -> requests
};

} // namespace tr::test
