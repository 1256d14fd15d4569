#include "settings/ui/TRSpecialApplicationsPane.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/qt/QtIcons.h"
#include "settings/TRSpecialApplicationsViewController.h"
#include "settings/ui/TRApplicationChooser.h"

namespace tr {

using qt_platform::QtIcons;

TRSpecialApplicationsPane::TRSpecialApplicationsPane(TRSpecialApplicationsViewController& controller,
                                                     QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);

    auto* popupRow = new QHBoxLayout;
    auto* popupLabel = new QLabel(tr("&Record:"), this);
    m_popup = new QComboBox(this);
    m_popup->setObjectName("isBlacklistPopupButton");
    // Index 0 is the white list (tag 0), index 1 the black list (tag 1).
    m_popup->addItem(tr("Only the applications in this list"), 0);
    m_popup->addItem(tr("All applications except those in this list"), 1);
    popupLabel->setBuddy(m_popup);
    popupRow->addWidget(popupLabel);
    popupRow->addWidget(m_popup, 1);
    layout->addLayout(popupRow);

    m_table = new QListWidget(this);
    m_table->setObjectName("applicationsTableView");
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setIconSize(QSize(24, 24));
    m_table->setUniformItemSizes(true);
    layout->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    m_addButton = new QToolButton(this);
    m_addButton->setObjectName("addButton");
    m_addButton->setIcon(QtIcons::icon("list-add", "new-item.svg"));
    m_addButton->setText(tr("Add"));
    m_addButton->setToolTip(tr("Add applications"));
    m_removeButton = new QToolButton(this);
    m_removeButton->setObjectName("removeButton");
    m_removeButton->setIcon(QtIcons::icon("list-remove", "remove-item.svg"));
    m_removeButton->setText(tr("Remove"));
    m_removeButton->setToolTip(tr("Remove the selected applications"));
    m_removeButton->setEnabled(false);
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_removeButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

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
