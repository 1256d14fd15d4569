// The private session the desktop tests run in: its own folders and a session bus that answers,
// the test process's variables put back and the folder gone when it ends, and the accessibility
// bus switched on when asked for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "PrivateSession.h"

namespace {

using tr::test::PrivateSession;
using tr::test::runCommand;

bool busAnswers(const std::string& address) {
    return runCommand({"dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer.Ping"})
               .status == 0;
}

TEST(PrivateSessionTest, ItsBusAnswersAndTheProcessGetsItsOwnVariablesBackAtTheEnd) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    ::unsetenv("XDG_STATE_HOME");
    std::filesystem::path root;
    std::string address;
    {
        PrivateSession session;
        root = session.root();
        address = session.busAddress();
        EXPECT_TRUE(busAnswers(address));
        EXPECT_EQ(std::string(::getenv("DBUS_SESSION_BUS_ADDRESS")), address);
        EXPECT_EQ(std::string(::getenv("XDG_RUNTIME_DIR")), session.runtimeDir().string());
        EXPECT_EQ(session.environment().at("HOME"), session.home().string());
        EXPECT_EQ(std::filesystem::status(session.runtimeDir()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        // Another session at the same time has folders and a bus of its own.
        PrivateSession other(PrivateSession::Options{.exportToProcess = false});
        EXPECT_NE(other.root(), root);
        EXPECT_NE(other.busAddress(), address);
        EXPECT_EQ(std::string(::getenv("DBUS_SESSION_BUS_ADDRESS")), address);
    }
    EXPECT_EQ(std::string(::getenv("XDG_RUNTIME_DIR")), "/run/user/4242");
    EXPECT_EQ(::getenv("XDG_STATE_HOME"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(busAnswers(address));
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(PrivateSessionTest, WithoutABusNothingFallsBackToTheMachinesAndAccessibilityComesSwitchedOn) {
    {
        PrivateSession session(PrivateSession::Options{.bus = false, .exportToProcess = false});
        EXPECT_EQ(session.busAddress(), "");
        EXPECT_FALSE(busAnswers(session.environment().at("DBUS_SESSION_BUS_ADDRESS")));
    }
    PrivateSession session(PrivateSession::Options{.accessibility = true, .exportToProcess = false});
    auto enabled = runCommand({"dbus-send", "--bus=" + session.busAddress(), "--print-reply",
                               "--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                               "string:org.a11y.Status", "string:IsEnabled"});
    EXPECT_EQ(enabled.status, 0);
    EXPECT_NE(enabled.output.find("boolean true"), std::string::npos) << enabled.output;
}

} // namespace
