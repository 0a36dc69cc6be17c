// RadioGroup: a group box with a caption and one radio button per item.
#include "radiogroup.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

// Keeps its radio buttons in a button group whose ids are the item indices, so text access,
// selection and counting all go through the group. Replacing the items rebuilds the buttons with
// ids from 0 and then restores the selection by index. An index without a button reads as an empty
// text and is ignored when setting one.
RadioGroup::RadioGroup(QWidget *parent)
    : QGroupBox(parent)
    , m_buttons(new QButtonGroup(this))
{
    new QVBoxLayout(this);
}

QStringList RadioGroup::items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << item(i);
    return items;
}

void RadioGroup::setItems(const QStringList &items)
{
    const int checked = itemIndex();
    for (QAbstractButton *button : m_buttons->buttons()) {
        m_buttons->removeButton(button);
        delete button;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items.at(i), this);
        layout()->addWidget(button);
        m_buttons->addButton(button, i);
    }
    // If the new list is too short for the old index, nothing is checked.
    setItemIndex(checked);
}

int RadioGroup::count() const
{
    return int(m_buttons->buttons().size());
}

QString RadioGroup::item(int index) const
{
    QAbstractButton *button = m_buttons->button(index);
    return button ? button->text() : QString();
}

void RadioGroup::setItem(int index, const QString &text)
{
    if (QAbstractButton *button = m_buttons->button(index))
        button->setText(text);
}

int RadioGroup::itemIndex() const
{
    return m_buttons->checkedId();
}

void RadioGroup::setItemIndex(int index)
{
    if (QAbstractButton *button = m_buttons->button(index)) {
        button->setChecked(true);
        return;
    }
    if (QAbstractButton *checked = m_buttons->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for a moment.
        m_buttons->setExclusive(false);
        checked->setChecked(false);
        m_buttons->setExclusive(true);
    }
}
