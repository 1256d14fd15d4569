#pragma once
// The single gateway to the Dunmere server: builds and sends every REST request, keeps the
// server's health (serverReachable), announces each change with "ServerReachable" or
// "ServerUnreachable", and probes the server at a steady rhythm.
//
// Threads: requests may be started from any thread; every callback, every change of
// serverReachable and every notification happens on the main queue. The one exception is the
// outcome of a batch of events (sendPrepared), which the HTTP client's worker hands straight to
// the caller; the batch's reachability sample and log line still happen on the main queue. A callback is never called
// inside the call that started the request, also when the request fails at once (an address that
// is no URL, a body that cannot be serialised, a missing event): it is posted to the main queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/TRRepeatedLog.h"
#include "core/TRWeakPtr.h"
#include "delivery/TREventSender.h"
#include "delivery/TRHTTPRequestBuilder.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/SerialQueue.h"

namespace tr {

class TRActivity;
class TRNotificationCenter;
class TRProject;
class TRUserInfo;

class TRAPIClient : public TREventSender {
public:
    using TextReader = std::function<std::optional<std::string>()>;
    using ProjectList = std::vector<std::shared_ptr<TRProject>>;
    using ActivityList = std::vector<std::shared_ptr<TRActivity>>;
    // An identifier as the server sent it (number or text), or nothing.
    using Identifier = std::optional<nlohmann::json>;

    static constexpr const char* kProbePath = "/Resources/Images/btn_first_highlighted.png";
    static constexpr const char* kEventOrPathNilDomain = "EventOrPathNil";
    static constexpr long kEventOrPathNilCode = -101;
    // What travels as "start_date" of the activity history: before every recorded activity.
    static constexpr const char* kDistantPast = "0001-01-01T00:00:00.000Z";
    // Answers that nest arrays and objects deeper are not read: nothing the server sends comes
    // near, and a deeper value would exhaust the stack where it is written back as text.
    static constexpr std::size_t kMaxAnswerNesting = 512;

    // The shared instance over the installed platform and the shared settings store; the server
    // address is read once, here.
    static TRAPIClient& sharedClient();

    // `serverAddress` is bound as the base URL (never re-read). `deviceID` and `userID` are read
    // each time an event envelope is built.
    TRAPIClient(
        HttpClient& http, MainQueue& mainQueue, Clock& clock, TRNotificationCenter& notifications,
        const std::optional<std::string>& serverAddress, TextReader deviceID, TextReader userID,
        TRHTTPRequestBuilder::DefaultHeaders headers = TRHTTPRequestBuilder::defaultHeadersFromEnvironment());
    // Over a settings store: its server address now, its device and user identifiers per event.
    TRAPIClient(HttpClient& http, MainQueue& mainQueue, Clock& clock, TRNotificationCenter& notifications,
                TRUserInfo& userInfo);
    ~TRAPIClient() override;
    TRAPIClient(const TRAPIClient&) = delete;
    TRAPIClient& operator=(const TRAPIClient&) = delete;

    // The absolute text of the base URL; empty when the server address is no URL.
    const std::string& baseURL() const { return m_builder.baseURL(); }

    // --- The device token of a shared server.
    // Whether the server is a shared one: any https:// server, and an http:// one that is not on
    // the loopback address. The local server (http:// on the loopback) never gets a token.
    bool serverIsShared() const { return m_serverIsShared; }
    // From now on every request to a shared server carries "Authorization: Bearer TOKEN"; nothing
    // (or an empty token) sends none. Safe from any thread; requests already built keep theirs.
    void setDeviceToken(std::optional<std::string> token);

    // --- Reachability.
    bool serverReachable() const { return m_serverReachable.load(); }
    // Main queue only. Posts "ServerReachable" / "ServerUnreachable" on a change, nothing otherwise.
    void setServerReachable(bool reachable);
    void startCheckingForServerReachability();
    void stopCheckingForServerReachability();
    // After `seconds`, on the main queue, sends one probe if checking is on; its outcome schedules
    // the next (10 s after a success, 1 s after a failure).
    void checkReachabilityWithTimeInterval(double seconds);

    // --- REST operations. Every callback runs once, on the main queue.
    void loadProjects(std::function<void(ProjectList)> success,
                      std::function<void(std::optional<TRError>)> failure);
    void loadAllActivities(std::function<void(ActivityList)> success,
                           std::function<void(std::optional<TRError>)> failure);
    // Success with nullptr when no activity is being recorded.
    void loadActiveActivity(std::function<void(std::shared_ptr<TRActivity>)> success,
                            std::function<void(TRError)> failure);

