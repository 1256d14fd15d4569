#include "platform/linux/http/HttplibHttpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "core/TRURIReference.h"
#include "core/TRUtils.h"

namespace tr::linux_platform {

namespace {

// Where a valid URL (httpURLProblem found nothing) points.
struct Target {
    std::string origin; // "http://127.0.0.1:8182", the key of a kept-alive client
    std::string host;   // without brackets
    int port = 0;
    std::string pathAndQuery;
};

Target targetOf(const std::string& url) {
    TRURIReference parts = TRURIReference::split(url);
    const std::string scheme = TRUtils::asciiLowercase(parts.scheme.value_or("http"));
    std::string authority = parts.authority.value_or("");
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        authority.erase(0, at + 1); // user information is not sent
    }
    Target target;
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        target.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            portText = authority.substr(close + 2);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        target.host = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    } else {
        target.host = authority;
    }
    target.port = portText.empty() ? (scheme == "https" ? 443 : 80) : std::stoi(portText);
    const bool ipv6 = target.host.find(':') != std::string::npos;
    target.origin =
        scheme + "://" + (ipv6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
    target.pathAndQuery = parts.path.empty() ? "/" : parts.path;
    if (parts.query) {
        target.pathAndQuery += "?" + *parts.query;
    }
    return target;
}

// httplib says only that connecting failed; one more attempt of our own finds out why, for the
// message (the code is the same either way).
HttpError connectionError(const Target& target) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &addresses) != 0 ||
        !addresses) {
        return makeHttpError(kHttpErrorCannotFindHost, "Could not resolve host: " + target.host);
    }
    std::string reason;
    const int sock = socket(addresses->ai_family, addresses->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            addresses->ai_protocol);
    if (sock >= 0) {
        int error = 0;
        if (connect(sock, addresses->ai_addr, addresses->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd waiting{sock, POLLOUT, 0};
                error = poll(&waiting, 1, 1000) == 1 ? 0 : ETIMEDOUT;
                socklen_t length = sizeof(error);
                if (error == 0) {
                    getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length);
                }
            }
        }
        if (error != 0) {
            reason = std::string(": ") + std::strerror(error);
        }
        close(sock);
    }
    freeaddrinfo(addresses);
    return makeHttpError(kHttpErrorCannotConnectToHost, "Could not connect to " + target.host + " port " +
                                                            std::to_string(target.port) + reason);
}

// Why nothing may be sent to the server at `target`; nothing when it is this account's, or when
// nobody listens there (connecting then fails the usual way).
std::optional<HttpError> refusalOf(LocalListeners& listeners, const Target& target) {
    const LocalListeners::Owner owner = listeners.ownerOf(target.host, target.port);
    const std::string where = target.host + " port " + std::to_string(target.port);
    switch (owner.kind) {
    case LocalListeners::Owner::Kind::OtherAccount:
        return makeHttpError(kHttpErrorServerOfAnotherAccount,
                             "The server at " + where + " belongs to another account (uid " +
                                 std::to_string(owner.uid) + "); nothing is sent to it");
    case LocalListeners::Owner::Kind::Unknown:
        return makeHttpError(kHttpErrorServerOfAnotherAccount, "Cannot tell whose server listens at " +
                                                                   where + " (" + owner.problem +
                                                                   "); nothing is sent to it");
    default:
        return std::nullopt;
    }
}

HttpError timedOutError(const Target& target, Duration timeout) {
    return makeHttpError(
        kHttpErrorTimedOut,
        "No complete answer from " + target.host + " port " + std::to_string(target.port) + " within " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()) + " ms");
}

// OpenSSL's words for a certificate it refused ("self-signed certificate in certificate chain").
std::string verificationProblem(long verifyResult) {
    if (verifyResult == X509_V_OK) {
        return "";
    }
    return std::string(": ") + X509_verify_cert_error_string(verifyResult);
}

