#pragma once
// The web app's login in shared mode: a password checked against the account's Argon2id hash opens
// a session, kept in memory (a restart logs everyone out). The session travels in a cookie that is
// HttpOnly, Secure and SameSite=Strict; a second cookie, readable by the page, holds the session's
// CSRF token, which every write from the page repeats in X-CSRF-Token. Failed logins are slowed
// down per account and address: after each failure the next try of that pair waits twice as long
// (from 1 s up to 5 min), refused with 429 meanwhile, so that no worker sleeps.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>

#include "DunmereFocus.h"
#include "store/AccountBook.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace dunmere::http {

inline constexpr const char* kSessionCookie = "dunmere_session";
inline constexpr const char* kCsrfCookie = "dunmere_csrf";
inline constexpr const char* kCsrfHeader = "X-CSRF-Token";
// The device a session's requests come from.
inline constexpr const char* kWebDevice = "web";

class WebSessions {
public:
    static constexpr Millis kLifetime = 12 * 3600 * 1000;
    static constexpr Millis kFirstDelay = 1000;
    static constexpr Millis kLongestDelay = 5 * 60 * 1000;
    // Pairs of account and address remembered before those long past their wait are dropped.
    static constexpr std::size_t kMaxFailurePairs = 10000;
    // Password checks that may run at once.
    static constexpr std::ptrdiff_t kConcurrentHashes = 2;

    explicit WebSessions(AccountBook& accounts, std::function<Millis()> now = {});

    // POST /api/login {"account", "password"}: 200 with the cookies, 401 for a wrong account or
    // password, 429 (with Retry-After) while that account and address must wait.
    void login(const httplib::Request& request, httplib::Response& response);
    // POST /api/logout: ends the session the request carries, and clears the cookies.
    void logout(const httplib::Request& request, httplib::Response& response);
    // The caller of a request that carries a live session; for a write only when its X-CSRF-Token is
    // the session's. Otherwise the refusal: 401 for no session or one that ended, 403 for a write
    // without the session's CSRF token.
    struct Check {
        std::optional<Caller> caller;
        int status = 401;
        std::string problem;
    };
    Check callerFor(const httplib::Request& request);

    // The device tokens of the logged-in account, made and revoked from its page (a device's own
    // token cannot make more): GET /api/tokens lists them; POST /api/tokens {"device"} makes one and
    // answers it this once (201); POST /api/tokens/revoke {"device"} revokes that device's tokens.
    void listTokens(const httplib::Request& request, httplib::Response& response);
    void addToken(const httplib::Request& request, httplib::Response& response);
    void revokeToken(const httplib::Request& request, httplib::Response& response);

    // When `account` may try again from `address`: 0 when at once.
    Millis waitBeforeLogin(const std::string& account, const std::string& address);

private:
    struct Session {
        std::string account;
        std::string csrf;
        Millis expires = 0;
    };
    struct Failures {
        int count = 0;
        Millis nextTry = 0;
    };
    // The session's account; refuses (401 or 403) a request without a live session and CSRF token.
    std::string requireSession(const httplib::Request& request);
    bool passwordMatches(const std::string& account, const std::string& password);
    void noteFailure(const std::string& account, const std::string& address, Millis now);

    AccountBook& m_accounts;
    std::function<Millis()> m_now;
    std::mutex m_mutex;
    std::map<std::string, Session> m_sessions; // by the hash of the session id
    std::map<std::pair<std::string, std::string>, Failures> m_failures;
    std::counting_semaphore<kConcurrentHashes> m_hashing{kConcurrentHashes};
    std::once_flag m_decoyMade;
    std::string m_decoyHash; // checked for unknown accounts, so that they take as long as known ones
};

// The value of a cookie the request carries; empty when it carries none of that name.
std::string cookieValue(const httplib::Request& request, const std::string& name);
// Where a request comes from: the proxy's X-Real-IP when the peer is the loopback, else the peer.
std::string clientAddress(const httplib::Request& request);

} // namespace dunmere::http
