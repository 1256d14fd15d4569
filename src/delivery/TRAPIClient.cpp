#include "delivery/TRAPIClient.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRQueueChecker.h"
#include "core/TRURIReference.h"
#include "core/TRUtils.h"
#include "platform/LocalListeners.h"
#include "platform/TextLimits.h"
#include "records/TRActivity.h"
#include "records/TRProject.h"
#include "sensing/TREvent.h"
#include "settings/TRUserInfo.h"

namespace tr {

namespace {

// A shared server gets the device token: any https:// one (TLS says who it is), and an http://
// one off the loopback. The local server, http:// on the loopback, never does.
bool isSharedServer(const std::string& baseURL) {
    const TRURIReference parts = TRURIReference::split(baseURL);
    if (TRUtils::asciiLowercase(parts.scheme.value_or("")) == "https") {
        return true;
    }
    std::string host = parts.authority.value_or("");
    if (const auto at = host.rfind('@'); at != std::string::npos) {
        host.erase(0, at + 1);
    }
    if (!host.empty() && host.front() == '[') {
        host = host.substr(1, host.find(']') - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
        host.erase(colon);
    }
    return !LocalListeners::isLoopbackHost(host);
}

constexpr const char* kDomain = "API Client";
constexpr const char* kSendFailed = "Sending message to server failed with error: %@";
constexpr const char* kUnknownEventTypeDomain = "TRAPIClient";
constexpr const char* kSerializationDomain = "JSONSerialization";
// The answer header in which Dunmere tells how far its stored events are on its disk.
constexpr const char* kDurableThroughHeader = "Dunmere-Durable-Through";

// A decimal integer, all of the text; nothing otherwise.
std::optional<std::int64_t> integerText(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> durableMarkOf(const HttpResponse& response) {
    for (const auto& [name, value] : response.headers) {
        if (name == kDurableThroughHeader) {
            return integerText(value);
        }
    }
    return std::nullopt;
}

// The member "id" of an event's answer, a number or a decimal text.
std::optional<std::int64_t> storedIdOf(const HttpResponse& response) {
    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    if (!answer.is_object()) {
        return std::nullopt;
    }
    const auto id = answer.find("id");
    if (id == answer.end()) {
        return std::nullopt;
    }
    if (id->is_number_integer()) {
        return id->get<std::int64_t>();
    }
    return id->is_string() ? integerText(id->get_ref<const std::string&>()) : std::nullopt;
}

// What the answers of a batch's accepted events say of their durability. Without a mark in any
// answer the server has each on its disk as it accepts it; an answer without an id is then kept
// until a mark passes every id (it never does: it stays until the next start).
TREventSender::Durability durabilityOf(const std::vector<HttpResponse>& answers) {
    TREventSender::Durability durability;
    for (const HttpResponse& answer : answers) {
        if (const auto mark = durableMarkOf(answer)) {
            durability.durableThrough = std::max(durability.durableThrough.value_or(*mark), *mark);
        }
    }
    if (durability.durableThrough) {
        durability.ids.reserve(answers.size());
        for (const HttpResponse& answer : answers) {
            durability.ids.push_back(storedIdOf(answer));
        }
    }
    return durability;
}

std::string textOf(const std::optional<nlohmann::json>& json) {
    return json ? json->dump(2) : "(null)";
}

// Whether arrays and objects in the JSON text nest deeper than `limit`: a scan of the bytes,
// without building anything, so that it is safe on any input.
bool nestsDeeperThan(const std::string& text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

constexpr const char* kProjectHasNoDictionary =
    "The project has no dictionary form (it needs a colour and a name)";
constexpr const char* kActivityHasNoDictionary =
    "The activity has no dictionary form (it needs a name, a start date and a project with an identifier)";

} // namespace

// The JSON body of a project or activity request; nothing, with the failure logged and `error`
// set, when the record is missing, has no dictionary form, or does not serialise.
template <typename Record>
std::optional<std::string> TRAPIClient::requestBody(const Record* record, const char* noDictionary,
                                                    std::optional<TRError>& error) {
    std::optional<nlohmann::json> dictionary = record ? record->dictRepresentation() : std::nullopt;
    std::optional<std::string> body = dictionary ? serialize(*dictionary, error) : std::nullopt;
    if (!body) {
        if (!error) {
            error = TRError{kSerializationDomain, kTRLogError, noDictionary};
        }
        TRLog(kDomain, kTRLogError, "JSON Serialization failed for object %@ (%@)", textOf(dictionary),
              record ? record->description() : "(null)");
    }
    return body;
}

// A list answer: every element that imports, in the server's order; the others are logged and
// left out. A body that does not read, or is not an array, is a failure.
template <typename Record>
void TRAPIClient::handleRecordList(const std::string& body, const char* invalidMessage,
                                   const char* importMessage,
                                   const std::function<void(std::vector<std::shared_ptr<Record>>)>& success,
                                   const std::function<void(std::optional<TRError>)>& failure) {
    std::optional<TRError> error;
    std::optional<nlohmann::json> json = readJSON(body, error);
    if (!json || !json->is_array()) {
        TRLog(kDomain, kTRLogError, invalidMessage, textOf(json));
        failure(error);
        return;
    }
    std::vector<std::shared_ptr<Record>> records;
    for (const auto& element : *json) {
        auto record = std::make_shared<Record>();
        if (record->importValuesForKeysWithObject(element)) {
            records.push_back(std::move(record));
        } else {
            TRLog(kDomain, kTRLogError, importMessage, element.dump(2));
        }
    }
    success(std::move(records));
}

TRAPIClient::TRAPIClient(HttpClient& http, MainQueue& mainQueue, Clock& clock,
                         TRNotificationCenter& notifications, const std::optional<std::string>& serverAddress,
                         TextReader deviceID, TextReader userID, TRHTTPRequestBuilder::DefaultHeaders headers)
    : m_http(http), m_mainQueue(mainQueue), m_clock(clock), m_notifications(notifications),
      m_builder(serverAddress.value_or(""), std::move(headers)), m_deviceID(std::move(deviceID)),
      m_userID(std::move(userID)) {
    if (!m_builder.isValid()) {
        TRLog(kDomain, kTRLogError, "%@", m_builder.invalidAddressError());
    } else {
        m_serverIsShared = isSharedServer(m_builder.baseURL());
    }
}

TRAPIClient::TRAPIClient(HttpClient& http, MainQueue& mainQueue, Clock& clock,
                         TRNotificationCenter& notifications, TRUserInfo& userInfo)
    : TRAPIClient(
          http, mainQueue, clock, notifications, userInfo.serverAddress(),
          [&userInfo] { return userInfo.deviceID(); }, [&userInfo] { return userInfo.userID(); }) {}

TRAPIClient::~TRAPIClient() = default;

void TRAPIClient::setDeviceToken(std::optional<std::string> token) {
    std::lock_guard lock(m_tokenMutex);
    m_deviceToken = token && !token->empty() ? std::move(token) : std::nullopt;
}

std::optional<HttpRequest> TRAPIClient::buildRequest(const std::string& method, std::string_view path,
                                                     const TRHTTPRequestBuilder::Parameters& parameters) const {
    std::optional<HttpRequest> request = m_builder.requestWithMethod(method, path, parameters);
    if (request && m_serverIsShared) {
        std::lock_guard lock(m_tokenMutex);
        if (m_deviceToken) {
            request->headers.emplace_back("Authorization", "Bearer " + *m_deviceToken);
        }
    }
    return request;
}

void TRAPIClient::post(std::function<void()> task) {
    m_mainQueue.async(m_weakFactory.guard(std::move(task)));
}

// --- Reachability

void TRAPIClient::setServerReachable(bool reachable) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    bool current = m_serverReachable.load();
    if (current == reachable) {
        return;
    }
    m_serverReachable.store(reachable);
    m_notifications.post(reachable ? kServerReachableNotification : kServerUnreachableNotification);
}

void TRAPIClient::startCheckingForServerReachability() {
    m_checkForReachability.store(true);
    checkReachabilityWithTimeInterval(0);
}

void TRAPIClient::stopCheckingForServerReachability() {
    m_checkForReachability.store(false);
}

void TRAPIClient::checkReachabilityWithTimeInterval(double seconds) {
    // Whole nanoseconds, fractions cut off.
    auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
    m_mainQueue.asyncAfter(delay, m_weakFactory.guard([this] {
        if (m_checkForReachability.load()) {
            sendProbe();
        }
    }));
}

void TRAPIClient::sendProbe() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    // Plain concatenation: a base address ending in "/" gives two slashes before "Resources".
    std::string url = m_builder.baseURL() + kProbePath;
    std::optional<HttpRequest> request =
        m_builder.isValid() ? buildRequest("GET", url) : std::nullopt;
    auto onSuccess = m_weakFactory.guard([this](const HttpResponse& response) {
        setServerReachable(true);
        if (const auto mark = durableMarkOf(response)) {
            std::function<void(std::int64_t)> observer;
            {
                std::lock_guard lock(m_durableMarkMutex);
                observer = m_durableMarkObserver;
            }
            if (observer) {
                observer(*mark);
            }
        }
        checkReachabilityWithTimeInterval(10);
    });
    auto onFailure = m_weakFactory.guard([this](const HttpError&) {
        setServerReachable(false);
        checkReachabilityWithTimeInterval(1);
    });
    if (!request) {
        m_mainQueue.async([onFailure, error = m_builder.invalidAddressError()] { onFailure(error); });
        return;
    }
    request->keptHeaders.emplace_back(kDurableThroughHeader);
    m_http.enqueue(std::move(*request), onSuccess, onFailure);
}

void TRAPIClient::setDurableMarkObserver(std::function<void(std::int64_t)> observer) {
    std::lock_guard lock(m_durableMarkMutex);
    m_durableMarkObserver = std::move(observer);
}

// --- The REST pipeline

void TRAPIClient::logFailure(const std::string& request, const std::string& line, const TRError& error) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    TRRepeatedLog& run = m_failureRuns.try_emplace(request, kDomain, kTRLogError).first->second;
    run.log(line);
    // The error's own text stays for whoever searches for it; a line in words beside it, once per
    // run, is for the user.
    const std::string words = httpErrorInWords(error);
    if (run.count() == 1 && !words.empty()) {
        TRLog(kDomain, kTRLogInfo, "In words: %@.", words);
    }
}

void TRAPIClient::logSuccess(const std::string& request) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    // Ending the run logs how often its failure came.
    m_failureRuns.erase(request);
}

