#pragma once
// The program's status item: a QSystemTrayIcon (a StatusNotifierItem where the desktop hosts one,
// an XEmbed tray icon otherwise) carrying the status menu. Without any tray host the program goes
// on running; that is logged once, at level 0.
//
// Threads: main thread only.
#include <QObject>
#include <QString>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tr::qt_platform {

class QtStatusItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNoTrayLogLine =
        "No system tray is available: the status menu cannot be shown. Starting Tavrin X again brings "
        "up its window.";

    // `menu` is not owned and must outlive the status item. Shows the icon at once.
    explicit QtStatusItem(QMenu* menu, QObject* parent = nullptr);
    ~QtStatusItem() override;

    bool trayAvailable() const { return m_trayAvailable; }
    // A line for the icon's tooltip under the program's name (what needs the user's attention);
    // the empty text leaves the name alone.
    void setNotice(const QString& notice);
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }

private:
    QMenu* m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    bool m_trayAvailable = false;
};

} // namespace tr::qt_platform
