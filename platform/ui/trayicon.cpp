// The notification-area icon.
#include "trayicon.h"

#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtMath>

namespace {

// Side of the square pixmap in pixels. The coordinates in drawIcon are absolute, so changing this
// alone does not scale the picture.
constexpr int IconSize = 32;

// A folder-like box with an arrow; step 0..7 moves the arrow's head around the box.
QPixmap drawIcon(int step)
{
    QPixmap pixmap(IconSize, IconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QColor(0, 0, 128));
    painter.drawRoundedRect(QRectF(3.5, 8.5, 25, 18), 2, 2);
    painter.setBrush(QColor(255, 255, 0));
    // A negative step draws the still picture: one larger dot in the middle of the box.
    if (step < 0) {
        painter.drawEllipse(QPointF(16, 17.5), 5, 5);
        return pixmap;
    }
    const double angle = step * M_PI / 4;
    const QPointF centre(16, 17.5);
    // Each step turns the dot by 45 degrees, clockwise on screen because y grows downwards: step 0
    // puts it at (23, 17.5), step 2 at (16, 23.5).
    const QPointF dot(centre.x() + 7 * qCos(angle), centre.y() + 6 * qSin(angle));
    painter.drawEllipse(dot, 3.5, 3.5);
    return pixmap;
}

} // namespace

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(150);
    connect(m_timer, &QTimer::timeout, this, &TrayIcon::nextFrame);
}

TrayIcon::~TrayIcon()
{
    // The tray icon is created without a parent, so it has to be deleted here; the timer is a
    // child and goes with this object.
    delete m_tray;
}

void TrayIcon::setHint(const QString &hint)
{
    m_hint = hint;
    if (m_tray)
        m_tray->setToolTip(hint);
}

void TrayIcon::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    // The tray icon is created on the first activation that finds a system tray, then only hidden
    // and shown again. m_hint and m_icon hold whatever was set before that.
    if (active && !m_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon;
        m_tray->setToolTip(m_hint);
        m_tray->setIcon(currentIcon());
    }
    if (m_tray)
        m_tray->setVisible(active);
}

bool TrayIcon::animated() const
{
    return m_timer->isActive();
}

void TrayIcon::setAnimated(bool animated)
{
    if (animated == this->animated())
        return;
    // Without frames a request to animate ends in the other branch, so animated() stays false. The
    // timer runs only while m_frames is not empty, which nextFrame needs for its modulo.
    if (animated && !m_frames.isEmpty()) {
        m_frame = 0;
        m_timer->start();
    } else {
        m_timer->stop();
        m_frame = -1;
    }
    update();
}

int TrayIcon::interval() const
{
    return m_timer->interval();
}

void TrayIcon::setInterval(int milliseconds)
{
    m_timer->setInterval(milliseconds);
}

void TrayIcon::setIcon(const QIcon &icon)
{
    m_icon = icon;
    update();
}

void TrayIcon::setIcons(const QList<QIcon> &icons)
{
    m_frames = icons;
    // Replacing the frames must keep m_frame a valid index or -1, since currentIcon reads
    // m_frames.at(m_frame). With frame 5 shown and 3 new frames, it restarts at 0.
    if (m_frames.isEmpty())
        setAnimated(false);
    else if (m_frame >= m_frames.size())
        m_frame = 0;
    update();
}

QIcon TrayIcon::currentIcon() const
{
    return m_frame >= 0 ? m_frames.at(m_frame) : m_icon;
}

QIcon TrayIcon::stillIcon()
{
    return QIcon(drawIcon(-1));
}

QList<QIcon> TrayIcon::animationFrames()
{
    QList<QIcon> frames;
    for (int step = 0; step < 8; ++step)
        frames.append(QIcon(drawIcon(step)));
    return frames;
}

void TrayIcon::nextFrame()
{
    m_frame = (m_frame + 1) % int(m_frames.size());
    update();
}

void TrayIcon::update()
{
    if (m_tray)
        m_tray->setIcon(currentIcon());
}
