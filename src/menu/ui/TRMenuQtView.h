#pragma once
// The status menu "TRMenu" as a QMenu, showing the items TRMenuController describes and reporting
// the chosen ones by identifier.
//
// The menu is updated in place while its lines keep their identifiers (the controller refreshes it
// after every poll, also while the menu is open); it is rebuilt when the lines themselves change.
//
// Threads: main thread only.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "menu/TRMenuView.h"

#include <QString>

class QAction;
class QMenu;

namespace tr {

class TRMenuQtView : public TRMenuView {
public:
    using ChosenHandler = std::function<void(const std::string& identifier)>;

    explicit TRMenuQtView(ChosenHandler chosen);
    ~TRMenuQtView() override;

    // The menu (object name "TRMenu") to put on the tray icon.
    QMenu* menu() const { return m_menu.get(); }

    void setItems(const std::vector<Item>& items) override;

    // Runs after every change of the items (the owner follows the current activity).
    void setChangedHandler(std::function<void()> changed) { m_changed = std::move(changed); }
    // Shown after the current activity's line ("1 h 05 min"); empty for none.
    void setCurrentActivityDetail(const QString& detail);
    // The widest a line may be, in pixels; longer titles end in "…" and show in full as a tip.
    static constexpr int kMaximumTitleWidth = 360;

private:
    struct Line {
        std::string identifier;
        bool separator = false;
        QAction* action = nullptr;
        std::vector<Line> submenu;
        bool hasSubmenu = false;
    };

    static bool sameShape(const std::vector<Line>& lines, const std::vector<Item>& items);
    void build(QMenu* menu, const std::vector<Item>& items, std::vector<Line>& lines);
    void update(const std::vector<Item>& items, std::vector<Line>& lines);
    void apply(QAction* action, const Item& item) const;
    static QString displayTitle(const Item& item);

    ChosenHandler m_chosen;
    std::function<void()> m_changed;
    QString m_activityDetail;
    std::vector<Item> m_items;
    std::unique_ptr<QMenu> m_menu;
    std::vector<Line> m_lines;
};

} // namespace tr
