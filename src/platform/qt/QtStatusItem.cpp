#include "platform/qt/QtStatusItem.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "core/TRLog.h"
#include "platform/qt/QtIcons.h"

namespace tr::qt_platform {

QtStatusItem::QtStatusItem(QMenu* menu, QObject* parent)
    : QObject(parent), m_menu(menu), m_tray(std::make_unique<QSystemTrayIcon>()) {
    m_tray->setIcon(QtIcons::applicationIcon());
    m_tray->setToolTip("Tavrin X");
    m_tray->setContextMenu(m_menu);
    // A left click opens the menu too, as on the desktops whose trays use it for the main action.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && m_menu && !m_menu->isVisible()) {
                    m_menu->popup(QCursor::pos());
                }
            });
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    if (!m_trayAvailable) {
        TRLog("User Interface", kTRLogError, kNoTrayLogLine);
    }
    // Shown also without a tray: Qt docks the icon when a tray appears later.
    m_tray->show();
}

QtStatusItem::~QtStatusItem() = default;

} // namespace tr::qt_platform
