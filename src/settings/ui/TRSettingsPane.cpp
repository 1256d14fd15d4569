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
#include "settings/TRSettingsViewController.h"
#include "settings/ui/TRApplicationChooser.h"
#include "ui_TRSettingsViewController.h"

namespace tr {

using qt_platform::QtIcons;

namespace {

constexpr const char* kSettingsFileFilter = "Tavrin X settings (*.trxsettings)";
constexpr int kStatusLightSize = 16;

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
    struct Look {
        const char* name;
        const char* theme;
        const char* file;
        const char* tip;
    };
    static constexpr Look looks[] = {
        {"NSStatusAvailable", "user-available", "status-available.svg", "Dunmere answers at this address."},
        {"NSStatusUnavailable", "user-busy", "status-unavailable.svg",
         "Dunmere does not answer at this address."},
        {"NSStatusNone", "user-offline", "status-none.svg",
         "Not known for a changed address: Tavrin X checks the address it started with."},
    };
    const Look& look = looks[status == ServerStatus::Available     ? 0
                             : status == ServerStatus::Unavailable ? 1
                                                                   : 2];
    QLabel* light = m_ui->serverStatusIndicatorImage;
    light->setProperty(kStatusImageProperty, QString(look.name));
    light->setPixmap(QtIcons::icon(look.theme, look.file).pixmap(kStatusLightSize, kStatusLightSize));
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

void TRSettingsPane::runAlert(const std::string& messageText, const std::string& informativeText) {
    QMessageBox alert(QMessageBox::Warning, tr("Tavrin X"), QString::fromStdString(messageText),
                      QMessageBox::Ok, window());
    alert.setInformativeText(QString::fromStdString(informativeText));
    m_alert = &alert;
    alert.exec();
    m_alert = nullptr;
}

} // namespace tr
