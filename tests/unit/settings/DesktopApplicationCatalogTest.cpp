// The installed applications from desktop entries in temporary data folders: what the chooser
// lists, under which identity, and which folder wins.
#include "platform/linux/x11/DesktopApplicationCatalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tr::linux_platform {
namespace {

namespace fs = std::filesystem;

class DesktopApplicationCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tr-catalog-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void entry(const std::string& folder, const std::string& file, const std::string& body) {
        fs::create_directories(root / folder / "applications");
        std::ofstream(root / folder / "applications" / file) << "[Desktop Entry]\nType=Application\n" << body;
    }
    std::string url(const std::string& folder, const std::string& file) const {
        return "file://" + (root / folder / "applications" / file).string();
    }
    fs::path root;
};

TEST_F(DesktopApplicationCatalogTest, ListsVisibleEntriesByNameUnderTheIdentityTheSensorUses) {
    entry("user", "editor.desktop", "Name=Zed Editor\nIcon=zed\n");
    entry("system", "editor.desktop", "Name=System Editor\nIcon=system-editor\n");
    entry("system", "browser.desktop", "Name=browser\nIcon=/opt/browser/icon.png\nStartupWMClass=Browser\n");
    entry("system", "helper.desktop", "Name=Helper\nNoDisplay=true\n");
    entry("system", "gone.desktop", "Name=Gone\nHidden=true\n");
    entry("system", "link.desktop", "Name=Link\n");
    std::ofstream(root / "system/applications/link.desktop", std::ios::app) << "Type=Link\n";

    auto index = std::make_shared<DesktopEntryIndex>(
        std::vector<std::string>{(root / "user").string(), (root / "system").string()});
    DesktopApplicationCatalog catalog(index);
    auto installed = catalog.installedApplications();
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].name, "browser");
    EXPECT_EQ(installed[0].iconName, "/opt/browser/icon.png");
    EXPECT_EQ(installed[1].name, "Zed Editor") << "the user's folder wins";
    EXPECT_EQ(installed[1].identity, url("user", "editor.desktop"));

    // The identity is the one the focus sensor finds for a window of that class.
    EXPECT_EQ(index->identify({.wmInstance = "browser", .wmClass = "Browser"}, 0).bundleURL, installed[0].identity);
    EXPECT_EQ(index->identify({.wmClass = "editor"}, 0).bundleURL, installed[1].identity);

    EXPECT_EQ(catalog.applicationForIdentity(url("system", "helper.desktop"))->name, "Helper")
        << "a hidden-from-menus entry still names its rows";
    EXPECT_FALSE(catalog.applicationForIdentity(url("system", "gone.desktop")));
    EXPECT_FALSE(catalog.applicationForIdentity(url("system", "editor.desktop")));
}

TEST_F(DesktopApplicationCatalogTest, ExecutablesAreKnownByTheirResolvedPath) {
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin/real program") << "#!/bin/sh\n";
    fs::create_symlink(root / "bin/real program", root / "bin/alias");
    DesktopApplicationCatalog catalog(
        std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/nonexistent"}));
    const std::string expected = "file://" + (root / "bin").string() + "/real%20program";
    EXPECT_EQ(catalog.identityForExecutable((root / "bin/alias").string()), expected);
    EXPECT_EQ(catalog.identityForExecutable((root / "bin/real program").string()), expected);
    EXPECT_FALSE(catalog.identityForExecutable((root / "bin").string()));
}

TEST_F(DesktopApplicationCatalogTest, AProgramPickedByItsFileIsTheEntryThatRunsIt) {
    // Picked with "Other…", a program that has an entry is stored as that entry, which is what the
    // focus sensor records for its windows; the entry's settings dialog runs it too but with an
    // option, and loses.
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin/editor") << "#!/bin/sh\n";
    fs::permissions(root / "bin/editor", fs::perms::owner_all);
    const std::string program = (root / "bin/editor").string();
    entry("system", "org.example.Editor.desktop", "Name=Editor\nExec=" + program + " %U\n");
    entry("system", "org.example.Editor-settings.desktop", "Name=Editor Settings\nExec=" + program + " --preferences\n");
    DesktopApplicationCatalog catalog(
        std::make_shared<DesktopEntryIndex>(std::vector<std::string>{(root / "system").string()}));
    EXPECT_EQ(catalog.identityForExecutable(program), url("system", "org.example.Editor.desktop"));
}

TEST_F(DesktopApplicationCatalogTest, AProgramsFileOnTheListIsNamedLikeTheEntryThatRunsIt) {
    // Lists saved before programs were known by their entries hold their files' URLs; so does a
    // program without an entry picked with "Other…". Their rows are installed while the file is.
    fs::create_directories(root / "bin");
    for (const char* name : {"editor", "no entry"}) {
        std::ofstream(root / "bin" / name) << "#!/bin/sh\n";
        fs::permissions(root / "bin" / name, fs::perms::owner_all);
    }
    entry("system", "org.example.Editor.desktop",
          "Name=Editor\nIcon=editor-icon\nExec=" + (root / "bin/editor").string() + " %U\n");
    DesktopApplicationCatalog catalog(
        std::make_shared<DesktopEntryIndex>(std::vector<std::string>{(root / "system").string()}));
    const std::string bin = "file://" + (root / "bin").string();
    struct Case {
        std::string identity;
        std::optional<std::string> name;
        std::string icon;
    };
    const Case cases[] = {
        {bin + "/editor", "Editor", "editor-icon"},
        {bin + "/no%20entry", "no entry", ""},
        {bin + "/gone", std::nullopt, ""},
        {bin, std::nullopt, ""}, // a folder is no program
        {"https://example.org/editor", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        auto application = catalog.applicationForIdentity(c.identity);
        ASSERT_EQ(application.has_value(), c.name.has_value());
        if (application) {
            EXPECT_EQ(application->identity, c.identity) << "the row keeps what the list holds";
            EXPECT_EQ(application->name, *c.name);
            EXPECT_EQ(application->iconName, c.icon);
        }
    }
}

} // namespace
} // namespace tr::linux_platform
