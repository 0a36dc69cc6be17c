// A progress bar with its percentage as text.
#include "progressbar.h"

#include <QPainter>

// Shows a position within a range as a bar and a percentage. Each setter notes the percentage
// before its change and hands it to a common check, which asks for a repaint only if the result
// differs. Painting computes the percentage afresh, so nothing derived is stored.
ProgressBar::ProgressBar(QWidget *parent)
    : QWidget(parent)
{
}

void ProgressBar::setMinValue(int value)
{
    const int old = percent();
    m_min = value;
    changed(old);
}

void ProgressBar::setMaxValue(int value)
{
    const int old = percent();
    m_max = value;
    changed(old);
}

void ProgressBar::setPosition(int value)
{
    const int old = percent();
    m_position = value;
    changed(old);
}

int ProgressBar::percent() const
{
    // An empty or reversed range counts as 0 and never reaches the division.
    if (m_max <= m_min)
        return 0;
    // Works in 64 bits, as the difference of two ints and the product with 100 can overflow an
    // int. Positions outside the range are clamped, and the division rounds down: position 2 of 0
    // to 3 gives 66.
    const qint64 done = qBound<qint64>(0, qint64(m_position) - m_min, qint64(m_max) - m_min);
    return int(done * 100 / (qint64(m_max) - m_min));
}

QString ProgressBar::text() const
{
    return QString::number(percent()) + QLatin1Char('%');
}

// Call after the field has been changed, with the percentage from before. In a range of 0 to 1000,
// moving from 500 to 509 stays at 50 and repaints nothing.
void ProgressBar::changed(int oldPercent)
{
    if (percent() == oldPercent)
        return;
    ++m_repaintRequests;
    update();
}

void ProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect outer = rect();
    // Raised frame: light top-left, dark bottom-right.
    painter.setPen(Qt::white);
    painter.drawLine(outer.topLeft(), outer.topRight());
    painter.drawLine(outer.topLeft(), outer.bottomLeft());
    painter.setPen(Qt::darkGray);
    painter.drawLine(outer.bottomLeft(), outer.bottomRight());
    painter.drawLine(outer.topRight(), outer.bottomRight());

    const QRect inner = outer.adjusted(2, 2, -2, -2);
    painter.fillRect(inner, Qt::white);
    QRect bar = inner;
    bar.setWidth(inner.width() * percent() / 100);
    painter.fillRect(bar, Qt::blue);

    // The text is white where it lies over the bar and blue elsewhere.
    painter.setPen(Qt::blue);
    painter.drawText(inner, Qt::AlignCenter, text());
    // The second pass draws the same text at the same place, clipped to the bar, so a digit
    // crossing the bar's edge changes colour within itself.
    painter.setClipRect(bar);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignCenter, text());
}
