// The status menu "TRMenu" as a real QMenu (offscreen): its lines, check marks and submenu from
// an item list, updates while it is open, and the chosen line reported by identifier.
#include "menu/ui/TRMenuQtView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include "QtTestApplication.h"

namespace tr {
namespace {

using Item = TRMenuView::Item;

Item line(std::string identifier, std::string title, bool enabled = true) {
    Item item;
    item.identifier = std::move(identifier);
    item.title = std::move(title);
    item.enabled = enabled;
    return item;
}
Item separator() {
    Item item;
    item.separator = true;
    return item;
}
Item checkable(std::string identifier, std::string title, bool checked) {
    Item item = line(std::move(identifier), std::move(title));
    item.checkable = true;
    item.checked = checked;
    return item;
}

std::vector<Item> menuItems(const std::string& current, std::vector<std::pair<std::string, bool>> projects,
                            bool privateMode) {
    Item projectsItem = line("projects", "Projects", !projects.empty());
    for (std::size_t i = 0; i < projects.size(); ++i) {
        projectsItem.submenu.push_back(
            checkable("project:" + std::to_string(i), projects[i].first, projects[i].second));
    }
    return {line("currentActivity", current, false),
            line("stopRecording", "Stop Recording", current != "No active project/activity."),
            separator(),
            projectsItem,
            line("recordNewActivity", "Record New Activity…"),
            separator(),
            checkable("privateMode", "Private Mode", privateMode),
            line("quit", "Quit Tavrin X")};
}

// The menu as text: one line per action, "-" for a separator, "[x]"/"[ ]" for check items,
// "(off)" for disabled ones, the submenu's lines indented under its title.
std::vector<std::string> describe(const QMenu* menu, const std::string& indent = "") {
    std::vector<std::string> out;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            out.push_back(indent + "-");
            continue;
        }
        std::string text = indent;
        if (action->isCheckable()) {
            text += action->isChecked() ? "[x] " : "[ ] ";
        }
        text += action->text().toStdString();
        if (!action->isEnabled()) {
            text += " (off)";
        }
        out.push_back(text);
        if (action->menu()) {
            for (const std::string& sub : describe(action->menu(), indent + "  ")) {
                out.push_back(sub);
            }
        }
    }
    return out;
}

TEST(TRMenuQtViewTest, ShowsTheLinesCheckMarksAndSubmenuOfTheItems) {
    std::vector<std::string> chosen;
    TRMenuQtView view([&](const std::string& identifier) { chosen.push_back(identifier); });
    EXPECT_EQ(view.menu()->objectName(), "TRMenu");

    view.setItems(menuItems("No active project/activity.", {}, false));
    EXPECT_EQ(describe(view.menu()), (std::vector<std::string>{
                                         "No active project/activity. (off)",
                                         "Stop Recording (off)",
                                         "-",
                                         "Projects (off)",
                                         "Record New Activity…",
                                         "-",
                                         "[ ] Private Mode",
                                         "Quit Tavrin X",
                                     }));

    view.setItems(menuItems("Thesis/Writing", {{"Thesis", true}, {"R&D", false}}, true));
    EXPECT_EQ(describe(view.menu()), (std::vector<std::string>{
                                         "Thesis/Writing (off)",
                                         "Stop Recording",
                                         "-",
                                         "Projects",
                                         "  [x] Thesis",
                                         "  [ ] R&&D", // shown as "R&D", not as a mnemonic
                                         "Record New Activity…",
                                         "-",
                                         "[x] Private Mode",
                                         "Quit Tavrin X",
                                     }));

    // Choosing lines reports their identifiers, a project's included.
    QMenu* projects = view.menu()->actions().at(3)->menu();
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->actions().size(), 2);
    projects->actions().at(1)->trigger();
    view.menu()->actions().at(1)->trigger();
    EXPECT_EQ(chosen, (std::vector<std::string>{"project:1", "stopRecording"}));
}

TEST(TRMenuQtViewTest, AnOpenMenuIsUpdatedInPlaceAndRebuiltWhenItsLinesChange) {
    TRMenuQtView view([](const std::string&) {});
    view.setItems(menuItems("Thesis/Writing", {{"Thesis", true}, {"Garden", false}}, false));
    view.menu()->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.menu()));
    QAction* stop = view.menu()->actions().at(1);
    QMenu* projects = view.menu()->actions().at(3)->menu();
    ASSERT_TRUE(projects);

    // Same lines, new states (the next poll): the same actions, still open.
    view.setItems(menuItems("No active project/activity.", {{"Thesis", false}, {"Garden", false}}, false));
    EXPECT_EQ(view.menu()->actions().at(1), stop);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(view.menu()->isVisible());
    EXPECT_FALSE(projects->actions().at(0)->isChecked());

    // A third project: the submenu lists it.
    view.setItems(menuItems("Garden/Mowing", {{"Thesis", false}, {"Garden", true}, {"Cafe", false}}, false));
    EXPECT_EQ(describe(view.menu()).at(3), "Projects");
    EXPECT_EQ(describe(view.menu()).at(5), "  [x] Garden");
    EXPECT_EQ(describe(view.menu()).at(6), "  [ ] Cafe");
    view.menu()->close();
}

} // namespace
} // namespace tr
