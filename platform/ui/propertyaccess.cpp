// Named property access over Qt's meta-object system, with the stock widgets' names mapped.
#include "propertyaccess.h"

#include <QAbstractButton>
#include <QAction>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QWidget>

namespace {

// The character set of a font is kept beside it on the object that has the font.
constexpr char CharSetProperty[] = "fontCharSet";
// Read as the character set while the object holding the font has none stored.
constexpr int DefaultCharSet = 1;

// The Qt getter and setter pair behind a mapped name. A value other than None also vouches for the
// object's class, which the static casts in readStock and writeStock rely on.
enum class Stock {
    None,
    Label,
    Button,
    GroupBox,
    Window,
    LineEdit,
    ToolTip,
    Left,
    Top,
    Width,
    Height,
    Font,
    ActionText,
    ActionToolTip,
};

// Tells by the class name: 'Q' followed by a capital, so QLabel matches and Quota does not. A
// class of ours must not be named in that pattern, or its properties would be passed over.
bool isQtClass(const QMetaObject *meta)
{
    const char *name = meta->className();
    return name[0] == 'Q' && name[1] >= 'A' && name[1] <= 'Z';
}

// A Q_PROPERTY of that name declared by a class of ours, not by Qt's own classes.
QMetaProperty declaredProperty(const QObject *object, const QString &name)
{
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (QString::compare(QLatin1String(property.name()), name, Qt::CaseInsensitive) != 0)
            continue;
        const QMetaObject *declaring = meta;
        // Property indexes run through the whole inheritance chain, base class first, and
        // propertyOffset() is the first index a class adds itself. Climbing until that offset is
        // no greater than i finds the declaring class; it ends at QObject at the latest, whose
        // offset is 0.
        while (i < declaring->propertyOffset())
            declaring = declaring->superClass();
        // A match declared by Qt does not end the search, as a derived class may declare the same
        // name at a higher index. Thus "Font" on a plain label falls through to the stock mapping.
        if (!isQtClass(declaring))
            return property;
    }
    return QMetaProperty();
}