void TRAPIClient::performRequest(const std::string& method, const std::string& path,
                                 const Parameters& parameters, std::string body, const char* failureMessage,
                                 std::function<void(const std::string&)> success,
                                 std::function<void(const TRError&)> failure) {
    perform(
        method, path, parameters, std::move(body), std::nullopt, failureMessage,
        [success = std::move(success)](const HttpResponse& response) { success(response.body); },
        std::move(failure));
}

void TRAPIClient::performRead(const std::string& path, const Parameters& parameters,
                              const std::optional<std::string>& knownVersion,
                              std::function<void(const HttpResponse&)> success,
                              std::function<void(const TRError&)> failure) {
    perform("GET", path, parameters, "", knownVersion, kSendFailed, std::move(success), std::move(failure));
}

void TRAPIClient::perform(const std::string& method, const std::string& path, const Parameters& parameters,
                          std::string body, std::optional<std::string> knownVersion,
                          const char* failureMessage, std::function<void(const HttpResponse&)> success,
                          std::function<void(const TRError&)> failure) {
    // The kind of request whose failures form one run: the history read (with its changing dates)
    // is one kind, the active-activity read on the same path another.
    std::string kind = method + " " + path;
    for (const auto& parameter : parameters) {
        kind += " " + parameter.first;
    }
    auto onFailure = m_weakFactory.guard([this, kind, failureMessage, failure](const HttpError& error) {
        setServerReachable(false);
        logFailure(kind, TRLogFormat(failureMessage, {TRLogArg(error)}), error);
        failure(error);
    });
    std::optional<HttpRequest> request = buildRequest(method, path, parameters);
    if (!request) {
        m_mainQueue.async([onFailure, error = m_builder.invalidAddressError()] { onFailure(error); });
        return;
    }
    addBody(*request, std::move(body));
    if (knownVersion) {
        request->headers.emplace_back("If-None-Match", *knownVersion);
    }
    m_http.enqueue(std::move(*request),
                   m_weakFactory.guard([this, kind, success](const HttpResponse& response) {
                       setServerReachable(true);
                       logSuccess(kind);
                       success(response);
                   }),
                   onFailure);
}

