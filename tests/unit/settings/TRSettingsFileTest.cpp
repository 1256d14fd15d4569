// Export and import of settings files, checked against an independent property-list
// implementation (Python's plistlib) in both directions.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/TRNotificationCenter.h"
#include "core/TRNotificationNames.h"
#include "core/TRUtils.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "platform/linux/system/LibplistPropertyListFile.h"
#include "settings/TRUserInfo.h"

namespace tr {
namespace {

namespace fs = std::filesystem;
using StringSet = TRUserInfo::StringSet;
using StringMap = TRUserInfo::StringMap;

// Runs a Python program with `file` as sys.argv[1]; returns its standard output.
std::string runPython(const std::string& program, const fs::path& file) {
    fs::path script = file.parent_path() / "script.py";
    std::ofstream(script) << program;
    std::string command = std::string(TR_PYTHON3) + " '" + script.string() + "' '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << "python failed: " << out;
    return out;
}

// Reads the file with plistlib and prints {key: [type name, value]} as JSON.
const char* kDescribe = R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
print(json.dumps({k: [type(v).__name__, v] for k, v in d.items()}))
)";

class TRSettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        TRUtils::resetFirstStartForTesting();
        defaults.setObject("firstStart", true);
        dir = fs::temp_directory_path() / ("trxsettings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        workspace.setComputerName("Heron");
        workspace.setFullUserName("Grace Hopper");
        info = std::make_unique<TRUserInfo>(defaults, workspace, center, &files);
        for (const char* name : {kIdleTimeChangedNotification, kUserInfoDidImportNotification}) {
            center.addObserver(name, [this](const TRNotification& n) { posted.push_back(n.name); });
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    fake::FakeUserDefaults defaults;
    fake::FakeWorkspace workspace;
    TRNotificationCenter center;
    linux_platform::LibplistPropertyListFile files;
    std::unique_ptr<TRUserInfo> info;
    std::vector<std::string> posted;
};

TEST_F(TRSettingsFileTest, ExportWithPersonalDataIsReadByPlistlibWithNineTypedKeys) {
    info->setMinimumIdleTime(90.1);
    info->setScreenshotQuality(-1);
    info->setSpecialApplications(
        StringSet{"file:///usr/share/applications/firefox-esr.desktop", "file:///é.desktop"});
    info->setURLMappings({{"a<&>b", "Ünïcode"}});
    fs::path file = dir / "mine.trxsettings";
    ASSERT_TRUE(info->saveUserInfoToPath(file.string(), true));

    auto d = nlohmann::json::parse(runPython(kDescribe, file));
    EXPECT_EQ(d.size(), 9u);
    EXPECT_EQ(d["DeviceName"], nlohmann::json({"str", "Heron"}));
    EXPECT_EQ(d["UserName"], nlohmann::json({"str", "Grace Hopper"}));
    EXPECT_EQ(d["ServerAddress"], nlohmann::json({"str", "http://127.0.0.1:8182"}));
    EXPECT_EQ(d["MinimumIdleTime"][0], "float");
    EXPECT_EQ(d["MinimumIdleTime"][1].get<double>(), 90.1); // double precision in the file
    EXPECT_EQ(d["isBlacklist"], nlohmann::json({"bool", false}));
    EXPECT_EQ(d["shouldRecordScreenshots"], nlohmann::json({"bool", false}));
    EXPECT_EQ(d["screenshotQuality"], nlohmann::json({"int", 4294967295LL})); // unsigned 32-bit
    EXPECT_EQ(d["SpecialApplications"][0], "list");
    EXPECT_EQ(d["SpecialApplications"][1].size(), 2u);
    EXPECT_EQ(d["URLMappings"], nlohmann::json({"dict", {{"a<&>b", "Ünïcode"}}}));
    EXPECT_TRUE(posted.size() == 1 && posted[0] == kIdleTimeChangedNotification); // from the setter only

    // And back: the quality comes back as -1 after the cut to 32 bits.
    info->setScreenshotQuality(0);
    ASSERT_TRUE(info->loadUserInfoFromPath(file.string()));
    EXPECT_EQ(info->screenshotQuality(), -1);
    EXPECT_EQ(info->minimumIdleTime(), static_cast<double>(90.1f));
}

TEST_F(TRSettingsFileTest, AnExportedFileIsTheUsersAloneUnlessItsOwnerOpenedItUp) {
    fs::path file = dir / "mine.trxsettings";
    ASSERT_TRUE(info->saveUserInfoToPath(file.string(), true));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    // Written again over a file the user made readable for others: it stays so.
    fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    ASSERT_TRUE(info->saveUserInfoToPath(file.string(), true));
    EXPECT_TRUE((fs::status(file).permissions() & fs::perms::others_read) != fs::perms::none);
}

TEST_F(TRSettingsFileTest, ExportWithoutPersonalDataHasSevenKeysAndImportKeepsTheNames) {
    fs::path file = dir / "shared.trxsettings";
    ASSERT_TRUE(info->saveUserInfoToPath(file.string(), false));
    auto d = nlohmann::json::parse(runPython(kDescribe, file));
    EXPECT_EQ(d.size(), 7u);
    EXPECT_FALSE(d.contains("DeviceName"));
    EXPECT_FALSE(d.contains("UserName"));
    EXPECT_TRUE(d.contains("ServerAddress"));

    info->setUserID(std::string("Changed User"));
    info->setDeviceID(std::string("Changed Device"));
    ASSERT_TRUE(info->loadUserInfoFromPath(file.string()));
    EXPECT_EQ(info->userID(), "Changed User");
    EXPECT_EQ(info->deviceID(), "Changed Device");
}

TEST_F(TRSettingsFileTest, ExportLeavesOutAnAbsentDeviceName) {
    info->setDeviceID(std::nullopt);
    fs::path file = dir / "nodevice.trxsettings";
    ASSERT_TRUE(info->saveUserInfoToPath(file.string(), true));
    auto d = nlohmann::json::parse(runPython(kDescribe, file));
    EXPECT_EQ(d.size(), 8u);
    EXPECT_FALSE(d.contains("DeviceName"));
}

TEST_F(TRSettingsFileTest, ExportThenImportOnAnotherAccountGivesTheSameSettings) {
    info->setUserID(std::string("Ada Lovelace"));
    info->setDeviceID(std::string("Loom"));
    info->setServerAddress(std::string("http://10.1.2.3:8182"));
    info->setSpecialApplications(
        StringSet{"file:///usr/share/applications/debian-xterm.desktop", "file:///usr/bin/xclock"});
    info->setSpecialApplicationsAreBlacklist(true);
    info->setURLMappings({{"news\\.example/.*", "News"}, {"mail\\.example", "Mail"}});
    info->setMinimumIdleTime(300);
    info->setShouldRecordScreenshots(true);
    info->setScreenshotQuality(2);
    const auto mine = defaults.snapshot();
    const char* personalKeys[] = {"UserName", "DeviceName"};
    const char* sharedKeys[] = {"ServerAddress",    "SpecialApplications", "isBlacklist",
                                "URLMappings",      "MinimumIdleTime",     "shouldRecordScreenshots",
                                "screenshotQuality"};

    // What plistlib reads is exactly what this account has.
    const nlohmann::json expected = {
        {"UserName", {"str", "Ada Lovelace"}},
        {"DeviceName", {"str", "Loom"}},
        {"ServerAddress", {"str", "http://10.1.2.3:8182"}},
        {"SpecialApplications",
         {"list", {"file:///usr/bin/xclock", "file:///usr/share/applications/debian-xterm.desktop"}}},
        {"isBlacklist", {"bool", true}},
        {"URLMappings", {"dict", {{"news\\.example/.*", "News"}, {"mail\\.example", "Mail"}}}},
        {"MinimumIdleTime", {"float", 300.0}},
        {"shouldRecordScreenshots", {"bool", true}},
        {"screenshotQuality", {"int", 2}},
    };
    const char* kSortedDescribe = R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
print(json.dumps({k: [type(v).__name__, sorted(v) if isinstance(v, list) else v] for k, v in d.items()}))
)";

    for (bool personal : {true, false}) {
        SCOPED_TRACE(personal ? "with personal data" : "without personal data");
        fs::path file = dir / (personal ? "personal.trxsettings" : "shared.trxsettings");
        ASSERT_TRUE(info->saveUserInfoToPath(file.string(), personal));
        nlohmann::json wanted = expected;
        if (!personal) {
            for (const char* key : personalKeys) {
                wanted.erase(key);
            }
        }
        EXPECT_EQ(nlohmann::json::parse(runPython(kSortedDescribe, file)), wanted);

        // Another account on another computer, with settings of its own, imports the file.
        fake::FakeUserDefaults otherDefaults;
        otherDefaults.setObject("firstStart", true);
        fake::FakeWorkspace otherWorkspace;
        otherWorkspace.setComputerName("Kestrel");
        otherWorkspace.setFullUserName("Alan Turing");
        TRNotificationCenter otherCenter;
        TRUserInfo other(otherDefaults, otherWorkspace, otherCenter, &files);
        other.setURLMappings({{"only\\.theirs", "Theirs"}});
        other.setSpecialApplications(StringSet{"file:///usr/bin/theirs"});
        ASSERT_TRUE(other.loadUserInfoFromPath(file.string()));

        // The same settings, in memory and in the defaults written for the next start.
        const auto theirs = otherDefaults.snapshot();
        for (const char* key : sharedKeys) {
            ASSERT_TRUE(theirs.count(key)) << key;
            EXPECT_TRUE(theirs.at(key) == mine.at(key)) << key;
        }
        EXPECT_EQ(other.serverAddress(), info->serverAddress());
        EXPECT_EQ(other.specialApplications(), info->specialApplications());
        EXPECT_TRUE(other.specialApplicationsAreBlacklist());
        EXPECT_EQ(other.URLMappings(), info->URLMappings());
        EXPECT_EQ(other.minimumIdleTime(), 300);
        EXPECT_TRUE(other.shouldRecordScreenshots());
        EXPECT_EQ(other.screenshotQuality(), 2);
        // The names travel only as personal data; without it the account keeps its own.
        EXPECT_EQ(other.userID(), personal ? "Ada Lovelace" : "Alan Turing");
        EXPECT_EQ(other.deviceID(), personal ? "Loom" : "Kestrel");
        if (personal) {
            for (const char* key : personalKeys) {
                EXPECT_TRUE(theirs.at(key) == mine.at(key)) << key;
            }
        } else {
            EXPECT_TRUE(theirs.at("UserName") == DefaultsValue(std::string("Alan Turing")));
            EXPECT_TRUE(theirs.at("DeviceName") == DefaultsValue(std::string("Kestrel")));
        }

        // And the new account exports the very same file content.
        fs::path again = dir / "again.trxsettings";
        ASSERT_TRUE(other.saveUserInfoToPath(again.string(), personal));
        EXPECT_EQ(nlohmann::json::parse(runPython(kSortedDescribe, again)), wanted);
    }
}

TEST_F(TRSettingsFileTest, FilesWrittenByPlistlibImportInXmlAndBinaryForm) {
    for (const char* format : {"FMT_XML", "FMT_BINARY"}) {
        SCOPED_TRACE(format);
        fs::path file = dir / (std::string(format) + ".trxsettings");
        std::string program = std::string(R"(
import datetime, plistlib, sys
d = {
    'DeviceName': 'Kiwi', 'UserName': 'Zoë Example', 'ServerAddress': 'http://10.0.0.2:8182',
    'MinimumIdleTime': 42.5, 'isBlacklist': False, 'shouldRecordScreenshots': True,
    'screenshotQuality': 2, 'SpecialApplications': ['file:///one.desktop', 'file:///two.desktop'],
    'URLMappings': {'github\\.com': 'GitHub', 'x': 'Y'},
    'SomethingNewer': datetime.datetime(2020, 1, 2, 3, 4, 5), 'Nested': {'deep': [1, 2]},
}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(d, f, fmt=plistlib.)") +
                              format + ")\n";
        runPython(program, file);
        posted.clear();

        ASSERT_TRUE(info->loadUserInfoFromPath(file.string()));
        EXPECT_EQ(info->deviceID(), "Kiwi");
        EXPECT_EQ(info->userID(), "Zoë Example");
        EXPECT_EQ(info->serverAddress(), "http://10.0.0.2:8182");
        EXPECT_EQ(info->minimumIdleTime(), 42.5);
        EXPECT_FALSE(info->specialApplicationsAreBlacklist());
        EXPECT_TRUE(info->shouldRecordScreenshots());
        EXPECT_EQ(info->screenshotQuality(), 2);
        EXPECT_EQ(info->specialApplications(), (StringSet{"file:///one.desktop", "file:///two.desktop"}));
        EXPECT_EQ(info->URLMappings(), (StringMap{{"github\\.com", "GitHub"}, {"x", "Y"}}));
        // Each setter wrote its key.
        EXPECT_EQ(defaults.stringForKey("UserName"), "Zoë Example");
        EXPECT_EQ(defaults.floatForKey("MinimumIdleTime"), 42.5f);
        EXPECT_EQ(posted,
                  (std::vector<std::string>{kIdleTimeChangedNotification, kUserInfoDidImportNotification}));
    }
}

TEST_F(TRSettingsFileTest, AFileWithOnlyTheListFlagChangesOnlyTheFlag) {
    fs::path file = dir / "flag.trxsettings";
    runPython(R"(
import plistlib, sys
with open(sys.argv[1], 'wb') as f:
    plistlib.dump({'isBlacklist': True}, f)
)",
              file);
    auto before = defaults.snapshot();
    ASSERT_TRUE(info->loadUserInfoFromPath(file.string()));
    EXPECT_TRUE(info->specialApplicationsAreBlacklist());
    auto after = defaults.snapshot();
    after.erase("isBlacklist");
    before.erase("isBlacklist");
    EXPECT_EQ(after, before);
    EXPECT_EQ(posted, std::vector<std::string>{kUserInfoDidImportNotification});
}

TEST_F(TRSettingsFileTest, UnreadableOrWrongKindFilesAreRefusedAsAWhole) {
    struct Case {
        const char* name;
        const char* contents; // nullptr: no file at all
    };
    auto plist = [](const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
    };
    const std::string rootArray = plist("<array><string>UserName</string></array>");
    const std::string numberUserName =
        plist("<dict><key>isBlacklist</key><true/><key>UserName</key><integer>7</integer></dict>");
    const std::string textMappings =
        plist("<dict><key>UserName</key><string>ok</string><key>URLMappings</key><string>x</string></dict>");
    const std::string numberInList = plist(
        "<dict><key>SpecialApplications</key><array><string>a</string><integer>1</integer></array></dict>");
    const std::string numberInMappings =
        plist("<dict><key>URLMappings</key><dict><key>a</key><integer>1</integer></dict></dict>");
    const std::string textQuality = plist("<dict><key>screenshotQuality</key><string>high</string></dict>");
    const std::string textIdle = plist("<dict><key>MinimumIdleTime</key><string>60</string></dict>");
    const std::string arrayFlag = plist("<dict><key>isBlacklist</key><array/></dict>");
    const std::string truncated = plist("<dict><key>UserName</key><string>x</string></dict>").substr(0, 80);
    const Case cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"text", "UserName = nobody\n"},
        {"root array", rootArray.c_str()},
        {"truncated", truncated.c_str()},
        {"number under UserName", numberUserName.c_str()},
        {"text under URLMappings", textMappings.c_str()},
        {"number in SpecialApplications", numberInList.c_str()},
        {"number in URLMappings", numberInMappings.c_str()},
        {"text under screenshotQuality", textQuality.c_str()},
        {"text under MinimumIdleTime", textIdle.c_str()},
        {"array under isBlacklist", arrayFlag.c_str()},
    };
    auto before = defaults.snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "bad.trxsettings";
        fs::remove(file);
        if (c.contents) {
            std::ofstream(file) << c.contents;
        }
        EXPECT_FALSE(info->loadUserInfoFromPath(file.string()));
        EXPECT_EQ(defaults.snapshot(), before);
        EXPECT_TRUE(posted.empty());
        EXPECT_EQ(info->userID(), "Grace Hopper");
        EXPECT_FALSE(info->specialApplicationsAreBlacklist());
    }
}

TEST_F(TRSettingsFileTest, FailedWriteAnswersFalseAndKeepsTheOldFile) {
    EXPECT_FALSE(info->saveUserInfoToPath((dir / "no-such-folder" / "x.trxsettings").string(), true));

    fs::path file = dir / "keep.trxsettings";
    ASSERT_TRUE(info->saveUserInfoToPath(file.string(), true));
    TRUserInfo withoutFiles(defaults, workspace, center);
    EXPECT_FALSE(withoutFiles.saveUserInfoToPath(file.string(), true));
    EXPECT_FALSE(withoutFiles.loadUserInfoFromPath(file.string()));
    // Only the finished file is ever visible in the folder: no temporary files are left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace
} // namespace tr
