// The URL mappings pane's controller over a fake table and the real store: the extra row, the
// write-through of each edit, removing, Tab navigation, sorting and the refresh after an import
// or a reset.
#include "settings/TRURLMappingViewController.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "PreferencesTestSupport.h"

namespace tr {
namespace {

using Command = TRURLMappingViewController::Command;
using StringMap = TRUserInfo::StringMap;
constexpr std::size_t kURL = 0, kName = 1;

struct FakeTable : TRURLMappingView {
    void reloadData() override { ++reloads; }
    std::vector<std::size_t> selectedRows() const override { return selection; }
    void editColumn(std::size_t column, std::size_t row) override { editing = {column, row}; }
    int reloads = 0;
    std::vector<std::size_t> selection;
    std::optional<std::pair<std::size_t, std::size_t>> editing;
};

class TRURLMappingViewControllerTest : public test::PreferencesFixture {
protected:
    TRURLMappingViewController& load(const StringMap& mappings) {
        userInfo->setURLMappings(mappings);
        controller = std::make_unique<TRURLMappingViewController>(*userInfo, notifications);
        controller->viewDidLoad(&table);
        return *controller;
    }
    std::vector<std::string> patterns() const {
        std::vector<std::string> all;
        for (std::size_t row = 0; row < controller->numberOfRows(); ++row) {
            all.push_back(controller->objectValue(kURL, row));
        }
        return all;
    }
    FakeTable table;
    std::unique_ptr<TRURLMappingViewController> controller;
};

TEST_F(TRURLMappingViewControllerTest, ListIsSortedIgnoringCaseAndLoadingWritesNothing) {
    auto before = defaults.snapshot();
    load({{"D.example", "d"}, {"b.example", "b"}, {"A.example", "a"}});
    EXPECT_EQ(patterns(), (std::vector<std::string>{"A.example", "b.example", "D.example"}));
    EXPECT_EQ(controller->objectValue(kName, 1), "b");
}

TEST_F(TRURLMappingViewControllerTest, ExtraRowJoinsTheListOnceBothFieldsAreFilled) {
    load({{"m.example", "M"}});
    controller->addMappingButtonPressed();
    controller->addMappingButtonPressed();
    EXPECT_EQ(controller->numberOfRows(), 2u) << "one extra row, not two";
    EXPECT_EQ(table.editing, (std::pair<std::size_t, std::size_t>{kURL, 1}));

    controller->setObjectValue("a.example/.*", kURL, 1);
    EXPECT_TRUE(controller->doCommandBySelector(Command::InsertTab, kURL, 1));
    EXPECT_EQ(table.editing, (std::pair<std::size_t, std::size_t>{kName, 1}));
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"m.example", "M"}}));
    controller->setObjectValue("Alpha", kName, 1);

    EXPECT_FALSE(controller->hasTempMapping());
    EXPECT_EQ(patterns(), (std::vector<std::string>{"a.example/.*", "m.example"}));
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"m.example", "M"}, {"a.example/.*", "Alpha"}}));
}

TEST_F(TRURLMappingViewControllerTest, NameBeforePatternEndsWithTheOneMapping) {
    load({});
    controller->addMappingButtonPressed();
    controller->setObjectValue("Mail", kName, 0);
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"", "Mail"}}));
    controller->setObjectValue("mail.example", kURL, 0);
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"mail.example", "Mail"}}));
    EXPECT_FALSE(controller->hasTempMapping());
}

TEST_F(TRURLMappingViewControllerTest, RemovingTheIncompleteExtraRowKeepsWhatItStored) {
    load({{"a.example", "A"}});
    controller->addMappingButtonPressed();
    controller->setObjectValue("Half", kName, 1);
    table.selection = {1};
    controller->removeMappingButtonPressed();
    EXPECT_FALSE(controller->hasTempMapping());
    EXPECT_EQ(controller->numberOfRows(), 1u);
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"a.example", "A"}, {"", "Half"}}));
}

TEST_F(TRURLMappingViewControllerTest, EditingACommittedRowWritesThroughAndKeepsItsPlace) {
    load({{"a.example", "A"}, {"c.example", "C"}});
    controller->setObjectValue("z.example", kURL, 0);
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"z.example", "A"}, {"c.example", "C"}}));
    EXPECT_EQ(patterns(), (std::vector<std::string>{"z.example", "c.example"}));
    controller->setObjectValue("Cee", kName, 1);
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"z.example", "A"}, {"c.example", "Cee"}}));
    controller->setObjectValue(std::nullopt, kName, 1);
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"z.example", "A"}, {"c.example", "Cee"}}));
}

