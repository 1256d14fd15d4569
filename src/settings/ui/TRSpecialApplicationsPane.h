#pragma once
// The special applications pane on Qt: the pop-up that makes the list a white or a black list,
// the list of applications with name and icon, and the add and remove buttons (the layout
// "TRSpecialApplicationsViewController", a Designer file); driven by
// TRSpecialApplicationsViewController through TRSpecialApplicationsView.
//
// Threads: main thread only.
#include <QWidget>
#include <memory>

#include "settings/TRSpecialApplicationsView.h"

class QComboBox;
class QListWidget;
class QToolButton;

namespace Ui {
class TRSpecialApplicationsViewController;
}

namespace tr {

class TRApplicationChooser;
class TRSpecialApplicationsViewController;

class TRSpecialApplicationsPane : public QWidget, public TRSpecialApplicationsView {
    Q_OBJECT
public:
    explicit TRSpecialApplicationsPane(TRSpecialApplicationsViewController& controller,
                                       QWidget* parent = nullptr);
    ~TRSpecialApplicationsPane() override;

    // TRSpecialApplicationsView
    void selectPopupItemWithTag(int tag) override;
    void reloadData() override;
    std::vector<std::size_t> selectedRows() const override;
    std::optional<std::vector<std::string>> runApplicationChooser() override;

    QComboBox* popupButton() const { return m_popup; }
    QListWidget* applicationsTableView() const { return m_table; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* removeButton() const { return m_removeButton; }
    // The chooser while it runs (tests answer it from a timer); null otherwise.
    TRApplicationChooser* runningChooser() const { return m_chooser; }

private:
    std::unique_ptr<Ui::TRSpecialApplicationsViewController> m_ui;
    TRSpecialApplicationsViewController& m_controller;
    QComboBox* m_popup = nullptr;
    QListWidget* m_table = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
    TRApplicationChooser* m_chooser = nullptr;
};

} // namespace tr
