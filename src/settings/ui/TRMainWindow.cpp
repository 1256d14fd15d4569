#include "settings/ui/TRMainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QLayout>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/qt/QtIcons.h"
#include "settings/TRMainWindowController.h"
#include "settings/ui/TRNoticeWidget.h"
#include "settings/ui/TRSettingsPane.h"
#include "settings/ui/TRSpecialApplicationsPane.h"
#include "settings/ui/TRURLMappingPane.h"

namespace tr {

using qt_platform::QtIcons;

namespace {

// Around the notices: the panes' own margins below the toolbar are a little wider.
constexpr int kNoticeSideMargin = 12;
constexpr int kNoticeTopMargin = 10;
constexpr int kNoticeSpacing = 6;

} // namespace

TRMainWindow::TRMainWindow(TRMainWindowController& controller, QWidget* parent)
    : QMainWindow(parent), m_controller(controller) {
    setObjectName("TRMainWindowController");
    setWindowIcon(QtIcons::applicationIcon());
    setWindowTitle(tr("Tavrin X Preferences"));
    setUnifiedTitleAndToolBarOnMac(true);
    setContextMenuPolicy(Qt::NoContextMenu); // no menu to hide the toolbar

    m_toolbar = new QToolBar(tr("Panes"), this);
    m_toolbar->setObjectName("toolbar");
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    // Below the toolbar: the notices (hidden while there are none), then the panes.
    auto* content = new QWidget(this);
    content->setObjectName("content");
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    m_noticeArea = new QWidget(content);
    m_noticeArea->setObjectName("noticeArea");
    auto* noticeLayout = new QVBoxLayout(m_noticeArea);
    noticeLayout->setContentsMargins(kNoticeSideMargin, kNoticeTopMargin, kNoticeSideMargin, 0);
    noticeLayout->setSpacing(kNoticeSpacing);
    m_noticeArea->hide();
    contentLayout->addWidget(m_noticeArea);
    m_tabView = new QStackedWidget(content);
    m_tabView->setObjectName("tabView");
    contentLayout->addWidget(m_tabView);
    setCentralWidget(content);

    m_specialApplicationsPane =
        new TRSpecialApplicationsPane(m_controller.specialApplicationsViewController(), m_tabView);
    m_settingsPane = new TRSettingsPane(m_controller.settingsViewController(), m_tabView);
    m_URLMappingPane = new TRURLMappingPane(m_controller.URLMappingViewController(), m_tabView);

    struct Item {
        const char* toolbarItem;
        const char* tab;
        QWidget* pane;
        QString title;
        const char* file;
        void (TRMainWindowController::*action)();
        const char* shortcut;
    };
    const Item items[] = {
        {"Settings", "SettingsTabView", m_settingsPane, tr("Settings"), "pane-settings.svg",
         &TRMainWindowController::settingsButtonPressed, "Ctrl+1"},
        {"SpecialApplications", "SpecialApplicationsTabView", m_specialApplicationsPane, tr("Applications"),
         "pane-applications.svg", &TRMainWindowController::specialApplicationsButtonPressed, "Ctrl+2"},
        {"URLMappings", "URLMappingsTabView", m_URLMappingPane, tr("URL Mappings"), "pane-url-mappings.svg",
         &TRMainWindowController::URLMappingsButtonPressed, "Ctrl+3"},
    };
    // The tab view holds the panes in the controller's order.
    for (const auto& tab : TRMainWindowController::kTabItems) {
        for (const auto& item : items) {
            if (std::string(item.tab) == tab.identifier) {
                item.pane->setObjectName(item.tab);
                m_tabView->addWidget(item.pane);
                m_tabItems[item.tab] = item.pane;
                m_tabTitles[item.tab] = item.title;
            }
        }
    }
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (const auto& item : items) {
        // The bundled pictures: themes draw these names small or not at all, and the three belong together.
        QAction* action = m_toolbar->addAction(QtIcons::icon(QString(), item.file), item.title);
        action->setObjectName(item.toolbarItem);
        action->setCheckable(true);
        action->setShortcut(QKeySequence(item.shortcut));
        // The shortcut shows where the pane is chosen: in the button's tip and for screen readers.
        const QString keys = action->shortcut().toString(QKeySequence::NativeText);
        action->setToolTip(tr("%1 (%2)").arg(item.title, keys));
        action->setActionGroup(group);
        auto handler = item.action;
        TRMainWindowController* controller = &m_controller;
        connect(action, &QAction::triggered, this, [controller, handler] { (controller->*handler)(); });
        m_actions[item.toolbarItem] = action;
        // Reachable with Tab like every other control (Qt's toolbars leave their buttons out).
        if (QWidget* button = m_toolbar->widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
            button->setAccessibleDescription(keys);
        }
    }
    addAboutAndCloseActions();
    // The window's least size is set with each pane (fitMinimum), not by the layout, which would
    // keep the largest pane's.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);

    m_controller.windowDidLoad(this);
}

TRMainWindow::~TRMainWindow() = default;

void TRMainWindow::addAboutAndCloseActions() {
    // About, apart from the panes at the far end of the toolbar.
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    QAction* about = m_toolbar->addAction(QtIcons::icon("help-about", "information.svg"), tr("About"));
    about->setObjectName("aboutAction");
    about->setToolTip(tr("About Tavrin X: version, licence, where its files are"));
    connect(about, &QAction::triggered, this, &TRMainWindow::showAbout);
    if (QWidget* button = m_toolbar->widgetForAction(about)) {
        button->setFocusPolicy(Qt::TabFocus);
    }
    // Ctrl+W and Escape close the window, as any preferences window does. Escape first goes to the
    // control that has the keyboard (an open cell editor or list takes it for itself).
    auto* closeAction = new QAction(tr("Close"), this);
    closeAction->setObjectName("closeWindowAction");
    // Ctrl+W everywhere, and whatever else the desktop's theme calls closing (Ctrl+F4).
    QList<QKeySequence> closeKeys{QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!closeKeys.contains(keys)) {
            closeKeys.append(keys);
        }
    }
    closeAction->setShortcuts(closeKeys);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
}


void TRMainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TRMainWindow::closeEvent(QCloseEvent* event) {
    // Leaving the field commits it, as when the user moves on to another control.
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    QMainWindow::closeEvent(event);
}

void TRMainWindow::resizeWindowToSize(double width, double height) {
    const int top = frameGeometry().top();
    const bool placed = testAttribute(Qt::WA_WState_Created) && isVisible();
    QSize content(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    for (int i = 0; i < m_tabView->count(); ++i) {
        // No pane makes the stack larger than the size given; its least size is the stack's.
        m_tabView->widget(i)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    fitAround(content);
    // Growing or shrinking keeps the top edge: only the bottom moves.
    if (placed && frameGeometry().top() != top) {
        move(x(), y() + top - frameGeometry().top());
    }
}

void TRMainWindow::selectTabViewItem(const std::string& identifier) {
    auto it = m_tabItems.find(identifier);
    if (it == m_tabItems.end()) {
        return;
    }
    // Hiding the pane that has the focus would hand it to the next control, which in a table marks
    // its first cell as if it were being edited. The stack holds it during the switch and the new
    // pane takes it; Tab goes on from there.
    const bool hadFocus = m_tabView->isAncestorOf(QApplication::focusWidget());
    if (hadFocus) {
        m_tabView->setFocus(Qt::OtherFocusReason);
    }
    m_tabView->setCurrentWidget(it->second);
    fitMinimum();
    if (hadFocus) {
        it->second->setFocus(Qt::OtherFocusReason);
    }
    setWindowTitle(tr("%1 – Tavrin X").arg(m_tabTitles[identifier]));
}

void TRMainWindow::setSelectedToolbarItem(const std::string& identifier) {
    if (auto* action = toolbarAction(identifier)) {
        action->setChecked(true);
    }
}

void TRMainWindow::present() {
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void TRMainWindow::showAbout() {
    if (m_aboutBox) {
        m_aboutBox->raise();
        m_aboutBox->activateWindow();
        return;
    }
    const QString version = m_about.version.isEmpty() ? QApplication::applicationVersion() : m_about.version;
    auto* box = new QMessageBox(QMessageBox::Information, tr("About Tavrin X"),
                                tr("Tavrin X %1").arg(version), QMessageBox::Ok, this);
    box->setObjectName("aboutBox");
    box->setIconPixmap(QtIcons::applicationIcon().pixmap(64, 64));
    QStringList lines;
    lines << tr("Records which application, document or web page is in front and when you are idle, "
                "and sends it to Dunmere, your time-tracking server.");
    lines << tr("Copyright 2026 The Tavrin X developers. All rights reserved: no licence to copy, "
                "change or pass on this software is granted beyond what the authors agree to in writing.");
    auto place = [&lines](const QString& what, const QString& path) {
        if (!path.isEmpty()) {
            lines << what.arg(path);
        }
    };
    place(tr("Settings: %1"), m_about.settingsFile);
    place(tr("Log and event journal: %1"), m_about.logFolder);
    place(tr("Dunmere's database and screenshots: %1"), m_about.serverDataFolder);
    box->setInformativeText(lines.join("\n\n"));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_aboutBox = box;
    box->show();
}

void TRMainWindow::showNotice(const QString& text) {
    if (text.isEmpty() || m_noticeTexts.contains(text)) {
        return;
    }
    m_noticeTexts.insert(text);
    auto* notice = new TRNoticeWidget(text == kNoTrayNotice ? tr(kNoTrayNotice) : text, m_noticeArea);
    m_noticeArea->layout()->addWidget(notice);
    connect(notice, &TRNoticeWidget::closed, this, [this, notice] {
        notice->deleteLater();
        m_noticeArea->layout()->removeWidget(notice);
        noticesChanged();
    });
    noticesChanged();
}

QList<TRNoticeWidget*> TRMainWindow::notices() const {
    QList<TRNoticeWidget*> open;
    for (int i = 0; i < m_noticeArea->layout()->count(); ++i) {
        if (auto* notice = qobject_cast<TRNoticeWidget*>(m_noticeArea->layout()->itemAt(i)->widget())) {
            open.append(notice);
        }
    }
    return open;
}

void TRMainWindow::fitAround(QSize content) {
    m_contentSize = content;
    // The stack asks nothing of its own (it would ask for its largest pane's least size): the size
    // comes from here, the least from the pane shown.
    m_tabView->setMinimumSize(1, 1);
    layoutNotices(content.width());
    int notices = 0;
    if (!this->notices().isEmpty()) {
        m_noticeArea->layout()->invalidate();
        notices = m_noticeArea->layout()->sizeHint().height();
    }
    const int toolbar = m_toolbar->isVisible() && m_toolbar->height() > 0 ? m_toolbar->height()
                                                                         : m_toolbar->sizeHint().height();
    // The window starts at the pane's size; the user may make it larger or smaller (down to what
    // the pane needs) and the pane follows.
    m_aroundContent = QSize(0, toolbar + notices);
    setMinimumSize(1, 1);
    resize(content.width(), toolbar + notices + content.height());
    // A hidden window lays out only once shown; the stack has its size already.
    m_tabView->resize(content);
    layout()->activate();
    fitMinimum();
}

void TRMainWindow::fitMinimum() {
    QWidget* pane = m_tabView->currentWidget();
    if (!pane || !m_contentSize.isValid()) {
        return;
    }
    const QSize least = pane->minimumSizeHint().boundedTo(m_contentSize);
    m_tabView->setMinimumSize(least);
    setMinimumSize(least + m_aroundContent);
    // Once the pane is laid out: what its controls need (a longer translation, a notice under a
    // switch) is never cut, even when that is more than the pane's starting size.
    QTimer::singleShot(0, this, [this, pane = QPointer<QWidget>(pane)] {
        if (!pane || pane != m_tabView->currentWidget()) {
            return;
        }
        const QSize needed = pane->minimumSizeHint();
        if (needed.height() <= m_contentSize.height() && needed.width() <= m_contentSize.width()) {
            return;
        }
        m_contentSize = m_contentSize.expandedTo(needed);
        m_tabView->setMinimumSize(m_contentSize);
        setMinimumSize(m_contentSize + m_aroundContent);
        resize(size().expandedTo(m_contentSize + m_aroundContent));
    });
}

void TRMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The user's drag sets the size the pane keeps when notices come and go.
    if (event->spontaneous() && isVisible()) {
        m_contentSize = m_tabView->size();
    }
    // The notices wrap to the new width.
    if (!notices().isEmpty()) {
        layoutNotices(m_tabView->width());
    }
}

void TRMainWindow::layoutNotices(int contentWidth) {
    const QList<TRNoticeWidget*> open = notices();
    const int width = contentWidth - 2 * kNoticeSideMargin;
    for (TRNoticeWidget* notice : open) {
        notice->fitToWidth(width);
    }
    m_noticeArea->setVisible(!open.isEmpty());
}

void TRMainWindow::noticesChanged() {
    const int top = frameGeometry().top();
    const bool placed = testAttribute(Qt::WA_WState_Created) && isVisible();
    // The pane keeps its size: the window grows or shrinks by the notices.
    fitAround(m_contentSize.isValid() ? m_contentSize : m_tabView->size());
    // Growing or shrinking by a notice keeps the top edge, as a pane change does.
    if (placed && frameGeometry().top() != top) {
        move(x(), y() + top - frameGeometry().top());
    }
}

QAction* TRMainWindow::toolbarAction(const std::string& toolbarItem) const {
    auto it = m_actions.find(toolbarItem);
    return it == m_actions.end() ? nullptr : it->second;
}

} // namespace tr
