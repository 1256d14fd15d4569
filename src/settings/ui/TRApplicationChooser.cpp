#include "settings/ui/TRApplicationChooser.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/QtIcons.h"

namespace tr {

using qt_platform::QtIcons;

namespace {
constexpr int kIdentityRole = Qt::UserRole + 1;
constexpr int kIconSide = 24;

// The icon drawn into a square of the rows' icon size (and twice that), centred: themes hold some
// icons only smaller, or not square, and the names beside them would not line up.
QIcon squared(const QIcon& icon) {
    QIcon square;
    for (int side : {kIconSide, 2 * kIconSide}) {
        QPixmap canvas(side, side);
        canvas.fill(Qt::transparent);
        QPixmap picture = icon.pixmap(QSize(side, side), 1.0);
        if (!picture.isNull()) {
            picture = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QPainter painter(&canvas);
            painter.drawPixmap((side - picture.width()) / 2, (side - picture.height()) / 2, picture);
        }
        square.addPixmap(canvas);
    }
    return square;
}

QIcon namedIcon(const QString& name, const QIcon& generic) {
    if (name.isEmpty()) {
        return generic;
    }
    if (name.startsWith('/')) {
        return QFileInfo::exists(name) ? QIcon(name) : generic;
    }
    return QIcon::fromTheme(name, generic);
}
} // namespace

QIcon TR_applicationIcon(const std::string& iconName) {
    return squared(namedIcon(QString::fromStdString(iconName),
                             QtIcons::icon("application-x-executable", "application-generic.svg")));
}

TRApplicationChooser::TRApplicationChooser(
    std::vector<InstalledApplication> applications,
    std::function<std::optional<std::string>(const std::string&)> identityForExecutable, QWidget* parent)
    : QDialog(parent), m_identityForExecutable(std::move(identityForExecutable)) {
    setObjectName("TRApplicationChooser");
    setWindowTitle(tr("Add Applications"));
    resize(420, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(10);
    auto* intro = new QLabel(tr("Choose the applications to add. Hold Ctrl to choose several."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_search = new QLineEdit(this);
    m_search->setObjectName("searchField");
    m_search->setPlaceholderText(tr("Search"));
    m_search->setClearButtonEnabled(true);
    // Only where the theme has a magnifier: an empty action would leave a gap before the text.
    if (QIcon find = QIcon::fromTheme("edit-find"); !find.isNull()) {
        m_search->addAction(find, QLineEdit::LeadingPosition);
    }
    layout->addWidget(m_search);

    m_list = new QListWidget(this);
    m_list->setObjectName("applicationList");
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setIconSize(QSize(kIconSide, kIconSide));
    m_list->setUniformItemSizes(true);
    m_list->setAlternatingRowColors(false);
    for (const auto& application : applications) {
        auto* item = new QListWidgetItem(TR_applicationIcon(application.iconName),
                                         QString::fromStdString(application.name), m_list);
        item->setData(kIdentityRole, QString::fromStdString(application.identity));
        item->setToolTip(QString::fromStdString(application.identity));
    }
    layout->addWidget(m_list, 1);

    auto* buttonRow = new QHBoxLayout;
    m_other = new QPushButton(tr("&Other…"), this);
    m_other->setObjectName("otherButton");
    m_other->setAutoDefault(false);
    m_other->setToolTip(tr("Choose a program that is not in the list by its executable file."));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_add = buttons->addButton(tr("&Add"), QDialogButtonBox::AcceptRole);
    m_add->setObjectName("addButton");
    m_add->setDefault(true);
    m_add->setEnabled(false);
    buttonRow->addWidget(m_other);
    buttonRow->addStretch(1);
    buttonRow->addWidget(buttons);
    layout->addLayout(buttonRow);

    connect(m_search, &QLineEdit::textChanged, this, &TRApplicationChooser::filter);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_add->setEnabled(!m_list->selectedItems().isEmpty()); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        collectSelection();
        accept();
    });
    connect(m_other, &QPushButton::clicked, this, &TRApplicationChooser::chooseOther);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        collectSelection();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_search->setFocus();
}

void TRApplicationChooser::filter(const QString& text) {
    const QString needle = text.trimmed();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        const bool shown = needle.isEmpty() || item->text().contains(needle, Qt::CaseInsensitive);
        item->setHidden(!shown);
        if (!shown) {
            item->setSelected(false);
        }
    }
}

void TRApplicationChooser::collectSelection() {
    m_chosen.clear();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (item->isSelected() && !item->isHidden()) {
            m_chosen.push_back(item->data(kIdentityRole).toString().toStdString());
        }
    }
}

void TRApplicationChooser::chooseOther() {
    QFileDialog panel(this, tr("Choose a Program"));
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    panel.setOption(QFileDialog::ReadOnly, true);
    panel.setDirectory("/usr/bin");
    m_panel = &panel;
    const bool accepted = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    m_panel = nullptr;
    if (!accepted) {
        return;
    }
    const QString path = panel.selectedFiles().first();
    auto identity = m_identityForExecutable ? m_identityForExecutable(path.toStdString()) : std::nullopt;
    if (!identity) {
        QMessageBox::warning(this, tr("Tavrin X"), tr("“%1” is not a program file.").arg(path));
        return;
    }
    collectSelection();
    m_chosen.push_back(*identity);
    accept();
}

} // namespace tr
