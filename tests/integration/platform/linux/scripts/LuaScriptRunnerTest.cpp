// The Lua script runner's contract, and the three shipped scripts against real windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "XSession.h"
#include "platform/linux/scripts/LuaScriptRunner.h"
#include "platform/linux/x11/X11Windows.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;

namespace {

namespace fs = std::filesystem;

class ScriptDirectory {
public:
    ScriptDirectory() : m_dir(fs::temp_directory_path() / ("tavrin-lua-" + std::to_string(::getpid()))) {
        fs::create_directories(m_dir);
    }
    ~ScriptDirectory() { fs::remove_all(m_dir); }
    std::string write(const std::string& name, const std::string& text) {
        auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

private:
    fs::path m_dir;
};

TEST(LuaScriptRunnerTest, HandlersGetTextArgumentsAndReturnText) {
    ScriptDirectory dir;
    auto path = dir.write("Echo.lua", "function echo(...) return table.concat({...}, '|') end\n"
                                      "function count(...) return tostring(select('#', ...)) end\n"
                                      "function getwindowtitle(name) return 'title of ' .. name end\n"
                                      "function answer() return 42 end\n"
                                      "function bytes() return 'caf\\233 \\255' end\n");
    LuaScriptRunner runner(nullptr, nullptr);
    struct Case {
        const char* handler;
        std::vector<std::string> arguments;
        std::string result;
    } cases[] = {
        {"echo", {"Safari", "two words", ""}, "Safari|two words|"},
        {"count", {}, "0"},                              // an empty argument list stays empty
        {"GetWindowTitle", {"XTerm"}, "title of XTerm"}, // handler names arrive in lower case
        {"answer", {}, "42"},                            // a number reads as its text
        {"bytes", {}, "caf\uFFFD \uFFFD"},               // what is not UTF-8 is replaced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handler);
        TRError error;
        EXPECT_EQ(runner.runHandler(path, c.handler, c.arguments, error), c.result);
        EXPECT_TRUE(error.domain.empty());
    }
}

TEST(LuaScriptRunnerTest, EveryFailureGivesNothingAndAnErrorDescription) {
    ScriptDirectory dir;
    auto good = dir.write("Good.lua", "function nothing() end\nfunction atable() return {} end\n"
                                      "function yes() return true end\n"
                                      "function fails()\n  local x = nil\n  return x.field\nend\n");
    auto syntax = dir.write("Syntax.lua", "function broken(\n  return 1\nend\n");
    auto throwsAtLoad = dir.write("Throws.lua", "\nerror('no luck here')\n");
    auto binary = dir.write("Binary.lua", std::string("\x1bLua\x54\x00\x19\x93\r\n\x1a\n", 12));
    struct Case {
        const char* name;
        std::string path;
        const char* handler;
        ScriptErrorCode code;
        std::string textContains; // Lua's messages name the script's line where they know it
    } cases[] = {
        {"missing handler", good, "getactiveurl", kScriptNoSuchHandler, "getactiveurl"},
        {"nil result", good, "nothing", kScriptResultIsNotText, "returned nil, not text"},
        {"table result", good, "atable", kScriptResultIsNotText, "returned table, not text"},
        {"boolean result", good, "yes", kScriptResultIsNotText, "returned boolean, not text"},
        {"runtime error", good, "fails", kScriptHandlerFailed, "Good.lua:6: attempt to index"},
        {"syntax error", syntax, "broken", kScriptCannotLoad, "Syntax.lua:2:"},
        {"error while loading", throwsAtLoad, "anything", kScriptCannotLoad, "Throws.lua:2: no luck here"},
        {"missing file", dir.write("placeholder", "") + ".missing", "x", kScriptCannotLoad, "cannot open"},
        {"binary chunk", binary, "x", kScriptCannotLoad, "binary chunk"},
    };
    LuaScriptRunner runner(nullptr, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRError error;
        EXPECT_EQ(runner.runHandler(c.path, c.handler, {}, error), std::nullopt);
        EXPECT_EQ(error.domain, kScriptErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_NE(error.localizedDescription.find(c.textContains), std::string::npos)
            << error.localizedDescription;
    }
}

// A script stays loaded, globals and all, while its file stays the same; any change to the file
// (written over, replaced by another file of the same size, removed) counts at the next call.
TEST(LuaScriptRunnerTest, AScriptKeepsItsStateUntilItsFileChanges) {
    ScriptDirectory dir;
    const std::string counter = "function count() calls = (calls or 0) + 1 return '%s:' .. calls end\n";
    auto version = [&](const char* name) {
        std::string text = counter;
        return text.replace(text.find("%s"), 2, name);
    };
    auto path = dir.write("Counter.lua", version("v1"));
    LuaScriptRunner runner(nullptr, nullptr);
    struct Step {
        const char* change;
        std::function<void()> apply;
        std::optional<std::string> expected;
    } steps[] = {
        {"first call", [] {}, "v1:1"},
        {"file unchanged", [] {}, "v1:2"},
        {"written over, longer", [&] { dir.write("Counter.lua", version("v2.0")); }, "v2.0:1"},
        {"unchanged again", [] {}, "v2.0:2"},
        {"replaced by a file of the same size",
         [&] { fs::rename(dir.write("Other.lua", version("v3.0")), path); }, "v3.0:1"},
        {"removed", [&] { fs::remove(path); }, std::nullopt},
        {"back", [&] { dir.write("Counter.lua", version("v4")); }, "v4:1"},
    };
    for (const auto& step : steps) {
        step.apply();
        TRError error;
        EXPECT_EQ(runner.runHandler(path, "count", {}, error), step.expected) << step.change;
        EXPECT_EQ(error.domain.empty(), step.expected.has_value()) << step.change;
    }
}

// The shipped scripts, with xterm windows standing in for a terminal and for editors.
class ShippedScriptsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_session = new XSession(); }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    std::string script(const std::string& name) { return std::string(TR_SCRIPTS_DIR) + "/" + name + ".lua"; }
    std::string run(LuaScriptRunner& runner, const std::string& name, const std::string& handler,
                    const std::string& appName) {
        TRError error;
        auto result = runner.runHandler(script(name), handler, {appName}, error);
        EXPECT_TRUE(error.domain.empty()) << error.description();
        return result.value_or("<none>");
    }
    static XSession* s_session;
};
XSession* ShippedScriptsTest::s_session = nullptr;

TEST_F(ShippedScriptsTest, WindowTitleGivesTheTitleOfTheApplicationsFrontWindow) {
    auto windows = std::make_shared<X11Windows>(X11Connection::open(s_session->display().c_str()), std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"}));
    LuaScriptRunner runner(windows, nullptr);
    auto one = s_session->openXterm("TavrinOne", "tavrin-one", "First window");
    auto two = s_session->openXterm("TavrinTwo", "tavrin-two", "Second window");
    s_session->activate(two);
    EXPECT_EQ(run(runner, "WindowTitle", "getwindowtitle", "TavrinTwo"), "Second window");
    // Not in front: the application's topmost window still gives its title.
    EXPECT_EQ(run(runner, "WindowTitle", "getwindowtitle", "TavrinOne"), "First window");
    EXPECT_EQ(run(runner, "WindowTitle", "getwindowtitle", "No Such App"), "");
}

TEST_F(ShippedScriptsTest, ActiveFileReadsPathsFromTheTitlesOfApplicationsInItsTable) {
    auto windows = std::make_shared<X11Windows>(
        X11Connection::open(s_session->display().c_str()),
        std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"}));
    // An accessibility bus that is not there: the scripts go on without it.
    auto atspi = std::make_shared<AtspiClient>("unix:path=/nonexistent/tavrin-a11y");
    LuaScriptRunner runner(windows, atspi);
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        const char* className;
        const char* instance;
        const char* title;
        std::string file;
    } cases[] = {
        {"Gedit", "gedit", "notes.txt (~/docs) - gedit", home + "/docs/notes.txt"},
        {"Gvim", "gvim", "main.c + (/src/project) - GVIM", "/src/project/main.c"},
        {"Mousepad", "mousepad", "/etc/hosts - Mousepad", "/etc/hosts"},
        {"Gedit", "gedit", "Unsaved Document 1 - gedit", ""},
        {"gnome-text-editor", "gnome-text-editor", "*notes.txt (/srv/docs) - Text Editor", "/srv/docs/notes.txt"},
        // A folder that holds " - " (xterm shows no em dash in titles; real KWrite uses one).
        {"kwrite", "kwrite", "notes.txt @ /srv/a - b  - KWrite", "/srv/a - b/notes.txt"},
        {"Geany", "geany", "notes.txt - /srv/docs - Geany (new instance)", "/srv/docs/notes.txt"},
        // A terminal: vim's title names the file, a shell's title is no document.
        {"XTerm", "xterm", "notes.txt + (/srv/docs) - VIM", "/srv/docs/notes.txt"},
        {"XTerm", "xterm", "me@host: ~/work/project", ""},
        // xterm's executable puts any other class among the terminals: no path, whatever the title.
        {"TavrinShell", "tavrin-shell", "/etc/hosts - Mousepad", ""},
        // No document: mail.
        {"Mail", "thunderbird-default", "Inbox - /srv/mail - Mozilla Thunderbird", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto xterm = s_session->openXterm(c.className, c.instance, c.title);
        s_session->activate(xterm);
        // The name the window is listed under: a desktop entry's name where one claims the class.
        auto front = windows->activeWindow();
        ASSERT_TRUE(front);
        EXPECT_EQ(run(runner, "ActiveFile", "getactivefile", front->displayName), c.file);
        xterm.process->stop();
    }
    EXPECT_EQ(run(runner, "UrlFromBrowser", "getactiveurl", "TavrinShell"), "");

    // A program the table does not know: the common "name (folder) - Program" title, nothing else.
    for (const auto& [title, file] : {std::pair<std::string, std::string>{"draft.md (~/notes) - Tavrin Pad",
                                                                          home + "/notes/draft.md"},
                                      {"/etc/hosts - Tavrin Pad", ""}}) {
        SCOPED_TRACE(title);
        auto pad = s_session->start({"xmessage", "-name", "tavrin-pad", "-title", title, "pad"});
        ASSERT_TRUE(waitUntil([&] {
            auto found = runCommand({"xdotool", "search", "--onlyvisible", "--name", "Tavrin Pad"},
                                    s_session->environment());
            return found.status == 0 && runCommand({"xdotool", "windowactivate", "--sync",
                                                    found.output.substr(0, found.output.find('\n'))},
                                                   s_session->environment())
                                                .status == 0;
        }));
        auto front = windows->activeWindow();
        ASSERT_TRUE(front && front->title == title);
        EXPECT_EQ(run(runner, "ActiveFile", "getactivefile", front->displayName), file);
        pad->stop();
    }
}

} // namespace
