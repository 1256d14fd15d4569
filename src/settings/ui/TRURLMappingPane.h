#pragma once
// The URL mappings pane on Qt: an editable two-column table (pattern, mapped name) over
// TRURLMappingViewController, with add and remove buttons (the layout
// "TRURLMappingViewController", a Designer file). Tab and Shift-Tab in a cell editor move as the
// controller says and stop at the ends; Return commits; a double click edits a row, or below the
// rows starts a new one. A pattern that is not a valid regular expression is marked in its row.
//
// Threads: main thread only.
#include <QWidget>
#include <memory>

#include "settings/TRURLMappingView.h"

class QTableView;
class QToolButton;

namespace Ui {
class TRURLMappingViewController;
}

namespace tr {

class TRURLMappingViewController;
class TRURLMappingTableModel;

class TRURLMappingPane : public QWidget, public TRURLMappingView {
    Q_OBJECT
public:
    explicit TRURLMappingPane(TRURLMappingViewController& controller, QWidget* parent = nullptr);
    ~TRURLMappingPane() override;

    // TRURLMappingView
    void reloadData() override;
    std::vector<std::size_t> selectedRows() const override;
    void editColumn(std::size_t column, std::size_t row) override;

    QTableView* tableView() const { return m_table; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* removeButton() const { return m_removeButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TRURLMappingViewController> m_ui;
    TRURLMappingViewController& m_controller;
    TRURLMappingTableModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
};

} // namespace tr
