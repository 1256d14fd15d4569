// The special applications pane's controller over a fake view, a fake catalog and the real store:
// rows, sorting by the shown name, add, remove, the pop-up and the refresh after an import or a
// reset.
#include "settings/TRSpecialApplicationsViewController.h"

#include <gtest/gtest.h>

#include "PreferencesTestSupport.h"

namespace tr {
namespace {

struct FakeApplicationsView : TRSpecialApplicationsView {
    void selectPopupItemWithTag(int tag) override { popupTag = tag; }
    void reloadData() override { ++reloads; }
    std::vector<std::size_t> selectedRows() const override { return selection; }
    std::optional<std::vector<std::string>> runApplicationChooser() override { return chosen; }

    int popupTag = -1;
    int reloads = 0;
    std::vector<std::size_t> selection;
    std::optional<std::vector<std::string>> chosen;
};

const std::string kApps = "file:///usr/share/applications/";

class TRSpecialApplicationsViewControllerTest : public test::PreferencesFixture {
protected:
    TRSpecialApplicationsViewControllerTest() {
        catalog.addApplication("gamma.desktop", "Gamma", "gamma-icon");
        catalog.addApplication("org.example.Zeta.desktop", "alpha"); // sorts by the name shown
        catalog.addApplication("beta.desktop", "beta");
        catalog.addApplication("delta.desktop", "Delta");
        catalog.addApplication("epsilon.desktop", "Epsilon");
    }
    TRSpecialApplicationsViewController& load() {
        controller = std::make_unique<TRSpecialApplicationsViewController>(*userInfo, notifications, catalog);
        controller->viewDidLoad(&view);
        return *controller;
    }
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < controller->numberOfRows(); ++i) {
            names.push_back(controller->row(i).name);
        }
        return names;
    }
    FakeApplicationsView view;
    std::unique_ptr<TRSpecialApplicationsViewController> controller;
};

TEST_F(TRSpecialApplicationsViewControllerTest, ChoosingSeveralAddsThemAllSortedByNameIgnoringCase) {
    load();
    view.chosen = {{kApps + "gamma.desktop", kApps + "beta.desktop", kApps + "org.example.Zeta.desktop"}};
    controller->addButtonPressed();
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"alpha", "beta", "Gamma"}));
    EXPECT_EQ(userInfo->specialApplications(),
              (TRUserInfo::StringSet{kApps + "gamma.desktop", kApps + "beta.desktop",
                                     kApps + "org.example.Zeta.desktop"}));

    // Adding one that is listed already changes nothing.
    view.chosen = {{kApps + "beta.desktop"}};
    controller->addButtonPressed();
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"alpha", "beta", "Gamma"}));
}

TEST_F(TRSpecialApplicationsViewControllerTest, CancellingTheChooserChangesNothingButRefillsSorted) {
    userInfo->setSpecialApplications(TRUserInfo::StringSet{kApps + "gamma.desktop", kApps + "beta.desktop"});
    load();
    auto before = defaults.snapshot();
    int reloads = view.reloads;
    controller->addButtonPressed();
    EXPECT_EQ(defaults.snapshot(), before);
    EXPECT_GT(view.reloads, reloads);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"beta", "Gamma"}));
}

TEST_F(TRSpecialApplicationsViewControllerTest, RowsShowNameAndIconAndAGenericIconWhenTheApplicationIsGone) {
    userInfo->setSpecialApplications(TRUserInfo::StringSet{
        kApps + "gamma.desktop", kApps + "removed%20app.desktop", "file:///opt/tools/bin/frobnicate"});
    load();
    struct Expected {
        std::string name, icon;
        bool installed;
    };
    const Expected expected[] = {
        {"frobnicate", "application-x-executable", false},
        {"Gamma", "gamma-icon", true},
        {"removed app", "application-x-executable", false},
    };
    ASSERT_EQ(controller->numberOfRows(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto row = controller->row(i);
        EXPECT_EQ(row.name, expected[i].name);
        EXPECT_EQ(row.iconName, expected[i].icon);
        EXPECT_EQ(row.installed, expected[i].installed);
    }
}

TEST_F(TRSpecialApplicationsViewControllerTest,
       RemovingSelectedRowsKeepsTheOthersInOrderAndWritesExactlyThem) {
    userInfo->setSpecialApplications(TRUserInfo::StringSet{
        kApps + "gamma.desktop", kApps + "beta.desktop", kApps + "org.example.Zeta.desktop",
        kApps + "delta.desktop", kApps + "epsilon.desktop"});
    load();
    ASSERT_EQ(shownNames(), (std::vector<std::string>{"alpha", "beta", "Delta", "Epsilon", "Gamma"}));
    view.selection = {3, 1};
    controller->removeButtonPressed();
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"alpha", "Delta", "Gamma"}));
    EXPECT_EQ(userInfo->specialApplications(),
              (TRUserInfo::StringSet{kApps + "org.example.Zeta.desktop", kApps + "delta.desktop",
                                     kApps + "gamma.desktop"}));

    // Nothing selected: nothing removed, the pane's copy is still written.
    view.selection.clear();
    userInfo->addSpecialApplicationsObject(kApps + "beta.desktop");
    controller->removeButtonPressed();
    EXPECT_EQ(userInfo->specialApplications()->size(), 3u);
}

TEST_F(TRSpecialApplicationsViewControllerTest, PopupWritesTheFlagAndFollowsAnImport) {
    userInfo->setSpecialApplicationsAreBlacklist(true);
    load();
    EXPECT_EQ(view.popupTag, 1);
    controller->blacklistPopupSelected(0);
    EXPECT_FALSE(userInfo->specialApplicationsAreBlacklist());
    controller->blacklistPopupSelected(1);
    EXPECT_TRUE(userInfo->specialApplicationsAreBlacklist());
    EXPECT_EQ(defaults.objectForKey("isBlacklist"), DefaultsValue(true));

    auto file = settingsFile("lists.trxsettings", [](TRUserInfo& other) {
        other.setSpecialApplicationsAreBlacklist(false);
        other.setSpecialApplications(TRUserInfo::StringSet{kApps + "gamma.desktop", kApps + "beta.desktop"});
    });
    ASSERT_TRUE(userInfo->loadUserInfoFromPath(file));
    EXPECT_EQ(view.popupTag, 0);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"beta", "Gamma"}));
}

TEST_F(TRSpecialApplicationsViewControllerTest, ResetEmptiesTheListAndTurnsItBackIntoABlackList) {
    userInfo->setSpecialApplicationsAreBlacklist(false);
    userInfo->setSpecialApplications(TRUserInfo::StringSet{kApps + "gamma.desktop", kApps + "beta.desktop"});
    load();
    ASSERT_EQ(shownNames(), (std::vector<std::string>{"beta", "Gamma"}));
    const int reloadsBefore = view.reloads;

    userInfo->resetToDefaults();
    EXPECT_TRUE(shownNames().empty());
    EXPECT_EQ(view.popupTag, 1);
    EXPECT_GT(view.reloads, reloadsBefore);
    // A remove with the old row still selected has nothing left to write back.
    view.selection = {0};
    controller->removeButtonPressed();
    EXPECT_EQ(userInfo->specialApplications(), TRUserInfo::StringSet{});
}

} // namespace
} // namespace tr