HttpError transportError(httplib::Error error, const Target& target, Duration elapsed, Duration timeout,
                         long verifyResult) {
    const std::string where = target.host + " port " + std::to_string(target.port);
    const auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    switch (error) {
    case httplib::Error::Connection:
        return connectionError(target);
    case httplib::Error::ConnectionTimeout:
        return makeHttpError(kHttpErrorTimedOut, "Connecting to " + where + " timed out after " +
                                                     std::to_string(timeoutMs) + " ms");
    case httplib::Error::Read:
    case httplib::Error::Write:
        // A wait for the socket that ran out fails the same way as a connection the server closed.
        if (elapsed >= timeout) {
            return timedOutError(target, timeout);
        }
        return makeHttpError(kHttpErrorNetworkConnectionLost,
                             "The connection to " + where + " broke before the answer was complete");
    case httplib::Error::ExceedRedirectCount:
        return makeHttpError(kHttpErrorTooManyRedirects, "Too many redirects from " + where);
    case httplib::Error::Canceled:
        return httpCancelledError();
    case httplib::Error::SSLServerVerification:
        return makeHttpError(kHttpErrorSecureConnectionFailed, "The certificate of " + where +
                                                                   " was refused" + verificationProblem(verifyResult));
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
        if (verifyResult != X509_V_OK) {
            return makeHttpError(kHttpErrorSecureConnectionFailed, "The certificate of " + where + " was refused" +
                                                                       verificationProblem(verifyResult));
        }
        return makeHttpError(kHttpErrorSecureConnectionFailed,
                             "No secure connection to " + where + " (" + httplib::to_string(error) + ")");
    default:
        return makeHttpError(kHttpErrorUnknown,
                             "The exchange with " + where + " failed (" + httplib::to_string(error) + ")");
    }
}

} // namespace

struct HttplibHttpClient::Job {
    HttpRequest request;
    std::function<void(HttpResponse)> success;
    std::function<void(HttpError)> failure;
};

struct HttplibHttpClient::LaneBatch {
    std::vector<HttpRequest> requests;
    std::shared_ptr<const std::atomic<bool>> stop;
    std::function<void(HttpBatchOutcome)> done;
    std::size_t accepted = 0;
};

// The kept-alive clients of one thread, by origin, each with the sockets it opened; used on that
// thread only (httplib opens sockets on the thread that sends).
struct HttplibHttpClient::Origins {
    struct Connection {
        std::unique_ptr<httplib::Client> client;
        std::uint64_t socketsOpened = 0;
    };
    std::map<std::string, Connection> clients;
};

struct HttplibHttpClient::Worker {
    std::thread thread;
    Running running; // guarded by m_mutex
};

HttplibHttpClient::HttplibHttpClient(MainQueue& mainQueue, Duration timeout)
    : m_mainQueue(mainQueue), m_timeout(timeout) {}

HttplibHttpClient::~HttplibHttpClient() {
    std::deque<Job> jobs;
    std::deque<std::unique_ptr<LaneBatch>> batches;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        jobs.swap(m_jobs);
        batches.swap(m_laneBatches);
    }
    m_jobReady.notify_all();
    m_batchReady.notify_all();
    m_watchdogWake.notify_all();
    for (auto& job : jobs) {
        postFailure(std::move(job.failure), httpCancelledError());
    }
    for (auto& batch : batches) {
        postCancelled(std::move(batch));
    }
    {
        // stop() makes the exchange on the wire fail at once. It is repeated until every thread has
        // ended, because one that stop() found between two steps of httplib (about to connect, say)
        // would go on; a thread sees m_stopping before it begins another exchange.
        std::unique_lock lock(m_mutex);
        while (m_runningThreads > 0) {
            forEachRunning([](Running& running) {
                if (running.client) {
                    running.client->stop();
                }
            });
            m_threadEnded.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    // No thread is started once m_stopping is set.
    for (auto& worker : m_workers) {
        worker->thread.join();
    }
    if (m_lane.joinable()) {
        m_lane.join();
    }
    if (m_watchdog.joinable()) {
        m_watchdog.join();
    }
}

template <class Function> void HttplibHttpClient::forEachRunning(Function&& function) {
    for (auto& worker : m_workers) {
        function(worker->running);
    }
    function(m_laneRunning);
}

void HttplibHttpClient::enqueue(HttpRequest request, std::function<void(HttpResponse)> success,
                                std::function<void(HttpError)> failure) {
    if (auto problem = TRURIReference::httpURLProblem(request.url)) {
        postFailure(std::move(failure), httpBadURLError(request.url, *problem));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_jobs.push_back(Job{std::move(request), std::move(success), std::move(failure)});
            if (m_jobs.size() > m_idleWorkers && m_workers.size() < kMaxWorkers) {
                auto worker = std::make_unique<Worker>();
                Worker* started = worker.get();
                ++m_idleWorkers;
                ++m_runningThreads;
                worker->thread = std::thread([this, started] { runWorker(*started); });
                m_workers.push_back(std::move(worker));
            }
            m_jobReady.notify_one();
            return;
        }
    }
    postFailure(std::move(failure), httpCancelledError()); // the client is shutting down
}

