#include "settings/ui/TRNoticeWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "platform/qt/QtIcons.h"

namespace tr {

using qt_platform::QtIcons;

namespace {

constexpr int kIconSize = 22;

QColor mixed(const QColor& base, const QColor& tint, double share) {
    auto channel = [share](int a, int b) { return static_cast<int>(a + (b - a) * share + 0.5); };
    return QColor(channel(base.red(), tint.red()), channel(base.green(), tint.green()),
                  channel(base.blue(), tint.blue()));
}

} // namespace

TRNoticeWidget::TRNoticeWidget(const QString& text, QWidget* parent) : QFrame(parent) {
    setObjectName("notice");
    setAccessibleName(tr("Notice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 6, 8);
    layout->setSpacing(10);

    auto* icon = new QLabel(this);
    icon->setObjectName("noticeIcon");
    icon->setPixmap(QtIcons::icon("dialog-information", "information.svg").pixmap(kIconSize, kIconSize));
    icon->setFixedSize(kIconSize, kIconSize);
    layout->addWidget(icon, 0, Qt::AlignTop);

    m_text = new QLabel(text, this);
    m_text->setObjectName("noticeText");
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Its size policy stays as word wrapping sets it (height for width): the notice's height
    // follows from that.
    layout->addWidget(m_text, 1);

    m_close = new QToolButton(this);
    m_close->setObjectName("noticeCloseButton");
    m_close->setAutoRaise(true);
    m_close->setIcon(QtIcons::icon("window-close", "close.svg"));
    m_close->setIconSize(QSize(16, 16));
    m_close->setToolTip(tr("Hide this notice"));
    m_close->setAccessibleName(tr("Hide this notice"));
    layout->addWidget(m_close, 0, Qt::AlignTop);
    connect(m_close, &QToolButton::clicked, this, [this] {
        hide();
        emit closed();
    });
}

QString TRNoticeWidget::text() const {
    return m_text->text();
}

void TRNoticeWidget::fitToWidth(int width) {
    setFixedSize(width, heightForWidth(width));
}

void TRNoticeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor highlight = palette().color(QPalette::Highlight);
    painter.setPen(QPen(highlight, 1));
    painter.setBrush(mixed(palette().color(QPalette::Window), highlight, 0.18));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace tr
