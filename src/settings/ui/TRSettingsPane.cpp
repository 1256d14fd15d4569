#include "settings/ui/TRSettingsPane.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

#include "platform/qt/QtIcons.h"
#include "platform/qt/QtTranslation.h"
#include "settings/TRSettingsViewController.h"
#include "settings/ui/TRApplicationChooser.h"
#include "ui_TRSettingsViewController.h"

namespace tr {

using qt_platform::QtIcons;

namespace {

constexpr const char* kSettingsFileFilter = QT_TRANSLATE_NOOP("tr::TRSettingsPane", "Tavrin X settings (*.trxsettings)");
constexpr int kStatusLightSize = 16;
// The field column's width at the settings pane's starting size.
constexpr int kNoticeColumnWidth = 290;

// Where the panels open: the documents folder, else the home folder.
QString startFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

int clampedToSlider(const QSlider* slider, long long value) {
    return static_cast<int>(std::clamp<long long>(value, slider->minimum(), slider->maximum()));
}

} // namespace

TRSettingsPane::TRSettingsPane(TRSettingsViewController& controller, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TRSettingsViewController>()), m_controller(controller) {
    m_ui->setupUi(this);
    m_ui->serverStatusIndicatorImage->setFixedSize(kStatusLightSize, kStatusLightSize);

    for (TextField field : {TextField::UserName, TextField::DeviceName, TextField::ServerAddress}) {
        connect(textField(field), &QLineEdit::editingFinished, this,
                [this, field] { m_controller.textFieldDidReturn(field); });
    }
    // The label follows the knob while it is dragged; the setting is written when it rests.
    connect(m_ui->minimumIdleTimeSlider, &QSlider::sliderMoved, this,
            [this](int minutes) { m_ui->minimumIdleTimeLabel->setText(QString::number(minutes)); });
    connect(m_ui->minimumIdleTimeSlider, &QSlider::valueChanged, this,
            [this](int minutes) { m_controller.minimumIdleTimeSliderChanged(minutes); });
    connect(m_ui->screenshotQualitySlider, &QSlider::valueChanged, this,
            [this](int level) { m_controller.screenshotQualitySliderChanged(level); });
    connect(m_ui->shouldRecordScreenshotsCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        m_ui->screenshotQualitySlider->setEnabled(on);
        m_controller.recordScreenshotsValueChanged(on);
    });
    connect(m_ui->startAtLoginCheckbox, &QCheckBox::toggled, this,
            [this](bool on) { m_controller.startAtLoginValueChanged(on); });
    connect(m_ui->importSettingsButton, &QPushButton::clicked, this,
            [this] { m_controller.importSettingsButtonClicked(); });
    connect(m_ui->exportSettingsButton, &QPushButton::clicked, this,
            [this] { m_controller.exportSettingsButtonClicked(); });
    connect(m_ui->resetToDefaultsButton, &QPushButton::clicked, this,
            [this] { m_controller.resetToDefaultsButtonClicked(); });

    m_ui->importSettingsButton->setIcon(QtIcons::icon("document-open", QString()));
    m_ui->exportSettingsButton->setIcon(QtIcons::icon("document-save-as", QString()));
    m_ui->serverAddressTextField->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    // Under the address: whether it can work at all, and when a new one is used.
    m_addressNote = new QLabel(this);
    m_addressNote->setObjectName("serverAddressNoteLabel");
    m_addressNote->setWordWrap(true);
    m_addressNote->hide();
    m_ui->formLayout->insertRow(3, static_cast<QWidget*>(nullptr), m_addressNote);
    connect(m_ui->serverAddressTextField, &QLineEdit::textEdited, this,
            [this] { m_controller.serverAddressEdited(); });
    // Under the screenshot switch, shown on the first start.
    m_screenshotNotice = new QLabel(
        tr("Tavrin X keeps a screenshot of the window in front each time another window comes to the "
           "front, in Dunmere's database on this computer. Untick the box to keep none."),
        this);
    m_screenshotNotice->setObjectName("screenshotNoticeLabel");
    m_screenshotNotice->setWordWrap(true);
    m_screenshotNotice->hide();
    int checkboxRow = -1;
    QFormLayout::ItemRole role;
    m_ui->formLayout->getWidgetPosition(m_ui->shouldRecordScreenshotsCheckbox, &checkboxRow, &role);
    m_ui->formLayout->insertRow(checkboxRow + 1, static_cast<QWidget*>(nullptr), m_screenshotNotice);
    m_controller.viewDidLoad(this);
}