void TRAPIClient::addBody(HttpRequest& request, std::string body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("charset", "UTF-8");
    request.body = std::move(body);
}

std::optional<std::string> TRAPIClient::serialize(const nlohmann::json& value, std::optional<TRError>& error,
                                                  nlohmann::json::error_handler_t invalidText) {
    try {
        return value.dump(2, ' ', false, invalidText);
    } catch (const nlohmann::json::exception& e) {
        error = TRError{kSerializationDomain, e.id, e.what()};
        return std::nullopt;
    }
}

std::optional<nlohmann::json> TRAPIClient::readJSON(const std::string& body, std::optional<TRError>& error) {
    if (nestsDeeperThan(body, kMaxAnswerNesting)) {
        error = TRError{"JSONReader", 3840,
                        "The answer nests arrays and objects deeper than " +
                            std::to_string(kMaxAnswerNesting) + " levels"};
        TRLog(kDomain, kTRLogError, "Did not read an answer of %i bytes from the server: %@.", body.size(),
              error->localizedDescription);
        return std::nullopt;
    }
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        error =
            TRError{"JSONReader", 3840,
                    body.empty() ? "No JSON text: the answer is empty" : "The answer is not valid JSON text"};
        return std::nullopt;
    }
    if (!value.is_array() && !value.is_object()) {
        error = TRError{"JSONReader", 3840, "JSON text did not start with array or object"};
        return std::nullopt;
    }
    return value;
}

