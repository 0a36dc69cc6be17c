// The agent window's language: English at start, Icelandic when the command line asks for it.
#include "app/agentwindow.h"
#include "app/windowsettings.h"
#include "lang/formtranslator.h"
#include "platform/application.h"
#include "platform/ui/panel.h"
#include "tests/support/testpaths.h"
#include "transfer/jobrunner.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Compared as a whole with the message shown, so the line break counts too.
const QString OutOfRange = QStringLiteral("Value must not be higher than\nnumber of available languages.");

// Both lists follow the order of shownTexts: window title, the three labels, the button, and the
// panel's caption, which is empty in both languages.
const QStringList English{"FTP Transfer agent...", "Host:", "File transferred:", "Progress:", "Cancel", ""};
const QStringList Icelandic{"FTP Skrárflutningur", "FTP Þjónn:", "Flutt skrá:", "Staða flutninga:", "Hætta við", ""};

// Reads the texts from the live controls rather than from the language table. The controls are
// found by object name and used without a null check, so renaming one in the window means renaming
// it here.
QStringList shownTexts(const AgentWindow &window)
{
    const auto label = [&window](const char *name) { return window.findChild<QLabel *>(QLatin1String(name))->text(); };
    return {window.windowTitle(), label("Label1"), label("Label2"), label("Label3"),
            window.findChild<QPushButton *>(QStringLiteral("Button1"))->text(),
            window.findChild<Panel *>(QStringLiteral("Panel1"))->caption()};
}

FormTranslator *languageTable(const AgentWindow &window)
{
    return window.findChild<FormTranslator *>(QStringLiteral("MultiLang1"));
}

} // namespace

// Most tests build an AgentWindow in this process over the shared m_runner;
// headlessOutOfRangeGoesOn starts the built agent instead, to see its exit code and standard
// error.
class tst_AgentLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void languageArgument_data();
    void languageArgument();
    void switchingBackShowsEnglish();
    void headlessOutOfRangeGoesOn_data();
    void headlessOutOfRangeGoesOn();
    void textsFit_data();
    void textsFit();

private:
    QString jobPath() const { return m_dir.filePath(QStringLiteral("job.ini")); }
    // The window for the command line's language argument, over a run of no job.
    std::optional<quint8> language(const QString &argument) const
    {
        // The leading :: is needed because the test slot of the same name hides the free function.
        // The job path comes first and the language second, as on the command line.
        return ::languageArgument({jobPath(), argument});
    }

    // Must stay declared before m_runner, whose initialiser asks it for the log's path; members
    // are initialised in the order of declaration.
    QTemporaryDir m_dir;
    // No dial-up service; the log goes to the temporary folder.
    JobRunner m_runner{QString(), {[] { return std::shared_ptr<ras::Library>(); }, m_dir.filePath(QStringLiteral("transfer.log"))}};
};

void tst_AgentLanguage::initTestCase()
{
    // The window placement file goes to a test location.
    QStandardPaths::setTestModeEnabled(true);
    // A failure here stops the whole run, as Qt Test skips the test functions when initTestCase
    // fails.
    QVERIFY(m_dir.isValid());
}

// The argument's rules are the table of tst_agentwindow; here it reaches the language table: "1"
// shows Icelandic, "2" lies beyond the table's two languages and shows the out-of-range message.
void tst_AgentLanguage::languageArgument_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");
    // How many times the message presenter is expected to be called.
    QTest::addColumn<int>("messages");
    QTest::newRow("1") << "1" << Icelandic << 0;
    QTest::newRow("2") << "2" << English << 1;
}

void tst_AgentLanguage::languageArgument()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    QFETCH(int, messages);
    QStringList shown;
    // Installed before the window is built, so that a message shown during construction is caught.
    // It answers at once, so no box waits for a user.
    Application::setMessagePresenter([&](const QString &text, MessageIcon, MessageButtons) {
        shown << text;
        return MessageResult::Cancel;
    });
    {
        AgentWindow window(m_runner, this->language(language));
        QCOMPARE(shownTexts(window), texts);
        QCOMPARE(languageTable(window)->activeLanguage(), texts == Icelandic ? 1 : 0);
        // The edits are not in the table.
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("Edit1"))->text(), QString());
    }
    Application::setMessagePresenter(nullptr);
    // Builds a list of that many copies of the message: none for "1", one for "2". A different
    // text or a second message fails.
    QCOMPARE(shown, QStringList(messages, OutOfRange));
}

void tst_AgentLanguage::switchingBackShowsEnglish()
{
    // Starts in Icelandic, so the comparison with English below proves that switching back
    // replaces every text, not that the texts were never changed.
    AgentWindow window(m_runner, language(QStringLiteral("1")));
    FormTranslator *table = languageTable(window);
    QCOMPARE(table->charSets().size(), 2);
    table->setActiveLanguage(0);
    QCOMPARE(shownTexts(window), English);
    QCOMPARE(table->languages(), 2);
    QCOMPARE(table->doNot(), (QStringList{"Edit1", "Edit2", "sBar", "prBar"}));
}

void tst_AgentLanguage::headlessOutOfRangeGoesOn_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("message");
    QTest::newRow("2") << "2" << true;
    QTest::newRow("255") << "255" << true;
    // 255 is the largest value a quint8 holds and still gives the message; 300 does not fit one,
    // and no message is expected.
    QTest::newRow("300") << "300" << false;
    QTest::newRow("1") << "1" << false;
}