void HttplibHttpClient::enqueueInOrder(std::vector<HttpRequest> requests,
                                       std::shared_ptr<const std::atomic<bool>> stop,
                                       std::function<void(HttpBatchOutcome)> done) {
    auto batch = std::make_unique<LaneBatch>();
    batch->requests = std::move(requests);
    batch->stop = std::move(stop);
    batch->done = std::move(done);
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_laneBatches.push_back(std::move(batch));
            if (!m_lane.joinable()) {
                ++m_runningThreads;
                m_lane = std::thread([this] { runLane(); });
            }
            m_batchReady.notify_one();
            return;
        }
    }
    postCancelled(std::move(batch)); // the client is shutting down
}

std::unique_ptr<httplib::Client> HttplibHttpClient::newClient(const std::string& origin,
                                                              std::uint64_t& socketsOpened) {
    auto client = std::make_unique<httplib::Client>(origin);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_follow_location(true);
    client->set_url_encode(false); // the URL is sent as it is (httpURLProblem checked it)
    client->set_decompress(false); // asks for no compressed answers (no Accept-Encoding)
    client->set_connection_timeout(m_timeout);
    client->set_read_timeout(m_timeout);
    client->set_write_timeout(m_timeout);
    if (!m_certificateAuthorityFile.empty()) {
        client->set_ca_cert_path(m_certificateAuthorityFile);
    }
    client->enable_server_certificate_verification(true);
    client->set_socket_options([total = &m_connectionsOpened, own = &socketsOpened](socket_t) {
        total->fetch_add(1);
        ++*own;
    });
    return client;
}

std::variant<HttpResponse, HttpError> HttplibHttpClient::exchange(Origins& origins, Running& running,
                                                                  const HttpRequest& request) {
    const Target target = targetOf(request.url);
    Origins::Connection& connection = origins.clients[target.origin];
    if (!connection.client) {
        connection.client = newClient(target.origin, connection.socketsOpened);
    }

    httplib::Request outgoing;
    outgoing.method = request.method;
    outgoing.path = target.pathAndQuery;
    for (const auto& [name, value] : request.headers) {
        outgoing.headers.emplace(name, value);
    }
    outgoing.body = request.body;
    // 304 Not Modified, the answer to a conditional request, is no redirection: the library would
    // look for a Location to follow and fail without one.
    connection.client->set_follow_location(!isSuccessfulAnswer(request, 304));

    // One deadline for the whole request, a second attempt included.
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    for (bool retried = false;; retried = true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return httpCancelledError();
            }
            running.client = connection.client.get();
            running.deadline = deadline;
            running.timedOut = false;
            if (!m_watchdog.joinable()) {
                ++m_runningThreads;
                m_watchdog = std::thread([this] { runWatchdog(); });
            } else if (m_watchdogIdle) {
                // Only a watchdog without a deadline to wait for is woken: one that waits for an
                // earlier exchange's deadline comes round before this one's.
                m_watchdogIdle = false;
                m_watchdogWake.notify_one();
            }
        }
        if (m_listeners && LocalListeners::isLoopbackHost(target.host)) {
            if (auto refusal = refusalOf(*m_listeners, target)) {
                std::lock_guard lock(m_mutex);
                running.client = nullptr;
                return *refusal;
            }
        }
        const std::uint64_t socketsBefore = connection.socketsOpened;
        const auto started = std::chrono::steady_clock::now();
        httplib::Result result = connection.client->send(outgoing);
        const Duration elapsed = std::chrono::steady_clock::now() - started;
        bool stopping;
        bool timedOut;
        {
            std::lock_guard lock(m_mutex);
            running.client = nullptr;
            stopping = m_stopping;
            timedOut = running.timedOut;
        }
        if (result) {
            if (!isSuccessfulAnswer(request, result->status)) {
                return httpStatusError(result->status, std::move(result->body));
            }
            HttpResponse response{result->status, std::move(result->body), result->get_header_value("ETag"), {}};
            for (const std::string& name : request.keptHeaders) {
                if (result->has_header(name)) {
                    response.headers.emplace_back(name, result->get_header_value(name));
                }
            }
            return response;
        }
        if (stopping) {
            return httpCancelledError();
        }
        if (timedOut) {
            return timedOutError(target, m_timeout);
        }
        // A kept-alive connection the server closed just as the request went out (its idle time
        // ran out) fails without an answer; the request is sent once more, on a new connection.
        const bool reused = connection.socketsOpened == socketsBefore;
        const bool broke = result.error() == httplib::Error::Read || result.error() == httplib::Error::Write;
        if (retried || !reused || !broke || elapsed >= m_timeout) {
            return transportError(result.error(), target, elapsed, m_timeout,
                                  connection.client->get_openssl_verify_result());
        }
    }
}

