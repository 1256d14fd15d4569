#include "settings/TRUserInfo.h"

#include <cmath>
#include <limits>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"

namespace tr {
namespace {

using StringSet = TRUserInfo::StringSet;
using StringMap = TRUserInfo::StringMap;

class TRUserInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        TRUtils::resetFirstStartForTesting();
        for (const char* name : {kIdleTimeChangedNotification, kUserInfoDidImportNotification,
                                 kUserInfoDidResetNotification}) {
            center.addObserver(name, [this](const TRNotification& n) { posted.push_back(n); });
        }
    }

    // A new process run over the same user defaults.
    std::unique_ptr<TRUserInfo> start() {
        TRUtils::resetFirstStartForTesting();
        return std::make_unique<TRUserInfo>(defaults, workspace, center);
    }

    // Defaults as a later run finds them (the first start has happened).
    void markStartedBefore() { defaults.setObject("firstStart", true); }

    std::vector<std::string> postedNames() const {
        std::vector<std::string> names;
        for (const auto& n : posted) {
            names.push_back(n.name);
        }
        return names;
    }

    fake::FakeUserDefaults defaults;
    fake::FakeWorkspace workspace;
    TRNotificationCenter center;
    std::vector<TRNotification> posted;
};

TEST_F(TRUserInfoTest, FreshAccountWritesNamesAddressAndFirstStartValues) {
    workspace.setComputerName("Kestrel");
    workspace.setFullUserName("Ada Lovelace");
    auto info = start();

    EXPECT_EQ(defaults.stringForKey("DeviceName"), "Kestrel");
    EXPECT_EQ(defaults.stringForKey("UserName"), "Ada Lovelace");
    EXPECT_EQ(defaults.stringForKey("ServerAddress"), "http://127.0.0.1:8182");
    EXPECT_EQ(defaults.boolForKey("isBlacklist"), true);
    EXPECT_EQ(defaults.boolForKey("shouldRecordScreenshots"), true);
    EXPECT_EQ(defaults.integerForKey("screenshotQuality"), 1);
    EXPECT_EQ(defaults.boolForKey("firstStart"), true);
    // In memory only: the list, the default mappings and the idle time are not written.
    EXPECT_FALSE(defaults.objectForKey("SpecialApplications"));
    EXPECT_FALSE(defaults.objectForKey("URLMappings"));
    EXPECT_FALSE(defaults.objectForKey("MinimumIdleTime"));

    EXPECT_EQ(info->deviceID(), "Kestrel");
    EXPECT_EQ(info->userID(), "Ada Lovelace");
    EXPECT_EQ(info->serverAddress(), "http://127.0.0.1:8182");
    EXPECT_EQ(info->specialApplications(), StringSet{});
    EXPECT_TRUE(info->specialApplicationsAreBlacklist());
    EXPECT_TRUE(info->shouldRecordScreenshots());
    EXPECT_EQ(info->screenshotQuality(), 1);
    EXPECT_EQ(info->URLMappings(), TRUserInfo::defaultURLMappings());
    EXPECT_EQ(info->minimumIdleTime(), 600);
    EXPECT_TRUE(posted.empty());
}

TEST_F(TRUserInfoTest, LaterStartKeepsStoredValuesAndDoesNotApplyFirstStartValues) {
    markStartedBefore();
    defaults.setObject("isBlacklist", false);
    defaults.setObject("DeviceName", std::string("Stored Device"));
    defaults.setObject("UserName", std::string("Stored User"));
    defaults.setObject("ServerAddress", std::string("http://example.org:9000"));
    defaults.setObject("SpecialApplications",
                       std::vector<std::string>{"file:///a.desktop", "file:///b.desktop"});
    defaults.setObject("URLMappings", std::map<std::string, std::string>{{"x", "X"}});
    defaults.setObject("screenshotQuality", std::int64_t{2});
    auto info = start();

    EXPECT_FALSE(info->specialApplicationsAreBlacklist());
    EXPECT_FALSE(info->shouldRecordScreenshots());
    EXPECT_EQ(info->screenshotQuality(), 2);
    EXPECT_EQ(info->deviceID(), "Stored Device");
    EXPECT_EQ(info->userID(), "Stored User");
    EXPECT_EQ(info->serverAddress(), "http://example.org:9000");
    EXPECT_EQ(info->specialApplications(), (StringSet{"file:///a.desktop", "file:///b.desktop"}));
    EXPECT_EQ(info->URLMappings(), (StringMap{{"x", "X"}}));
    EXPECT_EQ(defaults.boolForKey("isBlacklist"), false);
}

TEST_F(TRUserInfoTest, NoComputerNameLeavesDeviceAbsentAndUnwritten) {
    workspace.setComputerName(std::nullopt);
    auto info = start();
    EXPECT_FALSE(info->deviceID());
    EXPECT_FALSE(defaults.objectForKey("DeviceName"));
}

