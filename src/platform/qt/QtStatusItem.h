#pragma once
// The program's status item: a QSystemTrayIcon (a StatusNotifierItem where the desktop hosts one,
// an XEmbed tray icon otherwise) carrying the status menu. Without any tray host the program goes
// on running; that is logged once, at level 0.
//
// Its icon and tooltip say what is going on, as time trackers' tray icons do: an icon for each
// state (an activity recorded, private mode, the server not answering, none of these), and a
// tooltip with the running activity and how long it has run. One function, toolTip(), composes
// the tooltip from the whole state.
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

    // What the tray shows.
    struct State {
        // "Project/Activity" while an activity is recorded; empty when none is.
        QString activity;
        // How long it has run, in seconds; negative when not known.
        qint64 elapsedSeconds = -1;
        // Sensing paused from the menu.
        bool privateMode = false;
        // The server does not answer: events wait.
        bool serverUnreachable = false;
        // Anything else the user should know about the server (a line of its own), or empty.
        QString serverNotice;
        bool operator==(const State&) const = default;
    };
    // The picture for a state, most important first: private mode, a server that does not answer,
    // an activity recorded, else the plain icon.
    enum class Look { Plain, Recording, PrivateMode, Unreachable };

    // `menu` is not owned and must outlive the status item. Shows the icon at once.
    explicit QtStatusItem(QMenu* menu, QObject* parent = nullptr);
    ~QtStatusItem() override;

    bool trayAvailable() const { return m_trayAvailable; }
    // A line for the icon's tooltip under the program's name (what needs the user's attention);
    // the empty text leaves the name alone.
    void setNotice(const QString& notice);
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }

    // Shows the state's icon and tooltip.
    void setState(const State& state);
    const State& state() const { return m_state; }
    Look look() const { return lookFor(m_state); }

    static Look lookFor(const State& state);
    // "Tavrin X" and a line for each thing going on.
    static QString toolTip(const State& state);
    // "less than a minute", "5 min", "1 h 05 min".
    static QString elapsedText(qint64 seconds);

private:
    QMenu* m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    bool m_trayAvailable = false;
    State m_state;
};

} // namespace tr::qt_platform
