#include "http/ConnectionLoop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/Request.h"

namespace dunmere::http {

namespace {

using Clock = std::chrono::steady_clock;

// A refused connection is closed once the peer stops sending or after this, whichever comes
// first; closing with unread bytes would reset the connection before the refusal is read.
constexpr std::chrono::milliseconds kDrainTime{2'000};
constexpr std::size_t kMaxDrainedBytes = 256 * 1024;
constexpr std::size_t kMaxDraining = 64;
constexpr std::size_t kReadChunk = 16 * 1024;

void addressOf(const sockaddr_storage& address, std::string& text, int& port) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in->sin6_addr, buffer, sizeof buffer);
        port = ntohs(in->sin6_port);
    }
    text = buffer;
}

// Sends what fits without waiting (a refusal is short; the socket's buffer holds it).
void sendNow(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string refusal(const char* statusLine, const char* message) {
    const std::string body = std::string("{\"error\":\"") + message + "\"}";
    return std::string("HTTP/1.1 ") + statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The value of a header in a complete head, by its lower-case name; nothing when it is absent.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
    std::size_t at = head.find('\n');
    while (at != std::string_view::npos && at + 1 < head.size()) {
        const std::size_t end = head.find('\n', at + 1);
        std::string_view line = head.substr(at + 1, (end == std::string_view::npos ? head.size() : end) - at - 1);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && lower(trim(line.substr(0, colon))) == name) {
            return trim(line.substr(colon + 1));
        }
        at = end;
    }
    return std::nullopt;
}

} // namespace

Connection::~Connection() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool ConnectionStream::waitFor(short events) const {
    auto wait = m_pause;
    if (events == POLLIN && m_connection.bodyDeadline != Clock::time_point::max()) {
        // A body that comes slower than the least pace allowed is given up.
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(m_connection.bodyDeadline - Clock::now()));
        if (wait.count() <= 0) {
            return false;
        }
    }
    pollfd wanted{m_connection.fd, events, 0};
    int ready;
    do {
        ready = ::poll(&wanted, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

ConnectionStream::~ConnectionStream() {
    m_connection.buffer.erase(0, m_connection.used);
    m_connection.used = 0;
}

bool ConnectionStream::is_readable() const {
    return m_connection.used < m_connection.buffer.size() || waitFor(POLLIN);
}

bool ConnectionStream::is_writable() const {
    return waitFor(POLLOUT);
}

ssize_t ConnectionStream::read(char* ptr, std::size_t size) {
    const std::string& buffer = m_connection.buffer;
    if (m_connection.used < buffer.size()) {
        const std::size_t count = std::min(size, buffer.size() - m_connection.used);
        std::memcpy(ptr, buffer.data() + m_connection.used, count);
        m_connection.used += count;
        return static_cast<ssize_t>(count);
    }
    while (true) {
        const ssize_t count = ::recv(m_connection.fd, ptr, size, 0);
        if (count >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return count;
        }
        if (errno == EAGAIN && !waitFor(POLLIN)) {
            return -1; // the sender paused too long
        }
    }
}

ssize_t ConnectionStream::write(const char* ptr, std::size_t size) {
    while (true) {
        const ssize_t count = ::send(m_connection.fd, ptr, size, MSG_NOSIGNAL);
        if (count >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return count;
        }
        if (errno == EAGAIN && !waitFor(POLLOUT)) {
            return -1; // the reader stopped reading
        }
    }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = m_connection.remoteAddress;
    port = m_connection.remotePort;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = m_connection.localAddress;
    port = m_connection.localPort;
}

ConnectionLoop::ConnectionLoop(ConnectionLimits limits, std::size_t workers, Admit admit, Serve serve)
    : m_limits(limits), m_admit(std::move(admit)), m_serve(std::move(serve)), m_pool(workers) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wakeFd < 0) {
        throw std::runtime_error(std::string("cannot wait for connections: ") + std::strerror(errno));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wakeFd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event);
    m_thread = std::thread([this] { run(); });
}

ConnectionLoop::~ConnectionLoop() {
    stop();
    m_pool.shutdown();
    ::close(m_wakeFd);
    ::close(m_epoll);
}

void ConnectionLoop::adopt(int fd) {
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, connection->remoteAddress, connection->remotePort);
    }
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, connection->localAddress, connection->localPort);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!m_admit(*connection)) {
        sendNow(fd, refusal("403 Forbidden", "this server serves only the account it runs as"));
        ::shutdown(fd, SHUT_WR);
        connection->state = Connection::State::Draining;
        connection->deadline = Clock::now() + kDrainTime;
    } else {
        connection->deadline = Clock::now() + m_limits.keepAlive;
    }
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return;
    }
    m_returned.push_back(std::move(connection));
    wake();
}

