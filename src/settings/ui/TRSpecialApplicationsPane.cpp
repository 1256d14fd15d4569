#include "settings/ui/TRSpecialApplicationsPane.h"

#include <QComboBox>
#include <QListWidget>
#include <QToolButton>

#include "platform/qt/QtIcons.h"
#include "settings/TRSpecialApplicationsViewController.h"
#include "settings/ui/TRApplicationChooser.h"
#include "ui_TRSpecialApplicationsViewController.h"

namespace tr {

using qt_platform::QtIcons;

TRSpecialApplicationsPane::TRSpecialApplicationsPane(TRSpecialApplicationsViewController& controller,
                                                     QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TRSpecialApplicationsViewController>()),
      m_controller(controller) {
    m_ui->setupUi(this);
    m_popup = m_ui->isBlacklistPopupButton;
    m_table = m_ui->applicationsTableView;
    m_addButton = m_ui->addButton;
    m_removeButton = m_ui->removeButton;
    // Index 0 is the white list (tag 0), index 1 the black list (tag 1).
    m_popup->setItemData(0, 0);
    m_popup->setItemData(1, 1);
    m_addButton->setIcon(QtIcons::icon("list-add", "new-item.svg"));
    m_removeButton->setIcon(QtIcons::icon("list-remove", "remove-item.svg"));

    connect(m_popup, &QComboBox::activated, this,
            [this](int index) { m_controller.blacklistPopupSelected(index); });
    connect(m_addButton, &QToolButton::clicked, this, [this] { m_controller.addButtonPressed(); });
    connect(m_removeButton, &QToolButton::clicked, this, [this] { m_controller.removeButtonPressed(); });
    connect(m_table, &QListWidget::itemSelectionChanged, this,
            [this] { m_removeButton->setEnabled(!m_table->selectedItems().isEmpty()); });

    m_controller.viewDidLoad(this);
}

TRSpecialApplicationsPane::~TRSpecialApplicationsPane() {
    m_controller.viewDidLoad(nullptr);
}

void TRSpecialApplicationsPane::selectPopupItemWithTag(int tag) {
    int index = m_popup->findData(tag);
    if (index >= 0) {
        m_popup->setCurrentIndex(index);
    }
}

void TRSpecialApplicationsPane::reloadData() {
    m_table->clear();
    for (std::size_t i = 0; i < m_controller.numberOfRows(); ++i) {
        auto row = m_controller.row(i);
        auto* item =
            new QListWidgetItem(TR_applicationIcon(row.iconName), QString::fromStdString(row.name), m_table);
        const QString identity = QString::fromStdString(m_controller.applications()[i]);
        item->setToolTip(row.installed ? identity : tr("Not installed: %1").arg(identity));
        if (!row.installed) {
            item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
        }
    }
    m_removeButton->setEnabled(false);
}

std::vector<std::size_t> TRSpecialApplicationsPane::selectedRows() const {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
        rows.push_back(static_cast<std::size_t>(index.row()));
    }
    return rows;
}

std::optional<std::vector<std::string>> TRSpecialApplicationsPane::runApplicationChooser() {
    TRApplicationChooser chooser(
        m_controller.installedApplications(),
        [this](const std::string& path) { return m_controller.identityForExecutable(path); }, window());
    m_chooser = &chooser;
    const bool accepted = chooser.exec() == QDialog::Accepted;
    m_chooser = nullptr;
    if (!accepted) {
        return std::nullopt;
    }
    return chooser.chosenIdentities();
}

} // namespace tr
