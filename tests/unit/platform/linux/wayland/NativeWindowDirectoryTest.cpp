// A Wayland desktop's windows, as a source reports them, named through desktop entries in a
// temporary data folder: what the workspace and the scripts see.
#include "platform/linux/wayland/NativeWindowDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tr::linux_platform {
namespace {

namespace fs = std::filesystem;

// Reports what the test sets, as a compositor's pushed state would.
class FakeWindowSource : public NativeWindowSource {
public:
    std::string desktopName() const override { return "fake"; }
    std::optional<NativeWindow> activeWindow() override {
        std::lock_guard lock(m_mutex);
        return m_active;
    }
    std::vector<NativeWindow> windows() override {
        std::lock_guard lock(m_mutex);
        return m_windows;
    }
    void setChangeHandler(std::function<void()>) override {}

    // `windows` most recently focused first; the first one is active unless `noneActive`.
    void show(std::vector<NativeWindow> windows, bool noneActive = false) {
        std::lock_guard lock(m_mutex);
        m_windows = std::move(windows);
        m_active = noneActive || m_windows.empty() ? std::nullopt : std::optional(m_windows.front());
    }

private:
    std::mutex m_mutex;
    std::optional<NativeWindow> m_active;
    std::vector<NativeWindow> m_windows;
};

NativeWindow window(std::string appId, std::string title, pid_t pid = 0) {
    NativeWindow w;
    w.id = appId + ":" + title;
    w.appId = std::move(appId);
    w.title = std::move(title);
    w.processIdentifier = pid;
    return w;
}

class NativeWindowDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tr-native-windows-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "applications");
        entry("org.example.Notes.desktop", "Name=Notes\n");
        entry("xterm.desktop", "Name=XTerm\nStartupWMClass=XTerm\n");
        source = std::make_shared<FakeWindowSource>();
        directory = std::make_shared<NativeWindowDirectory>(
            source, std::make_shared<DesktopEntryIndex>(std::vector<std::string>{root.string()}));
    }
    void TearDown() override { fs::remove_all(root); }
    void entry(const std::string& file, const std::string& body) {
        std::ofstream(root / "applications" / file) << "[Desktop Entry]\nType=Application\n" << body;
    }
    std::string entryURL(const std::string& file) const {
        return "file://" + (root / "applications" / file).string();
    }
    static std::string ownExecutableURL() { return "file://" + fs::read_symlink("/proc/self/exe").string(); }

    fs::path root;
    std::shared_ptr<FakeWindowSource> source;
    std::shared_ptr<NativeWindowDirectory> directory;
};

TEST_F(NativeWindowDirectoryTest, TheActiveWindowIsNamedByItsDesktopEntryElseByItsAppIdAndExecutable) {
    NativeWindow xwayland = window("", "user@host: ~", 42);
    xwayland.windowClass = "XTerm";
    xwayland.windowInstance = "xterm";
    xwayland.xwayland = true;
    struct Case {
        const char* what;
        NativeWindow window;
        std::string displayName;
        std::optional<std::string> bundleURL;
    } cases[] = {
        {"the app id names the entry's file", window("org.example.Notes", "todo.txt", 42), "Notes",
         entryURL("org.example.Notes.desktop")},
        {"the entry's file name matches without regard to case", window("ORG.EXAMPLE.NOTES", "a", 0), "Notes",
         entryURL("org.example.Notes.desktop")},
        {"an XWayland window's class finds StartupWMClass", xwayland, "XTerm", entryURL("xterm.desktop")},
        {"without an entry: the app id and the executable", window("foot", "~", ::getpid()), "foot",
         ownExecutableURL()},
        {"without an entry or process: no identity", window("foot", "~", 0), "foot", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        source->show({c.window});
        auto facts = directory->activeWindow();
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->displayName, c.displayName);
        EXPECT_EQ(facts->bundleURL, c.bundleURL);
        EXPECT_EQ(facts->title, c.window.title);
        EXPECT_EQ(facts->processIdentifier, c.window.processIdentifier);
    }
}

TEST_F(NativeWindowDirectoryTest, AnApplicationsFrontWindowIsTheActiveOneElseItsMostRecentlyUsed) {
    source->show({window("foot", "build", 7), window("org.example.Notes", "first.txt", 8),
                  window("org.example.Notes", "second.txt", 8)});
    EXPECT_EQ(directory->frontWindowOfApplication("Notes")->title, "first.txt");
    EXPECT_EQ(directory->frontWindowOfApplication("foot")->title, "build");
    EXPECT_FALSE(directory->frontWindowOfApplication("XTerm"));

    source->show({window("org.example.Notes", "second.txt", 8), window("foot", "build", 7)});
    EXPECT_EQ(directory->frontWindowOfApplication("Notes")->title, "second.txt");
}

TEST_F(NativeWindowDirectoryTest, WithTheDesktopFocusedThereIsNoActiveWindow) {
    source->show({window("foot", "build", 7)}, /*noneActive=*/true);
    EXPECT_FALSE(directory->activeWindow());
    EXPECT_EQ(directory->frontWindowOfApplication("foot")->title, "build");
}

} // namespace
} // namespace tr::linux_platform
