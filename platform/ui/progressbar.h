// A horizontal progress bar with its percentage as text: blue bar on white in a raised frame.
#pragma once

#include <QWidget>

class ProgressBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int MinValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int MaxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(int Position READ position WRITE setPosition)

public:
    explicit ProgressBar(QWidget *parent = nullptr);

    int minValue() const { return m_min; }
    void setMinValue(int value);
    int maxValue() const { return m_max; }
    void setMaxValue(int value);
    int position() const { return m_position; }
    void setPosition(int value);

    // The position as a whole percentage of the range, 0 .. 100.
    int percent() const;
    QString text() const;
    // How many repaints were asked for; the bar repaints only when its percentage changes.
    int repaintRequests() const { return m_repaintRequests; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void changed(int oldPercent);

    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    int m_repaintRequests = 0;
};
