#include "support/http/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace tr::test {

std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return {};
}

LoopbackHttpServer::LoopbackHttpServer(bool record, int port)
    : m_server(std::make_unique<httplib::Server>()), m_record(record),
      m_handler([](const ReceivedRequest&) { return ScriptedAnswer{}; }) {
    // Small answers go out at once (no Nagle delay against the client's delayed ACK).
    m_server->set_tcp_nodelay(true);
    // Every kept-alive connection holds one server thread.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    m_server->set_keep_alive_max_count(1000000);
    m_server->set_keep_alive_timeout(1);
    // Route handlers (not the pre-routing hook) so that bodies have been read when they run.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Delete(".*", handler);
    if (port == 0) {
        m_port = m_server->bind_to_any_port("127.0.0.1");
    } else if (m_server->bind_to_port("127.0.0.1", port)) {
        m_port = port;
    }
    // The socket listens from here on; connections wait in its backlog until the loop accepts them.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Serve one request of our own before handing the server out, so that a test's first request
    // does not wait for the server's start (slow under sanitizers). It is neither recorded nor counted.
    if (m_port > 0) {
        httplib::Client warmUp("127.0.0.1", m_port);
        warmUp.set_connection_timeout(5);
        for (int attempt = 0; attempt < 500 && !warmUp.Get("/"); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::lock_guard lock(m_mutex);
    m_ready = true;
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    m_server->stop();
    m_thread.join();
}

std::string LoopbackHttpServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void LoopbackHttpServer::setHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void LoopbackHttpServer::answerAll(ScriptedAnswer answer) {
    setHandler([answer](const ReceivedRequest&) { return answer; });
}

void LoopbackHttpServer::handle(const httplib::Request& request, httplib::Response& response) {
    ReceivedRequest received;
    received.method = request.method;
    received.path = request.target;
    received.body = request.body;
    received.remotePort = request.remote_port;
    for (const auto& [key, value] : request.headers) {
        received.headers.emplace(key, value);
    }
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        if (!m_ready) {
            return; // the constructor's warm-up request
        }
        ++m_requestCount;
        ++m_connections[request.remote_port];
        if (m_record) {
            m_received.push_back(received);
        }
        handler = m_handler;
    }
    ScriptedAnswer answer = handler(received);
    if (answer.hang) {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [this] { return m_stopping; });
        return;
    }
    response.status = answer.status;
    if (!answer.etag.empty()) {
        response.set_header("ETag", answer.etag);
    }
    // These statuses never carry a body; bytes sent anyway would be read as the next answer.
    if (answer.status != 204 && answer.status != 304 && answer.status >= 200) {
        response.set_content(answer.body, answer.contentType.c_str());
    }
}

std::vector<ReceivedRequest> LoopbackHttpServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requestCount;
}

std::size_t LoopbackHttpServer::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

int LoopbackHttpServer::closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd); // bound but never listening: the port is free and refuses connections
    return ntohs(address.sin_port);
}

} // namespace tr::test
