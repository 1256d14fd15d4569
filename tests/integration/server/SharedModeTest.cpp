// Dunmere in shared mode behind a real nginx that terminates TLS with a certificate from a test
// certificate authority made with openssl. Clients speak HTTPS through curl, which verifies the
// certificate against the authority it is given.
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Browser.h"
#include "DunmereProcess.h"
#include "PostgresServer.h"
#include "TestProcess.h"
#include "TlsProxy.h"
#include "Wait.h"

namespace dunmere::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tr::test::runCommand;

constexpr const char* kPassword = "correct horse battery";

struct Answer {
    int curlStatus = -1; // curl's exit status: 0, or e.g. 60 for a certificate it refused
    int status = 0;
    json body;
    std::vector<std::string> cookies; // the Set-Cookie headers of the answer
};

class SharedMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        // The server first: the command line changes the book while it serves, as it would for users.
        s->server = std::make_unique<DunmereProcess>(
            DunmereProcess::Options{.dataHome = s->data.path(), .arguments = {"--shared"}});
        for (const char* name : {"alice", "bob"}) {
            ASSERT_EQ(dunmere({"account", "add", name}).status, 0);
        }
        auto password = runCommand({"sh", "-c", "printf '%s\\n' \"$1\" | XDG_DATA_HOME=\"$2\" \"$3\" ${4:+--database \"$4\"} account password alice",
                                    "sh", kPassword, s->data.path().string(), DUNMERE_EXECUTABLE, s->server->database()});
        ASSERT_EQ(password.status, 0);
        s->alice = token("alice", "alice-laptop");
        s->bob = token("bob", "bob-desktop");
        startNginx();
    }
    static void TearDownTestSuite() {
        delete s;
        s = nullptr;
    }

    static tr::test::CommandResult dunmere(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"env", "XDG_DATA_HOME=" + s->data.path().string(), DUNMERE_EXECUTABLE};
        if (!s->server->database().empty()) {
            argv.insert(argv.end(), {"--database", s->server->database()});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv);
    }
    static std::string token(const std::string& account, const std::string& device) {
        auto made = dunmere({"token", "add", account, device});
        EXPECT_EQ(made.status, 0);
        return made.output.substr(0, made.output.find('\n'));
    }

    static void startNginx() {
        s->proxy = std::make_unique<TlsProxy>(s->server->port(), [](const TlsProxy& proxy) {
            s->tls = &proxy;
            s->httpsPort = proxy.port();
            return request("GET", "/mirror/RMProjects", "").status == 401;
        });
    }

    // An HTTPS request through curl. `authority` is the CA curl trusts ("good" signed the server's).
    static Answer request(const std::string& method, const std::string& path, const std::string& bearer,
                          const std::optional<json>& body = std::nullopt, std::vector<std::string> headers = {},
                          const std::string& authority = "good") {
        std::vector<std::string> argv{"curl", "-sS", "--max-time", "20", "--cacert",
                                      s->tls->authority(authority).string(), "-X", method,
                                      "-w", "\n%{http_code}"};
        if (!bearer.empty()) {
            headers.push_back("Authorization: Bearer " + bearer);
        }
        if (body) {
            headers.push_back("Content-Type: application/json");
            argv.insert(argv.end(), {"--data-binary", body->dump()});
        }
        for (const std::string& h : headers) {
            argv.insert(argv.end(), {"-H", h});
        }
        const fs::path headerFile = s->answers.path() / "answer-headers";
        argv.insert(argv.end(), {"-D", headerFile.string()});
        argv.push_back("https://localhost:" + std::to_string(s->httpsPort) + path);
        auto result = runCommand(argv);
        Answer answer{result.status};
        std::ifstream headerText(headerFile);
        for (std::string line; std::getline(headerText, line);) {
            if (line.starts_with("set-cookie: ") || line.starts_with("Set-Cookie: ")) {
                answer.cookies.push_back(line.substr(12, line.find_last_not_of("\r") - 11));
            }
        }
        const auto split = result.output.rfind('\n');
        if (result.status == 0 && split != std::string::npos) {
            answer.status = std::stoi(result.output.substr(split + 1));
            answer.body = json::parse(result.output.substr(0, split), nullptr, false);
        }
        return answer;
    }

    static json event(const std::string& user, const std::string& device, const std::string& at) {
        json e = envelope("applicationDidGetFocus", focusPayload(at, "Editor", "/notes.txt", "notes"), at, "Editor");
        e["userid"] = user;
        e["deviceid"] = device;
        return e;
    }

    struct Shared {
        TempDir data, answers;
        std::string alice, bob;
        std::unique_ptr<DunmereProcess> server;
        std::unique_ptr<TlsProxy> proxy;
        const TlsProxy* tls = nullptr; // the proxy, also while it starts
        int httpsPort = 0;
        ~Shared() {
            proxy.reset();
            if (server) {
                server->closeStdin();
                server->waitForExit(std::chrono::seconds(10));
            }
        }
    };
    static Shared* s;
};

