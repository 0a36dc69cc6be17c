// A small animation: 25 frames of our own drawing, repeated while active.
#pragma once

#include <QWidget>

class QTimer;

class Animation : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool Active READ active WRITE setActive)

public:
    static constexpr int FrameCount = 25;

    explicit Animation(QWidget *parent = nullptr);

    bool active() const;
    void setActive(bool active);
    // The frame shown, 0 .. FrameCount - 1.
    int frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void nextFrame();

    QTimer *m_timer;
    int m_frame = 0;
};
