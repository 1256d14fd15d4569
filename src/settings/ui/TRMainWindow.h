#pragma once
// The preferences window on Qt: a toolbar of three exclusive buttons over a stack of the three
// panes (special applications, settings, URL mappings, in that order), driven by
// TRMainWindowController through TRMainWindowView.
//
// The window takes the size of the pane shown (content below the toolbar, device-independent
// pixels) and keeps its top edge where it is when that changes. Closing only hides it.
//
// Threads: main thread only.
#include <QMainWindow>
#include <map>
#include <string>

#include "settings/TRMainWindowView.h"

class QAction;
class QStackedWidget;
class QToolBar;

namespace tr {

class TRMainWindowController;
class TRSettingsPane;
class TRSpecialApplicationsPane;
class TRURLMappingPane;

class TRMainWindow : public QMainWindow, public TRMainWindowView {
    Q_OBJECT
public:
    // Builds the toolbar and the three panes over the controller's pane controllers, then hands
    // itself to the controller (windowDidLoad), which runs the application's load hook. Not
    // shown. The controller must outlive the window.
    explicit TRMainWindow(TRMainWindowController& controller, QWidget* parent = nullptr);
    ~TRMainWindow() override;

    // TRMainWindowView
    void resizeWindowToSize(double width, double height) override;
    void selectTabViewItem(const std::string& identifier) override;
    void setSelectedToolbarItem(const std::string& identifier) override;
    void setFloating(bool floating) override;
    void present() override;

    // For tests and screenshots.
    QAction* toolbarAction(const std::string& toolbarItem) const;
    QStackedWidget* tabView() const { return m_tabView; }
    QToolBar* toolbar() const { return m_toolbar; }
    TRSettingsPane* settingsPane() const { return m_settingsPane; }
    TRSpecialApplicationsPane* specialApplicationsPane() const { return m_specialApplicationsPane; }
    TRURLMappingPane* URLMappingPane() const { return m_URLMappingPane; }

protected:
    // Hides the window; an edit still open in a field is committed first.
    void closeEvent(QCloseEvent* event) override;

private:
    TRMainWindowController& m_controller;
    QToolBar* m_toolbar = nullptr;
    QStackedWidget* m_tabView = nullptr;
    TRSettingsPane* m_settingsPane = nullptr;
    TRSpecialApplicationsPane* m_specialApplicationsPane = nullptr;
    TRURLMappingPane* m_URLMappingPane = nullptr;
    std::map<std::string, QAction*> m_actions;  // by toolbar item identifier
    std::map<std::string, QWidget*> m_tabItems; // by tab identifier
    std::map<std::string, QString> m_tabTitles; // by tab identifier
};

} // namespace tr