// Without a display the out-of-range box goes to standard error and the agent runs on and ends.
void tst_AgentLanguage::headlessOutOfRangeGoesOn()
{
    QFETCH(QString, language);
    QFETCH(bool, message);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Test mode set in initTestCase applies to this process only, so the started agent gets its
    // own configuration folder, removed with the test.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    agent.setProcessEnvironment(environment);
    agent.start(agentBinary(), {config.filePath(QStringLiteral("no-job.ini")), language});
    // Ends the test with a failure if the agent is still running after 15 seconds.
    QVERIFY(agent.waitForFinished(15000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 2); // no job
    // Standard error holds the agent's own message and nothing else.
    const QString errors = QString::fromLocal8Bit(agent.readAllStandardError());
    // The whole output is compared, so a stray warning from Qt or a platform plugin fails the test
    // too.
    QCOMPARE(errors, message ? OutOfRange + QLatin1Char('\n') : QString());
}

void tst_AgentLanguage::textsFit_data()
{
    QTest::addColumn<QString>("language"); // the command line's
    QTest::addColumn<int>("switchTo");     // a language shown afterwards, -1: none
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("english") << "0" << -1 << English;
    QTest::newRow("icelandic") << "1" << -1 << Icelandic;
    QTest::newRow("switched-to-icelandic") << "0" << 1 << Icelandic;
    QTest::newRow("switched-to-english") << "1" << 0 << English;
}

// In the font of a stock desktop at the window's point size, every caption fits its control, every
// field its font, and the labels stay right-aligned against their fields, row by row.
void tst_AgentLanguage::textsFit()
{
    QFETCH(QString, language);
    QFETCH(int, switchTo);
    QFETCH(QStringList, texts);
    AgentWindow window(m_runner, this->language(language));
    window.show();
    if (switchTo >= 0) {
        // Switched only after show(), so the captions change in a window already laid out;
        // processing events then lets pending layout work finish before anything is measured.
        languageTable(window)->setActiveLanguage(quint8(switchTo));
        QCoreApplication::processEvents();
    }
    QCOMPARE(shownTexts(window), texts);
    // QFontInfo reports the font really used, not the one asked for. The widths below depend on
    // it, so a substituted font fails here and not as a puzzling misfit.
    QCOMPARE(QFontInfo(window.font()).family(), QStringLiteral("DejaVu Sans"));
    const QRect inside = window.rect();

    const QStringList labels{"Label1", "Label2", "Label3"};
    const QStringList fields{"Edit1", "Edit2", "prBar"};
    // Below any valid top, so the first field passes even at y 0; each later field must start
    // lower than the one before.
    int previousTop = -1;
    for (int row = 0; row < labels.size(); ++row) {
        const auto *label = window.findChild<QLabel *>(labels.at(row));
        const auto *field = window.findChild<QWidget *>(fields.at(row));
        const QFontMetrics metrics = label->fontMetrics();
        // The contents rectangle leaves out the label's frame and margins, so this is the width
        // the text really has.
        QVERIFY2(label->contentsRect().width() >= metrics.horizontalAdvance(label->text()), qPrintable(label->text()));
        QVERIFY2(label->height() >= metrics.height(), qPrintable(label->text()));
        QVERIFY(inside.contains(label->geometry()));
        QVERIFY(label->alignment() & Qt::AlignRight);
        // QRect::right() is the last column inside, x + width - 1. A label at x 10 with width 90
        // has right() 99, so the next free column is 100 and the field must start at 106.
        QCOMPARE(field->x() - (label->geometry().right() + 1), 6); // the design's gap
        // The label's top must lie within the field's height: for a field at y 40 and 22 high,
        // bottom() is 61 and the label may start from 40 to 60.
        QVERIFY(label->y() >= field->y() && label->y() < field->geometry().bottom());
        QVERIFY(inside.contains(field->geometry()));
        QVERIFY(field->y() > previousTop);
        previousTop = field->y();
    }
    for (const char *name : {"Edit1", "Edit2"}) {
        const auto *edit = window.findChild<QLineEdit *>(QLatin1String(name));
        // The minimum size hint includes the line edit's frame and margins as well as the font's
        // height.
        QVERIFY2(edit->height() >= edit->minimumSizeHint().height(), name);
    }

    const auto *button = window.findChild<QPushButton *>(QStringLiteral("Button1"));
    // The option is filled by hand since QPushButton's initStyleOption is protected; the style
    // needs it to work out the area left for the caption inside the button's border.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    QVERIFY2(room.width() >= button->fontMetrics().horizontalAdvance(button->text()), qPrintable(button->text()));
    QVERIFY(button->height() >= button->fontMetrics().height());
    QVERIFY(inside.contains(button->geometry()));
    QVERIFY(inside.contains(window.findChild<Panel *>(QStringLiteral("Panel1"))->geometry()));
    const auto *statusBar = window.findChild<QStatusBar *>(QStringLiteral("sBar"));
    QCOMPARE(statusBar->width(), window.width());
    QCOMPARE(statusBar->geometry().bottom(), inside.bottom());
    // The window manager draws the title in its own font, so the window's font serves here as an
    // estimate.
    QVERIFY(window.fontMetrics().horizontalAdvance(window.windowTitle()) < window.width());
}

QTEST_MAIN(tst_AgentLanguage)
#include "tst_agentlanguage.moc"
