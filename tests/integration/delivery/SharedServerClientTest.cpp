// The API client over the real HTTP client against a real dunmere --shared behind a real nginx
// that speaks TLS with a certificate of a test authority; the device token comes from a real
// secret store (gnome-keyring-daemon on a private session bus, unlocked by the test).
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "DunmereProcess.h"
#include "PrivateSession.h"
#include "TestProcess.h"
#include "TlsProxy.h"
#include "Wait.h"
#include "core/TRNotificationCenter.h"
#include "delivery/TRAPIClient.h"
#include "platform/HttpErrors.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/http/HttplibHttpClient.h"
#include "platform/linux/system/LibsecretStore.h"
#include "sensing/TRFocusEvent.h"
#include "support/http/LoopRunner.h"

namespace tr {
namespace {

using dunmere::test::DunmereProcess;
using dunmere::test::TlsProxy;
using linux_platform::HttplibHttpClient;
using linux_platform::LibsecretStore;
using linux_platform::MainLoop;
using linux_platform::SystemClock;
using test::runCommand;
using namespace std::chrono_literals;

std::shared_ptr<TREvent> focusEvent(int second) {
    auto event = std::make_shared<TRFocusEvent>();
    event->setType(TREventDidGetFocus);
    event->setSensorID("FocusSensor");
    event->setTimestamp(TimePoint(std::chrono::seconds(1767258000 + second)));
    event->setProcessID("4242");
    event->setProcessName("Editor");
    event->setFilePath("/home/user/notes.txt");
    event->setWindowTitle("notes.txt");
    return event;
}

class SharedServerClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        s->server = std::make_unique<DunmereProcess>(DunmereProcess::Options{.arguments = {"--shared"}});
        ASSERT_EQ(dunmere({"account", "add", "alice"}).status, 0);
        const auto made = dunmere({"token", "add", "alice", "alice-laptop"});
        ASSERT_EQ(made.status, 0);
        s->token = made.output.substr(0, made.output.find('\n'));
        s->proxy = std::make_unique<TlsProxy>(s->server->port(), [](const TlsProxy& proxy) {
            const auto answer = runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                                            proxy.authority("good").string(), proxy.baseUrl() + "/mirror/RMProjects"});
            return answer.output == "401";
        });
        // The keyring daemon reads the login password on its standard input and unlocks the login
        // keyring with it, which becomes the default collection.
        s->keyring = s->session.start({"sh", "-c", "printf 'test password' | exec gnome-keyring-daemon "
                                                   "--foreground --unlock --components=secrets"});
        const bool up = test::waitUntil(
            [] {
                const auto owner = runCommand({"dbus-send", "--session", "--print-reply",
                                               "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                                              s->session.environment());
                return owner.output.find("boolean true") != std::string::npos;
            },
            20s);
        ASSERT_TRUE(up) << "the keyring daemon did not come up";
    }
    static void TearDownTestSuite() {
        delete s;
        s = nullptr;
    }

    static test::CommandResult dunmere(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"env", "XDG_DATA_HOME=" + s->server->dataHome().string(), DUNMERE_EXECUTABLE};
        if (!s->server->database().empty()) {
            argv.insert(argv.end(), {"--database", s->server->database()});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv);
    }

    // Sends one event through a client that trusts `authority` ("" for the system's) with the
    // token the secret store holds; the outcome.
    std::optional<TRError> send(const std::string& authority) {
        HttplibHttpClient http{loop, 10s};
        if (!authority.empty()) {
            http.setCertificateAuthorityFile(s->proxy->authority(authority).string());
        }
        TRAPIClient client{http,
                           loop,
                           clock,
                           center,
                           s->proxy->baseUrl(),
                           [] { return std::optional<std::string>("alice-laptop"); },
                           [] { return std::optional<std::string>("alice"); }};
        const SecretStore::Lookup found = secrets.lookup(client.baseURL());
        EXPECT_EQ(found.problem, "");
        client.setDeviceToken(found.secret);
        std::optional<std::optional<TRError>> answer;
        client.sendEvent(focusEvent(++m_events), [&](std::optional<TRError> error) { answer = error; });
        EXPECT_TRUE(test::runUntil(loop, [&] { return answer.has_value(); }, 20s));
        return answer.value_or(TRError{"test", 0, "no answer"});
    }

    struct Shared {
        test::PrivateSession session;
        std::shared_ptr<test::TestProcess> keyring;
        std::unique_ptr<DunmereProcess> server;
        std::unique_ptr<TlsProxy> proxy;
        std::string token;
        ~Shared() {
            proxy.reset();
            if (server) {
                server->closeStdin();
                server->waitForExit(std::chrono::seconds(10));
            }
        }
    };
    static Shared* s;

    MainLoop loop;
    SystemClock clock;
    TRNotificationCenter center;
    LibsecretStore secrets;
    int m_events = 0;
};

SharedServerClient::Shared* SharedServerClient::s = nullptr;

TEST_F(SharedServerClient, DeliversOverTlsWithTheTokenFromTheSecretStore) {
    ASSERT_EQ(secrets.store(s->proxy->baseUrl(), s->token), "");
    const std::optional<TRError> error = send("good");
    EXPECT_FALSE(error) << error->description();
    // The store keeps it for that address only.
    EXPECT_FALSE(secrets.lookup("https://elsewhere.example/").secret);
}

TEST_F(SharedServerClient, RefusesACertificateItCannotVerify) {
    ASSERT_EQ(secrets.store(s->proxy->baseUrl(), s->token), "");
    for (const char* authority : {"other", ""}) {
        SCOPED_TRACE(*authority ? authority : "the system's authorities");
        const std::optional<TRError> error = send(authority);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, kHttpErrorSecureConnectionFailed) << error->description();
        EXPECT_NE(error->localizedDescription.find("certificate"), std::string::npos) << error->description();
    }
}

TEST_F(SharedServerClient, AWrongTokenIsRefusedButNotForGood) {
    ASSERT_EQ(secrets.store(s->proxy->baseUrl(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), "");
    HttplibHttpClient http{loop, 10s};
    TRAPIClient judge{http, loop, clock, center, s->proxy->baseUrl(), {}, {}};
    const std::optional<TRError> error = send("good");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->httpStatus, 401);
    // The event stays in the journal for when the user has put the right token in.
    EXPECT_FALSE(judge.failureIsFinal(*error));
}

} // namespace
} // namespace tr