SharedMode::Shared* SharedMode::s = nullptr;

constexpr const char* kDay = "from=1767225600000&to=1767312000000"; // 2026-01-01 UTC
constexpr const char* kMorning = "2026-01-01T09:00:00.000Z";

std::vector<std::string> projectNames(const Answer& answer) {
    std::vector<std::string> names;
    for (const json& p : answer.body) {
        names.push_back(p.value("name", ""));
    }
    return names;
}

TEST_F(SharedMode, EachAccountSeesAndChangesOnlyItsOwnData) {
    ASSERT_EQ(request("POST", "/mirror/RMProjects", s->alice, json{{"name", "Alpha"}, {"color", "#123456"}}).status, 201);
    ASSERT_EQ(request("POST", "/mirror/RMProjects", s->bob, json{{"name", "Beta"}, {"color", "#654321"}}).status, 201);
    ASSERT_EQ(request("POST", "/events/applicationDidGetFocus", s->alice, event("alice", "alice-laptop", kMorning)).status,
              201);

    EXPECT_EQ(projectNames(request("GET", "/mirror/RMProjects", s->alice)), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(projectNames(request("GET", "/mirror/RMProjects", s->bob)), std::vector<std::string>{"Beta"});
    EXPECT_EQ(request("GET", std::string("/api/day?events=count&") + kDay, s->alice).body.value("eventCount", -1), 1);
    EXPECT_EQ(request("GET", std::string("/api/day?events=count&") + kDay, s->bob).body.value("eventCount", -1), 0);

    // Bob naming Alice's project id reaches his own store (where it is his project or none), never hers.
    const std::string alpha = request("GET", "/mirror/RMProjects", s->alice).body.at(0).value("id", "");
    request("POST", "/mirror/RMActivities", s->bob, json{{"project", alpha}, {"activity", "Coding"}, {"start_date", kMorning}});
    EXPECT_EQ(request("GET", "/mirror/RMActivities", s->alice).body.size(), 0u);
}

TEST_F(SharedMode, RefusesWhatTheTokenDoesNotAllow) {
    const std::string revoked = token("alice", "old-phone");
    ASSERT_EQ(request("GET", "/mirror/RMProjects", revoked).status, 200);
    ASSERT_EQ(dunmere({"token", "revoke", "alice", "old-phone"}).status, 0);

    struct Case {
        const char* what;
        std::string method, path, bearer;
        std::optional<json> body;
        std::vector<std::string> headers;
        int status;
    };
    const std::string events = "/events/applicationDidGetFocus";
    const Case cases[] = {
        {"no token", "GET", "/mirror/RMProjects", "", {}, {}, 401},
        {"a token nobody made", "GET", "/mirror/RMProjects", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", {}, {}, 401},
        {"a revoked token", "GET", "/mirror/RMProjects", revoked, {}, {}, 401},
        {"a foreign user id", "POST", events, s->alice, event("bob", "alice-laptop", kMorning), {}, 403},
        {"a foreign device id", "POST", events, s->alice, event("alice", "bob-desktop", kMorning), {}, 403},
        {"a caller header the client made up", "POST", events, s->alice, event("bob", "bob-desktop", kMorning),
         {"X-Dunmere-Caller-Account: bob", "X-Dunmere-Caller-Device: bob-desktop"}, 403},
        {"a page of another site", "POST", "/mirror/RMProjects", s->alice, json{{"name", "Evil"}, {"color", "#fff"}},
         {"Origin: https://evil.example"}, 403},
        {"a cross-site fetch", "POST", "/mirror/RMProjects", s->alice, json{{"name", "Evil"}, {"color", "#fff"}},
         {"Sec-Fetch-Site: cross-site"}, 403},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(c.method, c.path, c.bearer, c.body, c.headers).status, c.status) << c.what;
    }
    // Nothing of the refused writes was stored.
    EXPECT_EQ(request("GET", std::string("/api/day?events=count&") + kDay, s->bob).body.value("eventCount", -1), 0);
    for (const std::string& name : projectNames(request("GET", "/mirror/RMProjects", s->alice))) {
        EXPECT_NE(name, "Evil");
    }
    // The same write from the server's own page is served.
    EXPECT_EQ(request("POST", "/mirror/RMProjects", s->alice, json{{"name", "Own"}, {"color", "#fff"}},
                      {"Origin: https://localhost:" + std::to_string(s->httpsPort), "Sec-Fetch-Site: same-origin"})
                  .status,
              201);
}

TEST_F(SharedMode, ACertificateFromAnotherAuthorityIsRefused) {
    const Answer answer = request("GET", "/mirror/RMProjects", s->alice, std::nullopt, {}, "other");
    EXPECT_EQ(answer.curlStatus, 60) << "curl's code for a certificate it cannot verify";
}

TEST_F(SharedMode, TokensAreNowhereInTheClear) {
    ASSERT_EQ(request("GET", "/mirror/RMProjects", s->alice).status, 200);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(s->data.path())) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    if (!s->server->database().empty()) {
        // On PostgreSQL the book is in the database: no row of it holds a token.
        for (const std::string& t : {s->alice, s->bob}) {
            for (const char* table : {"dunmere_tokens", "dunmere_accounts"}) {
                EXPECT_EQ(PostgresServer::query(s->server->database(), std::string("SELECT count(*) FROM ") + table +
                                                                           " t WHERE t::text LIKE '%" + t + "%'"),
                          "0")
                    << table;
            }
        }
    } else {
        ASSERT_FALSE(files.empty());
    }
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& t : {s->alice, s->bob}) {
            EXPECT_EQ(content.find(t), std::string::npos) << file;
        }
    }
    EXPECT_EQ(s->server->standardError().find(s->alice), std::string::npos);
}

