#include "projects/ui/TRRecordActivityWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include "platform/qt/QtIcons.h"
#include "platform/qt/QtTranslation.h"
#include "projects/TRRecordActivityWindowController.h"
#include "ui_TRRecordActivityWindowController.h"

namespace tr {

using qt_platform::QtIcons;

namespace {

// How many characters the name fields show before they scroll.
constexpr int kFieldCharacters = 24;

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

QColor toQColor(const TRUtils::RGBColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

// The well's colour as the controller compares it: 8-bit components as n / 255.
TRUtils::RGBColor fromQColor(const QColor& color) {
    return {color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0, color.alpha() / 255.0};
}

constexpr int kRowIconSize = 16;
constexpr int kFadeMilliseconds = 150;

} // namespace

TRRecordActivityWindow::TRRecordActivityWindow(std::shared_ptr<TRRecordActivityWindowController> controller,
                                               QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::TRRecordActivityWindowController>()),
      m_controller(std::move(controller)) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QtIcons::applicationIcon());

    for (Field field : {Field::Project, Field::Activity}) {
        QComboBox* box = comboBox(field);
        // Completion is the controller's: Qt's own completer matches differently.
        box->setCompleter(nullptr);
        box->setMaxVisibleItems(12);
        connect(box->lineEdit(), &QLineEdit::textEdited, this,
                [this, field](const QString& text) { fieldEdited(field, text); });
        connect(box, &QComboBox::activated, this, [this, field](int index) {
            m_lastText[field] = comboBox(field)->currentText();
            m_controller->comboBoxSelectionDidChange(
                field,
                index >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(index)) : std::nullopt);
        });
        // Return in a field presses the record button.
        connect(box->lineEdit(), &QLineEdit::returnPressed, this, [this] {
            if (m_ui->recordButton->isEnabled()) {
                m_ui->recordButton->click();
            }
        });
    }

    const std::pair<InfoRow, std::pair<QLabel*, QIcon>> images[] = {
        {InfoRow::NewProject,
         {m_ui->willCreateNewProjectInfoImage, QtIcons::icon("list-add", "new-item.svg")}},
        {InfoRow::NewActivity,
         {m_ui->willCreateNewActivityInfoImage, QtIcons::icon("list-add", "new-item.svg")}},
        {InfoRow::ColorAlreadyInUse,
         {m_ui->willUseAlreadyExistingColorWarningImage, QtIcons::icon("dialog-warning", "warning.svg")}},
        {InfoRow::AlreadyRecordingThisActivity,
         {m_ui->alreadyRecordingThisActivityImage, QtIcons::icon("media-record", "recording.svg")}},
    };
    for (const auto& [row, image] : images) {
        image.first->setPixmap(image.second.pixmap(kRowIconSize, kRowIconSize));
        image.first->setFixedSize(kRowIconSize, kRowIconSize);
    }
    // The rows' area keeps the room of all rows, so the window does not jump while the user types;
    // the rows shown stack at its top.
    m_ui->infoRows->setMinimumHeight(m_ui->infoRows->sizeHint().height());
    m_ui->infoRowsLayout->setAlignment(Qt::AlignTop);
    for (const auto& [row, image] : images) {
        auto* effect = new QGraphicsOpacityEffect(infoRow(row));
        effect->setOpacity(0);
        infoRow(row)->setGraphicsEffect(effect);
        infoRow(row)->hide();
        m_opacity[row] = effect;
        m_shown[row] = false;
    }

    m_ui->recordButton->setIcon(QtIcons::icon("media-record", "recording.svg"));
    // Long project or activity names do not widen the window: the fields keep their width and
    // scroll.
    for (QComboBox* box : {m_ui->projectComboBox, m_ui->activityComboBox}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(kFieldCharacters);
    }
    connect(m_ui->recordButton, &QPushButton::clicked, this, [this] { m_controller->recordButtonClicked(); });
    connect(m_ui->projectColorWell, &QToolButton::clicked, this, [this] { openColorPanel(); });
    updateColorWellIcon();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { QWidget::close(); });

    reloadFieldList(Field::Project);
    reloadFieldList(Field::Activity);
    m_controller->windowDidLoad(this);
    adjustSize();
}

