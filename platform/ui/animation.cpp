// A small animation drawn frame by frame.
#include "animation.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>

// Plays a looping drawing: a timer advances the frame number and asks for a repaint, and painting
// computes the whole picture from that number alone. Switching it on restarts at frame 0, and
// switching it off leaves the current frame on show. The timer is a child of the widget and is
// deleted with it.
Animation::Animation(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(66); // about 15 frames a second
    connect(m_timer, &QTimer::timeout, this, &Animation::nextFrame);
}

bool Animation::active() const
{
    return m_timer->isActive();
}

void Animation::setActive(bool active)
{
    // Without this, setting true again while running would jump back to the first frame.
    if (active == this->active())
        return;
    if (active) {
        m_frame = 0;
        m_timer->start();
    } else {
        m_timer->stop();
    }
    update();
}

void Animation::nextFrame()
{
    // Wraps from 24 to 0.
    m_frame = (m_frame + 1) % FrameCount;
    update();
}

// A sheet of paper travelling from a folder on the left to a folder on the right.
void Animation::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double w = area.width();
    const double h = area.height();
    const QSizeF folder(w * 0.3, h * 0.3);
    const double baseY = area.top() + h * 0.62;

    painter.setPen(QPen(QColor(128, 96, 0), 1));
    painter.setBrush(QColor(255, 210, 64));
    painter.drawRect(QRectF(QPointF(area.left(), baseY), folder));
    painter.drawRect(QRectF(QPointF(area.right() - folder.width(), baseY), folder));

    // Runs from 0 in the first frame to exactly 1 in the last, hence the division by FrameCount -
    // 1.
    const double t = double(m_frame) / (FrameCount - 1);
    const double x = area.left() + t * (w - folder.width());
    // The sine lifts the sheet in an arc: no lift at either end, and 0.45 of the height at frame
    // 12, where t is 0.5.
    const double y = baseY - h * 0.45 * qSin(t * M_PI);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(QPointF(x + folder.width() * 0.2, y - folder.height() * 0.6),
                            QSizeF(folder.width() * 0.6, folder.height() * 0.8)));
}