bool is(const QString &name, const char *wanted)
{
    return QString::compare(name, QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

// Chooses the mapping from both the object's class and the name. Actions come first because they
// are not widgets, and they know just two of the names.
Stock stockProperty(const QObject *object, const QString &name)
{
    if (qobject_cast<const QAction *>(object)) {
        if (is(name, "Caption"))
            return Stock::ActionText;
        if (is(name, "Hint"))
            return Stock::ActionToolTip;
        return Stock::None;
    }
    const auto *widget = qobject_cast<const QWidget *>(object);
    if (!widget)
        return Stock::None;
    if (is(name, "Caption")) {
        if (qobject_cast<const QLabel *>(widget))
            return Stock::Label;
        if (qobject_cast<const QAbstractButton *>(widget))
            return Stock::Button;
        if (qobject_cast<const QGroupBox *>(widget))
            return Stock::GroupBox;
        // Tested after the specific classes, so a label or group box shown as a window still maps
        // to its own text or title. Other child widgets have no caption.
        if (widget->isWindow())
            return Stock::Window;
        return Stock::None;
    }
    if (is(name, "Text"))
        return qobject_cast<const QLineEdit *>(widget) ? Stock::LineEdit : Stock::None;
    if (is(name, "Hint"))
        return Stock::ToolTip;
    if (is(name, "Left"))
        return Stock::Left;
    if (is(name, "Top"))
        return Stock::Top;
    if (is(name, "Width"))
        return Stock::Width;
    if (is(name, "Height"))
        return Stock::Height;
    if (is(name, "Font"))
        return Stock::Font;
    return Stock::None;
}

QVariant readStock(const QObject *object, Stock stock)
{
    // Null for an action; the action cases below use object instead.
    const auto *widget = qobject_cast<const QWidget *>(object);
    switch (stock) {
    case Stock::None:
        return QVariant();
    case Stock::Label:
        return static_cast<const QLabel *>(widget)->text();
    case Stock::Button:
        return static_cast<const QAbstractButton *>(widget)->text();
    case Stock::GroupBox:
        return static_cast<const QGroupBox *>(widget)->title();
    case Stock::Window:
        return widget->windowTitle();
    case Stock::LineEdit:
        return static_cast<const QLineEdit *>(widget)->text();
    case Stock::ToolTip:
        return widget->toolTip();
    case Stock::Left:
        return widget->x();
    case Stock::Top:
        return widget->y();
    case Stock::Width:
        return widget->width();
    case Stock::Height:
        return widget->height();
    case Stock::Font:
        return widget->font();
    case Stock::ActionText:
        return static_cast<const QAction *>(object)->text();
    case Stock::ActionToolTip:
        return static_cast<const QAction *>(object)->toolTip();
    }
    return QVariant();
}

// The stock setters report nothing back, so true means that the setter was called, not that the
// widget took the exact value: a size, for example, stays within the widget's minimum and maximum.
bool writeStock(QObject *object, Stock stock, const QVariant &value)
{
    auto *widget = qobject_cast<QWidget *>(object);
    switch (stock) {
    case Stock::None:
        return false;
    case Stock::Label:
        static_cast<QLabel *>(widget)->setText(value.toString());
        return true;
    case Stock::Button:
        static_cast<QAbstractButton *>(widget)->setText(value.toString());
        return true;
    case Stock::GroupBox:
        static_cast<QGroupBox *>(widget)->setTitle(value.toString());
        return true;
    case Stock::Window:
        widget->setWindowTitle(value.toString());
        return true;
    case Stock::LineEdit:
        static_cast<QLineEdit *>(widget)->setText(value.toString());
        return true;
    case Stock::ToolTip:
        widget->setToolTip(value.toString());
        return true;
    case Stock::Left:
        // Qt moves and resizes in pairs, so the other coordinate is passed back unchanged, here
        // and in the next three cases.
        widget->move(value.toInt(), widget->y());
        return true;
    case Stock::Top:
        widget->move(widget->x(), value.toInt());
        return true;
    case Stock::Width:
        widget->resize(value.toInt(), widget->height());
        return true;
    case Stock::Height:
        widget->resize(widget->width(), value.toInt());
        return true;
    case Stock::Font:
        // Refuses a value that is no font, instead of setting a default-constructed one.
        if (!value.canConvert<QFont>())
            return false;
        widget->setFont(value.value<QFont>());
        return true;
    case Stock::ActionText:
        static_cast<QAction *>(object)->setText(value.toString());
        return true;
    case Stock::ActionToolTip:
        static_cast<QAction *>(object)->setToolTip(value.toString());
        return true;
    }
    return false;
}

// One name, without dots, on one object.
bool hasOne(const QObject *object, const QString &name)
{
    // Looks in the same order as readOne and writeOne, declared first and stock second; the three
    // must agree, or a name could be found here and then resolve differently.
    return declaredProperty(object, name).isValid() || stockProperty(object, name) != Stock::None;
}

QVariant readOne(const QObject *object, const QString &name)
{
    const QMetaProperty property = declaredProperty(object, name);
    if (property.isValid())
        return property.read(object);
    return readStock(object, stockProperty(object, name));
}

bool writeOne(QObject *object, const QString &name, const QVariant &value)
{
    const QMetaProperty property = declaredProperty(object, name);
    if (property.isValid())
        return property.isWritable() && property.write(object, value);
    return writeStock(object, stockProperty(object, name), value);
}

// "Font.Name" and "Font.CharSet" of a font held as a QFont value.
bool isFontPart(const QString &name)
{
    return is(name, "Name") || is(name, "CharSet");
}

// Resolves a dotted name: the object holding the last part (a QObject-valued property leads into
// that object), or, for a QFont-valued property, the holder and the font's name in fontOwner.
struct Path
{
    QObject *object = nullptr;    // holder of last, when the path runs through objects
    QObject *fontHolder = nullptr; // holder of a QFont-valued property named fontName
    QString fontName;
    QString last;
};

// Walks through every part but the last, reading each as a property of the object reached so far.
// "Font" alone skips the loop and is handled as a whole property, whereas "Font.Name" ends at the
// font's holder. An empty Path, with both pointers null, means that the name leads nowhere.
Path resolve(const QObject *object, const QString &name)
{
    Path path;
    const QStringList parts = name.split(QLatin1Char('.'));
    // One Path serves reading and writing, so const is cast away here; the walk itself only reads.
    QObject *current = const_cast<QObject *>(object);
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (!current || !hasOne(current, parts.at(i)))
            return Path();
        const QVariant value = readOne(current, parts.at(i));
        if (value.metaType().id() == QMetaType::QFont) {
            // A font is a value and not an object, so it must be the last part but one, followed
            // by one of its two known parts. "Font.Size" and "Font.Name.X" therefore fail.
            if (i + 2 != parts.size() || !isFontPart(parts.last()))
                return Path();
            path.fontHolder = current;
            path.fontName = parts.at(i);
            path.last = parts.last();
            return path;
        }
        if (!value.canConvert<QObject *>())
            return Path();
        // This may be null when the property holds no object. A further part then fails at the top
        // of the loop, and otherwise path.object stays null, which the callers test.
        current = value.value<QObject *>();
    }
    path.object = current;
    // Whether the object has this last part is not checked here; the callers do that.
    path.last = parts.last();
    return path;
}

} // namespace

