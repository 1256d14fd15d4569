#include "http/DunmereServer.h"

#include <cerrno>
#include <thread>

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AccountStores.h"
#include "Clock.h"
#include "accounts/Credentials.h"
#include "http/Admission.h"
#include "http/ConnectionLoop.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/WebSessions.h"
#include "routes/Routes.h"
#include "store/AccountBook.h"
#include "store/Store.h"

namespace dunmere {

namespace fs = std::filesystem;

namespace {

// What the web page may load and run: its own files only, no inline script. Style attributes stay
// allowed, since the page positions timeline blocks with them.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; "
    "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// httplib's accept loop hands each accepted socket to this queue, which passes it on at once:
// the connection loop, not a pool thread, waits for its requests.
class HandOver final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

} // namespace

// httplib's server, with its own per-connection loop (which waits for each request in a pool thread,
// polling every few milliseconds while a connection is idle) replaced by the connection loop:
// httplib is given one complete request at a time.
class DunmereServer::Http final : public httplib::Server {
public:
    std::function<void(socket_t)> adopt;
    // httplib listens with a backlog of 5: a burst of connections (a browser's, or 200 slow ones)
    // would have the kernel drop the others' connection attempts, which retry only after a second
    // or more. Listening again on the bound socket sets a larger backlog.
    void widenBacklog() { ::listen(svr_sock_, kBacklog); }
    static constexpr int kBacklog = 512;
    // Answers the request at the start of the stream; false when the connection is to close.
    bool serveOne(httplib::Stream& stream) {
        bool closed = false;
        return process_request(stream, false, closed, nullptr) && !closed;
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        adopt(sock);
        return true;
    }
};

DunmereServer::DunmereServer(Store& store, const std::string& webFolder) : DunmereServer(&store, std::nullopt, webFolder) {}

DunmereServer::DunmereServer(Shared shared, const std::string& webFolder) : DunmereServer(nullptr, shared, webFolder) {}

DunmereServer::DunmereServer(Store* store, std::optional<Shared> shared, const std::string& webFolder)
    : m_store(store), m_shared(std::move(shared)), m_webFolder(webFolder), m_http(std::make_unique<Http>()),
      m_peers(::geteuid()) {
    http::ConnectionLimits limits;
    limits.maxBodyBytes = kMaxBodyBytes;
    m_connections = std::make_unique<http::ConnectionLoop>(
        limits, CPPHTTPLIB_THREAD_POOL_COUNT,
        [this](const http::Connection& c) {
            // Behind the proxy every connection comes from the proxy's account; tokens decide.
            return m_shared || m_peers.admits(c.remoteAddress, c.remotePort, c.localAddress, c.localPort);
        },
        [this, limits](http::Connection& c) {
            http::ConnectionStream stream(c, limits.bodyPause);
            return m_http->serveOne(stream);
        });
    m_http->adopt = [this](socket_t sock) { m_connections->adopt(sock); };
    if (m_shared) {
        m_sessions = std::make_unique<http::WebSessions>(m_shared->accounts);
    }
    m_http->new_task_queue = [] { return new HandOver(); };
    installRoutes();
}

DunmereServer::~DunmereServer() = default;

bool DunmereServer::bind(int port) {
    // Plain SO_REUSEADDR: a second server on the same port must fail to bind, not share it.
    m_http->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    m_port = port;
    errno = 0;
    if (!m_http->bind_to_port(m_shared ? m_shared->address : std::string("127.0.0.1"), port)) {
        return false;
    }
    m_http->widenBacklog();
    return true;
}

void DunmereServer::listen() {
    m_http->listen_after_bind();
}

void DunmereServer::stop(std::chrono::milliseconds grace) {
    m_http->stop();
    m_connections->stop();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (m_inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void DunmereServer::setLimits() {
    httplib::Server& http = *m_http;
    http.set_payload_max_length(kMaxBodyBytes);
    http.set_tcp_nodelay(true); // answers leave at once instead of waiting for the delayed ACK
    // Each answer announces the connection loop's keep-alive time.
    http.set_keep_alive_max_count(1000000);
    http.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(http::ConnectionLimits{}.keepAlive).count());
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"Cache-Control", "no-store"},
                              {"Content-Security-Policy", kContentSecurityPolicy}});
}

