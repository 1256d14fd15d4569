#include "settings/ui/TRApplicationChooser.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>

#include "platform/qt/QtIcons.h"
#include "ui_TRApplicationChooser.h"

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

// Qt's own file dialog opens too narrow for its detail columns and cuts the dates short: a wider
// panel, and the date column as wide as a long date. Only widths change, as when the user drags a
// column; the columns' modes stay Qt's, which it keeps for every Qt program of the user.
void TR_widenFilePanel(QFileDialog& panel) {
    panel.resize(std::max(panel.width(), 720), std::max(panel.height(), 440));
    const QString longDate =
        QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
    for (auto* details : panel.findChildren<QTreeView*>()) {
        QHeaderView* header = details->header();
        const int dateColumn = header->count() - 1;
        const int wanted = details->fontMetrics().horizontalAdvance(longDate) + 24;
        if (dateColumn > 0 && header->sectionSize(dateColumn) < wanted) {
            header->resizeSection(dateColumn, wanted);
        }
    }
}

TRApplicationChooser::TRApplicationChooser(
    std::vector<InstalledApplication> applications,
    std::function<std::optional<std::string>(const std::string&)> identityForExecutable, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TRApplicationChooser>()),
      m_identityForExecutable(std::move(identityForExecutable)) {
    m_ui->setupUi(this);
    m_search = m_ui->searchField;
    m_list = m_ui->applicationList;
    m_other = m_ui->otherButton;
    // Only where the theme has a magnifier: an empty action would leave a gap before the text.
    if (QIcon find = QIcon::fromTheme("edit-find"); !find.isNull()) {
        m_search->addAction(find, QLineEdit::LeadingPosition);
    }
    for (const auto& application : applications) {
        auto* item = new QListWidgetItem(TR_applicationIcon(application.iconName),
                                         QString::fromStdString(application.name), m_list);
        item->setData(kIdentityRole, QString::fromStdString(application.identity));
        item->setToolTip(QString::fromStdString(application.identity));
    }
    QDialogButtonBox* buttons = m_ui->buttonBox;
    // The confirming button of the platform (its place and icon), named for what it does.
    m_add = buttons->button(QDialogButtonBox::Ok);
    m_add->setText(tr("&Add"));
    m_add->setObjectName("addButton");
    m_add->setDefault(true);
    m_add->setEnabled(false);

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
    m_search->installEventFilter(this);
    m_search->setFocus();
}

QListWidgetItem* TRApplicationChooser::firstMatch() const {
    for (int i = 0; i < m_list->count(); ++i) {
        if (!m_list->item(i)->isHidden()) {
            return m_list->item(i);
        }
    }
    return nullptr;
}

bool TRApplicationChooser::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_search || event->type() != QEvent::KeyPress) {
        return QDialog::eventFilter(watched, event);
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down) {
        // On into the list, at the first match (or where the user left it).
        if (m_list->selectedItems().isEmpty()) {
            if (QListWidgetItem* match = firstMatch()) {
                m_list->setCurrentItem(match);
            }
        }
        m_list->setFocus(Qt::TabFocusReason);
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // What is chosen is added; with nothing chosen yet, the first match.
        if (m_list->selectedItems().isEmpty()) {
            if (QListWidgetItem* match = firstMatch()) {
                m_list->setCurrentItem(match);
            }
        }
        if (!m_list->selectedItems().isEmpty()) {
            collectSelection();
            accept();
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

TRApplicationChooser::~TRApplicationChooser() = default;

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
    TR_widenFilePanel(panel);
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
