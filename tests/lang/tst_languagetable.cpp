// The language table component: the switch, fonts, geometry, reshaping the tables, loading.
#include "lang/formtranslator.h"
#include "platform/agenterror.h"
#include "platform/application.h"
#include "platform/ui/propertyaccess.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTest>

namespace {

// Sets up a form with the language component, changes its language, table shape or loading state,
// and checks texts, font, geometry, events and message boxes. The state lives in three lists of
// the component: words holds rows of an identifier and one text per language, charSets one font
// entry per language, and positions a component name with one geometry per language. Form fills
// the words and logs the before and after events, which shows whether a switch was refused,
// completed or broken off. MessageRecorder stands in for the message boxes: it answers from a
// queue and keeps the questions.
struct Message
{
    QString text;
    MessageIcon icon;
    MessageButtons buttons;
};

// Records every message box and answers from a queue (Yes when it runs dry).
class MessageRecorder
{
public:
    MessageRecorder()
    {
        // The lambda captures this recorder and is held application-wide, so the recorder must
        // stay in place until its destructor runs.
        Application::setMessagePresenter([this](const QString &text, MessageIcon icon, MessageButtons buttons) {
            messages.append({text, icon, buttons});
            return answers.isEmpty() ? MessageResult::Yes : answers.takeFirst();
        });
    }
    // The presenter still points at this recorder and has to be taken out before the recorder is
    // gone.
    ~MessageRecorder() { Application::setMessagePresenter(nullptr); }

    // Gives the texts in the order they were shown, so one comparison checks their number, order
    // and wording.
    QStringList texts() const
    {
        QStringList result;
        for (const Message &message : messages)
            result << message.text;
        return result;
    }

    QList<Message> messages;
    QList<MessageResult> answers;
};

// The message texts are compared as a whole, so their line breaks and punctuation are part of what
// is expected.
const QString OutOfRange = QStringLiteral("Value must not be higher than\nnumber of available languages.");
const QString ShortQuestion = QStringLiteral("You are decreasing the number of languages.\n"
                                             "Entries for the removed language will be lost.\n\nContinue?");
// Replaces ShortQuestion when the language on display is the one to be removed.
const QString LongQuestion = QStringLiteral("You are decreasing the number of languages.\n"
                                            "Entries for the removed language will be lost.\n"
                                            "The currently displayed language will be deleted, too.\n\n"
                                            "Do you really want to continue?");
// Asked on the way to SwitchPositions::None, once for each entry whose languages differ.
const QString DropAll = QStringLiteral("You are going to drop the positions.\n"
                                       "Currently different values are stored for each language,\n"
                                       "Do you want to drop these values?");
// Asked on the way from FormAndControls to ControlsOnly, where only the form's geometry is given
// up.
const QString DropForm = QStringLiteral("You are going to drop the positions for the form.\n"
                                        "Currently different values are stored for each language.\n"
                                        "Do you want to drop these values?");

// The kind and message of what call raised, e.g. "ListError: List index out of bounds (5)".
QString raisedBy(const std::function<void()> &call)
{
    // An exception of another type passes through to the caller. A call that raises nothing gives
    // an empty string, which cannot equal a message with one of these prefixes.
    try {
        call();
    } catch (const ListError &e) {
        return QStringLiteral("ListError: ") + e.message();
    } catch (const ConvertError &e) {
        return QStringLiteral("ConvertError: ") + e.message();
    } catch (const AssertionFailed &e) {
        return QStringLiteral("AssertionFailed: ") + e.message();
    }
    return QString();
}

// A form with a label, a button and a timer, and the language component created last.
struct Form
{
    Form()
    {
        // The texts set here differ from the table's, so an untouched form (design, label) can be
        // told from one translated to language 0 (Form 0, Label 0).
        widget.setWindowTitle(QStringLiteral("design"));
        widget.setGeometry(100, 120, 300, 200);
        label = new QLabel(QStringLiteral("label"), &widget);
        label->setObjectName(QStringLiteral("Label1"));
        label->setGeometry(10, 20, 30, 40);
        button = new QPushButton(QStringLiteral("button"), &widget);
        button->setObjectName(QStringLiteral("Button1"));
        timer = new QTimer(&widget);
        timer->setObjectName(QStringLiteral("Timer1"));
        translator = new FormTranslator(&widget);
        translator->setObjectName(QStringLiteral("MultiLang1"));
        // Each row is an identifier, then the texts for language 0 and 1. The empty language-1
        // text of Button1 is there for the tests of the default language.
        translator->setWords({"%Form%", "Form 0", "Form 1",
                             "Label1", "Label 0", "Label 1",
                             "Button1", "Button 0", ""});
        // The handler answers through the reference, so it has to run before the emit returns. It
        // does, because sender and context are the same object and the call is direct.
        QObject::connect(translator, &LanguageTable::beforeLanguageChange, translator,
                         [this](quint8 language, bool &allowIt) {
                             before << language;
                             allowIt = allow;
                         });
        QObject::connect(translator, &LanguageTable::afterLanguageChanged, translator,
                         [this](quint8 language) { after << language; });
    }

    // Written like a charSets entry, the family and the number joined by a comma, so that the two
    // can be compared.
    QString fontText() const
    {
        return widget.font().family() + QLatin1Char(',')
            + PropertyAccess::read(&widget, QStringLiteral("Font.CharSet")).toString();
    }