// --- Projects and activities

namespace {

// The version an answer gives: its ETag, or for a 304 without one the version it confirmed.
std::optional<std::string> versionOf(const HttpResponse& response, const std::optional<std::string>& asked) {
    if (!response.etag.empty()) {
        return response.etag;
    }
    return response.status == 304 ? asked : std::nullopt;
}

} // namespace

void TRAPIClient::loadProjects(std::function<void(ProjectList)> success,
                               std::function<void(std::optional<TRError>)> failure) {
    loadProjects(
        std::nullopt,
        [success](Versioned<ProjectList> answer) {
            success(std::move(answer.value).value_or(ProjectList{}));
        },
        std::move(failure));
}

void TRAPIClient::loadAllActivities(std::function<void(ActivityList)> success,
                                    std::function<void(std::optional<TRError>)> failure) {
    loadAllActivities(
        std::nullopt,
        [success](Versioned<ActivityList> answer) {
            success(std::move(answer.value).value_or(ActivityList{}));
        },
        std::move(failure));
}

void TRAPIClient::loadActiveActivity(std::function<void(std::shared_ptr<TRActivity>)> success,
                                     std::function<void(TRError)> failure) {
    loadActiveActivity(
        std::nullopt,
        [success](Versioned<std::shared_ptr<TRActivity>> answer) { success(answer.value.value_or(nullptr)); },
        std::move(failure));
}

