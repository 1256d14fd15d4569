// The special applications pane stores what the focus sensor reports: for a real xterm window on
// Xvfb, the identity of the application chosen in the pane (from the installed desktop entries,
// or by its executable) equals the bundle URL the workspace gives the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "LoopThread.h"
#include "XSession.h"
#include "platform/linux/x11/DesktopApplicationCatalog.h"
#include "platform/linux/x11/X11Workspace.h"

using namespace tr;
using namespace tr::linux_platform;
using namespace tr::test;

namespace {

TEST(ApplicationIdentityTest, ChosenApplicationMatchesTheFrontWindowsIdentity) {
    XSession session;
    LoopThread loop;
    // One index for both, as the program builds them.
    auto index = std::make_shared<DesktopEntryIndex>(std::vector<std::string>{"/usr/share"});
    auto windows = std::make_shared<X11Windows>(X11Connection::open(session.display().c_str()), index);
    X11Workspace workspace(loop.loop(), windows);
    DesktopApplicationCatalog catalog(index);

    // An xterm as the desktop entry "XTerm" (StartupWMClass=XTerm) describes it.
    auto listed = session.openXterm("XTerm", "xterm", "Listed");
    session.activate(listed);
    auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front && front->bundleURL);
    auto installed = catalog.installedApplications();
    auto chosen = std::find_if(installed.begin(), installed.end(),
                               [](const InstalledApplication& app) { return app.name == "XTerm"; });
    ASSERT_NE(chosen, installed.end()) << "Debian's xterm package installs debian-xterm.desktop";
    EXPECT_EQ(chosen->identity, *front->bundleURL);
    EXPECT_EQ(chosen->identity, "file:///usr/share/applications/debian-xterm.desktop");
    auto again = catalog.applicationForIdentity(*front->bundleURL);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, "XTerm");

    // Picked by its file with "Other…", xterm is the entry that runs it, as its windows of any class.
    EXPECT_EQ(catalog.identityForExecutable("/usr/bin/xterm"), chosen->identity);
    auto otherClass = session.openXterm("TavrinOtherClass", "tavrin-other-class", "Other class");
    session.activate(otherClass);
    front = workspace.frontmostApplication();
    ASSERT_TRUE(front && front->bundleURL);
    EXPECT_EQ(*front->bundleURL, chosen->identity);
    EXPECT_EQ(front->localizedName, "XTerm");

    // A program no desktop entry runs: the application is its executable, chosen with "Other…".
    auto unlisted = session.openUnlistedXterm("TavrinNoEntry", "tavrin-no-entry", "Unlisted");
    session.activate(unlisted);
    front = workspace.frontmostApplication();
    ASSERT_TRUE(front && front->bundleURL);
    EXPECT_EQ(front->localizedName, "TavrinNoEntry");
    const std::string program = std::filesystem::read_symlink("/proc/" + std::to_string(unlisted.process->pid()) + "/exe");
    EXPECT_EQ(catalog.identityForExecutable(program), *front->bundleURL);
    EXPECT_EQ(*front->bundleURL, "file://" + program);
    EXPECT_FALSE(catalog.identityForExecutable("/usr/bin"));
    EXPECT_FALSE(catalog.identityForExecutable("/nonexistent/program"));
}

} // namespace