    // Parent of the label, the button and the timer, which are deleted with it; the pointers below
    // are borrowed.
    QWidget widget;
    QLabel *label;
    QPushButton *button;
    QTimer *timer;
    FormTranslator *translator;
    // Gets the language asked for even when the switch is then refused; after gets an entry only
    // once a switch has gone through.
    QList<int> before;
    QList<int> after;
    // Set to false, it makes the before-event refuse each switch that follows.
    bool allow = true;
};

} // namespace

// Each test builds its own form and component, so no test relies on what another left behind.
class tst_LanguageTable : public QObject
{
    Q_OBJECT

private slots:
    void creationDefaults();
    void sameLanguageReappliesAndCallsBothEvents();
    void outOfRangeChangesNothing_data();
    void outOfRangeChangesNothing();
    void refusalChangesNothing();
    void emptyTableAppliesFontAndCallsAfter();
    void defaultLanguageSubstitution_data();
    void defaultLanguageSubstitution();
    void defaultLanguageReRunsSwitch();
    void identifierCase_data();
    void identifierCase();
    void rowNamingNoComponentIsSkipped();
    void idNotFoundHandlerNamesAnotherComponent();
    void errorLeavesSwitch_data();
    void errorLeavesSwitch();
    void componentErrorIsDroppedAndWalkGoesOn();

    void storeFontFillsCharSets();
    void fontFollowsLanguage();

    void positionsFollowLanguage_data();
    void positionsFollowLanguage();
    void nonVisualComponentGetsNoEntry();
    void lastOfSeveralEntriesIsUsed();
    void commaText_data();
    void commaText();

    void raisingLanguagesAddsQuestionMarks();
    void loweringLanguagesAsks_data();
    void loweringLanguagesAsks();
    void loweringLanguagesCancelled_data();
    void loweringLanguagesCancelled();
    void zeroLanguagesRefused();
    void reshapingWhileLoadingAsksNothing();
    void droppingPositions_data();
    void droppingPositions();
    void droppingFormPositions_data();
    void droppingFormPositions();

    void loadedSwitchesToStartLanguage_data();
    void loadedSwitchesToStartLanguage();
    void storedProperties();
};

void tst_LanguageTable::creationDefaults()
{
    QWidget form;
    // The instance list is shared by the whole process, so the test counts from what is already
    // there.
    const int before = instanceList().size();
    {
        // The inner block destroys the component before the form, so that the last check can see
        // it leave the list.
        FormTranslator translator(&form);
        QCOMPARE(translator.about(), QStringLiteral("3.61"));
        // Writing it by name has no effect.
        PropertyAccess::write(&translator, QStringLiteral("About"), QStringLiteral("9.99"));
        QCOMPARE(translator.about(), QStringLiteral("3.61"));
        QCOMPARE(translator.languages(), 2);
        QCOMPARE(translator.activeLanguage(), 0);
        QCOMPARE(translator.defaultLanguage(), 0);
        QCOMPARE(translator.defaultEnabled(), false);
        QCOMPARE(translator.switchPositions(), LanguageTable::SwitchPositions::None);
        QVERIFY(translator.words().isEmpty() && translator.charSets().isEmpty());
        QCOMPARE(instanceList().size(), before + 1);
        QCOMPARE(instanceList().last(), &translator);
    }
    QCOMPARE(instanceList().size(), before);
}

void tst_LanguageTable::sameLanguageReappliesAndCallsBothEvents()
{
    Form f;
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.label->text(), QStringLiteral("Label 1"));
    QCOMPARE(f.widget.windowTitle(), QStringLiteral("Form 1"));
    // The texts are changed by hand, so only a full second pass over the table can bring them
    // back.
    f.label->setText(QStringLiteral("changed"));
    f.widget.setWindowTitle(QStringLiteral("changed"));

    f.translator->setActiveLanguage(1);
    QCOMPARE(f.label->text(), QStringLiteral("Label 1"));
    QCOMPARE(f.widget.windowTitle(), QStringLiteral("Form 1"));
    QCOMPARE(f.before, (QList<int>{1, 1}));
    QCOMPARE(f.after, (QList<int>{1, 1}));
}

void tst_LanguageTable::outOfRangeChangesNothing_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("value");
    // Languages count from 0, so with two languages 2 is the first value out of range.
    QTest::newRow("active-2") << "ActiveLanguage" << 2;
    // 255 is the largest value the quint8 setter can be given.
    QTest::newRow("active-255") << "ActiveLanguage" << 255;
    QTest::newRow("default-2") << "DefaultLanguage" << 2;
}

