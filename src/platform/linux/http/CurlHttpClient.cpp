#include "platform/linux/http/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "core/TRURIReference.h"

namespace tr::linux_platform {

namespace {

constexpr std::size_t kMaxIdleHandles = 16;

void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The transport-neutral code of a libcurl failure.
long httpErrorCode(CURLcode result) {
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return kHttpErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return kHttpErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return kHttpErrorCannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return kHttpErrorNetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
        return kHttpErrorTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
        return kHttpErrorCannotParseResponse;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return kHttpErrorBadURL;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return kHttpErrorSecureConnectionFailed;
    default:
        return kHttpErrorUnknown;
    }
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

struct CurlHttpClient::Transfer {
    HttpRequest request;
    std::function<void(HttpResponse)> success;
    std::function<void(HttpError)> failure;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string responseBody;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

struct CurlHttpClient::LaneBatch {
    std::vector<HttpRequest> requests;
    std::shared_ptr<const std::atomic<bool>> stop;
    std::function<void(HttpBatchOutcome)> done;
    std::size_t accepted = 0;
};

CurlHttpClient::CurlHttpClient(MainQueue& mainQueue, Duration timeout)
    : m_mainQueue(mainQueue), m_timeout(timeout), m_laneErrorBuffer(new char[CURL_ERROR_SIZE]()) {
    initializeCurlOnce();
    m_multi = curl_multi_init();
    m_worker = std::thread([this] { run(); });
}

CurlHttpClient::~CurlHttpClient() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    curl_multi_wakeup(m_multi);
    m_worker.join();
    for (void* easy : m_idleHandles) {
        curl_easy_cleanup(static_cast<CURL*>(easy));
    }
    if (m_laneEasy) {
        curl_easy_cleanup(static_cast<CURL*>(m_laneEasy));
    }
    curl_slist_free_all(static_cast<curl_slist*>(m_laneHeaders));
    curl_multi_cleanup(m_multi);
}

void CurlHttpClient::enqueue(HttpRequest request, std::function<void(HttpResponse)> success,
                             std::function<void(HttpError)> failure) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->success = std::move(success);
    transfer->failure = std::move(failure);
    if (auto problem = TRURIReference::httpURLProblem(transfer->request.url)) {
        deliverFailure(*transfer, httpBadURLError(transfer->request.url, *problem));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_incoming.push_back(std::move(transfer));
        }
    }
    if (transfer) { // the client is shutting down
        deliverFailure(*transfer, httpCancelledError());
        return;
    }
    curl_multi_wakeup(m_multi);
}

void CurlHttpClient::enqueueInOrder(std::vector<HttpRequest> requests,
                                    std::shared_ptr<const std::atomic<bool>> stop,
                                    std::function<void(HttpBatchOutcome)> done) {
    auto batch = std::make_unique<LaneBatch>();
    batch->requests = std::move(requests);
    batch->stop = std::move(stop);
    batch->done = std::move(done);
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_incomingBatches.push_back(std::move(batch));
        }
    }
    if (batch) { // the client is shutting down
        m_mainQueue.async([done = std::move(batch->done)] {
            done(HttpBatchOutcome{0, httpCancelledError()});
        });
        return;
    }
    curl_multi_wakeup(m_multi);
}

void CurlHttpClient::advanceLane() {
    while (!m_laneBusy && !m_lane.empty()) {
        LaneBatch& batch = *m_lane.front();
        if (batch.accepted == batch.requests.size() ||
            (batch.accepted > 0 && batch.stop && batch.stop->load())) {
            endLaneBatch(std::nullopt);
            continue;
        }
        const HttpRequest& request = batch.requests[batch.accepted];
        if (auto problem = TRURIReference::httpURLProblem(request.url)) {
            endLaneBatch(httpBadURLError(request.url, *problem));
            continue;
        }
        if (!startLaneRequest(request)) {
            endLaneBatch(makeHttpError(kHttpErrorUnknown, "Could not start a transfer"));
        }
    }
}