void ConnectionLoop::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = true;
        wake();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ConnectionLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void ConnectionLoop::run() {
    std::vector<epoll_event> events(64);
    while (true) {
        const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()),
                                       nextTimeoutMs(Clock::now()));
        for (int i = 0; i < ready; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == m_wakeFd) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
                continue;
            }
            if (auto it = m_waiting.find(fd); it != m_waiting.end()) {
                onReadable(*it->second);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                m_waiting.clear();
                m_returned.clear();
                return;
            }
        }
        takeReturned();
        closeExpired(Clock::now());
    }
}

void ConnectionLoop::takeReturned() {
    std::vector<std::unique_ptr<Connection>> returned;
    {
        std::lock_guard lock(m_mutex);
        returned.swap(m_returned);
    }
    for (auto& connection : returned) {
        if (connection->state == Connection::State::Draining) {
            std::size_t draining = 0;
            for (const auto& [fd, waiting] : m_waiting) {
                draining += waiting->state == Connection::State::Draining;
            }
            if (draining < kMaxDraining) {
                watch(std::move(connection));
            }
        } else {
            examine(std::move(connection));
        }
    }
}

void ConnectionLoop::onReadable(Connection& connection) {
    const int fd = connection.fd;
    char chunk[kReadChunk];
    bool closed = false;
    std::size_t readNow = 0;
    while (true) {
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count > 0) {
            if (connection.state == Connection::State::Draining) {
                readNow += static_cast<std::size_t>(count);
                closed = readNow > kMaxDrainedBytes;
                if (closed) {
                    break;
                }
                continue;
            }
            if (connection.buffer.empty()) {
                connection.state = Connection::State::Arriving;
                connection.deadline = Clock::now() + m_limits.headTime;
            }
            connection.buffer.append(chunk, static_cast<std::size_t>(count));
            if (connection.buffer.size() > m_limits.maxHeadBytes + m_limits.maxBufferedBody) {
                break; // enough to decide; the rest waits in the socket
            }
            continue;
        }
        closed = count == 0 || (errno != EAGAIN && errno != EINTR);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    auto it = m_waiting.find(fd);
    std::unique_ptr<Connection> owned = std::move(it->second);
    m_waiting.erase(it);
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    if (closed || owned->state == Connection::State::Draining) {
        if (!closed) {
            watch(std::move(owned));
        }
        return; // closed by going out of scope
    }
    examine(std::move(owned));
}

ConnectionLoop::Head ConnectionLoop::headOf(Connection& connection, std::size_t& headEnd,
                                            std::size_t& bodyBytes, bool& buffersBody) const {
    const std::string& buffer = connection.buffer;
    const std::size_t end = buffer.find("\r\n\r\n");
    const std::size_t searched = std::min(end == std::string::npos ? buffer.size() : end, m_limits.maxHeadBytes);
    const std::size_t lines = static_cast<std::size_t>(std::count(buffer.begin(), buffer.begin() +
                                                                  static_cast<std::ptrdiff_t>(searched), '\n'));
    if (lines > m_limits.maxHeaders + 1 || (end == std::string::npos && buffer.size() > m_limits.maxHeadBytes) ||
        (end != std::string::npos && end > m_limits.maxHeadBytes)) {
        return Head::TooLarge;
    }
    if (end == std::string::npos) {
        return Head::Incomplete;
    }
    headEnd = end + 4;
    const std::string_view head(buffer.data(), end);
    bodyBytes = 0;
    // A client that waits for "100 Continue" sends its body only once httplib answers so.
    const auto expect = headerValue(head, "expect");
    buffersBody = !headerValue(head, "transfer-encoding") && !(expect && lower(*expect) == "100-continue");
    if (auto length = headerValue(head, "content-length")) {
        auto parsed = parseInteger(*length);
        bodyBytes = parsed && *parsed > 0 ? static_cast<std::size_t>(*parsed) : 0;
    }
    buffersBody = buffersBody && bodyBytes <= m_limits.maxBufferedBody;
    connection.bodyDeadline =
        buffersBody ? Clock::time_point::max()
                    : Clock::now() + bodyTime(headerValue(head, "content-length") ? bodyBytes : m_limits.maxBodyBytes);
    if (buffersBody && buffer.size() < headEnd + bodyBytes) {
        return Head::Incomplete;
    }
    return Head::Complete;
}

