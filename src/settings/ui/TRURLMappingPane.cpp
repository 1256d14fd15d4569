#include "settings/ui/TRURLMappingPane.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>

#include "platform/qt/QtIcons.h"
#include "settings/TRURLMappingViewController.h"
#include "ui_TRURLMappingViewController.h"

namespace tr {

using qt_platform::QtIcons;

// The table's rows as the controller has them; edits go to the controller.
class TRURLMappingTableModel : public QAbstractTableModel {
public:
    TRURLMappingTableModel(TRURLMappingViewController& controller, QObject* parent)
        : QAbstractTableModel(parent), m_controller(controller) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_controller.numberOfRows());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(TRURLMappingViewController::kNumberOfColumns);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto row = static_cast<std::size_t>(index.row());
        const auto column = static_cast<std::size_t>(index.column());
        const TRURLMapping* mapping = m_controller.mappingAtRow(row);
        if (!mapping) {
            return {};
        }
        const bool invalidPattern =
            column == TRURLMappingViewController::kURLColumn && !mapping->isPatternValid();
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return QString::fromStdString(m_controller.objectValue(column, row));
        case Qt::DecorationRole:
            if (invalidPattern) {
                return QtIcons::icon("dialog-warning", "warning.svg");
            }
            return {};
        case Qt::ToolTipRole: {
            // The whole text: a long pattern is cut in its column.
            const QString text = QString::fromStdString(m_controller.objectValue(column, row));
            if (invalidPattern) {
                return tr("This pattern is not a valid regular expression: it maps only the address it spells "
                          "exactly.") +
                       "\n" + text;
            }
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        default:
            return {};
        }
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || !index.isValid()) {
            return false;
        }
        m_controller.setObjectValue(
            value.isValid() ? std::optional<std::string>(value.toString().toStdString()) : std::nullopt,
            static_cast<std::size_t>(index.column()), static_cast<std::size_t>(index.row()));
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable
                               : Qt::NoItemFlags;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return {};
        }
        return section == 0 ? tr("URL pattern") : tr("Reported as");
    }
    // Not a QObject of its own (no Q_OBJECT): its texts under its own name for the translators.
    static QString tr(const char* text) { return QCoreApplication::translate("tr::TRURLMappingTableModel", text); }
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    TRURLMappingViewController& m_controller;
};

namespace {

// Tab and Shift-Tab in a cell editor: the controller moves the editor, or it stays.
class NavigatingDelegate : public QStyledItemDelegate {
public:
    NavigatingDelegate(TRURLMappingViewController& controller, QTableView* table)
        : QStyledItemDelegate(table), m_controller(controller), m_table(table) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                const QModelIndex index = m_table->currentIndex();
                const auto command = key->key() == Qt::Key_Tab
                                         ? TRURLMappingViewController::Command::InsertTab
                                         : TRURLMappingViewController::Command::InsertBacktab;
                m_controller.doCommandBySelector(command, static_cast<std::size_t>(index.column()),
                                                 static_cast<std::size_t>(index.row()));
                return true; // handled, or the editor stays where it is
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TRURLMappingViewController& m_controller;
    QTableView* m_table;
};

} // namespace

TRURLMappingPane::TRURLMappingPane(TRURLMappingViewController& controller, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TRURLMappingViewController>()), m_controller(controller) {
    m_ui->setupUi(this);
    m_table = m_ui->tableView;
    m_addButton = m_ui->addMappingButton;
    m_removeButton = m_ui->removeMappingButton;

    m_model = new TRURLMappingTableModel(m_controller, this);
    m_table->setModel(m_model);
    m_table->setItemDelegate(new NavigatingDelegate(m_controller, m_table));
    // Every column has the same width.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->viewport()->installEventFilter(this);
    m_table->installEventFilter(this);
    m_addButton->setIcon(QtIcons::icon("list-add", "new-item.svg"));
    m_removeButton->setIcon(QtIcons::icon("list-remove", "remove-item.svg"));

    connect(m_addButton, &QToolButton::clicked, this, [this] { m_controller.addMappingButtonPressed(); });
    connect(m_removeButton, &QToolButton::clicked, this,
            [this] { m_controller.removeMappingButtonPressed(); });

    m_controller.viewDidLoad(this);
}

TRURLMappingPane::~TRURLMappingPane() {
    m_controller.viewDidLoad(nullptr);
}

bool TRURLMappingPane::eventFilter(QObject* watched, QEvent* event) {
    // Delete (or Backspace) on chosen rows removes them, as the remove button does. Keys reach the
    // table itself only while no cell editor has the keyboard.
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && m_table->selectionModel()->hasSelection()) {
            m_controller.removeMappingButtonPressed();
            return true;
        }
    }
    if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_table->indexAt(mouse->position().toPoint());
        const int column =
            index.isValid() ? index.column() : m_table->columnAt(mouse->position().toPoint().x());
        m_controller.doubleClick(index.isValid() ? std::optional<std::size_t>(index.row()) : std::nullopt,
                                 static_cast<std::size_t>(std::max(column, 0)));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TRURLMappingPane::reloadData() {
    m_model->reset();
    // No cell looks chosen until the user chooses one.
    m_table->selectionModel()->clearCurrentIndex();
}

std::vector<std::size_t> TRURLMappingPane::selectedRows() const {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
        rows.push_back(static_cast<std::size_t>(index.row()));
    }
    return rows;
}

void TRURLMappingPane::editColumn(std::size_t column, std::size_t row) {
    // Commit the cell being edited first. The commit may reload the table (a new mapping joins
    // the list), which closes the editor itself.
    QPointer<QWidget> editor = m_table->indexWidget(m_table->currentIndex());
    if (editor) {
        emit m_table->itemDelegate()->commitData(editor);
        if (editor && m_table->indexWidget(m_table->currentIndex()) == editor) {
            emit m_table->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
    const QModelIndex index = m_model->index(static_cast<int>(row), static_cast<int>(column));
    if (!index.isValid()) {
        return;
    }
    m_table->setCurrentIndex(index);
    m_table->edit(index);
    if (auto* editor = qobject_cast<QLineEdit*>(m_table->indexWidget(index))) {
        editor->selectAll();
    }
}

} // namespace tr
