#pragma once
// Dunmere's HTTP side. Locally it listens on 127.0.0.1 only and admits only this account's
// connections (checked when each is accepted). In shared mode it listens on a configured address
// behind a TLS proxy, admits every connection and serves each request that carries a valid device
// token (Authorization: Bearer) from the store of the token's account. Either way it keeps connections between requests in a loop of its own (ConnectionLoop)
// and answers complete requests on a pool of workers with httplib: the routes of routes/ and the
// web app's files.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "http/PeerAccount.h"
#include "http/Route.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace dunmere {

class Store;
class AccountBook;
class AccountStores;
struct Caller;
namespace http {
class ConnectionLoop;
class WebSessions;
} // namespace http

class DunmereServer {
public:
    // Bodies above this size are refused with 413 (a screenshot event of a large window is a few MB).
    static constexpr std::size_t kMaxBodyBytes = 64u * 1024u * 1024u;

    // Shared mode: the accounts, their stores, and the address to listen on.
    struct Shared {
        AccountBook& accounts;
        AccountStores& stores;
        std::string address;
    };

    DunmereServer(Store& store, const std::string& webFolder);
    DunmereServer(Shared shared, const std::string& webFolder);
    ~DunmereServer();

    // Binds 127.0.0.1:port (in shared mode its address); false with errno set when that fails (e.g.
    // the port is taken).
    bool bind(int port);
    // Serves until stop(); call on a thread of its own.
    void listen();
    // Stops accepting connections and waits (up to `grace`) for the requests in flight to finish.
    void stop(std::chrono::milliseconds grace);
    // Requests being handled right now.
    int requestsInFlight() const { return m_inFlight.load(); }

private:
    DunmereServer(Store* store, std::optional<Shared> shared, const std::string& webFolder);
    void installRoutes();
    void setLimits();
    void installRoute(const http::Route& route);
    void serveCounted(http::RouteHandler handler, const httplib::Request& request, httplib::Response& response);
    // The store to serve the request from: the local one, or in shared mode the one of the token's
    // account (the caller's account and device are then set on the request). Nothing, with the
    // refusal written, when the request carries no valid token.
    Store* storeFor(const httplib::Request& request, httplib::Response& response);

    Store* m_store = nullptr;
    std::optional<Shared> m_shared;
    std::unique_ptr<http::WebSessions> m_sessions; // the web app's logins, in shared mode
    std::filesystem::path m_webFolder;
    class Http;
    std::unique_ptr<Http> m_http;
    std::unique_ptr<http::ConnectionLoop> m_connections;
    std::atomic<int> m_inFlight{0};
    int m_port = 0;
    http::PeerAccount m_peers; // admits the effective uid this server runs as
};

} // namespace dunmere