// The part of a Set-Cookie header before its attributes ("name=value").
std::string cookiePair(const std::string& setCookie) {
    return setCookie.substr(0, setCookie.find(';'));
}

TEST_F(SharedMode, TheWebAppLogsInWithAPasswordRepeatsItsCsrfTokenAndMakesTokens) {
    EXPECT_EQ(request("POST", "/api/login", "", json{{"account", "alice"}, {"password", "wrong"}}).status, 401);
    EXPECT_EQ(request("POST", "/api/login", "", json{{"account", "alice"}, {"password", kPassword}},
                      {"Origin: https://evil.example"})
                  .status,
              403)
        << "a login from another site's page";

    // The failure above makes this address wait before alice's next try.
    Answer login = request("POST", "/api/login", "", json{{"account", "alice"}, {"password", kPassword}});
    EXPECT_EQ(login.status, 429);
    ASSERT_TRUE(tr::test::waitUntil(
        [&] {
            login = request("POST", "/api/login", "", json{{"account", "alice"}, {"password", kPassword}});
            return login.status != 429;
        },
        std::chrono::seconds(5)));
    ASSERT_EQ(login.status, 200);
    ASSERT_EQ(login.cookies.size(), 2u);
    std::string session, csrf;
    for (const std::string& c : login.cookies) {
        EXPECT_NE(c.find("; Secure"), std::string::npos) << c;
        EXPECT_NE(c.find("; SameSite=Strict"), std::string::npos) << c;
        if (c.starts_with("dunmere_session=")) {
            EXPECT_NE(c.find("; HttpOnly"), std::string::npos) << c;
            session = cookiePair(c);
        } else {
            csrf = cookiePair(c).substr(std::string("dunmere_csrf=").size());
        }
    }
    ASSERT_FALSE(session.empty());
    ASSERT_FALSE(csrf.empty());

    const std::string cookies = "Cookie: " + session + "; dunmere_csrf=" + csrf;
    const Answer projects = request("GET", "/mirror/RMProjects", "", std::nullopt, {cookies});
    ASSERT_EQ(projects.status, 200);
    for (const std::string& name : projectNames(projects)) {
        EXPECT_NE(name, "Beta") << "Bob's project on Alice's page";
    }
    const json note{{"timestamp", 1767258000000}, {"text", "from the page"}};
    EXPECT_EQ(request("POST", "/api/observations", "", note, {cookies}).status, 403) << "a write without the token";
    EXPECT_EQ(request("POST", "/api/observations", "", note, {cookies, "X-CSRF-Token: " + csrf + "x"}).status, 403);
    EXPECT_EQ(request("POST", "/api/observations", "", note, {cookies, "X-CSRF-Token: " + csrf}).status, 201);

    // A token made on the page serves its device, once shown; a device's token cannot make more.
    const std::string csrfHeader = "X-CSRF-Token: " + csrf;
    const Answer made = request("POST", "/api/tokens", "", json{{"device", "alice-phone"}}, {cookies, csrfHeader});
    ASSERT_EQ(made.status, 201);
    const std::string phone = made.body.value("token", "");
    EXPECT_EQ(request("GET", "/mirror/RMProjects", phone).status, 200);
    EXPECT_EQ(request("GET", "/api/tokens", s->alice).status, 401);
    EXPECT_EQ(request("POST", "/api/tokens", s->alice, json{{"device", "more"}}).status, 401);
    const Answer listed = request("GET", "/api/tokens", "", std::nullopt, {cookies});
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body.dump().find(phone), std::string::npos) << "a token is shown only when made";
    EXPECT_EQ(request("POST", "/api/tokens/revoke", "", json{{"device", "alice-phone"}}, {cookies, csrfHeader}).status, 200);
    EXPECT_EQ(request("GET", "/mirror/RMProjects", phone).status, 401);

    ASSERT_EQ(request("POST", "/api/logout", "", json::object(), {cookies}).status, 200);
    EXPECT_EQ(request("GET", "/mirror/RMProjects", "", std::nullopt, {cookies}).status, 401);
}

