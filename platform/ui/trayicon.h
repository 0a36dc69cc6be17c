// The notification-area icon: a hint, a still icon, and a list of frames cycled while animated.
// Without a system tray it keeps its state and shows nothing.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QTimer;

class TrayIcon : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Hint READ hint WRITE setHint)
    Q_PROPERTY(bool Active READ active WRITE setActive)
    Q_PROPERTY(bool Animated READ animated WRITE setAnimated)
    Q_PROPERTY(int Interval READ interval WRITE setInterval)

public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    QString hint() const { return m_hint; }
    void setHint(const QString &hint);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool animated() const;
    void setAnimated(bool animated);
    int interval() const;
    void setInterval(int milliseconds);

    void setIcon(const QIcon &icon);
    void setIcons(const QList<QIcon> &icons);
    int frameCount() const { return int(m_frames.size()); }
    // The frame shown, or -1 while the still icon is shown.
    int currentFrame() const { return m_frame; }
    // The icon that is (or would be) shown now.
    QIcon currentIcon() const;

    // The agent's own pictures: a still icon and 8 animation frames, 32 x 32.
    static QIcon stillIcon();
    static QList<QIcon> animationFrames();

private:
    void nextFrame();
    void update();

    QString m_hint;
    bool m_active = false;
    QIcon m_icon;
    QList<QIcon> m_frames;
    int m_frame = -1;
    QTimer *m_timer;
    QSystemTrayIcon *m_tray = nullptr;
};