TRSettingsPane::~TRSettingsPane() {
    m_controller.viewDidLoad(nullptr);
}

QLineEdit* TRSettingsPane::textField(TextField field) const {
    switch (field) {
    case TextField::UserName:
        return m_ui->userNameTextField;
    case TextField::DeviceName:
        return m_ui->deviceNameTextField;
    case TextField::ServerAddress:
        break;
    }
    return m_ui->serverAddressTextField;
}

std::string TRSettingsPane::text(TextField field) const {
    return textField(field)->text().toStdString();
}

void TRSettingsPane::setText(TextField field, const std::string& text) {
    QSignalBlocker block(textField(field));
    textField(field)->setText(QString::fromStdString(text));
}

void TRSettingsPane::setMinimumIdleTimeMinutes(long long minutes) {
    m_ui->minimumIdleTimeLabel->setText(QString::number(minutes));
    QSignalBlocker block(m_ui->minimumIdleTimeSlider);
    m_ui->minimumIdleTimeSlider->setValue(clampedToSlider(m_ui->minimumIdleTimeSlider, minutes));
}

void TRSettingsPane::setScreenshotQuality(std::int32_t level) {
    QSignalBlocker block(m_ui->screenshotQualitySlider);
    m_ui->screenshotQualitySlider->setValue(clampedToSlider(m_ui->screenshotQualitySlider, level));
}

void TRSettingsPane::setShouldRecordScreenshots(bool on) {
    QSignalBlocker block(m_ui->shouldRecordScreenshotsCheckbox);
    m_ui->shouldRecordScreenshotsCheckbox->setChecked(on);
    m_ui->screenshotQualitySlider->setEnabled(on);
}

void TRSettingsPane::setScreenshotsAvailable(bool available) {
    m_ui->shouldRecordScreenshotsCheckbox->setEnabled(available);
    m_ui->screenshotQualitySlider->setEnabled(available &&
                                              m_ui->shouldRecordScreenshotsCheckbox->isChecked());
}

void TRSettingsPane::setStartAtLogin(bool on) {
    QSignalBlocker block(m_ui->startAtLoginCheckbox);
    m_ui->startAtLoginCheckbox->setChecked(on);
}

void TRSettingsPane::setServerStatus(ServerStatus status) {
    // Our own coloured dots: icon themes draw the "user-…" statuses as chat bubbles (Adwaita).
    struct Look {
        const char* name;
        const char* file;
        const char* tip;
    };
    static constexpr Look looks[] = {
        {"NSStatusAvailable", "status-available.svg", QT_TR_NOOP("Dunmere answers at this address.")},
        {"NSStatusUnavailable", "status-unavailable.svg", QT_TR_NOOP("Dunmere does not answer at this address.")},
        {"NSStatusNone", "status-none.svg",
         QT_TR_NOOP("Not known for a changed address: Tavrin X checks the address it started with.")},
    };
    const Look& look = looks[status == ServerStatus::Available     ? 0
                             : status == ServerStatus::Unavailable ? 1
                                                                   : 2];
    QLabel* light = m_ui->serverStatusIndicatorImage;
    light->setProperty(kStatusImageProperty, QString(look.name));
    light->setPixmap(QtIcons::icon(QString(), look.file).pixmap(kStatusLightSize, kStatusLightSize));
    light->setToolTip(tr(look.tip));
    light->setAccessibleName(tr(look.tip));
}

std::optional<std::string> TRSettingsPane::runImportPanel() {
    QFileDialog panel(window(), tr("Import Settings"));
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setNameFilter(tr(kSettingsFileFilter));
    // No new folders from an open panel.
    panel.setOption(QFileDialog::ReadOnly, true);
    panel.setDirectory(startFolder());
    TR_widenFilePanel(panel);
    m_panel = &panel;
    const bool accepted = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    m_panel = nullptr;
    if (!accepted) {
        return std::nullopt;
    }
    return panel.selectedFiles().first().toStdString();
}