TRRecordActivityWindow::~TRRecordActivityWindow() {
    // The fields still signal while QWidget's destructor deletes them (a combo box reports its
    // text as activated): no handler of this half-destroyed window may run then.
    for (Field field : {Field::Project, Field::Activity}) {
        disconnect(comboBox(field), nullptr, this, nullptr);
        disconnect(comboBox(field)->lineEdit(), nullptr, this, nullptr);
    }
    // The controller may outlive the window (a pending list reload): it must not call back.
    m_controller->windowWillClose();
    m_controller->windowDidLoad(nullptr);
    if (m_colorPanel) {
        delete m_colorPanel;
    }
}

void TRRecordActivityWindow::present() {
    show();
    raise();
    activateWindow();
    m_ui->projectComboBox->setFocus();
}

QComboBox* TRRecordActivityWindow::comboBox(Field field) const {
    return field == Field::Project ? m_ui->projectComboBox : m_ui->activityComboBox;
}

QWidget* TRRecordActivityWindow::infoRow(InfoRow row) const {
    switch (row) {
    case InfoRow::NewProject:
        return m_ui->willCreateNewProjectRow;
    case InfoRow::NewActivity:
        return m_ui->willCreateNewActivityRow;
    case InfoRow::ColorAlreadyInUse:
        return m_ui->willUseAlreadyExistingColorRow;
    case InfoRow::AlreadyRecordingThisActivity:
        return m_ui->alreadyRecordingThisActivityRow;
    }
    return nullptr;
}

bool TRRecordActivityWindow::isInfoRowShown(InfoRow row) const {
    return m_shown.at(row);
}

QColorDialog* TRRecordActivityWindow::colorPanel() const {
    return m_colorPanel.data();
}

// --- Fields --------------------------------------------------------------------------------------

std::string TRRecordActivityWindow::fieldText(Field field) const {
    return comboBox(field)->currentText().toStdString();
}

void TRRecordActivityWindow::setFieldText(Field field, const std::string& text) {
    comboBox(field)->setEditText(toQString(text));
    m_lastText[field] = toQString(text);
}

void TRRecordActivityWindow::reloadFieldList(Field field) {
    QComboBox* box = comboBox(field);
    const QString text = box->currentText();
    QLineEdit* edit = box->lineEdit();
    const int cursor = edit->cursorPosition();
    const bool hadSelection = edit->hasSelectedText();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = edit->selectedText().size();
    {
        QSignalBlocker block(box);
        box->clear();
        const std::size_t count = m_controller->numberOfItems(field);
        for (std::size_t i = 0; i < count; ++i) {
            box->addItem(toQString(m_controller->itemText(field, i).value_or("")));
        }
        box->setCurrentIndex(-1);
        box->setEditText(text);
    }
    // A reload while the user types keeps what is typed and selected.
    if (hadSelection) {
        edit->setSelection(selectionStart, selectionLength);
    } else {
        edit->setCursorPosition(cursor);
    }
}

void TRRecordActivityWindow::fieldEdited(Field field, const QString& typed) {
    QLineEdit* edit = comboBox(field)->lineEdit();
    const QString before = m_lastText[field];
    // Complete only new text with the cursor at its end; deleting (which leaves a beginning of
    // what was typed) never completes, or a completion could not be removed.
    const bool typedOn = !before.startsWith(typed) && edit->cursorPosition() == typed.size();
    if (typedOn) {
        if (std::optional<std::string> completed =
                m_controller->completedString(field, typed.toStdString())) {
            const QString name = toQString(*completed);
            if (name.size() > typed.size()) {
                edit->setText(name);
                edit->setSelection(typed.size(), name.size() - typed.size());
            }
        }
    }
    // What the user typed, without the completed part: typing over that part goes on from here.
    m_lastText[field] = typed;
    m_controller->controlTextDidChange(field);
}

// --- Colour well ---------------------------------------------------------------------------------

TRUtils::RGBColor TRRecordActivityWindow::colorWellColor() const {
    return m_color;
}

void TRRecordActivityWindow::setColorWellColor(const TRUtils::RGBColor& color) {
    m_color = color;
    updateColorWellIcon();
    if (m_colorPanel) {
        QSignalBlocker block(m_colorPanel);
        m_colorPanel->setCurrentColor(toQColor(color));
    }
}

void TRRecordActivityWindow::setColorWellEnabled(bool enabled) {
    m_ui->projectColorWell->setEnabled(enabled);
    updateColorWellIcon();
}