void tst_LanguageTable::outOfRangeChangesNothing()
{
    QFETCH(QString, property);
    QFETCH(int, value);
    MessageRecorder recorder;
    Form f;

    if (property == QLatin1String("ActiveLanguage"))
        f.translator->setActiveLanguage(quint8(value));
    else
        f.translator->setDefaultLanguage(quint8(value));

    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(recorder.messages.first().text, OutOfRange);
    QCOMPARE(recorder.messages.first().icon, MessageIcon::Information);
    QCOMPARE(recorder.messages.first().buttons, MessageButtons::Cancel);
    QCOMPARE(f.translator->activeLanguage(), 0);
    QCOMPARE(f.translator->defaultLanguage(), 0);
    QVERIFY(f.before.isEmpty() && f.after.isEmpty());
    // A switch that goes ahead stores the font of the language it leaves, so an empty list shows
    // that this one stopped before that step.
    QVERIFY(f.translator->charSets().isEmpty());
    QCOMPARE(f.label->text(), QStringLiteral("label"));

    // The rejected value must not get in the way of a valid one, which goes through without a
    // second message.
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.translator->activeLanguage(), 1);
    QCOMPARE(recorder.messages.size(), 1);
}

void tst_LanguageTable::refusalChangesNothing()
{
    MessageRecorder recorder;
    Form f;
    f.allow = false;
    f.translator->setActiveLanguage(1);
    // The before-event names the language asked for. The refusal then stops the switch before the
    // font, the texts and the after-event, and does so without a message.
    QCOMPARE(f.before, QList<int>{1});
    QVERIFY(f.after.isEmpty());
    QCOMPARE(f.translator->activeLanguage(), 0);
    QVERIFY(f.translator->charSets().isEmpty());
    QCOMPARE(f.label->text(), QStringLiteral("label"));
    QVERIFY(recorder.messages.isEmpty());
}

void tst_LanguageTable::emptyTableAppliesFontAndCallsAfter()
{
    Form f;
    f.translator->setWords({});
    // Only entry 1 is applied here. Entry 0 may be empty, since it belongs to the language being
    // left, whose current font is written there.
    f.translator->setCharSets({QString(), QStringLiteral("Courier,0")});
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.widget.font().family(), QStringLiteral("Courier"));
    QCOMPARE(f.translator->charSets().size(), 2);
    QCOMPARE(f.label->text(), QStringLiteral("label"));
    // Without rows neither the label nor the form gets a text, so the font and the events are all
    // that changes.
    QCOMPARE(f.widget.windowTitle(), QStringLiteral("design"));
    QCOMPARE(f.after, QList<int>{1});
}

void tst_LanguageTable::defaultLanguageSubstitution_data()
{
    QTest::addColumn<bool>("defaultEnabled");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("panel");
    // Button1 is empty in language 1 and takes Button 0. Panel1 is empty in both languages, so
    // there is nothing to put in its place and its text is cleared, not kept as panel.
    QTest::newRow("on") << true << "Button 0" << "";
    QTest::newRow("off") << false << "" << "";
}

void tst_LanguageTable::defaultLanguageSubstitution()
{
    QFETCH(bool, defaultEnabled);
    QFETCH(QString, button);
    QFETCH(QString, panel);
    Form f;
    auto *panelLabel = new QLabel(QStringLiteral("panel"), &f.widget);
    panelLabel->setObjectName(QStringLiteral("Panel1"));
    f.translator->setWords(f.translator->words() + QStringList{"Panel1", "", ""});
    f.translator->setActiveLanguage(1);
    f.after.clear();

    // Changing DefaultEnabled re-runs the switch with the shown language.
    f.translator->setDefaultEnabled(defaultEnabled);
    // The setting starts as off, so turning it on is a change and runs the switch for language 1
    // again, while setting it to off once more raises no event.
    QCOMPARE(f.after, defaultEnabled ? QList<int>{1} : QList<int>{});
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.button->text(), button);
    QCOMPARE(panelLabel->text(), panel);
}

void tst_LanguageTable::defaultLanguageReRunsSwitch()
{
    Form f;
    // Language 0 is shown and its text is empty. With 0 as the default language the replacement is
    // the same empty text; with 1 it becomes Label 1.
    f.translator->setWords({"Label1", "", "Label 1"});
    f.translator->setDefaultEnabled(true);
    QCOMPARE(f.label->text(), QString());
    f.after.clear();

    f.translator->setDefaultLanguage(1);
    // The repeated switch is for the language on display, 0, and not for the new default.
    QCOMPARE(f.after, QList<int>{0});
    QCOMPARE(f.label->text(), QStringLiteral("Label 1"));
    // The same value again changes nothing and does not switch.
    f.translator->setDefaultLanguage(1);
    QCOMPARE(f.after, QList<int>{0});
}

void tst_LanguageTable::identifierCase_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("caption");
    QTest::newRow("label-lower") << "label1" << "Label 1" << "design";
    QTest::newRow("label-upper") << "LABEL1" << "Label 1" << "design";
    QTest::newRow("form-exact") << "%Form%" << "label" << "Label 1";
    // Component names match in any letter case, but the form's identifier has to be exact. Written
    // like this it names no component, and its row is passed over.
    QTest::newRow("form-lower") << "%form%" << "label" << "design";
}

void tst_LanguageTable::identifierCase()
{
    QFETCH(QString, identifier);
    QFETCH(QString, label);
    QFETCH(QString, caption);
    Form f;
    // The button's row stands behind the one under test, so it also shows that the walk goes on
    // after a row that fits nothing.
    f.translator->setWords({identifier, "Label 0", "Label 1", "Button1", "Button 0", "Button 1"});
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.label->text(), label);
    QCOMPARE(f.widget.windowTitle(), caption);
    QCOMPARE(f.button->text(), QStringLiteral("Button 1"));
}

