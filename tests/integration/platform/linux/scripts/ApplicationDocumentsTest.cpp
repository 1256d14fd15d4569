// The shipped scripts against the applications people run, each started from Debian's package with
// a known file, in front on a desktop with accessibility on: "ActiveFile" names the document,
// "WindowTitle" the title. Also that nothing of ours makes LibreOffice Calc with a large sheet
// work without end.
#include <sys/types.h>

#include "AccessibleDesktop.h"

using namespace tr;
using namespace tr::test;

namespace {

std::string fixture(const std::string& name) { return std::string(TR_FIXTURES_DIR) + "/" + name; }

struct Application {
    const char* name;
    // The command; "{dir}" is the folder the documents are in.
    std::vector<std::string> argv;
    const char* windowClass;
    // What the title holds once the document is shown, and the document then recorded.
    std::string title;
    std::string document;
    // Settings files to write first (relative to $XDG_CONFIG_HOME), with their text.
    std::map<std::string, std::string> settings = {};
};

class ApplicationDocumentsTest : public AccessibleDesktopTest {
protected:
    void SetUp() override {
        AccessibleDesktopTest::SetUp();
        // In the session's home, as a user keeps them: titles show the folder under "~".
        docs = m_desktop->home() / "docs";
        fs::create_directories(docs);
        for (const char* name : {"notes.odt", "notes.pdf", "red.png", "shape.svg", "sheet.ods"}) {
            fs::copy_file(fixture(name), docs / name);
        }
        std::ofstream(docs / "notes.txt") << "Tavrin notes\n";
        // Every toolkit on the accessibility bus, as on a desktop with accessibility on.
        m_env["GNOME_ACCESSIBILITY"] = "1";
        m_env["QT_ACCESSIBILITY"] = "1";
        m_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        m_env["GTK_MODULES"] = "gail:atk-bridge";
    }

    std::string windowTitle(LuaScriptRunner& runner) {
        TRError error;
        return runner
            .runHandler(std::string(TR_SCRIPTS_DIR) + "/WindowTitle.lua", "getwindowtitle", {m_front.displayName},
                        error)
            .value_or("<error>");
    }

    void open(const Application& app) {
        for (const auto& [file, text] : app.settings) {
            auto path = fs::path(m_env["XDG_CONFIG_HOME"]) / file;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << text;
        }
        std::vector<std::string> argv;
        for (std::string part : app.argv) {
            for (auto at = part.find("{dir}"); at != std::string::npos; at = part.find("{dir}")) {
                part.replace(at, 5, docs.string());
            }
            argv.push_back(part);
        }
        ASSERT_NO_FATAL_FAILURE(startApplication(argv, m_env, app.windowClass, app.title));
    }