void TRRecordActivityWindow::updateColorWellIcon() {
    const QSize size = m_ui->projectColorWell->iconSize();
    const qreal ratio = devicePixelRatioF();
    QPixmap swatch(size * ratio);
    swatch.setDevicePixelRatio(ratio);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = toQColor(m_color);
    if (!m_ui->projectColorWell->isEnabled()) {
        fill.setAlphaF(fill.alphaF() * 0.45f);
    }
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3, 3);
    painter.end();
    // A disabled button would draw its icon grey: the chosen project's colour must show as it is.
    QIcon icon;
    icon.addPixmap(swatch, QIcon::Normal);
    icon.addPixmap(swatch, QIcon::Disabled);
    m_ui->projectColorWell->setIcon(icon);
}

void TRRecordActivityWindow::openColorPanel() {
    if (!m_colorPanel) {
        m_colorPanel = new QColorDialog(toQColor(m_color), this);
        m_colorPanel->setWindowTitle(tr("Project Colour"));
        m_colorPanel->setOption(QColorDialog::NoButtons);
        connect(m_colorPanel, &QColorDialog::currentColorChanged, this,
                [this](const QColor& color) { colorPicked(color); });
    }
    m_colorPanel->show();
    m_colorPanel->raise();
    m_colorPanel->activateWindow();
}

void TRRecordActivityWindow::colorPicked(const QColor& color) {
    m_color = fromQColor(color);
    updateColorWellIcon();
    m_controller->colorWellDidPickColor();
}

void TRRecordActivityWindow::closeColorPanel() {
    if (m_colorPanel && m_colorPanel->isVisible()) {
        m_colorPanel->hide();
    }
}

// --- Button, rows, level -------------------------------------------------------------------------

void TRRecordActivityWindow::setRecordButton(const std::string& title, int tag, bool enabled) {
    m_ui->recordButton->setText(qt_platform::translatedText(title));
    m_ui->recordButton->setProperty("tag", tag);
    m_ui->recordButton->setIcon(tag == TRRecordActivityWindowController::kStopTag
                                    ? QtIcons::icon("media-playback-stop", "stop.svg")
                                    : QtIcons::icon("media-record", "recording.svg"));
    m_ui->recordButton->setEnabled(enabled);
    m_ui->recordButton->setDefault(enabled);
}

void TRRecordActivityWindow::setInfoRowVisible(InfoRow row, bool visible, bool animated) {
    QGraphicsOpacityEffect* effect = m_opacity.at(row);
    const qreal target = visible ? 1.0 : 0.0;
    m_shown[row] = visible;
    infoRow(row)->setAccessibleDescription(visible ? QStringLiteral("shown") : QString());
    QWidget* widget = infoRow(row);
    if (!animated || !isVisible()) {
        effect->setOpacity(target);
        widget->setVisible(visible);
        return;
    }
    if (visible) {
        widget->show();
    }
    if (qFuzzyCompare(effect->opacity() + 1, target + 1)) {
        return;
    }
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(kFadeMilliseconds);
    fade->setEndValue(target);
    if (!visible) {
        // Gone once faded out, unless shown again meanwhile.
        connect(fade, &QAbstractAnimation::finished, widget, [this, row, widget] {
            if (!m_shown[row]) {
                widget->hide();
            }
        });
    }
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- Alert and closing ---------------------------------------------------------------------------

std::unique_ptr<QMessageBox> TRRecordActivityWindow::makeAlert(const Alert& alert, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Record Activity"));
    box->setText(qt_platform::translatedText(alert.messageText));
    box->setInformativeText(qt_platform::translatedText(alert.informativeText));
    QPushButton* continueButton =
        box->addButton(qt_platform::translatedText(alert.defaultButton), QMessageBox::AcceptRole);
    box->addButton(qt_platform::translatedText(alert.alternateButton), QMessageBox::RejectRole);
    box->setDefaultButton(continueButton);
    if (alert.showsSuppressionButton) {
        box->setCheckBox(new QCheckBox(tr("Do not show this message again")));
    }
    return box;
}

TRRecordActivityWindowView::AlertAnswer TRRecordActivityWindow::runAlert(const Alert& alert) {
    std::unique_ptr<QMessageBox> box = makeAlert(alert, this);
    box->setWindowModality(Qt::WindowModal);
    m_alert = box.get();
    box->exec();
    m_alert = nullptr;
    AlertAnswer answer;
    answer.defaultButtonPressed = box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
    answer.suppressionButtonChecked = box->checkBox() && box->checkBox()->isChecked();
    return answer;
}

void TRRecordActivityWindow::close() {
    QWidget::close();
}

void TRRecordActivityWindow::closeEvent(QCloseEvent* event) {
    closeColorPanel();
    m_controller->windowWillClose();
    QWidget::closeEvent(event);
}

} // namespace tr