void tst_LanguageTable::rowNamingNoComponentIsSkipped()
{
    Form f;
    QStringList missing;
    QObject::connect(f.translator, &LanguageTable::idNotFoundError, f.translator,
                     [&](const QString &id, QString &) { missing << id; });
    // The second row carries on the Ghost row: it is passed over with it and must not be reported
    // as a missing identifier of its own.
    f.translator->setWords({"Ghost", "Ghost 0", "Ghost 1",
                           "\"", "more 0", "more 1",
                           "Label1", "Label 0", "Label 1"});
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.label->text(), QStringLiteral("Label 1"));
    QCOMPARE(missing, QStringList{"Ghost"});
}

void tst_LanguageTable::idNotFoundHandlerNamesAnotherComponent()
{
    Form f;
    // The handler answers by writing a component name into res, and the row is then applied to
    // that component. Left unchanged, as in the test before, the row is skipped.
    QObject::connect(f.translator, &LanguageTable::idNotFoundError, f.translator,
                     [](const QString &id, QString &res) {
                         if (id == QLatin1String("OldLabel"))
                             res = QStringLiteral("Label1");
                     });
    f.translator->setWords({"OldLabel", "Label 0", "Label 1"});
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.label->text(), QStringLiteral("Label 1"));
}

void tst_LanguageTable::errorLeavesSwitch_data()
{
    QTest::addColumn<QStringList>("words");     // empty: the form's usual table
    QTest::addColumn<QString>("charSet");       // CharSets entry of language 1; empty: none
    QTest::addColumn<QString>("formGeometry");  // the form's geometry for language 1; empty: none
    QTest::addColumn<QString>("raised");
    QTest::addColumn<QString>("label");         // the label's text afterwards

    // The form's row starts at word 3 and lacks its language-1 text, which would be word 5; hence
    // the 5 in the message. The label's row stands before it and is already applied.
    const QStringList cutShort{"Label1", "Label 0", "Label 1", "%Form%", "Form 0"};
    QTest::newRow("form-row-cut-short") << cutShort << QString() << QString()
                                        << "ListError: List index out of bounds (5)" << "Label 1";
    // Without a comma the whole entry is taken for the number, so the message quotes the font
    // name. The font is applied before the table's rows, so the label keeps its text.
    QTest::newRow("charset-no-comma") << QStringList() << "Arial" << QString()
                                      << "ConvertError: 'Arial' is not a valid integer value" << "label";
    QTest::newRow("charset-not-a-number") << QStringList() << "Arial,one" << QString()
                                          << "ConvertError: 'one' is not a valid integer value" << "label";
    // A missing number is an error and does not count as 0.
    QTest::newRow("charset-empty-number") << QStringList() << "Arial," << QString()
                                          << "ConvertError: '' is not a valid integer value" << "label";
    // A geometry must have four parts divided by dots. A wrong count fails the assertion, while a
    // part that is no number, as in the two rows below, is a conversion error.
    QTest::newRow("geometry-three-parts") << QStringList() << QString() << "1.2.3"
                                          << "AssertionFailed: Assertion failure" << "label";
    QTest::newRow("geometry-empty-part") << QStringList() << QString() << "1..3.4"
                                         << "ConvertError: '' is not a valid integer value" << "label";
    QTest::newRow("geometry-junk-part") << QStringList() << QString() << "1.x.3.4"
                                        << "ConvertError: 'x' is not a valid integer value" << "label";
}

void tst_LanguageTable::errorLeavesSwitch()
{
    // The error leaves the switch half done: the language is set, the rest is not applied and
    // no after-event follows.
    QFETCH(QStringList, words);
    QFETCH(QString, charSet);
    QFETCH(QString, formGeometry);
    QFETCH(QString, raised);
    QFETCH(QString, label);

    Form f;
    if (!words.isEmpty())
        f.translator->setWords(words);
    // Entry 0 is well formed, so only the entry for language 1 can raise the error.
    if (!charSet.isEmpty())
        f.translator->setCharSets({QStringLiteral("Courier,0"), charSet});
    if (!formGeometry.isEmpty()) {
        // The form's geometry takes part only in this mode. In the entry the text under test
        // stands in the place of language 1, after a well-formed one for language 0.
        f.translator->setSwitchPositions(LanguageTable::SwitchPositions::FormAndControls);
        f.translator->setPositions({QStringLiteral("%Form%,100.120.300.200,") + formGeometry});
    }
    // An error from the font or the form leaves the setter, unlike one from a single component,
    // which componentErrorIsDroppedAndWalkGoesOn shows to be dropped.
    QCOMPARE(raisedBy([&] { f.translator->setActiveLanguage(1); }), raised);
    QCOMPARE(f.translator->activeLanguage(), 1);
    QCOMPARE(f.label->text(), label);
    QCOMPARE(f.widget.windowTitle(), QStringLiteral("design"));
    QVERIFY(f.after.isEmpty());
}

