#include "menu/ui/TRMenuQtView.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMenu>

#include "platform/qt/QtIcons.h"

namespace tr {

namespace {
// The lines that carry an icon: the desktop theme's, else the bundled one.
QIcon iconFor(const std::string& identifier) {
    struct Entry {
        const char* identifier;
        const char* themeName;
        const char* fileName;
    };
    static const Entry kIcons[] = {
        {"stopRecording", "media-playback-stop", "stop.svg"},
        {"recordNewActivity", "media-record", "recording.svg"},
        {"preferences", "preferences-system", ""},
        {"quit", "application-exit", ""},
    };
    for (const Entry& entry : kIcons) {
        if (identifier == entry.identifier) {
            return qt_platform::QtIcons::icon(entry.themeName, entry.fileName);
        }
    }
    return QIcon();
}
} // namespace

TRMenuQtView::TRMenuQtView(ChosenHandler chosen)
    : m_chosen(std::move(chosen)), m_menu(std::make_unique<QMenu>()) {
    m_menu->setObjectName("TRMenu");
    m_menu->setTitle("Tavrin X");
}

TRMenuQtView::~TRMenuQtView() = default;

bool TRMenuQtView::sameShape(const std::vector<Line>& lines, const std::vector<Item>& items) {
    if (lines.size() != items.size()) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool hasSubmenu = !items[i].submenu.empty();
        if (lines[i].identifier != items[i].identifier || lines[i].separator != items[i].separator ||
            lines[i].hasSubmenu != hasSubmenu ||
            (hasSubmenu && !sameShape(lines[i].submenu, items[i].submenu))) {
            return false;
        }
    }
    return true;
}

// The menu's own words, in the user's language; project and activity names stay as they are.
QString TRMenuQtView::displayTitle(const Item& item) {
    static const char* const kFixed[][2] = {
        {"currentActivity", QT_TRANSLATE_NOOP("TRMenu", "No active project/activity.")},
        {"stopRecording", QT_TRANSLATE_NOOP("TRMenu", "Stop Recording")},
        {"projects", QT_TRANSLATE_NOOP("TRMenu", "Projects")},
        {"recordNewActivity", QT_TRANSLATE_NOOP("TRMenu", "Record New Activity…")},
        {"webApp", QT_TRANSLATE_NOOP("TRMenu", "Open Web App")},
        {"diary", QT_TRANSLATE_NOOP("TRMenu", "Write to Diary…")},
        {"privateMode", QT_TRANSLATE_NOOP("TRMenu", "Private Mode")},
        {"preferences", QT_TRANSLATE_NOOP("TRMenu", "Preferences…")},
        {"quit", QT_TRANSLATE_NOOP("TRMenu", "Quit Tavrin X")},
    };
    for (const auto& fixed : kFixed) {
        if (item.identifier == fixed[0] && item.title == fixed[1]) {
            return QCoreApplication::translate("TRMenu", fixed[1]);
        }
    }
    return QString::fromStdString(item.title);
}

void TRMenuQtView::setCurrentActivityDetail(const QString& detail) {
    if (detail == m_activityDetail) {
        return;
    }
    m_activityDetail = detail;
    for (std::size_t i = 0; i < m_lines.size() && i < m_items.size(); ++i) {
        if (m_lines[i].identifier == "currentActivity" && m_lines[i].action) {
            apply(m_lines[i].action, m_items[i]);
        }
    }
}

void TRMenuQtView::apply(QAction* action, const Item& item) const {
    QString title = displayTitle(item);
    if (item.identifier == "currentActivity" && !m_activityDetail.isEmpty()) {
        title = QCoreApplication::translate("TRMenu", "%1 (%2)").arg(title, m_activityDetail);
    }
    // A long project or activity name would make the whole menu as wide as itself.
    const QString shown = QFontMetrics(m_menu->font()).elidedText(title, Qt::ElideMiddle, kMaximumTitleWidth);
    action->setToolTip(shown == title ? QString() : title);
    // '&' would turn the next letter of a project's name into a mnemonic.
    action->setText(QString(shown).replace('&', "&&"));
    action->setEnabled(item.enabled);
    action->setCheckable(item.checkable);
    action->setChecked(item.checkable && item.checked);
}

void TRMenuQtView::build(QMenu* menu, const std::vector<Item>& items, std::vector<Line>& lines) {
    lines.clear();
    for (const Item& item : items) {
        Line line;
        line.identifier = item.identifier;
        line.separator = item.separator;
        if (item.separator) {
            line.action = menu->addSeparator();
        } else if (!item.submenu.empty() || item.identifier == "projects") {
            QMenu* submenu = menu->addMenu(QString());
            submenu->setObjectName(QString::fromStdString(item.identifier));
            line.action = submenu->menuAction();
            line.hasSubmenu = !item.submenu.empty();
            build(submenu, item.submenu, line.submenu);
        } else {
            line.action = menu->addAction(iconFor(item.identifier), QString());
            QObject::connect(line.action, &QAction::triggered, line.action,
                             [this, identifier = item.identifier] {
                                 if (m_chosen) {
                                     m_chosen(identifier);
                                 }
                             });
        }
        if (!item.separator) {
            apply(line.action, item);
            // The submenu's own action never toggles.
            if (line.action->menu()) {
                line.action->setCheckable(false);
            }
        }
        lines.push_back(std::move(line));
    }
}

void TRMenuQtView::update(const std::vector<Item>& items, std::vector<Line>& lines) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator) {
            continue;
        }
        apply(lines[i].action, items[i]);
        if (lines[i].action->menu()) {
            lines[i].action->setCheckable(false);
            update(items[i].submenu, lines[i].submenu);
        }
    }
}

void TRMenuQtView::setItems(const std::vector<Item>& items) {
    m_items = items;
    if (!m_lines.empty() && sameShape(m_lines, items)) {
        update(items, m_lines);
        if (m_changed) {
            m_changed();
        }
        return;
    }
    // Actions of a submenu belong to it; clearing deletes the menus that clear() leaves behind.
    for (QAction* action : m_menu->actions()) {
        if (QMenu* submenu = action->menu()) {
            // It may be open (deleted once control returns to the event loop); it is no longer
            // the menu's submenu by name.
            submenu->setObjectName(QString());
            submenu->deleteLater();
        }
    }
    m_menu->clear();
    build(m_menu.get(), items, m_lines);
    if (m_changed) {
        m_changed();
    }
}

} // namespace tr