    // An answer to a read that may name the version of an earlier answer.
    template <typename T> struct Versioned {
        // Nothing when the server answered 304 Not Modified: the same as the answer of the version
        // named. The body of such an answer is not read.
        std::optional<T> value;
        // This answer's version (its ETag, quotes included), to name in the next read; nothing
        // when the server gave none.
        std::optional<std::string> version;
    };
    // The three reads above, asking with If-None-Match when `knownVersion` is given. A server
    // that gives no versions answers in full every time.
    void loadProjects(const std::optional<std::string>& knownVersion,
                      std::function<void(Versioned<ProjectList>)> success,
                      std::function<void(std::optional<TRError>)> failure);
    void loadAllActivities(const std::optional<std::string>& knownVersion,
                           std::function<void(Versioned<ActivityList>)> success,
                           std::function<void(std::optional<TRError>)> failure);
    void loadActiveActivity(const std::optional<std::string>& knownVersion,
                            std::function<void(Versioned<std::shared_ptr<TRActivity>>)> success,
                            std::function<void(TRError)> failure);
    void createProject(std::shared_ptr<TRProject> project, std::function<void(Identifier)> success,
                       std::function<void(TRError)> failure);
    void startRecordingActivity(std::shared_ptr<TRActivity> activity, std::function<void(Identifier)> success,
                                std::function<void(std::optional<TRError>)> failure);
    // Sets the activity's end date to now (on the caller's record, before anything is sent).
    void stopRecordingActivity(std::shared_ptr<TRActivity> activity, std::function<void()> success,
                               std::function<void(TRError)> failure);

    // --- Events.
    void sendEvent(std::shared_ptr<const TREvent> event,
                   std::function<void(std::optional<TRError>)> finished) override;
    // The failures found before sending: a missing event or path ("EventOrPathNil"), an unknown
    // event type, an event that cannot be written as JSON; and the server's answers that refuse
    // the request itself, which the same request gets again (400 malformed, 413 too large, 414
    // address too long, 415 wrong type, 422 not acceptable, 431 headers too large). Other 4xx
    // (401, 403, 404, 408, 429, ...), 5xx and transport errors can pass.
    bool failureIsFinal(const TRError& error) const override;
    void sendGetFocusEvent(std::shared_ptr<const TREvent> event,
                           std::function<void(std::optional<TRError>)> finished);
    void sendLoseFocusEvent(std::shared_ptr<const TREvent> event,
                            std::function<void(std::optional<TRError>)> finished);
    void sendUserIdleStartEvent(std::shared_ptr<const TREvent> event,
                                std::function<void(std::optional<TRError>)> finished);
    void sendUserIdleEndEvent(std::shared_ptr<const TREvent> event,
                              std::function<void(std::optional<TRError>)> finished);
    void uploadEvent(std::shared_ptr<const TREvent> event, std::optional<std::string> path,
                     std::function<void(std::optional<TRError>)> finished);
    // The upload lane: each event's request is built once, here, on the caller's thread (the
    // event buffer's queue); the batch goes to the HTTP client's ordered lane, which sends the next
    // request as soon as the one before was accepted. The outcome is one reachability sample on
    // the main queue (a success when any event was accepted, then a failure when one failed, with
    // the usual log line) and `finished`, called on the HTTP client's thread.
    std::unique_ptr<Prepared>
    prepareEvents(const std::vector<std::shared_ptr<const TREvent>>& events) override;
    void sendPrepared(std::unique_ptr<Prepared> batch, std::shared_ptr<const std::atomic<bool>> stop,
                      BatchFinished finished) override;
    // The durable mark in a probe's answer ("Dunmere-Durable-Through"), told on the main queue.
    void setDurableMarkObserver(std::function<void(std::int64_t)> observer) override;
    // The envelope of `event`: seven strings, "data" being the Base64 of the event dictionary's
    // pretty-printed JSON. Bytes of the event's texts that are not UTF-8 are written as U+FFFD, so
    // that such an event is still sent. Nothing, with `serializationError` set, when it cannot be
    // written.
    std::optional<nlohmann::json> dictionaryFromEvent(const TREvent& event,
                                                      std::optional<TRError>& serializationError) const;