void ConnectionLoop::examine(std::unique_ptr<Connection> connection) {
    std::string& buffer = connection->buffer;
    // Line feeds between requests (after a body, some clients send one) are no request.
    const std::size_t start = buffer.find_first_not_of("\r\n");
    buffer.erase(0, start == std::string::npos ? buffer.size() : start);
    if (buffer.empty()) {
        if (connection->state != Connection::State::Idle) {
            connection->state = Connection::State::Idle;
            connection->deadline = Clock::now() + m_limits.keepAlive;
        }
        watch(std::move(connection));
        return;
    }
    std::size_t headEnd = 0, bodyBytes = 0;
    bool buffersBody = false;
    switch (headOf(*connection, headEnd, bodyBytes, buffersBody)) {
    case Head::TooLarge:
        refuseWith(std::move(connection), "431 Request Header Fields Too Large",
                   "the request's headers are too many or too large");
        return;
    case Head::Incomplete:
        if (connection->state != Connection::State::Arriving) {
            connection->state = Connection::State::Arriving;
            connection->deadline = Clock::now() + m_limits.headTime;
        }
        if (buffersBody && buffer.size() >= headEnd && headEnd > 0) {
            // The head is complete; the body may take its time at the least pace allowed.
            connection->deadline = std::max(connection->deadline, Clock::now() + bodyTime(bodyBytes));
        }
        watch(std::move(connection));
        return;
    case Head::Complete:
        dispatch(std::move(connection));
        return;
    }
}

void ConnectionLoop::dispatch(std::unique_ptr<Connection> connection) {
    // The pool takes copyable tasks: the connection travels as a pointer the task owns.
    Connection* travelling = connection.release();
    m_pool.enqueue([this, travelling] {
        std::unique_ptr<Connection> served(travelling);
        do {
            if (!m_serve(*served)) {
                return;
            }
        } while (nextRequestArrived(*served));
        served->state = Connection::State::Arriving; // examine() makes it idle when nothing is left
        served->deadline = Clock::now() + m_limits.headTime;
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_returned.push_back(std::move(served));
            wake();
        }
    });
}

std::chrono::milliseconds ConnectionLoop::bodyTime(std::size_t bodyBytes) const {
    return m_limits.headTime + std::chrono::seconds(std::min(bodyBytes, m_limits.maxBodyBytes) / m_limits.minBytesPerSecond);
}

bool ConnectionLoop::nextRequestArrived(Connection& connection) {
    std::size_t headEnd = 0, bodyBytes = 0;
    bool buffersBody = false;
    for (auto until = Clock::now() + m_limits.linger;;) {
        const std::size_t start = connection.buffer.find_first_not_of("\r\n");
        connection.buffer.erase(0, start == std::string::npos ? connection.buffer.size() : start);
        if (!connection.buffer.empty()) {
            const Head head = headOf(connection, headEnd, bodyBytes, buffersBody);
            if (head != Head::Incomplete) {
                return head == Head::Complete; // one too large goes back to the loop, which refuses it
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd wanted{connection.fd, POLLIN, 0};
        if (left <= 0 || ::poll(&wanted, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        char chunk[kReadChunk];
        const ssize_t count = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (count <= 0) {
            return false; // the loop finds out what happened
        }
        connection.buffer.append(chunk, static_cast<std::size_t>(count));
    }
}

void ConnectionLoop::refuseWith(std::unique_ptr<Connection> connection, const char* statusLine,
                                const char* message) {
    sendNow(connection->fd, refusal(statusLine, message));
    ::shutdown(connection->fd, SHUT_WR);
    connection->buffer.clear();
    connection->buffer.shrink_to_fit();
    connection->state = Connection::State::Draining;
    connection->deadline = Clock::now() + kDrainTime;
    watch(std::move(connection));
}

void ConnectionLoop::watch(std::unique_ptr<Connection> connection) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection->fd;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->fd, &event) != 0) {
        return; // closed by going out of scope
    }
    const int fd = connection->fd;
    m_waiting[fd] = std::move(connection);
}

void ConnectionLoop::closeExpired(Clock::time_point now) {
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        Connection& connection = *it->second;
        if (connection.deadline > now) {
            ++it;
            continue;
        }
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
        if (connection.state == Connection::State::Arriving) {
            // A request that did not arrive in time: said so, then closed after draining.
            std::unique_ptr<Connection> late = std::move(it->second);
            it = m_waiting.erase(it);
            sendNow(late->fd, refusal("408 Request Timeout", "the request did not arrive in time"));
            ::shutdown(late->fd, SHUT_WR);
            late->buffer.clear();
            late->state = Connection::State::Draining;
            late->deadline = now + kDrainTime;
            std::lock_guard lock(m_mutex);
            m_returned.push_back(std::move(late)); // watched again on the next round
            continue;
        }
        it = m_waiting.erase(it);
    }
    std::lock_guard lock(m_mutex);
    if (!m_returned.empty()) {
        wake();
    }
}

int ConnectionLoop::nextTimeoutMs(Clock::time_point now) const {
    if (m_waiting.empty()) {
        return -1; // nothing to time: sleep until a connection comes
    }
    Clock::time_point first = Clock::time_point::max();
    for (const auto& [fd, connection] : m_waiting) {
        first = std::min(first, connection->deadline);
    }
    if (first <= now) {
        return 0;
    }
    // Rounded up, so that a wake-up never comes just before the deadline it waits for.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(first - now).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

} // namespace dunmere::http
