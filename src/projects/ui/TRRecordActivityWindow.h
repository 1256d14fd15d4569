#pragma once
// The record-activity window on Qt: the layout "TRRecordActivityWindowController" (a Designer
// file), driven by TRRecordActivityWindowController through TRRecordActivityWindowView.
//
// The fields complete in place as the user types: the controller names the completion (the first
// item that starts with the typed text, letter case aside); the window shows it with the part not
// typed selected, so the next key replaces it. Deleting never completes.
//
// Threads: main thread only.
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "projects/TRRecordActivityWindowView.h"

class QColorDialog;
class QComboBox;
class QGraphicsOpacityEffect;
class QMessageBox;

namespace Ui {
class TRRecordActivityWindowController;
}

namespace tr {

class TRRecordActivityWindowController;

class TRRecordActivityWindow : public QWidget, public TRRecordActivityWindowView {
    Q_OBJECT
public:
    // Loads the layout and hands itself to the controller (windowDidLoad). Deletes itself once
    // closed.
    explicit TRRecordActivityWindow(std::shared_ptr<TRRecordActivityWindowController> controller,
                                    QWidget* parent = nullptr);
    ~TRRecordActivityWindow() override;

    // Shows the window in front of the others and gives it the keyboard.
    void present();

    // TRRecordActivityWindowView
    std::string fieldText(Field field) const override;
    void setFieldText(Field field, const std::string& text) override;
    void reloadFieldList(Field field) override;
    TRUtils::RGBColor colorWellColor() const override;
    void setColorWellColor(const TRUtils::RGBColor& color) override;
    void setColorWellEnabled(bool enabled) override;
    void closeColorPanel() override;
    void setRecordButton(const std::string& title, int tag, bool enabled) override;
    void setInfoRowVisible(InfoRow row, bool visible, bool animated) override;
    AlertAnswer runAlert(const Alert& alert) override;
    void close() override;

    // For tests and screenshots.
    QComboBox* comboBox(Field field) const;
    QWidget* infoRow(InfoRow row) const;
    // Whether the row is shown (fully or fading in).
    bool isInfoRowShown(InfoRow row) const;
    QColorDialog* colorPanel() const;
    // The alert while it runs (tests answer it from a timer); null otherwise.
    QMessageBox* runningAlert() const { return m_alert; }
    // The alert as runAlert shows it; not run.
    static std::unique_ptr<QMessageBox> makeAlert(const Alert& alert, QWidget* parent);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fieldEdited(Field field, const QString& text);
    void openColorPanel();
    void colorPicked(const QColor& color);
    void updateColorWellIcon();

    std::unique_ptr<Ui::TRRecordActivityWindowController> m_ui;
    std::shared_ptr<TRRecordActivityWindowController> m_controller;
    TRUtils::RGBColor m_color{53 / 255.0, 132 / 255.0, 228 / 255.0, 1}; // #3584e4 until one is picked
    std::map<Field, QString> m_lastText;
    std::map<InfoRow, QGraphicsOpacityEffect*> m_opacity;
    std::map<InfoRow, bool> m_shown;
    QPointer<QColorDialog> m_colorPanel;
    QMessageBox* m_alert = nullptr;
};

} // namespace tr
