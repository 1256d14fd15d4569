// The real tavrin-x on a private X display with openbox and trayer, an XEmbed system tray from
// Debian: the tray embeds the program's icon and a click on it opens the status menu. Without any
// tray the program says so once and keeps running.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestProcess.h"
#include "XSession.h"
#include "platform/qt/QtStatusItem.h"

namespace tr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tr::test::TestProcess;
using tr::test::XSession;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using tr::test::waitUntil;

// One window of `xwininfo -root -tree`.
struct XWindow {
    std::string id;
    std::string instance;
    std::string className;
    int width = 0, height = 0, x = 0, y = 0; // x, y: on the screen
    std::vector<std::string> ancestors;      // the instance names of the windows above it
};

std::vector<XWindow> windowTree(XSession& session) {
    const auto result = test::runCommand({"xwininfo", "-root", "-tree"}, session.environment());
    // `     0x600006 "Tavrin X": ("tavrin-x" "Tavrin X")  22x22+0+0  +1257+1`
    static const std::regex line(
        R"re(^( +)(0x[0-9a-f]+) .*?(?:\("([^"]*)" "([^"]*)"\)|\(\))  (\d+)x(\d+)[+-]-?\d+[+-]-?\d+  \+(-?\d+)\+(-?\d+)$)re");
    std::vector<XWindow> windows;
    std::vector<std::pair<std::size_t, std::string>> stack; // indentation, instance name
    std::istringstream in(result.output);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) {
            continue;
        }
        const std::size_t indent = m[1].length();
        while (!stack.empty() && stack.back().first >= indent) {
            stack.pop_back();
        }
        XWindow w{m[2], m[3], m[4], std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8]), {}};
        for (const auto& entry : stack) {
            w.ancestors.push_back(entry.second);
        }
        stack.emplace_back(indent, w.instance);
        windows.push_back(std::move(w));
    }
    return windows;
}

// Whether the process has ended (gone, or a zombie not yet reaped).
bool hasEnded(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

bool isViewable(XSession& session, const std::string& id) {
    return test::runCommand({"xwininfo", "-id", id}, session.environment()).output.find("IsViewable") !=
           std::string::npos;
}

class TrayXEmbedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: the single-instance socket in root/runtime needs a path of at most 107 bytes.
        root = fs::temp_directory_path() /
               ("tavrin-tray-" + std::to_string(::getpid()) + "-" +
                std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
        fs::remove_all(root);
        // A copy of the staged bundle (the program and its images), with a server address of its
        // own that nothing answers: no server is started.
        fs::create_directories(root / "lib");
        fs::copy(TR_BUNDLE_DIR, root / "lib" / "Tavrin X", fs::copy_options::recursive);
        fs::create_directories(root / "config" / "tavrin-x");
        fs::create_directories(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all);
        std::ofstream(root / "config" / "tavrin-x" / "defaults.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
               "version=\"1.0\"><dict><key>ServerAddress</key>"
               "<string>http://127.0.0.1:9/</string></dict></plist>\n";
        session = std::make_unique<XSession>();
    }

    void TearDown() override {
        app.reset();
        session.reset();
        fs::remove_all(root);
    }

    void startTray() {
        session->start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                        "24", "--SetDockType", "true", "--transparent", "false"});
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& w : windowTree(*session)) {
                if (w.instance == "panel" && w.className == "trayer") {
                    return true;
                }
            }
            return false;
        })) << "trayer did not come up";
    }

    // The program with its output in `out`.
    std::shared_ptr<TestProcess> launch(const fs::path& out) {
        const std::string exe = (root / "lib" / "Tavrin X" / "tavrin-x").string();
        return session->start({"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", exe, out.string()},
                              {{"XDG_CONFIG_HOME", (root / "config").string()},
                               {"XDG_STATE_HOME", (root / "state").string()},
                               {"XDG_DATA_HOME", (root / "data").string()},
                               {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                               {"HOME", root.string()}});
    }

    void startProgram() {
        app = launch(root / "out.txt");
        ASSERT_TRUE(waitUntil([&] { return output().find("Tavrin X started.") != std::string::npos; }))
            << output();
    }

    std::optional<XWindow> programWindow(const std::function<bool(const XWindow&)>& match) {
        for (const auto& w : windowTree(*session)) {
            if (w.instance == "tavrin-x" && match(w)) {
                return w;
            }
        }
        return std::nullopt;
    }

    std::string output() const { return readFile(root / "out.txt"); }

    fs::path root;
    std::unique_ptr<XSession> session;
    std::shared_ptr<TestProcess> app;
};