template <typename Record>
void TRAPIClient::readRecordList(const std::string& path, const Parameters& parameters,
                                 const std::optional<std::string>& knownVersion, const char* invalidMessage,
                                 const char* importMessage,
                                 std::function<void(Versioned<std::vector<std::shared_ptr<Record>>>)> success,
                                 std::function<void(std::optional<TRError>)> failure) {
    performRead(
        path, parameters, knownVersion,
        [success, failure, knownVersion, invalidMessage, importMessage](const HttpResponse& response) {
            std::optional<std::string> version = versionOf(response, knownVersion);
            if (response.status == 304) {
                success({std::nullopt, std::move(version)});
                return;
            }
            handleRecordList<Record>(
                response.body, invalidMessage, importMessage,
                [&](std::vector<std::shared_ptr<Record>> records) {
                    success({std::move(records), std::move(version)});
                },
                failure);
        },
        [failure](const TRError& error) { failure(error); });
}

void TRAPIClient::loadProjects(const std::optional<std::string>& knownVersion,
                               std::function<void(Versioned<ProjectList>)> success,
                               std::function<void(std::optional<TRError>)> failure) {
    readRecordList<TRProject>("mirror/RMProjects", {}, knownVersion,
                              "Did not get valid json object from server:\n%@\n",
                              "Could not import project from \n%@\n", std::move(success), std::move(failure));
}

void TRAPIClient::loadAllActivities(const std::optional<std::string>& knownVersion,
                                    std::function<void(Versioned<ActivityList>)> success,
                                    std::function<void(std::optional<TRError>)> failure) {
    Parameters parameters{{"start_date", kDistantPast}, {"end_date", TRUtils::dateAsString(m_clock.now())}};
    readRecordList<TRActivity>("mirror/RMActivities", parameters, knownVersion, "Received invalid JSON object: %@",
                               "Could not import activity from \n%@\n", std::move(success), std::move(failure));
}

void TRAPIClient::loadActiveActivity(const std::optional<std::string>& knownVersion,
                                     std::function<void(Versioned<std::shared_ptr<TRActivity>>)> success,
                                     std::function<void(TRError)> failure) {
    performRead(
        "mirror/RMActivities", {}, knownVersion,
        [success, failure, knownVersion](const HttpResponse& response) {
            std::optional<std::string> version = versionOf(response, knownVersion);
            if (response.status == 304) {
                success({std::nullopt, std::move(version)});
                return;
            }
            std::optional<TRError> error;
            std::optional<nlohmann::json> json = readJSON(response.body, error);
            if (!json) {
                TRLog(kDomain, kTRLogError, "Did not get valid json object from server:\n%@\n", textOf(json));
                failure(*error);
                return;
            }
            if (!json->is_object()) {
                success({std::shared_ptr<TRActivity>(), std::move(version)}); // nothing is being recorded
                return;
            }
            auto activity = std::make_shared<TRActivity>();
            if (!activity->importValuesForKeysWithObject(*json)) {
                TRLog(kDomain, kTRLogError, "Could not import activity from \n%@\n", json->dump(2));
            }
            success({std::move(activity), std::move(version)});
        },
        failure); // copied: the answer's handler holds it too
}

void TRAPIClient::createProject(std::shared_ptr<TRProject> project, std::function<void(Identifier)> success,
                                std::function<void(TRError)> failure) {
    std::optional<TRError> error;
    std::optional<std::string> body = requestBody(project.get(), kProjectHasNoDictionary, error);
    if (!body) {
        post([failure, error] { failure(*error); });
        return;
    }
    performRequest(
        "POST", "mirror/RMProjects", {}, std::move(*body), "CreateProject FAILED with error: %@.",
        [success](const std::string& answer) {
            std::optional<TRError> readError;
            std::optional<nlohmann::json> json = readJSON(answer, readError);
            if (json && json->is_object() && json->contains("id")) {
                success((*json)["id"]);
            } else {
                success(std::nullopt);
            }
        },
        failure);
}

