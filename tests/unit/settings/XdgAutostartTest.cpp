// Start at login as an XDG autostart entry, on real files in a temporary folder.
#include "platform/linux/system/XdgAutostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tr::linux_platform {
namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tr-autostart-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "prefix/share/applications");
        fs::create_directories(root / "prefix/bin");
        fs::create_directories(root / "prefix/lib/orvella/Tavrin X");
        std::ofstream(root / "prefix/share/applications/tavrin-x.desktop")
            << "[Desktop Entry]\nType=Application\nName=Tavrin X\nExec=tavrin-x --flag\nIcon=tavrin-x\n"
               "[Desktop Action Other]\nExec=tavrin-x other\n";
        std::ofstream(root / "prefix/bin/tavrin-x") << "#!/bin/sh\n";
        paths = UserPaths::resolve(
            [this](const char* name) -> std::optional<std::string> {
                if (std::string(name) == "XDG_CONFIG_HOME") {
                    return (root / "config").string();
                }
                return std::nullopt;
            },
            (root / "home").string());
    }
    void TearDown() override { fs::remove_all(root); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root;
    UserPaths paths;
};

TEST_F(XdgAutostartTest, EnablingCopiesTheInstalledEntryWithTheLauncherAndDisablingRemovesIt) {
    auto autostart = XdgAutostart::forBundle(paths, (root / "prefix/lib/orvella/Tavrin X").string());
    const fs::path entry = root / "config/autostart/tavrin-x.desktop";
    EXPECT_EQ(autostart.entryPath(), entry.string());
    EXPECT_FALSE(autostart.isEnabled());

    std::string error;
    ASSERT_TRUE(autostart.setEnabled(true, &error)) << error;
    EXPECT_TRUE(autostart.isEnabled());
    const std::string launcher = (root / "prefix/bin/tavrin-x").string();
    EXPECT_EQ(read(entry), "[Desktop Entry]\nType=Application\nName=Tavrin X\nExec=" + launcher +
                               " --flag\nIcon=tavrin-x\n[Desktop Action Other]\nExec=tavrin-x other\n");

    ASSERT_TRUE(autostart.setEnabled(false, &error)) << error;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(autostart.setEnabled(false, &error)) << "removing an absent entry is no failure";
}

TEST_F(XdgAutostartTest, WithoutAnInstalledEntryNothingIsWrittenAndTheReasonIsGiven) {
    XdgAutostart autostart(paths, (root / "missing.desktop").string(), std::nullopt);
    std::string error;
    EXPECT_FALSE(autostart.setEnabled(true, &error));
    EXPECT_NE(error.find("missing.desktop"), std::string::npos) << error;
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_FALSE(fs::exists(root / "config/autostart"));
}

TEST(XdgAutostartEntryTest, LauncherPathsAreQuotedAsDesktopEntriesQuote) {
    struct Case {
        std::string launcher, exec;
    };
    const Case cases[] = {
        {"/usr/bin/tavrin-x", "Exec=/usr/bin/tavrin-x"},
        {"/opt/Tavrin X/bin/tavrin-x", "Exec=\"/opt/Tavrin X/bin/tavrin-x\""},
        {"/opt/a$b/tavrin-x", "Exec=\"/opt/a\\\\$b/tavrin-x\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XdgAutostart::autostartEntry("[Desktop Entry]\nExec=tavrin-x\n", c.launcher),
                  "[Desktop Entry]\n" + c.exec + "\n");
    }
    EXPECT_EQ(XdgAutostart::autostartEntry("[Desktop Entry]\nExec=tavrin-x\n", std::nullopt),
              "[Desktop Entry]\nExec=tavrin-x\n");
}

} // namespace
} // namespace tr::linux_platform
