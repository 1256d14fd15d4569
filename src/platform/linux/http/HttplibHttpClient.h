#pragma once
// HttpClient over cpp-httplib's blocking client. Requests may be enqueued from any thread; each
// request's one callback is posted to the main queue given at construction.
//
// Threads and what they own:
//   - Workers (at most kMaxWorkers, started when a request finds none idle) run one exchange at a
//     time, so a slow exchange holds up only its own worker. Each worker owns one kept-alive
//     httplib::Client per origin ("http://host:port"), used on that worker only. An idle worker
//     waits on a condition variable without a time limit: an idle client never wakes.
//   - The lane (enqueueInOrder) runs on a thread of its own, started with the first batch: batches
//     one after another in the order they were handed over, each request sent as soon as the one
//     before was accepted, over the lane's own kept-alive httplib::Client; a batch's `done` is
//     called on that thread.
//   - The watchdog (started with the first exchange) ends an exchange that is still running when
//     its time-out has passed, by httplib::Client::stop(). It waits until the earliest deadline of
//     the exchanges running, and without a time limit while none runs.
//   - m_mutex guards the waiting requests and batches, the stopping flag, the worker list and the
//     exchanges running (m_workers[i]->running, m_laneRunning). Another thread touches a client in
//     use only through httplib::Client::stop(), which httplib allows from any thread.
//
// Errors handed to the failure callback (platform/HttpErrors.h):
//   - a URL that is no absolute http or https URL (TRURIReference::httpURLProblem, the rule the
//     request builder also applies): kHttpErrorBadURL, at once, without touching the network;
//   - no connection: kHttpErrorCannotConnectToHost ("Could not connect to 127.0.0.1 port 8182:
//     Connection refused"), or kHttpErrorCannotFindHost when the name does not resolve;
//   - no complete answer within the time-out: kHttpErrorTimedOut; a connection that broke before
//     the answer was complete: kHttpErrorNetworkConnectionLost;
//   - a server on the loopback address that another account listens with, once
//     refuseServersOfOtherAccounts() is on: kHttpErrorServerOfAnotherAccount, nothing sent;
//   - an https:// server whose certificate fails verification, or no TLS there:
//     kHttpErrorSecureConnectionFailed, with OpenSSL's reason ("certificate has expired");
//   - a completed exchange with a status outside 200-299: kHttpErrorBadServerResponse,
//     "Expected status code in (200-299), got 404", with httpStatus and body set;
//   - the client was destroyed first: kHttpErrorCancelled.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/LocalListeners.h"
#include "platform/SerialQueue.h"

namespace httplib {
class Client;
} // namespace httplib

namespace tr::linux_platform {

class HttplibHttpClient : public HttpClient {
public:
    static constexpr std::chrono::seconds kDefaultTimeout{60};
    static constexpr std::size_t kMaxWorkers = 4;

    // `timeout` bounds each whole exchange (connecting, sending, the complete answer), so a server
    // that accepts and never answers, or answers too slowly, fails the request with
    // kHttpErrorTimedOut. `mainQueue` must outlive this client.
    explicit HttplibHttpClient(MainQueue& mainQueue, Duration timeout = kDefaultTimeout);
    // Aborts the exchanges on the wire (httplib::Client::stop) and waits for the threads to end.
    // Requests still running or waiting get kHttpErrorCancelled ("cancelled"), posted to the main
    // queue; so do batches, through their `done`.
    ~HttplibHttpClient() override;
    HttplibHttpClient(const HttplibHttpClient&) = delete;
    HttplibHttpClient& operator=(const HttplibHttpClient&) = delete;

    void enqueue(HttpRequest request, std::function<void(HttpResponse)> success,
                 std::function<void(HttpError)> failure) override;
    // `done` runs on the lane thread; for a batch cut short by the client's destruction it is
    // posted to the main queue instead, with kHttpErrorCancelled.
    void enqueueInOrder(std::vector<HttpRequest> requests, std::shared_ptr<const std::atomic<bool>> stop,
                        std::function<void(HttpBatchOutcome)> done) override;

    // From now on every exchange with a server on the loopback address first asks `listeners`
    // whose it is, also when it goes over a kept-alive connection (which may have to reconnect):
    // while another account listens there, or the owner cannot be found, the exchange fails with
    // kHttpErrorServerOfAnotherAccount and sends nothing. Call before the first request;
    // `listeners` must outlive this client.
    void refuseServersOfOtherAccounts(LocalListeners& listeners) { m_listeners = &listeners; }

    // An https:// server's certificate is verified, its name included, against the system's
    // certificate authorities (Debian's ca-certificates), or with `path` set against the
    // authorities (or the self-signed certificate) in that PEM file instead. A certificate that
    // fails fails the exchange with kHttpErrorSecureConnectionFailed; nothing is sent. Call before
    // the first request.
    void setCertificateAuthorityFile(std::string path) { m_certificateAuthorityFile = std::move(path); }

    // Connections (sockets) opened so far; a reused kept-alive connection counts once.
    std::uint64_t connectionsOpened() const { return m_connectionsOpened.load(); }

private:
    struct Job;
    struct LaneBatch;
    struct Worker;
    struct Origins;
    // The exchange a thread runs, for the watchdog and the destructor (guarded by m_mutex).
    struct Running {
        httplib::Client* client = nullptr; // none: no exchange runs
        std::chrono::steady_clock::time_point deadline;
        bool timedOut = false; // the watchdog stopped it
    };

    void runWorker(Worker& worker);
    void runLane();
    void runWatchdog();
    // Runs one exchange on the calling thread with a client of `origins`, described in `running`
    // while it runs. An exchange the client's destruction cut short (or never began) ends in
    // kHttpErrorCancelled.
    std::variant<HttpResponse, HttpError> exchange(Origins& origins, Running& running,
                                                   const HttpRequest& request);
    // A kept-alive client for `origin` with this client's settings, counting its sockets in
    // `socketsOpened` and the total.
    std::unique_ptr<httplib::Client> newClient(const std::string& origin, std::uint64_t& socketsOpened);
    // Every exchange's slot (m_mutex held).
    template <class Function> void forEachRunning(Function&& function);
    void postFailure(std::function<void(HttpError)> failure, HttpError error);
    void postCancelled(std::unique_ptr<LaneBatch> batch);

    MainQueue& m_mainQueue;
    const Duration m_timeout;
    LocalListeners* m_listeners = nullptr; // set before the first request, read only afterwards
    std::string m_certificateAuthorityFile; // the same
    std::atomic<std::uint64_t> m_connectionsOpened{0};

    std::mutex m_mutex;
    std::condition_variable m_jobReady;                   // workers wait here
    std::condition_variable m_batchReady;                 // the lane waits here
    std::condition_variable m_threadEnded;                // the destructor waits here
    std::condition_variable m_watchdogWake;               // the watchdog waits here
    bool m_stopping = false;                              // guarded by m_mutex
    std::deque<Job> m_jobs;                               // guarded by m_mutex
    std::vector<std::unique_ptr<Worker>> m_workers;       // guarded by m_mutex
    std::size_t m_idleWorkers = 0;                        // guarded by m_mutex
    std::deque<std::unique_ptr<LaneBatch>> m_laneBatches; // guarded by m_mutex; waiting batches
    Running m_laneRunning;                                // guarded by m_mutex
    bool m_watchdogIdle = false;                          // guarded by m_mutex; it waits without a time limit
    std::size_t m_runningThreads = 0;                     // guarded by m_mutex
    std::thread m_lane;                                   // started under m_mutex
    std::thread m_watchdog;                               // started under m_mutex
};

} // namespace tr::linux_platform