void TRAPIClient::startRecordingActivity(std::shared_ptr<TRActivity> activity,
                                         std::function<void(Identifier)> success,
                                         std::function<void(std::optional<TRError>)> failure) {
    std::optional<TRError> error;
    std::optional<std::string> body = requestBody(activity.get(), kActivityHasNoDictionary, error);
    if (!body) {
        post([failure, error] { failure(error); });
        return;
    }
    performRequest(
        "POST", "mirror/RMActivities", {}, std::move(*body), "StartRecordingActivity FAILED with error: %@.",
        [success, failure](const std::string& answer) {
            std::optional<TRError> readError;
            std::optional<nlohmann::json> json = readJSON(answer, readError);
            if (json && json->is_object()) {
                success(json->contains("id") ? Identifier((*json)["id"]) : std::nullopt);
            } else {
                failure(readError && !json ? readError : std::nullopt);
            }
        },
        [failure](const TRError& e) { failure(e); });
}

void TRAPIClient::stopRecordingActivity(std::shared_ptr<TRActivity> activity, std::function<void()> success,
                                        std::function<void(TRError)> failure) {
    if (activity) {
        activity->setEndDate(m_clock.now());
    }
    std::optional<TRError> error;
    std::optional<std::string> body = requestBody(activity.get(), kActivityHasNoDictionary, error);
    if (!body) {
        post([failure, error] { failure(*error); });
        return;
    }
    // The identifier becomes one path segment: characters that would end or split it are escaped.
    std::string path =
        "mirror/RMActivities/" + TRHTTPRequestBuilder::escapePathSegment(activity->activityID().value_or(""));
    performRequest(
        "PUT", path, {}, std::move(*body), "StopRecordingActivity FAILED with error: %@.",
        [success](const std::string&) { success(); }, failure);
}

// --- Events

void TRAPIClient::sendEvent(std::shared_ptr<const TREvent> event,
                            std::function<void(std::optional<TRError>)> finished) {
    if (!event) {
        uploadEvent(nullptr, std::nullopt, std::move(finished));
        return;
    }
    switch (event->type()) {
    case TREventDidGetFocus:
        sendGetFocusEvent(std::move(event), std::move(finished));
        return;
    case TREventDidLoseFocus:
        sendLoseFocusEvent(std::move(event), std::move(finished));
        return;
    case TREventIdleStart:
        sendUserIdleStartEvent(std::move(event), std::move(finished));
        return;
    case TREventIdleEnd:
        sendUserIdleEndEvent(std::move(event), std::move(finished));
        return;
    default:
        break;
    }
    TRLog(kDomain, kTRLogError, "Unknown event type %i (Event = %@).", event->type(), *event);
    // The completion still runs, so a caller that waits for it (the event buffer) is not stuck.
    TRError error{kUnknownEventTypeDomain, -102, "Unknown event type " + std::to_string(event->type())};
    post([finished, error] { finished(error); });
}

void TRAPIClient::sendGetFocusEvent(std::shared_ptr<const TREvent> event,
                                    std::function<void(std::optional<TRError>)> finished) {
    uploadEvent(std::move(event), "events/applicationDidGetFocus", std::move(finished));
}

void TRAPIClient::sendLoseFocusEvent(std::shared_ptr<const TREvent> event,
                                     std::function<void(std::optional<TRError>)> finished) {
    uploadEvent(std::move(event), "events/applicationDidLoseFocus", std::move(finished));
}

void TRAPIClient::sendUserIdleStartEvent(std::shared_ptr<const TREvent> event,
                                         std::function<void(std::optional<TRError>)> finished) {
    uploadEvent(std::move(event), "events/userIdleStart", std::move(finished));
}

void TRAPIClient::sendUserIdleEndEvent(std::shared_ptr<const TREvent> event,
                                       std::function<void(std::optional<TRError>)> finished) {
    uploadEvent(std::move(event), "events/userIdleEnd", std::move(finished));
}