void DunmereServer::installRoutes() {
    setLimits();
    httplib::Server& http = *m_http;
    http.set_mount_point("/", m_webFolder.string());

    http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // Answers travel over the loopback only, where compressing them costs far more than it saves:
        // httplib compresses every text or JSON answer whose request accepts it, with Brotli at its
        // highest quality, which takes seconds for a busy day's data. The request is the server's own
        // object (httplib passes it as const), so the offer is dropped here, before any route runs.
        auto& headers = const_cast<httplib::Request&>(request).headers;
        headers.erase("Accept-Encoding");
        // Only the server says who the caller is.
        headers.erase(http::kCallerAccountHeader);
        headers.erase(http::kCallerDeviceHeader);
        return http::admit(request, response, m_shared.has_value()) ? httplib::Server::HandlerResponse::Unhandled
                                                       : httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            http::replyError(response, response.status, http::reasonFor(response.status));
        }
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        http::replyError(response, 500, "internal server error");
    });

    if (m_sessions) {
        auto session = [this](void (http::WebSessions::*run)(const httplib::Request&, httplib::Response&)) {
            return [this, run](const httplib::Request& request, httplib::Response& response) {
                try {
                    (m_sessions.get()->*run)(request, response);
                } catch (...) {
                    http::answerFailure(response);
                }
            };
        };
        http.Post("/api/login", session(&http::WebSessions::login));
        http.Post("/api/logout", session(&http::WebSessions::logout));
        http.Get("/api/tokens", session(&http::WebSessions::listTokens));
        http.Post("/api/tokens", session(&http::WebSessions::addToken));
        http.Post("/api/tokens/revoke", session(&http::WebSessions::revokeToken));
    }
    for (auto family : {routes::clientRoutes, routes::dayRoutes, routes::diaryRoutes, routes::editRoutes,
                        routes::webAppRoutes, routes::ruleRoutes, routes::reportRoutes, routes::billingRoutes,
                        routes::projectRoutes, routes::correctionRoutes, routes::dataRoutes, routes::settingsRoutes,
                        routes::healthRoutes}) {
        for (const http::Route& route : family()) {
            installRoute(route);
        }
    }
}

void DunmereServer::installRoute(const http::Route& route) {
    auto handler = [this, run = route.handler](const httplib::Request& request, httplib::Response& response) {
        serveCounted(run, request, response);
    };
    switch (route.method) {
    case http::Method::Get:
        m_http->Get(route.pattern, handler);
        break;
    case http::Method::Post:
        m_http->Post(route.pattern, handler);
        break;
    case http::Method::Put:
        m_http->Put(route.pattern, handler);
        break;
    case http::Method::Delete:
        m_http->Delete(route.pattern, handler);
        break;
    }
}

// Every handler runs counted (so that a stop can wait for it) and turns failures into answers.
void DunmereServer::serveCounted(http::RouteHandler handler, const httplib::Request& request,
                                 httplib::Response& response) {
    struct Counted {
        std::atomic<int>& count;
        explicit Counted(std::atomic<int>& c) : count(c) { ++count; }
        ~Counted() { --count; }
    } counted(m_inFlight);
    try {
        Store* store = storeFor(request, response);
        if (!store) {
            return;
        }
        // The client's own resources (not the web app's /api, nor the probe image a browser asks
        // for as the pages' icon): it is running, so the windows it reports stay open meanwhile.
        if (!request.path.starts_with("/api/") && !request.path.starts_with("/vendor/") &&
            request.get_header_value("User-Agent").find("Mozilla/") == std::string::npos) {
            store->noteClientContact(nowMillis());
        }
        handler(*store, request, response);
    } catch (...) {
        http::answerFailure(response);
    }
}

Store* DunmereServer::storeFor(const httplib::Request& request, httplib::Response& response) {
    if (!m_shared) {
        return m_store;
    }
    std::optional<Caller> caller;
    const std::string authorization = request.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.size() > kBearer.size() && authorization.starts_with(kBearer)) {
        caller = m_shared->accounts.callerForToken(accounts::tokenHash(authorization.substr(kBearer.size())));
    }
    if (!caller && authorization.empty()) {
        auto check = m_sessions->callerFor(request);
        if (!check.caller) {
            if (check.status == 401) {
                response.set_header("WWW-Authenticate", "Bearer realm=\"dunmere\"");
            }
            http::replyError(response, check.status, check.problem);
            return nullptr;
        }
        caller = std::move(check.caller);
    }
    if (!caller) {
        response.set_header("WWW-Authenticate", "Bearer realm=\"dunmere\"");
        http::replyError(response, 401, "a valid device token is required (Authorization: Bearer TOKEN)");
        return nullptr;
    }
    auto& headers = const_cast<httplib::Request&>(request).headers;
    headers.emplace(http::kCallerAccountHeader, caller->account);
    headers.emplace(http::kCallerDeviceHeader, caller->device);
    return &m_shared->stores.storeFor(caller->account);
}

} // namespace dunmere