// The pages in a real Chromium that trusts the server's key alone: the day view leads to the login,
// the login to the day view, and the page's writes carry the CSRF token the session cookie cannot
// give away (it is HttpOnly).
TEST_F(SharedMode, ThePagesLogInAndWriteWithTheSessionsToken) {
    if (!fs::exists(kChromium) || !fs::exists(kChromeDriver)) {
        GTEST_SKIP() << "Chromium or chromedriver is not installed";
    }
    const std::string key = s->tls->serverKey().string();
    auto pin = runCommand({"sh", "-c",
                           "openssl pkey -in \"$1\" -pubout -outform der | openssl dgst -sha256 -binary | base64",
                           "sh", key});
    ASSERT_EQ(pin.status, 0);
    Browser browser("", {"--ignore-certificate-errors-spki-list=" + pin.output.substr(0, pin.output.find('\n'))});
    const std::string origin = "https://localhost:" + std::to_string(s->httpsPort);

    browser.open(origin + "/?day=2026-01-01");
    ASSERT_TRUE(browser.waitFor("location.pathname === '/login.html' && document.getElementById('account')"));
    browser.type("#account", "alice");
    browser.type("#password", kPassword);
    browser.click("button[type=submit]");
    ASSERT_TRUE(browser.waitFor("location.pathname === '/' && !document.getElementById('day-view').hidden"));

    EXPECT_EQ(browser.run("return document.cookie.includes('dunmere_session');"), false);
    EXPECT_EQ(browser.run("return document.cookie.includes('dunmere_csrf=');"), true);
    const json saved = browser.run(
        "return api('/api/observations', {method: 'POST', body: JSON.stringify({timestamp: 1767258000000, "
        "text: 'written on the page'})}).then(() => 'saved', (e) => e.message);");
    EXPECT_EQ(saved, "saved");
    const json bare = browser.run(
        "return fetch('/api/observations', {method: 'POST', headers: {'Content-Type': 'application/json'}, "
        "body: JSON.stringify({timestamp: 1767258000000, text: 'no token'})}).then((r) => r.status);");
    EXPECT_EQ(bare, 403);

    // The settings page writes with the token too.
    browser.open(origin + "/settings.html");
    ASSERT_TRUE(browser.waitFor("document.getElementById('week-start').value === '1'"));
    browser.run("const s = document.getElementById('week-start'); s.value = '0';"
                "s.dispatchEvent(new Event('change', {bubbles: true}));");
    ASSERT_TRUE(browser.waitFor("document.getElementById('settings-saved').textContent !== '' || "
                                "!document.getElementById('status').hidden"));
    EXPECT_EQ(browser.run("return document.getElementById('status').textContent;"), "");
    EXPECT_EQ(browser.run("return api('/api/settings').then((s) => s.weekStart);"), 0);
}

} // namespace
} // namespace dunmere::test