void tst_LanguageTable::componentErrorIsDroppedAndWalkGoesOn()
{
    Form f;
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::ControlsOnly);
    // Three parts only: applying the label's geometry fails.
    f.translator->setPositions({QStringLiteral("label1,1.2.3,1.2.3")});
    // The second row belongs to the label as well and has to be passed over after the label's
    // error, so that the walk finds Button1.
    f.translator->setWords({"Label1", "Label 0", "Label 1",
                           "\"", "more 0", "more 1",
                           "Button1", "Button 0", "Button 1"});
    f.translator->setActiveLanguage(1);
    // The geometry fails before the text is set, so the label keeps the old one. The switch itself
    // still completes with its after-event.
    QCOMPARE(f.label->text(), QStringLiteral("label"));
    QCOMPARE(f.button->text(), QStringLiteral("Button 1"));
    QCOMPARE(f.after, QList<int>{1});
}

void tst_LanguageTable::storeFontFillsCharSets()
{
    Form f;
    f.translator->setLanguages(3);
    f.widget.setFont(QFont(QStringLiteral("Courier")));
    PropertyAccess::write(&f.widget, QStringLiteral("Font.CharSet"), 238);
    f.translator->storeFont();
    // The list was empty, so the first call fills an entry for each of the three languages from
    // the form's current font.
    QCOMPARE(f.translator->charSets(), QStringList(3, QStringLiteral("Courier,238")));

    f.widget.setFont(QFont(QStringLiteral("Helvetica")));
    f.translator->storeFont();
    // The list is now full, so only the entry of the active language 0 changes. The number stays
    // 238, as the character set is no part of the QFont that setFont replaced.
    QCOMPARE(f.translator->charSets(),
             (QStringList{"Helvetica,238", "Courier,238", "Courier,238"}));
}

void tst_LanguageTable::fontFollowsLanguage()
{
    Form f;
    f.widget.setFont(QFont(QStringLiteral("Courier")));
    // The first entry names a font that must never be applied: the switch overwrites it with the
    // form's own font before it leaves language 0.
    f.translator->setCharSets({QStringLiteral("Unused,0"), QStringLiteral("Helvetica,161")});
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.widget.font().family(), QStringLiteral("Helvetica"));
    QCOMPARE(PropertyAccess::read(&f.widget, QStringLiteral("Font.CharSet")).toInt(), 161);
    // The language left keeps the font it had.
    QCOMPARE(f.translator->charSets().at(0), QStringLiteral("Courier,1"));

    f.translator->setActiveLanguage(0);
    QCOMPARE(f.fontText(), QStringLiteral("Courier,1"));
}

void tst_LanguageTable::positionsFollowLanguage_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("formFollows");
    QTest::newRow("controls-only") << int(LanguageTable::SwitchPositions::ControlsOnly) << false;
    QTest::newRow("form-and-controls") << int(LanguageTable::SwitchPositions::FormAndControls) << true;
}

void tst_LanguageTable::positionsFollowLanguage()
{
    QFETCH(int, mode);
    QFETCH(bool, formFollows);
    Form f;
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions(mode));
    const QRect formGeometry = f.widget.geometry();

    f.translator->setActiveLanguage(1);
    // The first switch creates the missing entry with the current geometry for both languages. A
    // component's name is stored in lower case.
    QVERIFY(f.translator->positions().contains(QStringLiteral("label1,10.20.30.40,10.20.30.40")));
    // The form has an entry only in FormAndControls mode, and its identifier keeps its letter
    // case.
    QCOMPARE(f.translator->positions().filter(QStringLiteral("%Form%,")).size(), formFollows ? 1 : 0);

    // Geometry changed while language 1 is shown belongs to language 1.
    f.label->setGeometry(50, 60, 70, 80);
    f.widget.setGeometry(200, 220, 310, 210);
    f.translator->setActiveLanguage(0);
    // Leaving language 1 writes the geometry on display into the second place before the first one
    // is applied. The other order would lose what was moved while language 1 was shown.
    QVERIFY(f.translator->positions().contains(QStringLiteral("label1,10.20.30.40,50.60.70.80")));
    QCOMPARE(f.label->geometry(), QRect(10, 20, 30, 40));
    // Compares two truth values: with form-and-controls the form must be back in its old place,
    // with controls-only it must stay where it was moved.
    QCOMPARE(f.widget.geometry() == formGeometry, formFollows);

    f.translator->setActiveLanguage(1);
    QCOMPARE(f.label->geometry(), QRect(50, 60, 70, 80));
}

void tst_LanguageTable::nonVisualComponentGetsNoEntry()
{
    Form f;
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::FormAndControls);
    f.translator->setActiveLanguage(1);
    // Neither the timer nor the language component has a geometry. The filter texts are in lower
    // case because the entries are stored that way.
    QCOMPARE(f.translator->positions().filter(QStringLiteral("timer1")).size(), 0);
    QCOMPARE(f.translator->positions().filter(QStringLiteral("multilang1")).size(), 0);
    // The comma ends the name, so the entry of a component with a longer name would not be
    // counted.
    QCOMPARE(f.translator->positions().filter(QStringLiteral("button1,")).size(), 1);
}

void tst_LanguageTable::lastOfSeveralEntriesIsUsed()
{
    Form f;
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::ControlsOnly);
    // The two entries differ in language 1, so the label's geometry tells which of them was read.
    f.translator->setPositions({QStringLiteral("label1,1.1.11.11,2.2.22.22"),
                               QStringLiteral("label1,3.3.33.33,4.4.44.44")});
    f.translator->setActiveLanguage(1);
    QCOMPARE(f.label->geometry(), QRect(4, 4, 44, 44));
    // The geometry of the language left went into the last entry too.
    QCOMPARE(f.translator->positions().filter(QStringLiteral("label1,")),
             (QStringList{"label1,1.1.11.11,2.2.22.22", "label1,10.20.30.40,4.4.44.44"}));
}

