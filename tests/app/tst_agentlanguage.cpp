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

QStringList shownTexts(AgentWindow &window)
{
    return {window.windowTitle(), window.m_hostLabel->text(), window.m_fileLabel->text(), window.m_progressLabel->text(),
            window.m_cancelButton->text(), window.m_animationPanel->caption()};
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
};

void tst_AgentLanguage::initTestCase()
{
    // The window placement file goes to a test location.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_AgentLanguage::languageArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("messages");
    const QString job = QStringLiteral("/nonexistent/job.ini");
    QTest::newRow("1") << QStringList{job, "1"} << Icelandic << 0;
    QTest::newRow("0") << QStringList{job, "0"} << English << 0;
    QTest::newRow("x1") << QStringList{job, "x1"} << English << 0;
    QTest::newRow("empty") << QStringList{job, ""} << English << 0;
    QTest::newRow("none") << QStringList{job} << English << 0;
    QTest::newRow("1x") << QStringList{job, "1x"} << English << 0;
    QTest::newRow("300") << QStringList{job, "300"} << English << 0;
    QTest::newRow("2") << QStringList{job, "2"} << English << 1;
}

void tst_AgentLanguage::languageArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, texts);
    QFETCH(int, messages);
    QStringList shown;
    Application::setMessagePresenter([&](const QString &text, MessageIcon, MessageButtons) {
        shown << text;
        return MessageResult::Cancel;
    });
    {
        AgentWindow window(arguments);
        QCOMPARE(shownTexts(window), texts);
        QCOMPARE(window.m_languageTable->activeLanguage(), texts == Icelandic ? 1 : 0);
        // The edits are not in the table.
        QCOMPARE(window.m_hostEdit->text(), QString());
    }
    Application::setMessagePresenter(nullptr);
    QCOMPARE(shown, QStringList(messages, OutOfRange));
}

void tst_AgentLanguage::switchingBackShowsEnglish()
{
    AgentWindow window({QStringLiteral("/nonexistent/job.ini"), QStringLiteral("1")});
    QCOMPARE(window.m_languageTable->charSets().size(), 2);
    window.m_languageTable->setActiveLanguage(0);
    QCOMPARE(shownTexts(window), English);
    QCOMPARE(window.m_languageTable->languages(), 2);
    QCOMPARE(window.m_languageTable->doNot(), (QStringList{"Edit1", "Edit2", "sBar", "prBar"}));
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