TEST_F(TRUserInfoTest, MinimumIdleTimeLoadRule) {
    struct Case {
        std::optional<DefaultsValue> stored;
        double expected;
    };
    const Case cases[] = {
        {std::nullopt, 600},
        {DefaultsValue(0.5f), 600},
        {DefaultsValue(0.0f), 600},
        {DefaultsValue(-5.0f), 600},
        {DefaultsValue(std::numeric_limits<float>::quiet_NaN()), 600},
        {DefaultsValue(1.0f), 1},
        {DefaultsValue(90.0f), 90},
        {DefaultsValue(std::int64_t{120}), 120},
        {DefaultsValue(std::string("90")), 600}, // a text is no number
    };
    for (const auto& c : cases) {
        defaults.clear();
        markStartedBefore();
        if (c.stored) {
            defaults.setObject("MinimumIdleTime", *c.stored);
        }
        auto info = start();
        EXPECT_EQ(info->minimumIdleTime(), c.expected) << "case expecting " << c.expected;
        // The load never writes the idle time back.
        EXPECT_EQ(defaults.objectForKey("MinimumIdleTime").has_value(), c.stored.has_value());
    }
}

TEST_F(TRUserInfoTest, IdleTimeIsHeldExactlyUntilRestartThenAsSinglePrecision) {
    auto info = start();
    info->setMinimumIdleTime(90.1);
    EXPECT_EQ(info->minimumIdleTime(), 90.1);
    EXPECT_EQ(defaults.floatForKey("MinimumIdleTime"), 90.1f);

    auto restarted = start();
    EXPECT_EQ(restarted->minimumIdleTime(), static_cast<double>(90.1f));
    EXPECT_NE(restarted->minimumIdleTime(), 90.1);
}

TEST_F(TRUserInfoTest, EverySetMinimumIdleTimePostsNewIdleTimeEvenWhenUnchanged) {
    auto info = start();
    info->setMinimumIdleTime(600);
    info->setMinimumIdleTime(600);
    info->setMinimumIdleTime(0.25); // no bounds on set
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].name, kIdleTimeChangedNotification);
    EXPECT_EQ(posted[0].userInfo, (nlohmann::json{{kNewIdleTimeKey, 600.0}}));
    EXPECT_EQ(posted[2].userInfo[kNewIdleTimeKey].get<double>(), 0.25);
    EXPECT_EQ(info->minimumIdleTime(), 0.25);
}

TEST_F(TRUserInfoTest, AddingAMappingWhenNoneStoredWritesTheDefaultsPlusTheNewOne) {
    auto info = start();
    info->addOrReplaceURLMapping("Wiki", "wikipedia\\.org");
    auto stored = defaults.dictionaryForKey("URLMappings");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 4u);
    StringMap expected = TRUserInfo::defaultURLMappings();
    expected["wikipedia\\.org"] = "Wiki";
    EXPECT_EQ(*stored, expected);

    info->addOrReplaceURLMapping("Encyclopedia", "wikipedia\\.org");
    EXPECT_EQ(defaults.dictionaryForKey("URLMappings")->at("wikipedia\\.org"), "Encyclopedia");
    EXPECT_EQ(info->URLMappings().size(), 4u);
}

TEST_F(TRUserInfoTest, RemovingAnUnknownMappingStillWritesTheDictionary) {
    auto info = start();
    info->removeURLMappingWithURL("not there");
    EXPECT_EQ(defaults.dictionaryForKey("URLMappings"), TRUserInfo::defaultURLMappings());

    info->removeURLMappingWithURL("127.0.0.1:8182");
    EXPECT_EQ(defaults.dictionaryForKey("URLMappings")->count("127.0.0.1:8182"), 0u);
    EXPECT_EQ(info->URLMappings().size(), 2u);
}

TEST_F(TRUserInfoTest, SettingNothingRemovesTheKeySoTheNextStartUsesItsDefault) {
    workspace.setFullUserName("Account Name");
    auto info = start();
    info->setUserID(std::nullopt);
    info->setDeviceID(std::nullopt);
    info->setServerAddress(std::nullopt);
    info->setSpecialApplications(std::nullopt);
    for (const char* key : {"UserName", "DeviceName", "ServerAddress", "SpecialApplications"}) {
        EXPECT_FALSE(defaults.objectForKey(key)) << key;
    }
    EXPECT_FALSE(info->userID());
    EXPECT_FALSE(info->specialApplications());

    auto restarted = start();
    EXPECT_EQ(restarted->userID(), "Account Name");
    EXPECT_EQ(restarted->serverAddress(), "http://127.0.0.1:8182");
    EXPECT_EQ(restarted->specialApplications(), StringSet{});
}

