// The special applications pane stores what the focus sensor reports: for a real xterm window on
// Xvfb, the identity of the application chosen in the pane (from the installed desktop entries,
// or by its executable) equals the bundle URL the workspace gives the window.
#include <gtest/gtest.h>

#include <algorithm>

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

    // A window no desktop entry names: the application is its executable, chosen with "Other…".
    auto unlisted = session.openXterm("TavrinNoEntry", "tavrin-no-entry", "Unlisted");
    session.activate(unlisted);
    front = workspace.frontmostApplication();
    ASSERT_TRUE(front && front->bundleURL);
    EXPECT_EQ(catalog.identityForExecutable("/usr/bin/xterm"), *front->bundleURL);
    EXPECT_FALSE(catalog.identityForExecutable("/usr/bin"));
    EXPECT_FALSE(catalog.identityForExecutable("/nonexistent/program"));
}

} // namespace