bool CurlHttpClient::startLaneRequest(const HttpRequest& request) {
    auto* easy = static_cast<CURL*>(m_laneEasy);
    if (!easy || request.method != m_laneMethod) {
        // Configured once, and again only when the method changes; between requests of the same
        // method only the address, the body and (when they differ) the header fields change.
        if (!easy) {
            easy = curl_easy_init();
            if (!easy) {
                return false;
            }
            m_laneEasy = easy;
        } else {
            curl_easy_reset(easy);
        }
        m_laneMethod = request.method;
        m_laneHeaderFields.clear();
        curl_slist_free_all(static_cast<curl_slist*>(m_laneHeaders));
        m_laneHeaders = nullptr;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_laneErrorBuffer.get());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(
                             1, std::chrono::duration_cast<std::chrono::milliseconds>(m_timeout).count())));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &m_laneResponse);
        if (request.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (request.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }
    if (request.method != "GET" && request.method != "HEAD") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    if (!m_laneHeaders || request.headers != m_laneHeaderFields) {
        curl_slist_free_all(static_cast<curl_slist*>(m_laneHeaders));
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) {
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            headers = curl_slist_append(headers, line.c_str());
        }
        headers = curl_slist_append(headers, "Expect:");
        m_laneHeaders = headers;
        m_laneHeaderFields = request.headers;
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    }
    m_laneResponse.clear();
    m_laneErrorBuffer[0] = '\0';
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        return false;
    }
    m_laneBusy = true;
    return true;
}

void CurlHttpClient::finishLaneRequest(int resultCode) {
    auto* easy = static_cast<CURL*>(m_laneEasy);
    const auto result = static_cast<CURLcode>(resultCode);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    m_connectionsOpened.fetch_add(static_cast<std::uint64_t>(std::max(0L, connects)));
    curl_multi_remove_handle(m_multi, easy);
    m_laneBusy = false;
    LaneBatch& batch = *m_lane.front();
    if (result != CURLE_OK) {
        std::string text = m_laneErrorBuffer[0] ? m_laneErrorBuffer.get() : curl_easy_strerror(result);
        endLaneBatch(makeHttpError(httpErrorCode(result), std::move(text)));
    } else if (status < 200 || status > 299) {
        endLaneBatch(httpStatusError(static_cast<int>(status), std::move(m_laneResponse)));
    } else {
        // A sent body is not needed again: the batch holds only what is still to go.
        batch.requests[batch.accepted] = HttpRequest{};
        ++batch.accepted;
    }
    advanceLane();
}

void CurlHttpClient::endLaneBatch(std::optional<HttpError> failure) {
    std::unique_ptr<LaneBatch> batch = std::move(m_lane.front());
    m_lane.pop_front();
    batch->done(HttpBatchOutcome{batch->accepted, std::move(failure)});
}

void CurlHttpClient::deliverFailure(Transfer& transfer, HttpError error) {
    m_mainQueue.async([failure = std::move(transfer.failure), error = std::move(error)] { failure(error); });
}

void CurlHttpClient::start(std::unique_ptr<Transfer> transfer) {
    CURL* easy;
    if (!m_idleHandles.empty()) {
        easy = static_cast<CURL*>(m_idleHandles.back());
        m_idleHandles.pop_back();
        curl_easy_reset(easy);
    } else {
        easy = curl_easy_init();
    }
    if (!easy) {
        deliverFailure(*transfer, makeHttpError(kHttpErrorUnknown, "Could not create a transfer"));
        return;
    }
    transfer->easy = easy;
    const HttpRequest& request = transfer->request;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(
                         1, std::chrono::duration_cast<std::chrono::milliseconds>(m_timeout).count())));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->responseBody);

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // POST, PUT, ...: the body is sent as it is (also when empty, with Content-Length: 0).
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    for (const auto& [name, value] : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    CURLMcode rc = curl_multi_add_handle(m_multi, easy);
    if (rc != CURLM_OK) {
        curl_slist_free_all(transfer->headers);
        curl_easy_cleanup(easy);
        deliverFailure(*transfer, makeHttpError(kHttpErrorUnknown, curl_multi_strerror(rc)));
        return;
    }
    m_running.emplace(easy, std::move(transfer));
}