void tst_LanguageTable::commaText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("plain") << "a,b,c" << QStringList{"a", "b", "c"};
    // An empty item counts between two commas and also before the first one.
    QTest::newRow("empty-between") << "a,,c" << QStringList{"a", "", "c"};
    QTest::newRow("empty-first") << ",b" << QStringList{"", "b"};
    // A comma at the end opens no further item, so this gives two items and not three.
    QTest::newRow("comma-at-end") << "a,b," << QStringList{"a", "b"};
    // A blank outside quotes divides items like a comma, but blanks after a comma or at the start
    // add no empty items.
    QTest::newRow("blank-ends-item") << "a b,c" << QStringList{"a", "b", "c"};
    QTest::newRow("blanks-after-comma") << "a,  b" << QStringList{"a", "b"};
    QTest::newRow("leading-blanks") << "  a" << QStringList{"a"};
    // Inside quotes the blank and the comma belong to the item, and a doubled quote stands for
    // one, so the next row gives a"b.
    QTest::newRow("quoted") << "\"a b,c\",d" << QStringList{"a b,c", "d"};
    QTest::newRow("doubled-quote") << "\"a\"\"b\"" << QStringList{"a\"b"};
    // An empty text gives no items at all, not a single empty one.
    QTest::newRow("empty") << "" << QStringList{};
}

void tst_LanguageTable::commaText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(LanguageTable::splitCommaText(text), items);
}

void tst_LanguageTable::raisingLanguagesAddsQuestionMarks()
{
    MessageRecorder recorder;
    Form f;
    f.widget.setFont(QFont(QStringLiteral("Courier")));
    f.translator->setCharSets({QStringLiteral("Courier,1"), QStringLiteral("Helvetica,1")});
    f.translator->setLanguages(3);
    // Each row grows from three words to four, with a question mark as the new text. The empty
    // language-1 text of Button1 is not filled in.
    QCOMPARE(f.translator->words(), (QStringList{"%Form%", "Form 0", "Form 1", "?",
                                                "Label1", "Label 0", "Label 1", "?",
                                                "Button1", "Button 0", "", "?"}));
    // Adding a language leaves charSets alone; the missing entry comes with the first switch to
    // that language.
    QCOMPARE(f.translator->charSets().size(), 2);
    QVERIFY(recorder.messages.isEmpty());

    f.translator->setActiveLanguage(2);
    QCOMPARE(f.label->text(), QStringLiteral("?"));
    // The third entry is made from the font in use at the switch, so the font does not change when
    // it is applied.
    QCOMPARE(f.translator->charSets(), (QStringList{"Courier,1", "Helvetica,1", "Courier,1"}));
    QCOMPARE(f.widget.font().family(), QStringLiteral("Courier"));
}

void tst_LanguageTable::loweringLanguagesAsks_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QList<int>>("switches");
    // The language on display is being removed, so the component first switches to language 0,
    // which gives one after-event.
    QTest::newRow("language-2-shown") << 2 << LongQuestion << QList<int>{0};
    QTest::newRow("language-0-shown") << 0 << ShortQuestion << QList<int>{};
}

void tst_LanguageTable::loweringLanguagesAsks()
{
    QFETCH(int, shown);
    QFETCH(QString, question);
    QFETCH(QList<int>, switches);
    MessageRecorder recorder;
    Form f;
    f.translator->setLanguages(3);
    // setLanguages reshapes the words already there, so rows of four words may be set only once
    // there are three languages.
    f.translator->setWords({"Label1", "L0", "L1", "L2", "Button1", "B0", "B1", "B2"});
    f.translator->setActiveLanguage(quint8(shown));
    // Forgets the event of the switch above, so that only what setLanguages raises is counted.
    f.after.clear();

    f.translator->setLanguages(2);
    QCOMPARE(recorder.texts(), QStringList{question});
    QCOMPARE(recorder.messages.first().icon, MessageIcon::Question);
    QCOMPARE(recorder.messages.first().buttons, MessageButtons::YesNo);
    QCOMPARE(f.after, switches);
    QCOMPARE(f.translator->activeLanguage(), 0);
    QCOMPARE(f.label->text(), QStringLiteral("L0"));
    QCOMPARE(f.translator->languages(), 2);
    // The last text of each row is cut off, and the shorter rows close up without a gap.
    QCOMPARE(f.translator->words(), (QStringList{"Label1", "L0", "L1", "Button1", "B0", "B1"}));
}

void tst_LanguageTable::loweringLanguagesCancelled_data()
{
    QTest::addColumn<int>("shown");
    QTest::newRow("language-2-shown") << 2;
    QTest::newRow("language-1-shown") << 1;
}

