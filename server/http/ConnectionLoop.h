#pragma once
// The server's connections between requests. One thread waits in epoll for every connection that
// has no request in hand: idle keep-alive connections and requests still arriving cost no thread
// and no wake-up until bytes come or a time limit ends. A connection goes to a worker of the pool
// only once its request head (and a body of ordinary size) has arrived complete, and comes back
// when the answer is written.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>

namespace dunmere::http {

struct ConnectionLimits {
    std::size_t maxHeadBytes = 64 * 1024; // request line and headers together; more: 431
    std::size_t maxHeaders = 100;         // header lines; more: 431
    std::chrono::milliseconds headTime{10'000};  // from a request's first byte to its complete head; then 408
    std::chrono::milliseconds keepAlive{5'000};  // an idle connection is closed after this
    std::size_t maxBufferedBody = 1u << 20;      // bodies up to this size arrive before a worker sees them
    std::chrono::milliseconds bodyPause{10'000}; // longest wait of a worker for more body, or to write
    // After an answer, the worker waits this long for the next request on the same connection (a
    // client sending one event after the other) before it hands the connection back to the loop.
    std::chrono::milliseconds linger{2};
    // A body may take headTime plus one second per this many bytes (a body of unknown length, as
    // much as the largest allowed).
    std::size_t minBytesPerSecond = 64 * 1024;
    std::size_t maxBodyBytes = 64u * 1024u * 1024u;
};

// One accepted connection: its socket, what has been read of it and not yet used, and its ends.
struct Connection {
    int fd = -1;
    std::string buffer;        // bytes read from the socket and not yet used, from `used` on
    std::size_t used = 0;      // what a worker's stream has taken from the buffer's front
    std::string remoteAddress, localAddress;
    int remotePort = 0, localPort = 0;
    std::chrono::steady_clock::time_point deadline;
    // Until when a worker reads the body of the request in hand (one too large to arrive first).
    std::chrono::steady_clock::time_point bodyDeadline = std::chrono::steady_clock::time_point::max();
    enum class State { Idle, Arriving, Draining } state = State::Idle;
    ~Connection();
};

// httplib's stream over a connection whose buffer holds the start of a request: reads take the
// buffer first, then the socket, each waiting at most `pause` for bytes; writes wait as long.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(Connection& connection, std::chrono::milliseconds pause)
        : m_connection(connection), m_pause(pause) {}
    // Drops what was taken from the buffer (once, rather than byte by byte as httplib reads a head).
    ~ConnectionStream() override;
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, std::size_t size) override;
    ssize_t write(const char* ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_connection.fd; }

private:
    bool waitFor(short events) const;
    Connection& m_connection;
    std::chrono::milliseconds m_pause;
};

class ConnectionLoop {
public:
    // Answers the request at the start of the connection's buffer on a worker; true keeps the
    // connection open for the next one.
    using Serve = std::function<bool(Connection&)>;
    // Whether an accepted connection may be served; false refuses it before a byte is read.
    using Admit = std::function<bool(const Connection&)>;

    ConnectionLoop(ConnectionLimits limits, std::size_t workers, Admit admit, Serve serve);
    ~ConnectionLoop();
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Takes an accepted socket (from any thread).
    void adopt(int fd);
    // Closes every connection that waits here; requests in hand finish on their workers.
    void stop();

private:
    enum class Head { Incomplete, Complete, TooLarge };
    void run();
    void wake();
    void takeReturned();
    void onReadable(Connection& connection);
    // Dispatches, refuses or keeps waiting for the connection after bytes arrived or it came back.
    void examine(std::unique_ptr<Connection> connection);
    // Also sets the connection's body deadline for a body that does not arrive before a worker takes it.
    Head headOf(Connection& connection, std::size_t& headEnd, std::size_t& bodyBytes, bool& buffersBody) const;
    // The longest a body of this size may take to arrive, from the end of its head.
    std::chrono::milliseconds bodyTime(std::size_t bodyBytes) const;
    // Whether the next request arrived complete within the linger time; the worker then serves it.
    bool nextRequestArrived(Connection& connection);
    void dispatch(std::unique_ptr<Connection> connection);
    void refuseWith(std::unique_ptr<Connection> connection, const char* statusLine, const char* message);
    void watch(std::unique_ptr<Connection> connection);
    void closeExpired(std::chrono::steady_clock::time_point now);
    int nextTimeoutMs(std::chrono::steady_clock::time_point now) const;

    const ConnectionLimits m_limits;
    const Admit m_admit;
    const Serve m_serve;
    int m_epoll = -1;
    int m_wakeFd = -1;
    std::unordered_map<int, std::unique_ptr<Connection>> m_waiting; // loop thread only
    std::mutex m_mutex;                                              // guards what follows
    std::vector<std::unique_ptr<Connection>> m_returned;            // adopted or served, to watch again
    bool m_stopping = false;
    httplib::ThreadPool m_pool;
    std::thread m_thread;
};

} // namespace dunmere::http