void CurlHttpClient::finish(Transfer* transfer, int resultCode) {
    CURL* easy = transfer->easy;
    auto result = static_cast<CURLcode>(resultCode);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    m_connectionsOpened.fetch_add(static_cast<std::uint64_t>(std::max(0L, connects)));
    curl_multi_remove_handle(m_multi, easy);
    curl_slist_free_all(transfer->headers);
    transfer->headers = nullptr;

    std::unique_ptr<Transfer> owned = std::move(m_running[easy]);
    m_running.erase(easy);
    if (m_idleHandles.size() < kMaxIdleHandles) {
        m_idleHandles.push_back(easy);
    } else {
        curl_easy_cleanup(easy);
    }

    if (result != CURLE_OK) {
        std::string text = owned->errorBuffer[0] ? owned->errorBuffer : curl_easy_strerror(result);
        deliverFailure(*owned, makeHttpError(httpErrorCode(result), std::move(text)));
    } else if (status < 200 || status > 299) {
        deliverFailure(*owned, httpStatusError(static_cast<int>(status), std::move(owned->responseBody)));
    } else {
        m_mainQueue.async([success = std::move(owned->success),
                           response = HttpResponse{static_cast<int>(status),
                                                   std::move(owned->responseBody)}] { success(response); });
    }
}

void CurlHttpClient::run() {
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> incoming;
        std::vector<std::unique_ptr<LaneBatch>> incomingBatches;
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            incoming.swap(m_incoming);
            incomingBatches.swap(m_incomingBatches);
            stopping = m_stopping;
        }
        if (stopping) {
            for (auto& transfer : incoming) {
                deliverFailure(*transfer, httpCancelledError());
            }
            for (auto& batch : incomingBatches) {
                m_lane.push_back(std::move(batch));
            }
            break;
        }
        for (auto& transfer : incoming) {
            start(std::move(transfer));
        }
        for (auto& batch : incomingBatches) {
            m_lane.push_back(std::move(batch));
        }
        advanceLane();
        // A lane request answered in this round starts the next one at once, without waiting in
        // curl_multi_poll().
        bool laneMoved = false;
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            if (message->easy_handle == m_laneEasy) {
                finishLaneRequest(message->data.result);
                laneMoved = true;
                continue;
            }
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            finish(transfer, message->data.result);
        }
        if (!laneMoved) {
            // With nothing on the wire there is nothing to time: new work and stop() wake the poll
            // (curl_multi_wakeup), so an idle client does not wake every second. While transfers
            // run, curl shortens the wait to its own timers.
            const bool idle = m_running.empty() && m_lane.empty();
            curl_multi_poll(m_multi, nullptr, 0, idle ? 600000 : 1000, nullptr);
        }
    }
    for (auto& [easy, transfer] : m_running) {
        curl_multi_remove_handle(m_multi, static_cast<CURL*>(easy));
        curl_slist_free_all(transfer->headers);
        curl_easy_cleanup(static_cast<CURL*>(easy));
        deliverFailure(*transfer, httpCancelledError());
    }
    m_running.clear();
    if (m_laneBusy) {
        curl_multi_remove_handle(m_multi, static_cast<CURL*>(m_laneEasy));
        m_laneBusy = false;
    }
    for (auto& batch : m_lane) {
        m_mainQueue.async([done = std::move(batch->done), accepted = batch->accepted] {
            done(HttpBatchOutcome{accepted, httpCancelledError()});
        });
    }
    m_lane.clear();
}

} // namespace tr::linux_platform