TEST_F(TRUserInfoTest, SpecialApplicationEditsWriteTheWholeSet) {
    auto info = start();
    info->addSpecialApplicationsObject("file:///usr/share/applications/b.desktop");
    info->addSpecialApplicationsObject("file:///usr/share/applications/a.desktop");
    info->addSpecialApplicationsObject("file:///usr/share/applications/a.desktop");
    EXPECT_EQ(defaults.arrayForKey("SpecialApplications"),
              (std::vector<std::string>{"file:///usr/share/applications/a.desktop",
                                        "file:///usr/share/applications/b.desktop"}));
    info->removeSpecialApplicationsObject("file:///usr/share/applications/b.desktop");
    EXPECT_EQ(defaults.arrayForKey("SpecialApplications"),
              (std::vector<std::string>{"file:///usr/share/applications/a.desktop"}));

    // After the list was set to nothing, an addition starts a new list.
    info->setSpecialApplications(std::nullopt);
    info->addSpecialApplicationsObject("file:///c.desktop");
    EXPECT_EQ(info->specialApplications(), StringSet{"file:///c.desktop"});
}

TEST_F(TRUserInfoTest, ScalarSettersWriteTheirKeys) {
    markStartedBefore();
    auto info = start();
    info->setSpecialApplicationsAreBlacklist(true);
    info->setShouldRecordScreenshots(true);
    info->setScreenshotQuality(-7);
    info->setURLMappings({{"a", "A"}});
    EXPECT_EQ(defaults.boolForKey("isBlacklist"), true);
    EXPECT_EQ(defaults.boolForKey("shouldRecordScreenshots"), true);
    EXPECT_EQ(defaults.integerForKey("screenshotQuality"), -7);
    EXPECT_EQ(defaults.dictionaryForKey("URLMappings"), (StringMap{{"a", "A"}}));
    EXPECT_EQ(info->screenshotQuality(), -7);
}

TEST_F(TRUserInfoTest, ResetWritesEveryKeyLeavesFirstStartAndAnnouncesItselfLast) {
    markStartedBefore();
    workspace.setComputerName("Reset Box");
    workspace.setFullUserName("Reset User");
    auto info = start();
    info->setServerAddress(std::string("http://elsewhere"));
    info->setUserID(std::string("someone"));
    info->addSpecialApplicationsObject("file:///x.desktop");
    info->setSpecialApplicationsAreBlacklist(false);
    info->setURLMappings({{"a", "A"}});
    info->setScreenshotQuality(2);
    posted.clear();

    info->resetToDefaults();

    EXPECT_EQ(defaults.stringForKey("ServerAddress"), "http://127.0.0.1:8182");
    EXPECT_EQ(defaults.stringForKey("UserName"), "Reset User");
    EXPECT_EQ(defaults.stringForKey("DeviceName"), "Reset Box");
    EXPECT_EQ(defaults.arrayForKey("SpecialApplications"), std::vector<std::string>{});
    EXPECT_EQ(defaults.boolForKey("isBlacklist"), true);
    EXPECT_EQ(defaults.dictionaryForKey("URLMappings"), TRUserInfo::defaultURLMappings());
    EXPECT_EQ(defaults.boolForKey("shouldRecordScreenshots"), true);
    EXPECT_EQ(defaults.floatForKey("MinimumIdleTime"), 600.0f);
    EXPECT_EQ(defaults.integerForKey("screenshotQuality"), 1);
    EXPECT_EQ(defaults.boolForKey("firstStart"), true);
    EXPECT_EQ(postedNames(), (std::vector<std::string>{kIdleTimeChangedNotification, kUserInfoDidResetNotification}))
        << "no import is announced; the reset comes once every key is written";
}

TEST(TRUserInfoDefaults, SearchEngineMappingMatchesGoogleUnderAnyTopLevelDomainOnly) {
    auto mappings = TRUserInfo::defaultURLMappings();
    ASSERT_EQ(mappings.size(), 3u);
    EXPECT_EQ(mappings.at("127.0.0.1:8182"), "Dunmere Web App");
    EXPECT_EQ(mappings.at("http://127.0.0.1:8182/?showobservations=1"), "Dunmere Diary");
    mappings.erase("127.0.0.1:8182");
    mappings.erase("http://127.0.0.1:8182/?showobservations=1");
    // The pattern uses only syntax that ICU and ECMAScript read alike.
    std::regex pattern(mappings.begin()->first);
    EXPECT_EQ(mappings.begin()->second, "Google Search");
    for (const char* url : {"https://www.google.com/search?q=x", "https://www.google.de/",
                            "http://google.co.uk/search", "https://www.google.com.au"}) {
        EXPECT_TRUE(std::regex_search(url, pattern)) << url;
    }
    for (const char* url : {"https://example.com/?q=https://www.google.com/",
                            "https://www.googleplex.example/", "https://mail.google.com/"}) {
        EXPECT_FALSE(std::regex_search(url, pattern)) << url;
    }
}

} // namespace
} // namespace tr
