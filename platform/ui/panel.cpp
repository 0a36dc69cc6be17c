// A panel with a bevel and a caption.
#include "panel.h"

#include <QPainter>

// Draws a raised frame and, when there is a caption, centres it inside the frame. The bevel width
// is the frame's own line width, not a second copy.
Panel::Panel(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

void Panel::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void Panel::setBevelWidth(int width)
{
    setLineWidth(width);
}

void Panel::paintEvent(QPaintEvent *event)
{
    // The base class paints first and finishes with its painter before another one opens on this
    // widget.
    QFrame::paintEvent(event);
    if (m_caption.isEmpty())
        return;
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter, m_caption);
}