bool TRAPIClient::failureIsFinal(const TRError& error) const {
    if (error.domain == kHttpErrorDomain) {
        switch (error.httpStatus) {
        case 400:
        case 413:
        case 414:
        case 415:
        case 422:
        case 431:
            return true;
        default:
            return false;
        }
    }
    return error.domain == kEventOrPathNilDomain || error.domain == kUnknownEventTypeDomain ||
           error.domain == kSerializationDomain;
}

std::optional<nlohmann::json>
TRAPIClient::dictionaryFromEvent(const TREvent& event, std::optional<TRError>& serializationError) const {
    std::optional<std::string> data =
        serialize(event.dictRepresentation(), serializationError, nlohmann::json::error_handler_t::replace);
    if (!data) {
        return std::nullopt;
    }
    // An unset identifier travels as the empty text: every member must be a string.
    return nlohmann::json{
        {"data", TRUtils::base64Encode(*data)},
        {"deviceid", TextLimits::cut(m_deviceID ? m_deviceID().value_or("") : "", TextLimits::kNameBytes)},
        {"userid", TextLimits::cut(m_userID ? m_userID().value_or("") : "", TextLimits::kNameBytes)},
        {"sensorid", event.sensorID()},
        {"timestamp", event.timestampAsString()},
        {"type", event.typeAsString()},
        {"application", TextLimits::cut(event.application(), TextLimits::kNameBytes)},
    };
}

void TRAPIClient::uploadEvent(std::shared_ptr<const TREvent> event, std::optional<std::string> path,
                              std::function<void(std::optional<TRError>)> finished) {
    if (!event || !path) {
        TRLog(kDomain, kTRLogError, "Need both event and path to be not nil when sending data!");
        post([finished] { finished(TRError{kEventOrPathNilDomain, kEventOrPathNilCode, ""}); });
        return;
    }
    std::optional<TRError> error;
    std::optional<nlohmann::json> envelope = dictionaryFromEvent(*event, error);
    std::optional<std::string> body =
        envelope ? serialize(*envelope, error, nlohmann::json::error_handler_t::replace) : std::nullopt;
    if (!body) {
        post([finished, error] { finished(error); });
        return;
    }
    performRequest(
        "POST", *path, {}, std::move(*body), kSendFailed,
        [finished](const std::string&) { finished(std::nullopt); },
        [finished](const TRError& e) { finished(e); });
}

// --- The upload lane

namespace {

const char* eventPath(const TREvent& event) {
    switch (event.type()) {
    case TREventDidGetFocus:
        return "events/applicationDidGetFocus";
    case TREventDidLoseFocus:
        return "events/applicationDidLoseFocus";
    case TREventIdleStart:
        return "events/userIdleStart";
    case TREventIdleEnd:
        return "events/userIdleEnd";
    default:
        return nullptr;
    }
}

} // namespace

struct TRAPIClient::PreparedUploads : TREventSender::Prepared {
    std::vector<HttpRequest> requests;
    std::vector<std::string> kinds; // per request, for the log of its failures
    std::optional<TRError> error;   // why the first event can never be sent (count 0)
};

std::optional<HttpRequest> TRAPIClient::eventRequest(const TREvent* event, std::string& kind,
                                                     std::optional<TRError>& error, bool log) const {
    // The same checks, log lines and errors as sendEvent() and uploadEvent().
    if (!event) {
        if (log) {
            TRLog(kDomain, kTRLogError, "Need both event and path to be not nil when sending data!");
        }
        error = TRError{kEventOrPathNilDomain, kEventOrPathNilCode, ""};
        return std::nullopt;
    }
    const char* path = eventPath(*event);
    if (!path) {
        if (log) {
            TRLog(kDomain, kTRLogError, "Unknown event type %i (Event = %@).", event->type(), *event);
        }
        error = TRError{kUnknownEventTypeDomain, -102, "Unknown event type " + std::to_string(event->type())};
        return std::nullopt;
    }
    std::optional<nlohmann::json> envelope = dictionaryFromEvent(*event, error);
    std::optional<std::string> body =
        envelope ? serialize(*envelope, error, nlohmann::json::error_handler_t::replace) : std::nullopt;
    std::optional<HttpRequest> request = body ? buildRequest("POST", path) : std::nullopt;
    if (body && !request) {
        // No base URL: every upload fails as it would through the REST pipeline, and may later
        // succeed no more than it does there; it is not final.
        request = HttpRequest{"POST", "", {}, ""};
    }
    if (!request) {
        return std::nullopt;
    }
    addBody(*request, std::move(*body));
    request->keptHeaders.emplace_back(kDurableThroughHeader);
    kind = std::string("POST ") + path;
    return request;
}