    // Pretty-printed JSON text (two-space indent), or nothing with `error` set (e.g. invalid UTF-8,
    // unless `invalidText` replaces it).
    static std::optional<std::string>
    serialize(const nlohmann::json& value, std::optional<TRError>& error,
              nlohmann::json::error_handler_t invalidText = nlohmann::json::error_handler_t::strict);
    // Reads a response body: the top level must be an array or an object; anything else (an empty
    // body, a bare value, malformed text, nesting deeper than kMaxAnswerNesting) is a read error.
    static std::optional<nlohmann::json> readJSON(const std::string& body, std::optional<TRError>& error);

private:
    using Parameters = TRHTTPRequestBuilder::Parameters;
    struct PreparedUploads;
    // The request that uploads `event`, with its kind of request (for the failure log); nothing,
    // with `error` set, when it can never be sent. `log` says the reason in the log.
    std::optional<HttpRequest> eventRequest(const TREvent* event, std::string& kind,
                                            std::optional<TRError>& error, bool log) const;
    // JSON headers and the body on a built request.
    static void addBody(HttpRequest& request, std::string body);
    template <typename Record>
    static std::optional<std::string> requestBody(const Record* record, const char* noDictionary,
                                                  std::optional<TRError>& error);
    template <typename Record>
    static void handleRecordList(const std::string& body, const char* invalidMessage,
                                 const char* importMessage,
                                 const std::function<void(std::vector<std::shared_ptr<Record>>)>& success,
                                 const std::function<void(std::optional<TRError>)>& failure);
    // A list read that may name a version: the records, or "the same" for 304, or a failure.
    template <typename Record>
    void readRecordList(const std::string& path, const Parameters& parameters,
                        const std::optional<std::string>& knownVersion, const char* invalidMessage,
                        const char* importMessage,
                        std::function<void(Versioned<std::vector<std::shared_ptr<Record>>>)> success,
                        std::function<void(std::optional<TRError>)> failure);
    // The REST pipeline: JSON headers, the body, then reachability and the failure log line.
    void performRequest(const std::string& method, const std::string& path, const Parameters& parameters,
                        std::string body, const char* failureMessage,
                        std::function<void(const std::string& body)> success,
                        std::function<void(const TRError& error)> failure);
    // A GET through the same pipeline, asking with If-None-Match when `knownVersion` is given;
    // `success` gets the whole answer (a 304 among them).
    void performRead(const std::string& path, const Parameters& parameters,
                     const std::optional<std::string>& knownVersion,
                     std::function<void(const HttpResponse& response)> success,
                     std::function<void(const TRError& error)> failure);
    void perform(const std::string& method, const std::string& path, const Parameters& parameters,
                 std::string body, std::optional<std::string> knownVersion, const char* failureMessage,
                 std::function<void(const HttpResponse& response)> success,
                 std::function<void(const TRError& error)> failure);
    void sendProbe();
    // m_builder's request with the device token of a shared server.
    std::optional<HttpRequest> buildRequest(const std::string& method, std::string_view path,
                                            const TRHTTPRequestBuilder::Parameters& parameters = {}) const;
    // The failure log of one kind of request (method, path and parameter names): a failure is
    // logged when it differs from the one before; a run of the same failure is counted and its
    // length logged when it ends (a success or another failure). Main queue only.
    void logFailure(const std::string& request, const std::string& line, const TRError& error);
    void logSuccess(const std::string& request);
    // Runs `task` on the main queue unless this client is gone by then.
    void post(std::function<void()> task);

    HttpClient& m_http;
    MainQueue& m_mainQueue;
    Clock& m_clock;
    TRNotificationCenter& m_notifications;
    TRHTTPRequestBuilder m_builder;
    bool m_serverIsShared = false;
    mutable std::mutex m_tokenMutex;
    std::optional<std::string> m_deviceToken; // guarded by m_tokenMutex
    TextReader m_deviceID;
    TextReader m_userID;
    std::atomic<bool> m_serverReachable{false};
    std::atomic<bool> m_checkForReachability{false};
    // One per kind of request while it keeps failing the same way.
    std::map<std::string, TRRepeatedLog> m_failureRuns; // main queue only
    std::mutex m_durableMarkMutex;
    std::function<void(std::int64_t)> m_durableMarkObserver;
    // Callbacks hold the client weakly: answers that arrive after it is gone are dropped. Last
    // member.
    TRWeakPtrFactory<TRAPIClient> m_weakFactory{this, m_mainQueue};
};

} // namespace tr
