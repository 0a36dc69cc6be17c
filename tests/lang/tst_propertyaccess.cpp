// Named property access: names without regard to case, stock widgets' names, declared properties.
#include "platform/ui/propertyaccess.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTest>

namespace {

// A component of ours that declares its own Caption and Text.
class Captioned : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
    Q_PROPERTY(int Count READ count)

public:
    using QLabel::QLabel;
    // Backed by m_caption alone, so the declared Caption starts empty and stays apart from the
    // text passed to the QLabel constructor.
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption) { m_caption = caption; }
    // Count has a getter but no WRITE accessor, which makes it the read-only case.
    int count() const { return 7; }

private:
    QString m_caption;
};

// Builds one object of the given kind under owner, which deletes it later. Kinds that take a text
// start with "before", the value most table rows expect on the first read. An unknown kind gives
// nullptr, so a new kind in the table needs a branch here too.
QObject *make(const QString &kind, QObject *owner)
{
    // Null if owner is not a widget; the widget kinds would then have no parent to delete them.
    // The action and timer kinds take owner directly, since any QObject can own them.
    auto *parent = qobject_cast<QWidget *>(owner);
    if (kind == QLatin1String("label"))
        return new QLabel(QStringLiteral("before"), parent);
    if (kind == QLatin1String("button"))
        return new QPushButton(QStringLiteral("before"), parent);
    if (kind == QLatin1String("groupbox"))
        return new QGroupBox(QStringLiteral("before"), parent);
    if (kind == QLatin1String("edit"))
        return new QLineEdit(QStringLiteral("before"), parent);
    if (kind == QLatin1String("window")) {
        // Qt::Window keeps this a top-level window although it has a parent. That flag and the
        // title are what set it apart from the "child" kind, which must have no Caption.
        auto *window = new QWidget(parent, Qt::Window);
        window->setWindowTitle(QStringLiteral("before"));
        return window;
    }
    if (kind == QLatin1String("child"))
        return new QWidget(parent);
    if (kind == QLatin1String("action"))
        return new QAction(QStringLiteral("before"), owner);
    if (kind == QLatin1String("timer"))
        return new QTimer(owner);
    if (kind == QLatin1String("declared"))
        return new Captioned(QStringLiteral("label text"), parent);
    return nullptr;
}

} // namespace

class tst_PropertyAccess : public QObject
{
    Q_OBJECT

private slots:
    void textProperties_data();
    void textProperties();
    void geometry();
    void fontNameAndCharSet();
    void readOnlyDeclaredPropertyIsNotWritten();
    void findComponent();
};

// In each row, present is the expected result of has(), of the validity of read(), and of write();
// before is the text read ahead of the write. Rows with present false leave before empty, because
// an invalid QVariant converts to an empty string.
void tst_PropertyAccess::textProperties_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("before");
    QTest::newRow("label-caption") << "label" << "Caption" << true << "before";
    QTest::newRow("label-caption-lower") << "label" << "caption" << true << "before";
    QTest::newRow("label-has-no-text") << "label" << "Text" << false << "";
    QTest::newRow("button-caption") << "button" << "CAPTION" << true << "before";
    QTest::newRow("groupbox-caption") << "groupbox" << "Caption" << true << "before";
    QTest::newRow("edit-text") << "edit" << "text" << true << "before";
    QTest::newRow("edit-has-no-caption") << "edit" << "Caption" << false << "";
    QTest::newRow("window-caption") << "window" << "Caption" << true << "before";
    QTest::newRow("child-widget-has-no-caption") << "child" << "Caption" << false << "";
    // A property that exists but holds nothing: before is empty as in the absent rows, so only
    // present tells the two apart.
    QTest::newRow("widget-hint") << "child" << "Hint" << true << "";
    QTest::newRow("action-caption") << "action" << "Caption" << true << "before";
    // No tooltip is set on the action; QAction falls back to its text, hence "before".
    QTest::newRow("action-hint") << "action" << "hint" << true << "before";
    QTest::newRow("timer-has-no-hint") << "timer" << "Hint" << false << "";
    QTest::newRow("timer-has-no-caption") << "timer" << "Caption" << false << "";
    // Expects an empty string because m_caption is unset. Reading "label text" here would mean the
    // stock label mapping had been chosen over the declared property.
    QTest::newRow("declared-caption-wins") << "declared" << "caption" << true << "";
    QTest::newRow("unknown-name") << "label" << "Colour" << false << "";
}

void tst_PropertyAccess::textProperties()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, present);
    QFETCH(QString, before);
    // The form owns the object made below, so both go away at the end of each row.
    QWidget form;
    QObject *object = make(kind, &form);

    QCOMPARE(PropertyAccess::has(object, name), present);
    QCOMPARE(PropertyAccess::read(object, name).isValid(), present);
    QCOMPARE(PropertyAccess::read(object, name).toString(), before);
    QCOMPARE(PropertyAccess::write(object, name, QStringLiteral("after")), present);
    // A refused write must leave the property absent, so the second read is still empty; an
    // accepted one must read back as "after".
    QCOMPARE(PropertyAccess::read(object, name).toString(), present ? QStringLiteral("after") : QString());
    if (kind == QLatin1String("declared")) // the label's own text is not the caption
        QCOMPARE(static_cast<QLabel *>(object)->text(), QStringLiteral("label text"));
}

