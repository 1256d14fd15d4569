#include "platform/qt/QtStatusItem.h"

#include <QCursor>
#include <QMenu>
#include <QPoint>
#include <QRect>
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
    connect(
        m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click soon after the one before comes as a double click.
            const bool click = reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
            if (click && m_menu && !m_menu->isVisible()) {
                // Below the icon (or above it, when the panel is at the bottom: Qt keeps the
                // menu on the screen), as the tray's own context menu opens.
                const QRect icon = m_tray->geometry();
                m_menu->popup(icon.isValid() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos());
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

void QtStatusItem::setNotice(const QString& notice) {
    m_tray->setToolTip(notice.isEmpty() ? QStringLiteral("Tavrin X") : QStringLiteral("Tavrin X\n") + notice);
}

} // namespace tr::qt_platform
