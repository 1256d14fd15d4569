#pragma once
// One notice line of the preferences window: a calm, framed line with an information icon, the
// text (word-wrapped, selectable) and a button that hides it. The frame is tinted with the
// palette's highlight colour, so it fits light and dark themes alike.
//
// Threads: main thread only.
#include <QFrame>
#include <QString>

class QLabel;
class QToolButton;

namespace tr {

class TRNoticeWidget : public QFrame {
    Q_OBJECT
public:
    explicit TRNoticeWidget(const QString& text, QWidget* parent = nullptr);

    QString text() const;
    QLabel* textLabel() const { return m_text; }
    QToolButton* closeButton() const { return m_close; }

    // Takes exactly `width` and the height its wrapped text needs at that width: the window's
    // layout sizes itself from size hints, which know nothing of wrapping.
    void fitToWidth(int width);

signals:
    // The user hid the notice with its close button.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text = nullptr;
    QToolButton* m_close = nullptr;
};

} // namespace tr
