#pragma once
// A settings store over fake defaults with a real settings-file reader and writer, the fakes the
// preference panes work with, and a temporary folder per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/TRNotificationCenter.h"
#include "core/TRUtils.h"
#include "platform/fake/FakeApplicationCatalog.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeUserDefaults.h"
#include "platform/fake/FakeWorkspace.h"
#include "platform/linux/system/LibplistPropertyListFile.h"
#include "settings/TRMainWindowController.h"
#include "settings/TRUserInfo.h"

namespace tr::test {

class PreferencesFixture : public ::testing::Test {
protected:
    PreferencesFixture() {
        TRUtils::resetFirstStartForTesting();
        defaults.setObject("firstStart", true);
        workspace.setComputerName("Heron");
        workspace.setFullUserName("Grace Hopper");
        userInfo = std::make_unique<TRUserInfo>(defaults, workspace, notifications, &propertyLists);
        directory = std::filesystem::temp_directory_path() /
                    ("tr-preferences-" + std::to_string(::getpid()) + "-" + std::to_string(++s_instances) +
                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    ~PreferencesFixture() override { std::filesystem::remove_all(directory); }

    TRPreferencesContext context() {
        return {*userInfo, notifications, [this] { return serverReachable; }, loginItem, catalog};
    }

    // Writes a settings file from another account's store with `configure` applied.
    std::string settingsFile(const std::string& name, const std::function<void(TRUserInfo&)>& configure) {
        fake::FakeUserDefaults otherDefaults;
        otherDefaults.setObject("firstStart", true);
        TRNotificationCenter otherCenter;
        TRUserInfo other(otherDefaults, workspace, otherCenter, &propertyLists);
        configure(other);
        std::string path = (directory / name).string();
        EXPECT_TRUE(other.saveUserInfoToPath(path, true));
        return path;
    }

    fake::FakeUserDefaults defaults;
    fake::FakeWorkspace workspace;
    fake::FakeLoginItem loginItem;
    fake::FakeApplicationCatalog catalog;
    linux_platform::LibplistPropertyListFile propertyLists;
    TRNotificationCenter notifications;
    std::unique_ptr<TRUserInfo> userInfo;
    bool serverReachable = false;
    std::filesystem::path directory; // new for every test run, also when a test is repeated

private:
    static inline int s_instances = 0;
};

} // namespace tr::test
