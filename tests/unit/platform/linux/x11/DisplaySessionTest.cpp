// The kind of display session from the environment.
#include <gtest/gtest.h>

#include <map>

#include "platform/linux/x11/DisplaySession.h"

using namespace tr::linux_platform;

namespace {

TEST(DisplaySessionTest, KindFollowsTheSessionTypeThenWaylandDisplay) {
    using K = DisplaySessionKind;
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        DisplaySessionKind kind;
    } cases[] = {
        {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, K::X11},
        {"startx from a console", {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}}, K::X11},
        {"only DISPLAY", {{"DISPLAY", ":1"}}, K::X11},
        {"GNOME on Wayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         K::XWayland},
        {"session type in capitals", {{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":0"}}, K::XWayland},
        {"sway from a console",
         {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}},
         K::XWayland},
        {"sway without session type", {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, K::XWayland},
        {"Wayland without XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         K::Wayland},
        {"empty DISPLAY", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ""}}, K::Wayland},
        // A nested compositor in an X11 session draws into an X11 window: the session is X11.
        {"nested compositor",
         {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         K::X11},
        {"empty WAYLAND_DISPLAY", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, K::X11},
        {"nothing", {}, K::None},
        {"console only", {{"XDG_SESSION_TYPE", "tty"}}, K::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = detectDisplaySession([&](const char* name) -> std::optional<std::string> {
            auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional(it->second);
        });
        EXPECT_EQ(session.kind, c.kind);
        EXPECT_FALSE(session.summary.empty());
        EXPECT_EQ(session.hasUnseenWindows(), c.kind == K::XWayland || c.kind == K::Wayland);
    }
}

} // namespace