TEST_F(TrayXEmbedTest, TheTrayEmbedsTheIconAndAClickOnItOpensTheStatusMenu) {
    startTray();
    startProgram();

    // The icon window sits inside trayer's panel, at the size the tray gives it.
    std::optional<XWindow> icon;
    ASSERT_TRUE(waitUntil([&] {
        icon = programWindow([](const XWindow& w) {
            return std::find(w.ancestors.begin(), w.ancestors.end(), "panel") != w.ancestors.end();
        });
        return icon && icon->width > 1;
    })) << "the tray did not embed the icon";
    EXPECT_GE(icon->width, 16);
    EXPECT_GE(icon->height, 16);

    // A click on the icon opens the menu: a popup of the program on the root window, beside the
    // tray, tall enough for its lines.
    session->xdotool({"mousemove", std::to_string(icon->x + icon->width / 2),
                      std::to_string(icon->y + icon->height / 2), "click", "1"});
    std::optional<XWindow> menu;
    ASSERT_TRUE(waitUntil([&] {
        menu = programWindow([&](const XWindow& w) {
            return w.ancestors.empty() && w.height > 100 && isViewable(*session, w.id);
        });
        return menu.has_value();
    })) << "no menu opened";
    // (The tray's frame may add a pixel or two between the icon and the menu.)
    EXPECT_LE(std::abs(menu->y - (icon->y + icon->height)), icon->height + 8)
        << "the menu is not beside the tray";

    // Escape closes it again.
    session->xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !isViewable(*session, menu->id); }));
    EXPECT_EQ(output().find(qt_platform::QtStatusItem::kNoTrayLogLine), std::string::npos);

    // Clicked again at once (Qt sees a double click), it opens again; its last line, Quit Tavrin X,
    // ends the program.
    session->xdotool({"mousemove", std::to_string(icon->x + icon->width / 2),
                      std::to_string(icon->y + icon->height / 2), "click", "1"});
    ASSERT_TRUE(waitUntil([&] {
        return programWindow([&](const XWindow& w) {
                   return w.ancestors.empty() && w.height > 100 && isViewable(*session, w.id);
               })
            .has_value();
    })) << "no menu opened on the second click";
    session->xdotool({"key", "Up", "Return"});
    EXPECT_TRUE(waitUntil([&] { return hasEnded(app->pid()); })) << output();
}

TEST_F(TrayXEmbedTest, WithoutATrayTheProgramSaysSoOnceAndKeepsRunning) {
    // The start is over once the program says so (startProgram waits for that); the notice about
    // the tray comes before, and nothing at start says it again.
    startProgram();
    const std::string text = output();
    const auto first = text.find(qt_platform::QtStatusItem::kNoTrayLogLine);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.rfind("[error]", first), std::string::npos);
    EXPECT_EQ(text.find(qt_platform::QtStatusItem::kNoTrayLogLine, first + 1), std::string::npos);
    EXPECT_EQ(::kill(app->pid(), 0), 0) << "the program ended";
}

TEST_F(TrayXEmbedTest, TheFirstStartShowsThePreferencesWindowAndASecondStartBringsItToTheFront) {
    auto activeTitle = [&] {
        return test::runCommand({"xdotool", "getactivewindow", "getwindowname"}, session->environment())
            .output;
    };
    startProgram();
    ASSERT_TRUE(waitUntil([&] { return activeTitle().find("Settings – Tavrin X") != std::string::npos; }))
        << activeTitle();

    // Another window in front; a second start ends at once and the preferences window comes back.
    auto other = session->openXterm("TavrinOther", "tavrin-other", "Other window");
    session->activate(other);
    ASSERT_NE(activeTitle().find("Other window"), std::string::npos) << activeTitle();
    auto second = launch(root / "second.txt");
    EXPECT_TRUE(waitUntil([&] { return hasEnded(second->pid()); })) << readFile(root / "second.txt");
    EXPECT_NE(readFile(root / "second.txt").find("tavrin-x is already running"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return activeTitle().find("Settings – Tavrin X") != std::string::npos; }))
        << activeTitle();
    EXPECT_FALSE(hasEnded(app->pid()));
}

} // namespace
} // namespace tr