std::optional<TRSettingsView::SaveChoice> TRSettingsPane::runExportPanel() {
    QFileDialog panel(window(), tr("Export Settings"));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setNameFilter(tr(kSettingsFileFilter));
    panel.setDefaultSuffix("trxsettings");
    panel.setDirectory(startFolder());
    panel.selectFile("Settings");
    // The checkbox needs Qt's own dialog: a native one takes no extra controls.
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* personalData = new QCheckBox(tr("Export personal data"), &panel);
    personalData->setObjectName("exportPersonalDataCheckbox");
    personalData->setToolTip(tr("Also write the user name and the device name into the file."));
    personalData->setChecked(false);
    if (auto* grid = qobject_cast<QGridLayout*>(panel.layout())) {
        grid->addWidget(personalData, grid->rowCount(), 0, 1, grid->columnCount());
    }
    TR_widenFilePanel(panel);
    m_panel = &panel;
    const bool accepted = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    m_panel = nullptr;
    if (!accepted) {
        return std::nullopt;
    }
    return SaveChoice{panel.selectedFiles().first().toStdString(), personalData->isChecked()};
}

void TRSettingsPane::setServerAddressNote(ServerAddressNote note, const std::string& problem) {
    QLineEdit* field = m_ui->serverAddressTextField;
    QPalette colours = palette();
    switch (note) {
    case ServerAddressNote::None:
        m_addressNote->hide();
        field->setPalette(colours);
        return;
    case ServerAddressNote::NotAnAddress:
        m_addressNote->setText(tr("Not a server address, so it is not saved: it starts with http:// or "
                                  "https:// and names a host, as in http://127.0.0.1:8182."));
        // What exactly is wrong stays in the logic's words for the log; the note says it plainly.
        (void)problem;
        colours.setColor(QPalette::Text, QColor(0xc0, 0x1c, 0x28));
        field->setPalette(colours);
        m_addressNote->setForegroundRole(QPalette::Text);
        break;
    case ServerAddressNote::AfterRestart:
        m_addressNote->setText(tr("Tavrin X sends to a new address from its next start."));
        m_addressNote->setToolTip(QString());
        field->setPalette(colours);
        break;
    }
    m_addressNote->setAccessibleName(m_addressNote->text());
    m_addressNote->show();
}

void TRSettingsPane::showScreenshotNotice() {
    m_screenshotNotice->show();
    // Its lines as wrapped in the field column, which the pane then needs in full.
    const int column = std::max(m_ui->shouldRecordScreenshotsCheckbox->sizeHint().width(), kNoticeColumnWidth);
    m_screenshotNotice->setMinimumHeight(m_screenshotNotice->heightForWidth(column));
}

bool TRSettingsPane::confirmResetToDefaults() {
    QMessageBox question(QMessageBox::Warning, tr("Tavrin X"), tr("Reset all settings to their defaults?"),
                         QMessageBox::NoButton, window());
    question.setObjectName("resetQuestion");
    question.setInformativeText(
        tr("Your user name and device name, the server address, the idle time and the screenshot "
           "settings return to their defaults. The list of applications is emptied and your URL "
           "mappings are replaced by the standard ones. Export your settings first to keep a copy."));
    QPushButton* reset = question.addButton(tr("Reset"), QMessageBox::DestructiveRole);
    QPushButton* cancel = question.addButton(QMessageBox::Cancel);
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    question.setWindowModality(Qt::WindowModal);
    m_alert = &question;
    question.exec();
    m_alert = nullptr;
    return question.clickedButton() == reset;
}

void TRSettingsPane::runAlert(const std::string& messageText, const std::string& informativeText) {
    QMessageBox alert(QMessageBox::Warning, tr("Tavrin X"), qt_platform::translatedText(messageText),
                      QMessageBox::Ok, window());
    alert.setInformativeText(qt_platform::translatedText(informativeText));
    m_alert = &alert;
    alert.exec();
    m_alert = nullptr;
}

} // namespace tr
