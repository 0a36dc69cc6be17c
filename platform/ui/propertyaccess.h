// Named property access: reading and writing an object's published properties by name.
#pragma once

#include <QString>
#include <QVariant>

class QObject;

// Names are matched without regard to case; a property the object lacks reads as an invalid
// QVariant and is not written, so the caller skips that step.
//
// A property declared by one of our classes (a Q_PROPERTY outside Qt's own classes) wins.
// Otherwise stock Qt objects map these names:
//   Caption  text of a label, button or action, title of a group box, window title of a window
//   Text     text of a line edit
//   Hint     tool tip of a widget or action
//   Left, Top, Width, Height   geometry of a widget
//   Font     font of a widget; "Font.Name" is its family, "Font.CharSet" the character set kept
//            beside it (1, the default character set, until one is set)
class PropertyAccess
{
public:
    static bool has(const QObject *object, const QString &name);
    static QVariant read(const QObject *object, const QString &name);
    // False when the object lacks the property or refuses the value.
    static bool write(QObject *object, const QString &name, const QVariant &value);

    // The first child of owner, in creation order, whose objectName equals name without regard
    // to case; nullptr when none does.
    static QObject *findComponent(const QObject *owner, const QString &name);
};
