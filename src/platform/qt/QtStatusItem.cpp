#include "platform/qt/QtStatusItem.h"

#include <QCursor>
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>

#include "core/TRLog.h"
#include "platform/qt/QtIcons.h"

namespace tr::qt_platform {

QtStatusItem::QtStatusItem(QMenu* menu, QObject* parent)
    : QObject(parent), m_menu(menu), m_tray(std::make_unique<QSystemTrayIcon>()) {
    m_tray->setIcon(QtIcons::applicationIcon());
    m_tray->setToolTip(toolTip(m_state));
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

void QtStatusItem::setState(const State& state) {
    if (state == m_state) {
        return;
    }
    const Look before = lookFor(m_state);
    m_state = state;
    if (lookFor(m_state) != before) {
        switch (lookFor(m_state)) {
        case Look::Plain:
            m_tray->setIcon(QtIcons::applicationIcon());
            break;
        case Look::Recording:
            m_tray->setIcon(QtIcons::icon(QString(), "tray-recording.svg"));
            break;
        case Look::PrivateMode:
            m_tray->setIcon(QtIcons::icon(QString(), "tray-private.svg"));
            break;
        case Look::Unreachable:
            m_tray->setIcon(QtIcons::icon(QString(), "tray-unreachable.svg"));
            break;
        }
    }
    m_tray->setToolTip(toolTip(m_state));
}

QtStatusItem::Look QtStatusItem::lookFor(const State& state) {
    if (state.privateMode) {
        return Look::PrivateMode;
    }
    if (state.serverUnreachable || !state.serverNotice.isEmpty()) {
        return Look::Unreachable;
    }
    return state.activity.isEmpty() ? Look::Plain : Look::Recording;
}

QString QtStatusItem::elapsedText(qint64 seconds) {
    const qint64 minutes = seconds / 60;
    if (minutes < 1) {
        return tr("less than a minute");
    }
    if (minutes < 60) {
        return tr("%1 min").arg(minutes);
    }
    return tr("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QChar('0'));
}

QString QtStatusItem::toolTip(const State& state) {
    QStringList lines{QStringLiteral("Tavrin X")};
    if (state.activity.isEmpty()) {
        lines << tr("No activity is being recorded.");
    } else if (state.elapsedSeconds >= 0) {
        lines << tr("Recording %1 for %2").arg(state.activity, elapsedText(state.elapsedSeconds));
    } else {
        lines << tr("Recording %1").arg(state.activity);
    }
    if (state.privateMode) {
        lines << tr("Private mode: nothing is recorded.");
    }
    if (state.serverUnreachable) {
        lines << tr("Dunmere does not answer; events wait.");
    }
    if (!state.serverNotice.isEmpty()) {
        lines << state.serverNotice;
    }
    return lines.join('\n');

}

void QtStatusItem::setNotice(const QString& notice) {
    State state = m_state;
    state.serverNotice = notice;
    setState(state);
}

} // namespace tr::qt_platform