void HttplibHttpClient::runWorker(Worker& worker) {
    Origins origins;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_jobReady.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping) {
            break;
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        --m_idleWorkers;
        lock.unlock();
        auto outcome = exchange(origins, worker.running, job.request);
        if (auto* response = std::get_if<HttpResponse>(&outcome)) {
            m_mainQueue.async(
                [success = std::move(job.success), response = std::move(*response)] { success(response); });
        } else {
            postFailure(std::move(job.failure), std::move(std::get<HttpError>(outcome)));
        }
        job = Job{};
        lock.lock();
        ++m_idleWorkers;
    }
    --m_runningThreads;
    m_threadEnded.notify_all();
    lock.unlock();
    // The clients go with `origins`, on this thread, after no other thread can reach them.
}

void HttplibHttpClient::runLane() {
    Origins origins;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_batchReady.wait(lock, [this] { return m_stopping || !m_laneBatches.empty(); });
        if (m_stopping) {
            break;
        }
        std::unique_ptr<LaneBatch> batch = std::move(m_laneBatches.front());
        m_laneBatches.pop_front();
        lock.unlock();
        std::optional<HttpError> failure;
        std::vector<HttpResponse> answers;
        bool cancelled = false;
        while (batch->accepted < batch->requests.size()) {
            if (batch->accepted > 0 && batch->stop && batch->stop->load()) {
                break;
            }
            HttpRequest& request = batch->requests[batch->accepted];
            if (auto problem = TRURIReference::httpURLProblem(request.url)) {
                failure = httpBadURLError(request.url, *problem);
                break;
            }
            auto outcome = exchange(origins, m_laneRunning, request);
            if (auto* error = std::get_if<HttpError>(&outcome)) {
                cancelled = error->code == kHttpErrorCancelled;
                failure = std::move(*error);
                break;
            }
            answers.push_back(std::move(std::get<HttpResponse>(outcome)));
            // A sent body is not needed again: the batch holds only what is still to go.
            request = HttpRequest{};
            ++batch->accepted;
        }
        if (cancelled) {
            postCancelled(std::move(batch));
        } else {
            batch->done(HttpBatchOutcome{batch->accepted, std::move(failure), std::move(answers)});
        }
        batch.reset();
        lock.lock();
    }
    --m_runningThreads;
    m_threadEnded.notify_all();
    lock.unlock();
}

void HttplibHttpClient::runWatchdog() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> earliest;
        forEachRunning([&](Running& running) {
            if (!running.client || running.timedOut) {
                return;
            }
            if (running.deadline <= now) {
                running.timedOut = true;
                running.client->stop(); // the exchange fails at once; its thread reads timedOut
            } else if (!earliest || running.deadline < *earliest) {
                earliest = running.deadline;
            }
        });
        if (earliest) {
            m_watchdogWake.wait_until(lock, *earliest);
        } else {
            m_watchdogIdle = true;
            m_watchdogWake.wait(lock);
            m_watchdogIdle = false;
        }
    }
    --m_runningThreads;
    m_threadEnded.notify_all();
}

void HttplibHttpClient::postFailure(std::function<void(HttpError)> failure, HttpError error) {
    m_mainQueue.async([failure = std::move(failure), error = std::move(error)] { failure(error); });
}

void HttplibHttpClient::postCancelled(std::unique_ptr<LaneBatch> batch) {
    m_mainQueue.async([done = std::move(batch->done), accepted = batch->accepted] {
        done(HttpBatchOutcome{accepted, httpCancelledError()});
    });
}

} // namespace tr::linux_platform
