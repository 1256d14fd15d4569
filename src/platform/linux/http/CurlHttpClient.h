#pragma once
// HttpClient over libcurl's multi interface. One worker thread runs every transfer; requests may
// be enqueued from any thread (the worker is woken with curl_multi_wakeup), and each request's
// one callback is posted to the main queue given at construction. Transfers run concurrently;
// connections stay open and are reused by later requests to the same server.
//
// Ordered batches (enqueueInOrder) run in one lane on the same worker, one batch after another in
// the order they were handed over, with one libcurl handle configured once: the worker starts a
// batch's next request as soon as the previous one was accepted, and calls the batch's `done` on
// the worker thread itself. Other requests run beside the lane as before.
//
// Errors handed to the failure callback (platform/HttpErrors.h):
//   - a URL that is no absolute http or https URL (TRURIReference::httpURLProblem, the rule the
//     request builder also applies): kHttpErrorBadURL, at once, without touching the network;
//   - a transport error: the code for libcurl's failure (a refused connection gives
//     kHttpErrorCannotConnectToHost, a time-out kHttpErrorTimedOut) with libcurl's message
//     ("Failed to connect to 127.0.0.1 port 8182 after 0 ms: ...");
//   - a completed exchange with a status outside 200-299: kHttpErrorBadServerResponse,
//     "Expected status code in (200-299), got 404", with httpStatus and body set.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/SerialQueue.h"

typedef void CURLM;

namespace tr::linux_platform {

class CurlHttpClient : public HttpClient {
public:
    static constexpr std::chrono::seconds kDefaultTimeout{60};

    // `timeout` bounds each whole request, so a server that accepts and never answers fails it.
    // `mainQueue` must outlive this client.
    explicit CurlHttpClient(MainQueue& mainQueue, Duration timeout = kDefaultTimeout);
    // Stops the worker. Requests still running or waiting are aborted; their failure callbacks are
    // posted (kHttpErrorCancelled, "cancelled").
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    void enqueue(HttpRequest request, std::function<void(HttpResponse)> success,
                 std::function<void(HttpError)> failure) override;
    // `done` runs on the worker thread. Batches still waiting or running when the client is
    // destroyed end with kHttpErrorCancelled (posted to the main queue).
    void enqueueInOrder(std::vector<HttpRequest> requests, std::shared_ptr<const std::atomic<bool>> stop,
                        std::function<void(HttpBatchOutcome)> done) override;

    // Connections opened so far; a reused kept-alive connection counts once.
    std::uint64_t connectionsOpened() const { return m_connectionsOpened.load(); }

private:
    struct Transfer;
    struct LaneBatch;
    void run();
    // The lane, all on the worker thread: starts the next request of the front batch unless one
    // runs, ending batches that are done on the way; handles the answer of the running one.
    void advanceLane();
    bool startLaneRequest(const HttpRequest& request);
    void finishLaneRequest(int result);
    void endLaneBatch(std::optional<HttpError> failure);
    void start(std::unique_ptr<Transfer> transfer);
    void finish(Transfer* transfer, int result);
    void deliverFailure(Transfer& transfer, HttpError error);

    MainQueue& m_mainQueue;
    Duration m_timeout;
    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Transfer>> m_incoming;         // guarded by m_mutex
    std::vector<std::unique_ptr<LaneBatch>> m_incomingBatches; // guarded by m_mutex
    bool m_stopping = false;                                   // guarded by m_mutex
    std::map<void*, std::unique_ptr<Transfer>> m_running;      // worker thread only
    std::vector<void*> m_idleHandles;                          // worker thread only
    // The lane (worker thread only): batches in order, the front one running; its one handle,
    // whether a request of it is in the multi handle, and what that request collects.
    std::deque<std::unique_ptr<LaneBatch>> m_lane;
    void* m_laneEasy = nullptr;
    bool m_laneBusy = false;
    std::string m_laneMethod;
    std::vector<std::pair<std::string, std::string>> m_laneHeaderFields;
    void* m_laneHeaders = nullptr; // curl_slist
    std::string m_laneResponse;
    std::unique_ptr<char[]> m_laneErrorBuffer;
    std::atomic<std::uint64_t> m_connectionsOpened{0};
    std::thread m_worker;
};

} // namespace tr::linux_platform
