#pragma once
// The settings pane on Qt: the layout "TRSettingsViewController" (a Designer file), driven by
// TRSettingsViewController through TRSettingsView.
//
// Text fields commit when the user presses Return or leaves the field. The sliders write when
// they come to rest (released, or moved by key or click); the minutes label follows while
// dragging.
//
// Threads: main thread only.
#include <QWidget>
#include <memory>

#include "settings/TRSettingsView.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QMessageBox;

namespace Ui {
class TRSettingsViewController;
}

namespace tr {

class TRSettingsViewController;

class TRSettingsPane : public QWidget, public TRSettingsView {
    Q_OBJECT
public:
    // The name of the status light's image, as a property of the image label (for tests).
    static constexpr const char* kStatusImageProperty = "statusImageName";

    // Loads the layout and hands itself to the controller (viewDidLoad). The controller must
    // outlive the pane.
    explicit TRSettingsPane(TRSettingsViewController& controller, QWidget* parent = nullptr);
    ~TRSettingsPane() override;

    // TRSettingsView
    std::string text(TextField field) const override;
    void setText(TextField field, const std::string& text) override;
    void setMinimumIdleTimeMinutes(long long minutes) override;
    void setScreenshotQuality(std::int32_t level) override;
    void setShouldRecordScreenshots(bool on) override;
    void setScreenshotsAvailable(bool available) override;
    void setStartAtLogin(bool on) override;
    void setServerStatus(ServerStatus status) override;
    std::optional<std::string> runImportPanel() override;
    std::optional<SaveChoice> runExportPanel() override;
    void runAlert(const std::string& messageText, const std::string& informativeText) override;
    void setServerAddressNote(ServerAddressNote note, const std::string& problem) override;
    bool confirmResetToDefaults() override;

    // On the first start: a line under the screenshot switch says plainly what it keeps.
    void showScreenshotNotice();
    QLabel* serverAddressNote() const { return m_addressNote; }
    QLabel* screenshotNotice() const { return m_screenshotNotice; }

    QLineEdit* textField(TextField field) const;
    // The panel or alert while it runs (tests answer it from a timer); null otherwise.
    QFileDialog* runningPanel() const { return m_panel; }
    QMessageBox* runningAlert() const { return m_alert; }

private:
    std::unique_ptr<Ui::TRSettingsViewController> m_ui;
    TRSettingsViewController& m_controller;
    QFileDialog* m_panel = nullptr;
    QMessageBox* m_alert = nullptr;
    QLabel* m_addressNote = nullptr;
    QLabel* m_screenshotNotice = nullptr;
};

} // namespace tr
