/*
 * Paints a message as a single line that ends in an ellipsis when the label is too narrow, while
 * text() and the tooltip source keep the whole message. Measuring and painting share oneLine(), so
 * the hint fits what is drawn.
 */
#include "main/statusmessagelabel.h"

#include "forms/outsidetext.h"

#include <QPainter>
#include <QStyle>

StatusMessageLabel::StatusMessageLabel(QWidget *parent)
    : QLabel(parent)
{
    // Messages carry numbers and texts from the UTM and the maker's server.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void StatusMessageLabel::setMessage(const QString &text)
{
    setText(text);
    setToolTip(text.isEmpty() ? QString() : OutsideText::toolTip(OutsideText::bounded(text)));
    updateGeometry();
    update();
}

QString StatusMessageLabel::oneLine() const
{
    // Line breaks and runs of spaces become one space: "a\r\n  b" gives "a b".
    return text().simplified();
}

QRect StatusMessageLabel::textArea() const
{
    const int inner = margin();
    return contentsRect().adjusted(inner, inner, -inner, -inner);
}

QString StatusMessageLabel::shownText() const
{
    return fontMetrics().elidedText(oneLine(), Qt::ElideRight, textArea().width());
}

QSize StatusMessageLabel::sizeHint() const
{
    const QMargins frame = contentsMargins();
    const int inner = 2 * margin();
    // Measured from the uncut line, so the layout can widen a label that is currently elided.
    return QSize(fontMetrics().horizontalAdvance(oneLine()) + frame.left() + frame.right() + inner,
                 fontMetrics().height() + frame.top() + frame.bottom() + inner);
}

QSize StatusMessageLabel::minimumSizeHint() const
{
    // Zero width keeps a long message from forcing the window wider.
    return QSize(0, sizeHint().height());
}

void StatusMessageLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, textArea(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), shownText(), foregroundRole());
}