void tst_LanguageTable::loweringLanguagesCancelled()
{
    QFETCH(int, shown);
    MessageRecorder recorder;
    Form f;
    f.translator->setLanguages(3);
    f.translator->setWords({"Label1", "L0", "L1", "L2"});
    f.translator->setActiveLanguage(quint8(shown));
    // Taken after the switch, which may itself write to the list; only a change made by the
    // cancelled call counts.
    const QStringList charSets = f.translator->charSets();
    f.after.clear();

    recorder.answers = {MessageResult::No};
    f.translator->setLanguages(2);
    QCOMPARE(recorder.messages.size(), 1);
    QCOMPARE(f.translator->languages(), 3);
    QCOMPARE(f.translator->activeLanguage(), shown);
    QCOMPARE(f.translator->words(), (QStringList{"Label1", "L0", "L1", "L2"}));
    QCOMPARE(f.translator->charSets(), charSets);
    // No event even when language 2 is shown: the switch to language 0 has to wait until the
    // question has been answered with Yes.
    QVERIFY(f.after.isEmpty());
}

void tst_LanguageTable::zeroLanguagesRefused()
{
    MessageRecorder recorder;
    Form f;
    f.translator->setLanguages(0);
    // This is a plain notice with an Ok button and not a question, since there is no choice to
    // make.
    QCOMPARE(recorder.texts(), QStringList{"You have to provide at least 1 language."});
    QCOMPARE(recorder.messages.first().buttons, MessageButtons::Ok);
    QCOMPARE(recorder.messages.first().icon, MessageIcon::Information);
    QCOMPARE(f.translator->languages(), 2);
    // Three rows of three words: the table was not reshaped.
    QCOMPARE(f.translator->words().size(), 9);
}

void tst_LanguageTable::reshapingWhileLoadingAsksNothing()
{
    MessageRecorder recorder;
    // A question asked by mistake would be answered with No and leave its change undone, so the
    // checks on the lists would fail as well.
    recorder.answers = {MessageResult::No, MessageResult::No, MessageResult::No};
    Form f;
    f.translator->setLanguages(3);
    f.translator->setWords({"Label1", "L0", "L1", "L2"});
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::FormAndControls);
    f.translator->setPositions({"%Form%,1.1.1.1,2.2.2.2,3.3.3.3", "label1,1.1.1.1,2.2.2.2,3.3.3.3"});
    // Language 2 is shown and about to be removed, which outside loading brings up LongQuestion
    // and a switch to language 0.
    f.translator->setActiveLanguage(2);

    f.translator->beginLoad();
    f.translator->setLanguages(2);
    QCOMPARE(f.translator->words(), (QStringList{"Label1", "L0", "L1"}));
    // The form's geometries differ between languages, so outside loading DropForm would be asked
    // before the entry goes. The label's entry stays in this mode.
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::ControlsOnly);
    QCOMPARE(f.translator->positions().filter(QStringLiteral("%Form%")).size(), 0);
    QCOMPARE(f.translator->positions().filter(QStringLiteral("label1,")).size(), 1);
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::None);
    QVERIFY(f.translator->positions().isEmpty());
    // While loading even 0 is taken as it comes, in contrast to zeroLanguagesRefused.
    f.translator->setLanguages(0);
    QCOMPARE(f.translator->languages(), 0);
    QVERIFY(recorder.messages.isEmpty());
    // The displayed language was not switched away from while loading.
    QCOMPARE(f.translator->activeLanguage(), 2);
}

void tst_LanguageTable::droppingPositions_data()
{
    QTest::addColumn<QStringList>("positions");
    QTest::addColumn<QList<MessageResult>>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("dropped");
    // The label and the button differ between languages and the form does not, so there are two
    // questions for three entries.
    const QStringList differing{"label1,1.1.1.1,2.2.2.2", "%Form%,1.1.1.1,1.1.1.1", "button1,1.1.1.1,3.3.3.3"};
    // With equal geometries in each entry no value is lost, so they are dropped without a
    // question.
    QTest::newRow("equal-values") << QStringList{"label1,1.1.1.1,1.1.1.1", "%Form%,5.5.5.5,5.5.5.5"}
                                  << QList<MessageResult>{} << QStringList{} << true;
    QTest::newRow("yes-yes") << differing << QList<MessageResult>{MessageResult::Yes, MessageResult::Yes}
                             << QStringList{DropAll, DropAll} << true;
    // Only No stops the change; a box that was closed, answered here with Cancel, lets it go on.
    QTest::newRow("closed-counts-as-yes") << differing
                                          << QList<MessageResult>{MessageResult::Cancel, MessageResult::Yes}
                                          << QStringList{DropAll, DropAll} << true;
    // A No to the second question also keeps the entry already agreed to, so nothing may be
    // removed before the last answer is in.
    QTest::newRow("no-at-second") << differing << QList<MessageResult>{MessageResult::Yes, MessageResult::No}
                                  << QStringList{DropAll, DropAll, "Cancelled."} << false;
}

void tst_LanguageTable::droppingPositions()
{
    QFETCH(QStringList, positions);
    QFETCH(QList<MessageResult>, answers);
    QFETCH(QStringList, questions);
    QFETCH(bool, dropped);
    MessageRecorder recorder;
    Form f;
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::FormAndControls);
    f.translator->setPositions(positions);
    // Queued after the setup, so that the answers are left for the call under test.
    recorder.answers = answers;

    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::None);
    QCOMPARE(recorder.texts(), questions);
    if (!questions.isEmpty())
        QCOMPARE(recorder.messages.first().icon, MessageIcon::Warning);
    QCOMPARE(f.translator->switchPositions(),
             dropped ? LanguageTable::SwitchPositions::None : LanguageTable::SwitchPositions::FormAndControls);
    QCOMPARE(f.translator->positions(), dropped ? QStringList{} : positions);
}

