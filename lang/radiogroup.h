// RadioGroup: a group box with a caption and one radio button per item.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

class RadioGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit RadioGroup(QWidget *parent = nullptr);

    QStringList items() const;
    void setItems(const QStringList &items);
    int count() const;
    QString item(int index) const;
    void setItem(int index, const QString &text);
    // The checked item, -1 when none.
    int itemIndex() const;
    void setItemIndex(int index);

private:
    QButtonGroup *m_buttons;
};
