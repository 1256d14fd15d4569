#pragma once
// Dunmere's HTTP side: the REST resources the client uses, the web app's own JSON calls and its
// files. Listens on 127.0.0.1 only, with a thread pool and keep-alive connections.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace dunmere {

class DunmereStore;

// Answers one route. Throws to refuse; the server turns what it throws into an error answer.
using RouteHandler = void (*)(DunmereStore& store, const httplib::Request& request,
                              httplib::Response& response);

class DunmereServer {
public:
    // Bodies above this size are refused with 413 (a screenshot event of a large window is a few MB).
    static constexpr std::size_t kMaxBodyBytes = 64u * 1024u * 1024u;

    DunmereServer(DunmereStore& store, const std::string& webFolder);
    ~DunmereServer();

    // Binds 127.0.0.1:port; false with errno set when that fails (e.g. the port is taken).
    bool bind(int port);
    // Serves until stop(); call on a thread of its own.
    void listen();
    // Stops accepting connections and waits (up to `grace`) for the requests in flight to finish.
    void stop(std::chrono::milliseconds grace);
    // Requests being handled right now.
    int requestsInFlight() const { return m_inFlight.load(); }

private:
    void installRoutes();
    void serveCounted(RouteHandler handler, const httplib::Request& request, httplib::Response& response);
    bool admit(const httplib::Request& request, httplib::Response& response);
    // Whether the connection of this request comes from a socket of the account this server runs
    // as; looked up once per connection, and each refused connection is logged once.
    bool peerIsThisAccount(const httplib::Request& request);

    DunmereStore& m_store;
    std::filesystem::path m_webFolder;
    std::unique_ptr<httplib::Server> m_http;
    std::atomic<int> m_inFlight{0};
    int m_port = 0;
    uid_t m_account; // the effective uid this server runs as
};

} // namespace dunmere
