#include "http/WebSessions.h"

#include <algorithm>

#include <httplib.h>

#include "Clock.h"
#include "accounts/Credentials.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"

namespace dunmere::http {

namespace {

std::string cookie(const std::string& name, const std::string& value, Millis maxAge, bool httpOnly) {
    return name + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge / 1000) +
           (httpOnly ? "; HttpOnly" : "") + "; Secure; SameSite=Strict";
}

bool isWrite(const httplib::Request& request) {
    return request.method == "POST" || request.method == "PUT" || request.method == "DELETE";
}

} // namespace

std::string cookieValue(const httplib::Request& request, const std::string& name) {
    const std::string header = request.get_header_value("Cookie");
    std::string_view rest = header;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view pair = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return std::string(pair.substr(equals + 1));
        }
    }
    return {};
}

std::string clientAddress(const httplib::Request& request) {
    const bool fromProxy = request.remote_addr == "127.0.0.1" || request.remote_addr == "::1";
    if (fromProxy && request.has_header("X-Real-IP")) {
        return std::string(trim(request.get_header_value("X-Real-IP")));
    }
    return request.remote_addr;
}

WebSessions::WebSessions(AccountBook& accounts, std::function<Millis()> now)
    : m_accounts(accounts), m_now(now ? std::move(now) : std::function<Millis()>(nowMillis)) {}

Millis WebSessions::waitBeforeLogin(const std::string& account, const std::string& address) {
    std::lock_guard lock(m_mutex);
    auto it = m_failures.find({account, address});
    return it == m_failures.end() ? 0 : std::max<Millis>(0, it->second.nextTry - m_now());
}

void WebSessions::noteFailure(const std::string& account, const std::string& address, Millis now) {
    std::lock_guard lock(m_mutex);
    // Names and addresses come from outside: past a limit, pairs whose wait ended long ago go.
    if (m_failures.size() >= kMaxFailurePairs) {
        std::erase_if(m_failures, [now](const auto& entry) { return entry.second.nextTry + kLongestDelay < now; });
    }
    Failures& failures = m_failures[{account, address}];
    failures.count = std::min(failures.count + 1, 30);
    Millis delay = kFirstDelay;
    for (int i = 1; i < failures.count && delay < kLongestDelay; ++i) {
        delay *= 2;
    }
    failures.nextTry = now + std::min(delay, kLongestDelay);
}

bool WebSessions::passwordMatches(const std::string& account, const std::string& password) {
    const std::string hash = m_accounts.passwordHash(account);
    // Each check holds 64 MiB for a tenth of a second: a burst of logins takes turns instead of
    // holding that on every worker at once.
    m_hashing.acquire();
    struct Release {
        std::counting_semaphore<kConcurrentHashes>& s;
        ~Release() { s.release(); }
    } release{m_hashing};
    if (hash.empty()) {
        std::call_once(m_decoyMade, [this] { m_decoyHash = accounts::passwordHash(accounts::newToken()); });
        accounts::passwordMatches(m_decoyHash, password);
        return false;
    }
    return accounts::passwordMatches(hash, password);
}

void WebSessions::login(const httplib::Request& request, httplib::Response& response) {
    const nlohmann::json body = parseBody(request);
    const std::string account = stringOr(body, "account");
    const std::string password = stringOr(body, "password");
    const std::string address = clientAddress(request);
    if (const Millis wait = waitBeforeLogin(account, address); wait > 0) {
        response.set_header("Retry-After", std::to_string((wait + 999) / 1000));
        replyError(response, 429, "too many failed logins: try again in " + std::to_string((wait + 999) / 1000) + " s");
        return;
    }
    if (!isAccountName(account) || !passwordMatches(account, password)) {
        noteFailure(account, address, m_now());
        replyError(response, 401, "wrong account or password");
        return;
    }
    const std::string id = accounts::newToken();
    Session session{account, accounts::newToken(), m_now() + kLifetime};
    {
        std::lock_guard lock(m_mutex);
        m_failures.erase({account, address});
        std::erase_if(m_sessions, [now = m_now()](const auto& entry) { return entry.second.expires <= now; });
        m_sessions[accounts::tokenHash(id)] = session;
    }
    response.headers.emplace("Set-Cookie", cookie(kSessionCookie, id, kLifetime, true));
    response.headers.emplace("Set-Cookie", cookie(kCsrfCookie, session.csrf, kLifetime, false));
    reply(response, 200, {{"account", account}});
}

void WebSessions::logout(const httplib::Request& request, httplib::Response& response) {
    const std::string id = cookieValue(request, kSessionCookie);
    if (!id.empty()) {
        std::lock_guard lock(m_mutex);
        m_sessions.erase(accounts::tokenHash(id));
    }
    response.headers.emplace("Set-Cookie", cookie(kSessionCookie, "", 0, true));
    response.headers.emplace("Set-Cookie", cookie(kCsrfCookie, "", 0, false));
    reply(response, 200, nlohmann::json::object());
}

WebSessions::Check WebSessions::callerFor(const httplib::Request& request) {
    const std::string id = cookieValue(request, kSessionCookie);
    if (id.empty()) {
        return {std::nullopt, 401, "a valid device token (Authorization: Bearer TOKEN) or a login is required"};
    }
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(accounts::tokenHash(id));
    if (it == m_sessions.end() || it->second.expires <= m_now()) {
        return {std::nullopt, 401, "the session has ended: log in again"};
    }
    if (isWrite(request) && !accounts::equalSecrets(request.get_header_value(kCsrfHeader), it->second.csrf)) {
        return {std::nullopt, 403, "a write from the web app must carry the session's X-CSRF-Token"};
    }
    return {Caller{it->second.account, kWebDevice}, 200, {}};
}

std::string WebSessions::requireSession(const httplib::Request& request) {
    Check check = callerFor(request);
    if (!check.caller) {
        refuse(check.status, check.problem);
    }
    return check.caller->account;
}

void WebSessions::listTokens(const httplib::Request& request, httplib::Response& response) {
    const std::string account = requireSession(request);
    nlohmann::json list = nlohmann::json::array();
    for (const DeviceToken& token : m_accounts.tokens(account)) {
        list.push_back({{"id", token.id}, {"device", token.device}, {"created", token.created}, {"revoked", token.revoked}});
    }
    reply(response, 200, list);
}

void WebSessions::addToken(const httplib::Request& request, httplib::Response& response) {
    const std::string account = requireSession(request);
    const std::string device = requireString(parseBody(request), "device");
    if (!isDeviceName(device) || device == kWebDevice) {
        refuse(400, "a device name is 1 to 128 characters without control characters, and not \"web\"");
    }
    const std::string token = accounts::newToken();
    m_accounts.addToken(account, device, accounts::tokenHash(token), m_now());
    reply(response, 201, {{"device", device}, {"token", token}});
}

void WebSessions::revokeToken(const httplib::Request& request, httplib::Response& response) {
    const std::string account = requireSession(request);
    const std::string device = requireString(parseBody(request), "device");
    const int revoked = m_accounts.revokeTokens(account, device);
    if (revoked == 0) {
        refuse(404, "no valid token for device " + device);
    }
    reply(response, 200, {{"device", device}, {"revoked", revoked}});
}

} // namespace dunmere::http
