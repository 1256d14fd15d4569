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
    static void apply(QAction* action, const Item& item);

    ChosenHandler m_chosen;
    std::unique_ptr<QMenu> m_menu;
    std::vector<Line> m_lines;
};

} // namespace tr