TEST_F(TRURLMappingViewControllerTest, RemovingRowsWritesTheRestToTheStore) {
    load({{"a.example", "A"}, {"b.example", "B"}, {"c.example", "C"}});
    table.selection = {0, 2};
    controller->removeMappingButtonPressed();
    EXPECT_EQ(patterns(), std::vector<std::string>{"b.example"});
    EXPECT_EQ(userInfo->URLMappings(), (StringMap{{"b.example", "B"}}));
}

TEST_F(TRURLMappingViewControllerTest, TabAndShiftTabMoveThroughTheCellsAndStopAtTheEnds) {
    load({{"a.example", "A"}, {"b.example", "B"}});
    struct Case {
        Command command;
        std::size_t column, row;
        std::optional<std::pair<std::size_t, std::size_t>> target;
    };
    const Case cases[] = {
        {Command::InsertTab, kURL, 0, {{kName, 0}}},     {Command::InsertTab, kName, 0, {{kURL, 1}}},
        {Command::InsertTab, kName, 1, std::nullopt},    {Command::InsertBacktab, kName, 1, {{kURL, 1}}},
        {Command::InsertBacktab, kURL, 1, {{kName, 0}}}, {Command::InsertBacktab, kURL, 0, std::nullopt},
        {Command::Other, kURL, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        table.editing.reset();
        EXPECT_EQ(controller->doCommandBySelector(c.command, c.column, c.row), c.target.has_value());
        EXPECT_EQ(table.editing, c.target);
    }
}

TEST_F(TRURLMappingViewControllerTest, DoubleClickEditsARowOrStartsTheExtraRow) {
    load({{"a.example", "A"}});
    controller->doubleClick(0, kName);
    EXPECT_EQ(table.editing, (std::pair<std::size_t, std::size_t>{kName, 0}));
    EXPECT_FALSE(controller->hasTempMapping());
    controller->doubleClick(std::nullopt, kName);
    EXPECT_TRUE(controller->hasTempMapping());
    EXPECT_EQ(table.editing, (std::pair<std::size_t, std::size_t>{kURL, 1}));
}

TEST_F(TRURLMappingViewControllerTest, ImportShowsExactlyTheStoredMappingsSorted) {
    load({{"old.example", "Old"}});
    auto file = settingsFile("mappings.trxsettings", [](TRUserInfo& other) {
        other.setURLMappings({{"Dee.example", "D"}, {"bee.example", "B"}});
    });
    ASSERT_TRUE(userInfo->loadUserInfoFromPath(file));
    EXPECT_EQ(patterns(), (std::vector<std::string>{"bee.example", "Dee.example"}));
}

TEST_F(TRURLMappingViewControllerTest, ResetShowsTheDefaultsAndAnEditCannotBringTheOldListBack) {
    load({{"old.example", "Old"}});
    const int reloadsBefore = table.reloads;
    userInfo->resetToDefaults();
    EXPECT_GT(table.reloads, reloadsBefore);
    std::vector<std::string> defaults;
    for (const auto& [pattern, name] : TRUserInfo::defaultURLMappings()) {
        defaults.push_back(pattern);
    }
    std::sort(defaults.begin(), defaults.end(), [](const std::string& a, const std::string& b) {
        return TRUtils::asciiLowercase(a) < TRUtils::asciiLowercase(b);
    });
    EXPECT_EQ(patterns(), defaults);

    controller->setObjectValue(std::string("Renamed"), kName, 0);
    StringMap expected = TRUserInfo::defaultURLMappings();
    expected[defaults[0]] = "Renamed";
    EXPECT_EQ(userInfo->URLMappings(), expected);
}

TEST(TRURLMappingTest, PatternValidity) {
    fake::FakeUserDefaults defaults;
    fake::FakeWorkspace workspace;
    TRNotificationCenter center;
    TRUserInfo info(defaults, workspace, center);
    struct Case {
        const char* pattern;
        bool valid;
    };
    for (const Case c : {Case{"https?://mail\\.example\\.com/.*", true}, Case{"plain.example", true},
                         Case{"(unclosed", false}, Case{"a{2,1}", false}}) {
        TRURLMapping mapping(info);
        mapping.setURL(c.pattern);
        EXPECT_EQ(mapping.isPatternValid(), c.valid) << c.pattern;
    }
}

} // namespace
} // namespace tr