    fs::path docs;
};

TEST_F(ApplicationDocumentsTest, EachApplicationNamesItsDocument) {
    const std::string dir = "{dir}";
    const Application applications[] = {
        {"LibreOffice Writer", {"soffice", "--norestore", "--nologo", dir + "/notes.odt"}, "libreoffice-writer",
         "notes.odt", dir + "/notes.odt"},
        {"LibreOffice Calc", {"soffice", "--norestore", "--nologo", dir + "/sheet.ods"}, "libreoffice-calc",
         "sheet.ods", dir + "/sheet.ods"},
        {"Mousepad", {"mousepad", dir + "/notes.txt"}, "mousepad", "notes.txt", dir + "/notes.txt"},
        {"gedit", {"gedit", dir + "/notes.txt"}, "gedit", "notes.txt", dir + "/notes.txt"},
        {"GNOME Text Editor", {"gnome-text-editor", "--standalone", dir + "/notes.txt"}, "gnome-text-editor",
         "notes.txt", dir + "/notes.txt"},
        {"KWrite",
         {"kwrite", dir + "/notes.txt"},
         "kwrite",
         "notes.txt @",
         dir + "/notes.txt",
         {{"kwriterc", "[General]\nShow Full Path in Title=true\n"}}},
        {"Geany", {"geany", "--new-instance", dir + "/notes.txt"}, "geany", "notes.txt", dir + "/notes.txt"},
        {"Emacs", {"sh", "-c", "cd " + dir + " && exec emacs notes.txt"}, "emacs", "notes.txt",
         dir + "/notes.txt"},
        {"vim in xterm", {"xterm", "-e", "vim", "-c", "set title", dir + "/notes.txt"}, "xterm", "VIM",
         dir + "/notes.txt"},
        {"Evince", {"evince", dir + "/notes.pdf"}, "evince", "notes", dir + "/notes.pdf"},
        {"Okular", {"okular", dir + "/notes.pdf"}, "okular", "notes.pdf", dir + "/notes.pdf"},
        {"GIMP", {"gimp", "--no-splash", "--no-data", dir + "/red.png"}, "gimp", "[red]", dir + "/red.png"},
        {"Inkscape", {"inkscape", dir + "/shape.svg"}, "inkscape", "shape.svg", dir + "/shape.svg"},
        {"Thunderbird", {"thunderbird", "--profile", dir + "/mail-profile"}, "thunderbird", "Thunderbird", ""},
    };
    fs::create_directories(docs / "mail-profile");
    for (const Application& app : applications) {
        SCOPED_TRACE(app.name);
        ASSERT_NO_FATAL_FAILURE(open(app));
        LuaScriptRunner scripts(m_windows, patientAtspi());
        std::string expected = app.document;
        if (auto at = expected.find("{dir}"); at != std::string::npos) {
            expected.replace(at, 5, docs.string());
        }
        std::string document;
        EXPECT_TRUE(waitUntil([&] { return (document = activeFile(scripts)) == expected; },
                              std::chrono::seconds(20)))
            << "recorded \"" << document << "\" for the title \"" << windowTitle(scripts) << "\"";
        EXPECT_NE(windowTitle(scripts).find(app.title), std::string::npos) << windowTitle(scripts);
        RecordProperty(app.name, m_front.displayName + " | " + windowTitle(scripts) + " | " + document);
        // The window's process may be another than the one started (LibreOffice's soffice.bin).
        m_application->stop();
        ::kill(m_front.processIdentifier, SIGTERM);
        m_application.reset();
        waitUntil([&] {
            auto front = m_windows->activeWindow();
            return !front || front->processIdentifier != m_front.processIdentifier;
        });
    }
}

// A browser's address follows a tab switch (Ctrl+Tab) by the next tick.
TEST_F(ApplicationDocumentsTest, TheAddressFollowsATabSwitchInChromium) {
    const std::string second = m_url + "second.html";
    ASSERT_NO_FATAL_FAILURE(startChromium({second}));
    LuaScriptRunner runner(m_windows, std::make_shared<AtspiClient>());
    ASSERT_TRUE(waitUntil([&] { return urlFromBrowser(runner) == m_url; }, std::chrono::seconds(40)));
    for (const auto& [page, url] : {std::pair{"Second Page", second}, std::pair{"Tavrin Page", m_url}}) {
        SCOPED_TRACE(page);
        m_session->xdotool({"key", "--window", m_windowId, "ctrl+Tab"});
        ASSERT_TRUE(waitUntil([&] {
            auto front = m_windows->activeWindow();
            return front && front->title.find(page) != std::string::npos;
        }));
        auto [titleTick, urlTick] = ticksUntil([&] { return urlFromBrowser(runner); }, page, url);
        ASSERT_GE(urlTick, 0) << "the address never followed";
        EXPECT_LE(urlTick, titleTick + 1);
    }
}

TEST_F(ApplicationDocumentsTest, TheAddressFollowsATabSwitchInFirefox) {
    const std::string second = m_url + "second.html";
    ASSERT_NO_FATAL_FAILURE(startFirefox({m_url, second}, "Page"));
    LuaScriptRunner runner(m_windows, std::make_shared<AtspiClient>());
    std::string shown = m_front.title.find("Second") != std::string::npos ? second : m_url;
    ASSERT_TRUE(waitUntil([&] { return activeFile(runner) == shown; }, std::chrono::seconds(40)));
    for (int i = 0; i < 2; ++i) {
        const bool toSecond = shown == m_url;
        const std::string page = toSecond ? "Second Page" : "Tavrin Page";
        shown = toSecond ? second : m_url;
        SCOPED_TRACE(page);
        m_session->xdotool({"key", "--window", m_windowId, "ctrl+Tab"});
        auto [titleTick, urlTick] = ticksUntil([&] { return activeFile(runner); }, page, shown);
        ASSERT_GE(urlTick, 0) << "the address never followed";
        EXPECT_LE(urlTick, titleTick + 1);
    }
}

// Calc in front with a sheet of 10,000 filled cells: the look-ups find no document and leave the
// sheet alone. Searching the sheet made Calc create an object per cell, without end: its memory grew
// by tens of megabytes a second, so a few seconds of look-ups show it.
TEST_F(ApplicationDocumentsTest, CalcWithALargeSheetIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(open({"LibreOffice Calc",
                                  {"soffice", "--norestore", "--nologo", docs.string() + "/sheet.ods"},
                                  "libreoffice-calc",
                                  "sheet.ods",
                                  ""}));
    auto rss = [pid = m_front.processIdentifier] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return 0L;
    };
    // Calc settles first: opening the sheet and joining the bus.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long before = rss();
    AtspiClient client;
    LuaScriptRunner runner(m_windows, patientAtspi());
    for (int i = 0; i < 10; ++i) {
        // A new title each time: nothing remembered answers in the look-up's place.
        EXPECT_EQ(client.documentAttributes(m_front.processIdentifier, "title " + std::to_string(i)), std::nullopt);
        EXPECT_EQ(activeFile(runner), docs.string() + "/sheet.ods");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const long after = rss();
    RecordProperty("Calc's memory before and after, kB", std::to_string(before) + " " + std::to_string(after));
    EXPECT_LT(after - before, 30 * 1024) << "Calc grew from " << before << " kB to " << after << " kB";
}

} // namespace
