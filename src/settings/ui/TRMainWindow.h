#pragma once
// The preferences window on Qt: a toolbar of three exclusive buttons over a stack of the three
// panes (special applications, settings, URL mappings, in that order), driven by
// TRMainWindowController through TRMainWindowView.
//
// The window takes the size of the pane shown (content below the toolbar, device-independent
// pixels) and keeps its top edge where it is when that changes. Closing only hides it.
//
// Notices for the user (no tray to carry the status menu, what the desktop lets the program see)
// sit between the toolbar and the panes, one framed line each, whichever pane is shown; the
// window grows by their height and the panes keep their sizes.
//
// Threads: main thread only.
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <map>
#include <string>

#include "settings/TRMainWindowView.h"

class QAction;
class QStackedWidget;
class QToolBar;

namespace tr {

class TRMainWindowController;
class TRNoticeWidget;
class TRSettingsPane;
class TRSpecialApplicationsPane;
class TRURLMappingPane;

class TRMainWindow : public QMainWindow, public TRMainWindowView {
    Q_OBJECT
public:
    // The notice the program shows when the desktop has no system tray.
    static constexpr const char* kNoTrayNotice = QT_TR_NOOP(
        "This desktop has no system tray, so Tavrin X cannot show its icon and menu in the panel. It keeps "
        "recording; to open this window again, start Tavrin X again.");

    // Builds the toolbar and the three panes over the controller's pane controllers, then hands
    // itself to the controller (windowDidLoad), which runs the application's load hook. Not
    // shown. The controller must outlive the window.
    explicit TRMainWindow(TRMainWindowController& controller, QWidget* parent = nullptr);
    ~TRMainWindow() override;

    // TRMainWindowView
    void resizeWindowToSize(double width, double height) override;
    void selectTabViewItem(const std::string& identifier) override;
    void setSelectedToolbarItem(const std::string& identifier) override;
    void present() override;

    // What the About box says besides the name: the version and where the program keeps its files.
    struct AboutDetails {
        QString version;
        QString settingsFile;
        QString logFolder;
        QString serverDataFolder;
    };
    void setAboutDetails(AboutDetails details) { m_about = std::move(details); }
    // Opens the About box above the window (the toolbar's About button does the same).
    void showAbout();
    QMessageBox* aboutBox() const { return m_aboutBox; }

    // Adds a notice line above the panes, once per run: a text already shown, even one the user has
    // closed since, adds nothing; nor does an empty text. Does not show the window.
    void showNotice(const QString& text);
    // The notices still open, in the order they came.
    QList<TRNoticeWidget*> notices() const;

    // For tests and screenshots.
    QAction* toolbarAction(const std::string& toolbarItem) const;
    QStackedWidget* tabView() const { return m_tabView; }
    QWidget* noticeArea() const { return m_noticeArea; }
    QToolBar* toolbar() const { return m_toolbar; }
    TRSettingsPane* settingsPane() const { return m_settingsPane; }
    TRSpecialApplicationsPane* specialApplicationsPane() const { return m_specialApplicationsPane; }
    TRURLMappingPane* URLMappingPane() const { return m_URLMappingPane; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Escape that no control took closes the window.
    void keyPressEvent(QKeyEvent* event) override;
    // Hides the window; an edit still open in a field is committed first.
    void closeEvent(QCloseEvent* event) override;

private:
    // The toolbar's About button at its far end, and Ctrl+W / the desktop's close keys.
    void addAboutAndCloseActions();
    // Gives the window the content size below the toolbar and the notices, leaving it resizable.
    void fitAround(QSize content);
    // The stack's least size: what the pane shown needs, never more than the size it was given.
    void fitMinimum();
    // Fits the notices to the content width; hides the area when none is open.
    void layoutNotices(int contentWidth);
    // After a notice came or went: the window takes its new height, its top edge in place.
    void noticesChanged();

    TRMainWindowController& m_controller;
    AboutDetails m_about;
    QSize m_contentSize;   // the content size last given
    QSize m_aroundContent; // the toolbar's and the notices' height
    QPointer<QMessageBox> m_aboutBox;
    QToolBar* m_toolbar = nullptr;
    QStackedWidget* m_tabView = nullptr;
    QWidget* m_noticeArea = nullptr;
    QSet<QString> m_noticeTexts; // every notice shown in this run
    TRSettingsPane* m_settingsPane = nullptr;
    TRSpecialApplicationsPane* m_specialApplicationsPane = nullptr;
    TRURLMappingPane* m_URLMappingPane = nullptr;
    std::map<std::string, QAction*> m_actions;  // by toolbar item identifier
    std::map<std::string, QWidget*> m_tabItems; // by tab identifier
    std::map<std::string, QString> m_tabTitles; // by tab identifier
};

} // namespace tr
