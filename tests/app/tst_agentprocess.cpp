// The built agent as a process: how it starts and closes by itself, headless without a display,
// and a hidden job that never shows the window or stores its position.
#include "tests/support/testpaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

class tst_AgentProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void closesByItself_data();
    void closesByItself();
    void headlessWithoutDisplay();
    void jobRunsAndCloses_data();
    void jobRunsAndCloses();

private:
    // Runs the copied agent from another folder; returns its exit code, -1 when it did not end.
    int run(const QStringList &arguments, const QProcessEnvironment &env);
    QProcessEnvironment environment() const;
    QString logPath() const { return m_dir.filePath(QStringLiteral("bin/transfer.log")); }
    QString placementPath() const { return m_dir.filePath(QStringLiteral("cfg/Pelworth.ini")); }
    QByteArray log() const;

    QTemporaryDir m_dir;
    QString m_agent;
    qint64 m_elapsed = 0;
};

void tst_AgentProcess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(agentBinary()), qPrintable(agentBinary()));
    QDir root(m_dir.path());
    QVERIFY(root.mkdir(QStringLiteral("bin")) && root.mkdir(QStringLiteral("cwd")) && root.mkdir(QStringLiteral("cfg")));
    m_agent = m_dir.filePath(QStringLiteral("bin/ftpagent"));
    QVERIFY(QFile::copy(agentBinary(), m_agent));
}

void tst_AgentProcess::init()
{
    QFile::remove(logPath());
    QFile::remove(placementPath());
}

QProcessEnvironment tst_AgentProcess::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("cfg")));
    return env;
}

int tst_AgentProcess::run(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess agent;
    agent.setProcessEnvironment(env);
    agent.setWorkingDirectory(m_dir.filePath(QStringLiteral("cwd")));
    QElapsedTimer elapsed;
    elapsed.start();
    agent.start(m_agent, arguments);
    if (!agent.waitForFinished(20000)) {
        agent.kill();
        agent.waitForFinished();
        return -1;
    }
    m_elapsed = elapsed.elapsed();
    return agent.exitStatus() == QProcess::NormalExit ? agent.exitCode() : -1;
}

QByteArray tst_AgentProcess::log() const
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_AgentProcess::closesByItself_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no-arguments") << QStringList{};
    QTest::newRow("missing-job") << QStringList{m_dir.filePath(QStringLiteral("missing.ini"))};
    QTest::newRow("missing-job-icelandic") << QStringList{m_dir.filePath(QStringLiteral("missing.ini")), "1"};
}

void tst_AgentProcess::closesByItself()
{
    QFETCH(QStringList, arguments);
    QCOMPARE(run(arguments, environment()), 0);
    QVERIFY2(m_elapsed >= 100 && m_elapsed < 5000, QByteArray::number(m_elapsed));
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("cwd/transfer.log"))));
    QVERIFY(QFile::exists(placementPath())); // shown, so its position is kept
}

void tst_AgentProcess::headlessWithoutDisplay()
{
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QCOMPARE(run({}, env), 0);
}

void tst_AgentProcess::jobRunsAndCloses_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::newRow("shown") << false;
    QTest::newRow("hidden") << true;
}

// A server that refuses the connection: runJob runs loadJob, logs the failure, and m_closeTimer
// closes the window.
void tst_AgentProcess::jobRunsAndCloses()
{
    QFETCH(bool, hidden);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    const QString job = m_dir.filePath(QStringLiteral("job.ini"));
    QFile file(job);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[FTP]\r\nName=Nightly\r\nHost=127.0.0.1\r\nUserID=anna\r\nPassword=secret\r\nTimeOut=5000\r\n");
    file.write("Port=" + QByteArray::number(closedPort) + "\r\nHideForm=" + (hidden ? "1" : "0") + "\r\n");
    file.close();

    QCOMPARE(run({job}, environment()), 0);
    QVERIFY(!QFile::exists(job));
    QList<QByteArray> lines = log().split('\n');
    QVERIFY2(lines.size() >= 6 && lines.last().isEmpty(), log().constData());
    lines.removeLast();
    QCOMPARE(lines.at(0), QByteArray("Debug: 127.0.0.1\r"));
    QCOMPARE(lines.at(1), QByteArray("Debug: anna\r"));
    QCOMPARE(lines.at(2), "Debug: " + QByteArray::number(closedPort) + "\r");
    // The client's own error lines may come between; the run ends with the two connect errors.
    const QByteArray last = lines.takeLast();
    const QByteArray before = lines.takeLast();
    QVERIFY2(last.contains(" [TRANSFER]: Connect error: "), last.constData());
    QCOMPARE(before.mid(before.indexOf(" [TRANSFER]")), last.mid(last.indexOf(" [TRANSFER]")));
    QVERIFY(!log().contains("Connected to"));
    QVERIFY(!log().contains("secret"));
    QCOMPARE(QFile::exists(placementPath()), !hidden);
}

QTEST_GUILESS_MAIN(tst_AgentProcess)
#include "tst_agentprocess.moc"