std::unique_ptr<TREventSender::Prepared>
TRAPIClient::prepareEvents(const std::vector<std::shared_ptr<const TREvent>>& events) {
    auto prepared = std::make_unique<PreparedUploads>();
    prepared->requests.reserve(events.size());
    prepared->kinds.reserve(events.size());
    for (const auto& event : events) {
        std::string kind;
        std::optional<TRError> error;
        // Only the first event's reason is logged: a later one that cannot be sent is left for a
        // batch of its own, which logs it once.
        auto request = eventRequest(event.get(), kind, error, prepared->requests.empty());
        if (!request) {
            if (prepared->requests.empty()) {
                prepared->error = std::move(error);
            }
            break;
        }
        prepared->requests.push_back(std::move(*request));
        prepared->kinds.push_back(std::move(kind));
    }
    prepared->count = prepared->requests.size();
    return prepared;
}

void TRAPIClient::sendPrepared(std::unique_ptr<Prepared> batch, std::shared_ptr<const std::atomic<bool>> stop,
                               BatchFinished finished) {
    auto& uploads = static_cast<PreparedUploads&>(*batch);
    if (uploads.count == 0) {
        post([finished, error = uploads.error] { finished(0, error, {}); });
        return;
    }
    if (!m_builder.isValid()) {
        // As performRequest() does: the failure path, posted, with the address's error.
        std::string kind = uploads.kinds.front();
        post([this, finished, kind, error = m_builder.invalidAddressError()] {
            setServerReachable(false);
            logFailure(kind, TRLogFormat(kSendFailed, {TRLogArg(error)}), error);
            finished(0, error, {});
        });
        return;
    }
    // The reachability sample of the batch, for the main queue; it does nothing once this client
    // is gone.
    auto sample = m_weakFactory.guard([this](const std::vector<std::string>& acceptedKinds,
                                             const std::optional<std::string>& failedKind,
                                             const std::optional<HttpError>& failure) {
        if (!acceptedKinds.empty()) {
            setServerReachable(true);
            for (const auto& kind : acceptedKinds) {
                logSuccess(kind);
            }
        }
        if (failure) {
            setServerReachable(false);
            logFailure(failedKind.value_or("POST events"), TRLogFormat(kSendFailed, {TRLogArg(*failure)}), *failure);
        }
    });
    m_http.enqueueInOrder(
        std::move(uploads.requests), std::move(stop),
        [&mainQueue = m_mainQueue, sample = std::move(sample), kinds = std::move(uploads.kinds),
         finished = std::move(finished)](HttpBatchOutcome outcome) {
            // On the HTTP client's thread, which may run this after the client is gone: only the
            // main queue (which outlives both) and the guarded sample are used.
            std::vector<std::string> acceptedKinds(
                kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(outcome.accepted));
            std::optional<std::string> failedKind;
            if (outcome.failure && outcome.accepted < kinds.size()) {
                failedKind = kinds[outcome.accepted];
            }
            mainQueue.async([sample, acceptedKinds = std::move(acceptedKinds),
                             failedKind = std::move(failedKind),
                             failure = outcome.failure] { sample(acceptedKinds, failedKind, failure); });
            finished(outcome.accepted, std::move(outcome.failure), durabilityOf(outcome.answers));
        });
}

} // namespace tr