void tst_LanguageTable::droppingFormPositions_data()
{
    QTest::addColumn<QStringList>("positions");
    QTest::addColumn<QList<MessageResult>>("answers");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QStringList>("after");
    const QStringList differing{"label1,1.1.1.1,2.2.2.2", "%Form%,1.1.1.1,2.2.2.2", "%Form%,3.3.3.3,3.3.3.3"};
    // The label's geometries differ too, but they stay in use in ControlsOnly mode, so no question
    // is asked about them.
    QTest::newRow("equal-values") << QStringList{"%Form%,1.1.1.1,1.1.1.1", "label1,1.1.1.1,2.2.2.2"}
                                  << QList<MessageResult>{} << QStringList{}
                                  << QStringList{"label1,1.1.1.1,2.2.2.2"};
    QTest::newRow("no-form-entry") << QStringList{"label1,1.1.1.1,2.2.2.2"} << QList<MessageResult>{}
                                   << QStringList{} << QStringList{"label1,1.1.1.1,2.2.2.2"};
    // Only the first form entry is looked at and dropped; the second one stays in the list, as
    // does the label's.
    QTest::newRow("yes") << differing << QList<MessageResult>{MessageResult::Yes} << QStringList{DropForm}
                         << QStringList{"label1,1.1.1.1,2.2.2.2", "%Form%,3.3.3.3,3.3.3.3"};
    // After a No the list stays as it was, a notice follows, and the mode remains FormAndControls.
    QTest::newRow("no") << differing << QList<MessageResult>{MessageResult::No}
                        << QStringList{DropForm, "Cancelled."} << differing;
}

void tst_LanguageTable::droppingFormPositions()
{
    QFETCH(QStringList, positions);
    QFETCH(QList<MessageResult>, answers);
    QFETCH(QStringList, questions);
    QFETCH(QStringList, after);
    MessageRecorder recorder;
    Form f;
    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::FormAndControls);
    f.translator->setPositions(positions);
    recorder.answers = answers;

    f.translator->setSwitchPositions(LanguageTable::SwitchPositions::ControlsOnly);
    QCOMPARE(recorder.texts(), questions);
    QCOMPARE(f.translator->positions(), after);
    // The notice among the expected texts marks the rows in which the mode must not change.
    const bool cancelled = questions.contains(QStringLiteral("Cancelled."));
    QCOMPARE(f.translator->switchPositions(),
             cancelled ? LanguageTable::SwitchPositions::FormAndControls : LanguageTable::SwitchPositions::ControlsOnly);
}

void tst_LanguageTable::loadedSwitchesToStartLanguage_data()
{
    QTest::addColumn<bool>("designing");
    QTest::addColumn<int>("language");
    // Outside design mode loading ends in language 0 although 1 was stored; in design mode the
    // stored language is kept and its texts are shown.
    QTest::newRow("running") << false << 0;
    QTest::newRow("designing") << true << 1;
}

void tst_LanguageTable::loadedSwitchesToStartLanguage()
{
    QFETCH(bool, designing);
    QFETCH(int, language);
    Form f;
    f.translator->setDesigning(designing);
    f.translator->beginLoad();
    QVERIFY(f.translator->isLoading());
    f.translator->setActiveLanguage(1); // stored as 1
    // Ends the loading state that beginLoad opened. The label's text is checked after this call,
    // when it has to match the language settled on.
    f.translator->loaded();
    QVERIFY(!f.translator->isLoading());
    QCOMPARE(f.translator->activeLanguage(), language);
    QCOMPARE(f.label->text(), language == 0 ? QStringLiteral("Label 0") : QStringLiteral("Label 1"));
}

void tst_LanguageTable::storedProperties()
{
    QWidget form;
    FormTranslator translator(&form);
    // A component left at its defaults names only its number of languages; the other properties
    // appear once they have been changed.
    QCOMPARE(translator.storedPropertyNames(), QStringList{"Languages"});

    translator.setDefaultEnabled(true);
    translator.setWords({"Label1", "a", "b"});
    translator.setDoNot({"Edit1"});
    translator.setCharSets({"Arial,1", "Arial,1"});
    // A connected handler is enough for the event to be listed, whatever it does.
    QObject::connect(&translator, &LanguageTable::afterLanguageChanged, &translator, [] {});
    translator.setActiveLanguage(1);
    translator.setSwitchPositions(LanguageTable::SwitchPositions::ControlsOnly);
    // The names come in a fixed order, the event first, and not in the order of the setter calls
    // above. The default language was not changed and is therefore missing.
    QCOMPARE(translator.storedPropertyNames(),
             (QStringList{"AfterLanguageChanged", "DefaultEnabled", "Languages", "ActiveLanguage", "Words",
                          "DoNot", "SwitchPositions", "CharSets"}));
}

QTEST_MAIN(tst_LanguageTable)
#include "tst_languagetable.moc"
