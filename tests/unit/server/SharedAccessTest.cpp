// Shared mode's decisions that need no running server: which names an account may have, which
// writes come from another site, and how failed logins slow down the next try.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "accounts/Credentials.h"
#include "http/Admission.h"
#include "http/WebSessions.h"
#include "store/sqlite/SqliteAccountBook.h"

namespace dunmere {
namespace {

TEST(SharedAccess, AccountNamesAreSafeAsFolderNames) {
    const std::pair<const char*, bool> cases[] = {
        {"alice", true}, {"a.b-c_d9", true}, {"0day", true}, {"", false}, {"..", false}, {".hidden", false},
        {"-x", false}, {"a/b", false}, {"Alice", false}, {"a b", false}, {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& [name, allowed] : cases) {
        EXPECT_EQ(isAccountName(name), allowed) << name;
    }
}

TEST(SharedAccess, WritesFromAnotherSiteAreRecognised) {
    struct Case {
        const char* method;
        std::vector<std::pair<const char*, const char*>> headers;
        bool crossSite;
    };
    const Case cases[] = {
        {"POST", {}, false}, // a device's client sends neither header
        {"POST", {{"Origin", "https://track.example:8443"}}, false},
        {"POST", {{"Origin", "https://TRACK.example:8443"}}, false},
        {"POST", {{"Origin", "https://evil.example"}}, true},
        {"POST", {{"Origin", "http://track.example:8443"}}, true}, // the same host without TLS
        {"DELETE", {{"Origin", "null"}}, true},
        {"PUT", {{"Sec-Fetch-Site", "same-site"}}, true},
        {"POST", {{"Sec-Fetch-Site", "same-origin"}}, false},
        {"GET", {{"Origin", "https://evil.example"}}, false}, // reads change nothing
    };
    for (const Case& c : cases) {
        httplib::Request request;
        request.method = c.method;
        request.headers.emplace("Host", "track.example:8443");
        for (const auto& [name, value] : c.headers) {
            request.headers.emplace(name, value);
        }
        EXPECT_EQ(http::isCrossSiteWrite(request), c.crossSite)
            << c.method << " " << (c.headers.empty() ? "" : c.headers.front().second);
    }
}

class LoginDelays : public ::testing::Test {
protected:
    void SetUp() override {
        accounts::initialiseCrypto();
        char pattern[] = "/tmp/dunmere-login-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_book = std::make_unique<SqliteAccountBook>(m_folder);
        ASSERT_TRUE(m_book->addAccount("alice", 0));
        ASSERT_TRUE(m_book->setPasswordHash("alice", accounts::passwordHash("right password")));
        m_sessions = std::make_unique<http::WebSessions>(*m_book, [this] { return m_now; });
    }
    void TearDown() override {
        m_sessions.reset();
        m_book.reset();
        std::filesystem::remove_all(m_folder);
    }
    // A login through the proxy from `address`; the answer's status.
    int login(const std::string& password, const std::string& address = "203.0.113.5", const std::string& account = "alice") {
        httplib::Request request;
        request.method = "POST";
        request.remote_addr = "127.0.0.1";
        request.headers.emplace("X-Real-IP", address);
        request.body = nlohmann::json{{"account", account}, {"password", password}}.dump();
        httplib::Response response;
        m_sessions->login(request, response);
        return response.status;
    }

    std::string m_folder;
    std::unique_ptr<SqliteAccountBook> m_book;
    std::unique_ptr<http::WebSessions> m_sessions;
    Millis m_now = 1'000'000;
};

TEST_F(LoginDelays, EachFailureDoublesTheWaitOfThatAccountAndAddress) {
    Millis expected = http::WebSessions::kFirstDelay;
    for (int failure = 1; failure <= 12; ++failure) {
        ASSERT_EQ(login("wrong"), 401) << failure;
        EXPECT_EQ(m_sessions->waitBeforeLogin("alice", "203.0.113.5"), expected) << "after failure " << failure;
        // Even the right password is refused until the wait is over, without being checked.
        m_now += expected - 1;
        EXPECT_EQ(login("right password"), 429);
        m_now += 1;
        expected = std::min(expected * 2, http::WebSessions::kLongestDelay);
    }
    EXPECT_EQ(m_sessions->waitBeforeLogin("alice", "203.0.113.5"), 0);
    // Other addresses and other accounts never waited.
    EXPECT_EQ(m_sessions->waitBeforeLogin("alice", "198.51.100.7"), 0);
    EXPECT_EQ(m_sessions->waitBeforeLogin("bob", "203.0.113.5"), 0);

    ASSERT_EQ(login("right password"), 200);
    ASSERT_EQ(login("wrong"), 401);
    EXPECT_EQ(m_sessions->waitBeforeLogin("alice", "203.0.113.5"), http::WebSessions::kFirstDelay)
        << "a login that succeeded starts the count again";
}

TEST_F(LoginDelays, UnknownAccountsAreSlowedDownAlike) {
    ASSERT_EQ(login("anything", "203.0.113.5", "mallory"), 401);
    EXPECT_EQ(m_sessions->waitBeforeLogin("mallory", "203.0.113.5"), http::WebSessions::kFirstDelay);
    EXPECT_EQ(login("anything", "203.0.113.5", "mallory"), 429);
}

} // namespace
} // namespace dunmere
