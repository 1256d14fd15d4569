// The plist-backed user defaults on real files in a temporary folder.
#include "platform/linux/system/PlistUserDefaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/TRLog.h"

namespace tr::linux_platform {
namespace {

namespace fs = std::filesystem;

class PlistUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("plist-defaults-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        path = (root / "config" / "tavrin-x" / "defaults.plist").string();
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    std::string path;
};

TEST_F(PlistUserDefaultsTest, EveryKindSurvivesARestartAndFloatsStaySinglePrecision) {
    {
        PlistUserDefaults defaults(path);
        defaults.setObject("s", std::string("Zoë <&>"));
        defaults.setObject("b", true);
        defaults.setObject("i", std::int64_t{-42});
        defaults.setObject("f", 90.1f);
        defaults.setObject("a", std::vector<std::string>{"x", "y"});
        defaults.setObject("d", std::map<std::string, std::string>{{"k", "v"}});
        defaults.setObject("gone", std::string("soon"));
        defaults.removeObjectForKey("gone");
        // No flush: every set is already on disk.
    }
    PlistUserDefaults reloaded(path);
    EXPECT_EQ(reloaded.stringForKey("s"), "Zoë <&>");
    EXPECT_EQ(reloaded.boolForKey("b"), true);
    EXPECT_EQ(reloaded.integerForKey("i"), -42);
    EXPECT_EQ(reloaded.floatForKey("f"), 90.1f);
    EXPECT_EQ(reloaded.arrayForKey("a"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(reloaded.dictionaryForKey("d"), (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_FALSE(reloaded.objectForKey("gone"));
    EXPECT_TRUE(reloaded.synchronize());
    EXPECT_TRUE(reloaded.synchronizeFromSignalHandler());

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((root / "config" / "tavrin-x").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PlistUserDefaultsTest, UnreadableFilesAreMovedAsideAndLogged) {
    const char* contents[] = {
        "garbage",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>UserName</key><string>trun",
        "",
    };
    for (const char* text : contents) {
        SCOPED_TRACE(text);
        fs::remove_all(root);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
        TRLogCapture log;
        PlistUserDefaults defaults(path);
        EXPECT_FALSE(defaults.objectForKey("UserName"));
        ASSERT_FALSE(defaults.brokenFileMovedTo().empty());
        std::ifstream aside(defaults.brokenFileMovedTo());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), text);
        EXPECT_FALSE(fs::exists(path));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, kTRLogError);
        // The first write starts a fresh file and leaves the kept one alone.
        defaults.setObject("UserName", std::string("new"));
        EXPECT_TRUE(fs::exists(defaults.brokenFileMovedTo()));
        EXPECT_EQ(PlistUserDefaults(path).stringForKey("UserName"), "new");
    }
}

} // namespace
} // namespace tr::linux_platform