void tst_PropertyAccess::geometry()
{
    QWidget form;
    auto *label = new QLabel(&form);
    // Four different values, so a mix-up between two coordinates shows up in the reads below.
    label->setGeometry(1, 2, 3, 4);
    QCOMPARE(PropertyAccess::read(label, QStringLiteral("left")).toInt(), 1);
    QCOMPARE(PropertyAccess::read(label, QStringLiteral("TOP")).toInt(), 2);
    QCOMPARE(PropertyAccess::read(label, QStringLiteral("Width")).toInt(), 3);
    QCOMPARE(PropertyAccess::read(label, QStringLiteral("Height")).toInt(), 4);
    // Each write has to change its own part and keep the other three. The rectangle goes from (1,
    // 2, 3, 4) to (10, 20, 30, 40), and the final comparison would catch a later write that
    // disturbed an earlier one.
    QVERIFY(PropertyAccess::write(label, QStringLiteral("Left"), 10));
    QVERIFY(PropertyAccess::write(label, QStringLiteral("Top"), 20));
    QVERIFY(PropertyAccess::write(label, QStringLiteral("Width"), 30));
    QVERIFY(PropertyAccess::write(label, QStringLiteral("Height"), 40));
    QCOMPARE(label->geometry(), QRect(10, 20, 30, 40));

    QTimer timer;
    for (const char *name : {"Left", "Top", "Width", "Height", "Font"})
        QVERIFY(!PropertyAccess::has(&timer, QLatin1String(name)));
}

void tst_PropertyAccess::fontNameAndCharSet()
{
    QWidget form;
    // QFont::family() returns the requested name, so the comparisons hold even where this font is
    // not installed.
    form.setFont(QFont(QStringLiteral("Courier")));
    QVERIFY(PropertyAccess::has(&form, QStringLiteral("Font")));
    QVERIFY(PropertyAccess::has(&form, QStringLiteral("font.name")));
    QVERIFY(PropertyAccess::has(&form, QStringLiteral("Font.CharSet")));
    // Having Font does not make every dotted name under it valid; an unsupported part is reported
    // as absent.
    QVERIFY(!PropertyAccess::has(&form, QStringLiteral("Font.Size")));
    QCOMPARE(PropertyAccess::read(&form, QStringLiteral("Font.Name")).toString(), QStringLiteral("Courier"));
    QCOMPARE(PropertyAccess::read(&form, QStringLiteral("Font.CharSet")).toInt(), 1);

    QVERIFY(PropertyAccess::write(&form, QStringLiteral("Font.Name"), QStringLiteral("Helvetica")));
    // Written after the name and checked together with it, so a charset write that reset the
    // family would fail here.
    QVERIFY(PropertyAccess::write(&form, QStringLiteral("Font.CharSet"), 238));
    QCOMPARE(form.font().family(), QStringLiteral("Helvetica"));
    QCOMPARE(PropertyAccess::read(&form, QStringLiteral("Font.CharSet")).toInt(), 238);

    QTimer timer;
    QVERIFY(!PropertyAccess::has(&timer, QStringLiteral("Font.Name")));
    QVERIFY(!PropertyAccess::write(&timer, QStringLiteral("Font.Name"), QStringLiteral("Courier")));
}

void tst_PropertyAccess::readOnlyDeclaredPropertyIsNotWritten()
{
    Captioned label;
    QVERIFY(PropertyAccess::has(&label, QStringLiteral("count")));
    QCOMPARE(PropertyAccess::read(&label, QStringLiteral("count")).toInt(), 7);
    // The name is found without regard to case, yet the write must report false rather than appear
    // to succeed.
    QVERIFY(!PropertyAccess::write(&label, QStringLiteral("count"), 8));
}

void tst_PropertyAccess::findComponent()
{
    QWidget form;
    // Its object name is empty and it is the first child, so a lookup that compared an empty name
    // would return it instead of nullptr.
    auto *unnamed = new QLabel(&form);
    auto *first = new QLabel(&form);
    first->setObjectName(QStringLiteral("Label1"));
    auto *second = new QLabel(&form);
    second->setObjectName(QStringLiteral("LABEL1"));
    // A grandchild of the form, there to show that the search stops at direct children.
    auto *nested = new QLabel(first);
    nested->setObjectName(QStringLiteral("Inner"));

    // Both "Label1" and "LABEL1" match without regard to case; the one created first wins, as
    // children are kept in creation order.
    QCOMPARE(PropertyAccess::findComponent(&form, QStringLiteral("label1")), first);
    QCOMPARE(PropertyAccess::findComponent(&form, QStringLiteral("Inner")), nullptr);
    QCOMPARE(PropertyAccess::findComponent(&form, QString()), nullptr);
    Q_UNUSED(unnamed);
}

QTEST_MAIN(tst_PropertyAccess)
#include "tst_propertyaccess.moc"