bool PropertyAccess::has(const QObject *object, const QString &name)
{
    if (!object)
        return false;
    const Path path = resolve(object, name);
    // Both font parts exist for any font that was reached, so there is nothing more to look up.
    if (path.fontHolder)
        return true;
    return path.object && hasOne(path.object, path.last);
}

QVariant PropertyAccess::read(const QObject *object, const QString &name)
{
    if (!object)
        return QVariant();
    const Path path = resolve(object, name);
    if (path.fontHolder) {
        if (is(path.last, "Name"))
            return readOne(path.fontHolder, path.fontName).value<QFont>().family();
        // Any part other than "Name" is "CharSet", as resolve admits no third. It is a dynamic
        // property of the holder, so all fonts of one object share a single character set.
        const QVariant charSet = path.fontHolder->property(CharSetProperty);
        return charSet.isValid() ? charSet.toInt() : DefaultCharSet;
    }
    if (!path.object || !hasOne(path.object, path.last))
        return QVariant();
    return readOne(path.object, path.last);
}

bool PropertyAccess::write(QObject *object, const QString &name, const QVariant &value)
{
    if (!object)
        return false;
    const Path path = resolve(object, name);
    if (path.fontHolder) {
        if (is(path.last, "Name")) {
            // Changes the family in a copy of the font and writes the whole font back, which keeps
            // its size and style. The write fails if the font property is read-only.
            QFont font = readOne(path.fontHolder, path.fontName).value<QFont>();
            font.setFamily(value.toString());
            return writeOne(path.fontHolder, path.fontName, font);
        }
        // The result is ignored because setProperty returns false for a dynamic property even when
        // it has stored the value.
        path.fontHolder->setProperty(CharSetProperty, value.toInt());
        return true;
    }
    if (!path.object || !hasOne(path.object, path.last))
        return false;
    return writeOne(path.object, path.last, value);
}

// Searches direct children only, not their children. An empty name is refused first, as it would
// otherwise match the first child without a name.
QObject *PropertyAccess::findComponent(const QObject *owner, const QString &name)
{
    if (!owner || name.isEmpty())
        return nullptr;
    for (QObject *child : owner->children()) {
        if (QString::compare(child->objectName(), name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}
