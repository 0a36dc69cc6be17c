// The agent window's language: English at start, Icelandic when the command line asks for it.
#include "app/agentwindow.h"
#include "lang/formtranslator.h"
#include "platform/application.h"
#include "platform/ui/panel.h"
#include "tests/support/testpaths.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString OutOfRange = QStringLiteral("Value must not be higher than\nnumber of available languages.");

const QStringList English{"FTP Transfer agent...", "Host:", "File transferred:", "Progress:", "Cancel", ""};
const QStringList Icelandic{"FTP Skrárflutningur", "FTP Þjónn:", "Flutt skrá:", "Staða flutninga:", "Hætta við", ""};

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

private:
    // No dial-up service; the log goes to the temporary folder.
    TransferRun::Services services() const
    {
        return {[] { return std::shared_ptr<ras::Library>(); }, m_dir.filePath(QStringLiteral("transfer.log"))};
    }

    QTemporaryDir m_dir;
};

void tst_AgentLanguage::initTestCase()
{
    // The window placement file goes to a test location.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

// The argument's rules are the table of tst_agentwindow; here it reaches the language table: "1"
// shows Icelandic, "2" lies beyond the table's two languages and shows the out-of-range message.
void tst_AgentLanguage::languageArgument_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");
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
    Application::setMessagePresenter([&](const QString &text, MessageIcon, MessageButtons) {
        shown << text;
        return MessageResult::Cancel;
    });
    {
        AgentWindow window({m_dir.filePath(QStringLiteral("job.ini")), language}, services());
        QCOMPARE(shownTexts(window), texts);
        QCOMPARE(languageTable(window)->activeLanguage(), texts == Icelandic ? 1 : 0);
        // The edits are not in the table.
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("Edit1"))->text(), QString());
    }
    Application::setMessagePresenter(nullptr);
    QCOMPARE(shown, QStringList(messages, OutOfRange));
}

void tst_AgentLanguage::switchingBackShowsEnglish()
{
    AgentWindow window({m_dir.filePath(QStringLiteral("job.ini")), QStringLiteral("1")}, services());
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
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    agent.setProcessEnvironment(environment);
    agent.start(agentBinary(), {config.filePath(QStringLiteral("no-job.ini")), language});
    QVERIFY(agent.waitForFinished(15000));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(agent.readAllStandardError());
    QCOMPARE(errors.contains(OutOfRange), message);
}

QTEST_MAIN(tst_AgentLanguage)
#include "tst_agentlanguage.moc"
