// A panel: a frame with a bevel around child controls, and a caption drawn in its middle.
#pragma once

#include <QFrame>
#include <QString>

class Panel : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
    Q_PROPERTY(int BevelWidth READ bevelWidth WRITE setBevelWidth)

public:
    explicit Panel(QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    int bevelWidth() const { return lineWidth(); }
    void setBevelWidth(int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
};
