// The transfer log: the exact bytes appended, the line reported before it is written, the
// input/output error, and the default file: beside the real executable, or in the state folder.
#include "transfer/transferlog.h"

#include "platform/agenterror.h"
#include "runfixture.h"
#include "tests/support/fakeftpserver.h"
#include "tests/support/runtool.h"
#include "tests/support/testfiles.h"
#include "tests/support/testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char PrintPathSwitch[] = "--print-log-path";

TransferLog::Clock fixedClock()
{
    return [] { return QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7)); };
}

} // namespace

class tst_TransferLog : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void unwritableLogRaisesAfterReporting();
    void readOnlyFolderRaises();
    void rotatedLogIsFollowed_data();
    void rotatedLogIsFollowed();
    void failedLineLeavesTheOthersInOrder();
    void timestampFromClock();
    void besideRealExecutable();
    void writableFolderKeepsTheLogBeside();
    void stateFolder_data();
    void stateFolder();
    void packageRuleRotatesBetweenAndDuringRuns();
};

void tst_TransferLog::lines_data()
{
    QTest::addColumn<QByteArray>("existing"); // null: no file before
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("new-file") << QByteArray() << QStringList{"Debug: host"} << QByteArray("Debug: host\r\n");
    QTest::newRow("append") << QByteArray("old\r\n") << QStringList{"one", "two"} << QByteArray("old\r\none\r\ntwo\r\n");
    QTest::newRow("line-with-crlf") << QByteArray() << QStringList{"220 ready\r\n"} << QByteArray("220 ready\r\n\r\n");
    QTest::newRow("empty-line") << QByteArray("x\r\n") << QStringList{""} << QByteArray("x\r\n\r\n");
    QTest::newRow("kept-as-passed") << QByteArray() << QStringList{"  padded  "} << QByteArray("  padded  \r\n");
}

void tst_TransferLog::lines()
{
    QFETCH(QByteArray, existing);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer.log"));
    if (!existing.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing);
    }
    TransferLog log(path, fixedClock());
    QSignalSpy reported(&log, &TransferLog::lineWritten);
    for (const QString &line : lines)
        log.write(line);
    QCOMPARE(readFile(path), expected);
    QCOMPARE(reported.size(), lines.size());
    QCOMPARE(reported.last().value(0).toString(), lines.last());
}

// A folder named transfer.log stands in for a file that cannot be opened, whoever runs the test.
void tst_TransferLog::unwritableLogRaisesAfterReporting()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer.log"));
    QVERIFY(QDir().mkdir(path));
    TransferLog log(path, fixedClock());
    QSignalSpy reported(&log, &TransferLog::lineWritten);
    try {
        log.write(QStringLiteral("first line"));
        QFAIL("no error raised");
    } catch (const InOutError &e) {
        QCOMPARE(e.message(), QStringLiteral("File access denied"));
    }
    QCOMPARE(reported.size(), 1);
}

void tst_TransferLog::readOnlyFolderRaises()
{
    if (::geteuid() == 0)
        QSKIP("the superuser writes into read-only folders");
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    TransferLog log(dir.filePath(QStringLiteral("transfer.log")), fixedClock());
    QString message;
    try {
        log.write(QStringLiteral("a"));
    } catch (const InOutError &e) {
        message = e.message();
    }
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(message, QStringLiteral("File access denied"));
}

void tst_TransferLog::rotatedLogIsFollowed_data()
{
    QTest::addColumn<bool>("keepOld");    // the first file kept as transfer.log.1
    QTest::addColumn<QByteArray>("fresh"); // what a new transfer.log holds before the second line; null: none

    QTest::newRow("renamed") << true << QByteArray();
    QTest::newRow("deleted") << false << QByteArray();
    QTest::newRow("renamed-then-replaced") << true << QByteArray("new\r\n");
    QTest::newRow("deleted-then-replaced") << false << QByteArray("new\r\n");
}

// Between two lines the log is rotated: the second line goes where a fresh open would put it.
void tst_TransferLog::rotatedLogIsFollowed()
{
    QFETCH(bool, keepOld);
    QFETCH(QByteArray, fresh);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer.log"));
    const QString old = path + QStringLiteral(".1");
    TransferLog log(path, fixedClock());
    log.write(QStringLiteral("one"));
    QVERIFY(keepOld ? QFile::rename(path, old) : QFile::remove(path));
    if (!fresh.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fresh);
    }
    log.write(QStringLiteral("two"));
    QCOMPARE(readFile(path), fresh + "two\r\n");
    QCOMPARE(readFile(old), keepOld ? QByteArray("one\r\n") : QByteArray("<missing>"));
}

// A line whose write fails (the log's name leads to a full device for a moment) raises and leaves
// nothing; the lines before and after it are whole and in order.
void tst_TransferLog::failedLineLeavesTheOthersInOrder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transfer.log"));
    const QString aside = path + QStringLiteral(".aside");
    TransferLog log(path, fixedClock());
    log.write(QStringLiteral("one"));
    QVERIFY(QFile::rename(path, aside));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    QString message;
    try {
        log.write(QStringLiteral("two"));
    } catch (const InOutError &e) {
        message = e.message();
    }
    QVERIFY(!message.isEmpty());
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(aside, path));
    log.write(QStringLiteral("three"));
    QCOMPARE(readFile(path), QByteArray("one\r\nthree\r\n"));
}

// Local time from a clock in local time or in UTC; each new second of the clock shows.
void tst_TransferLog::timestampFromClock()
{
    const QDateTime local(QDate(2024, 2, 29), QTime(13, 5, 7));
    QDateTime now = local;
    TransferLog log(QString(), [&now] { return now; });
    const QLocale locale = QLocale::system();
    const auto text = [&locale](const QTime &time) {
        return locale.toString(QDate(2024, 2, 29), QLocale::ShortFormat) + QLatin1Char(' ')
            + locale.toString(time, QLocale::LongFormat);
    };
    QCOMPARE(log.timestamp(), text(QTime(13, 5, 7)));
    now = local.addMSecs(999).toUTC();
    QCOMPARE(log.timestamp(), text(QTime(13, 5, 7)));
    now = local.addSecs(1).toUTC();
    QCOMPARE(log.timestamp(), text(QTime(13, 5, 8)));
    now = local.addSecs(2);
    QCOMPARE(log.timestamp(), text(QTime(13, 5, 9)));
}

// Started through a symbolic link, the program's log is beside the file the link points to.
void tst_TransferLog::besideRealExecutable()
{
    const QString real = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString expected = QFileInfo(real).absolutePath() + QStringLiteral("/transfer.log");
    QCOMPARE(TransferLog::besideExecutable(), expected);

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("agent"));
    QVERIFY(QFile::link(real, link));
    QProcess process;
    process.start(link, {QLatin1String(PrintPathSwitch)});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(), expected);
}

void tst_TransferLog::writableFolderKeepsTheLogBeside()
{
    QCOMPARE(TransferLog::defaultPath(), TransferLog::besideExecutable());
}

void tst_TransferLog::stateFolder_data()
{
    QTest::addColumn<QString>("stateHome"); // XDG_STATE_HOME, relative to the temporary folder; null: unset
    QTest::addColumn<QString>("expected");  // relative to the temporary folder, HOME being "home"
    QTest::newRow("xdg-state-home") << "state" << "state/ftpagent/transfer.log";
    QTest::newRow("unset") << QString() << "home/.local/state/ftpagent/transfer.log";
    QTest::newRow("empty") << "" << "home/.local/state/ftpagent/transfer.log";
    // Only an absolute path counts.
    QTest::newRow("relative") << "./relative" << "home/.local/state/ftpagent/transfer.log";
}

// The fallback folder is found, and made only for its owner.
void tst_TransferLog::stateFolder()
{
    QFETCH(QString, stateHome);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        if (savedState.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", savedState);
    });
    qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    if (stateHome.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome.startsWith(QLatin1Char('.')) || stateHome.isEmpty()
                                                        ? stateHome
                                                        : dir.filePath(stateHome)));

    const QString path = TransferLog::inStateFolder();
    QCOMPARE(path, dir.filePath(expected));
    struct stat folder = {};
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 07777, mode_t(0700));
    TransferLog log(path, fixedClock());
    log.write(QStringLiteral("Debug: host"));
    QCOMPARE(readFile(path), QByteArray("Debug: host\r\n"));
}

// The package's logrotate rule, pointed at a run's log, forced by logrotate itself: once during a
// run (the rest of the run goes to a fresh log) and once between two runs. No line is lost.
void tst_TransferLog::packageRuleRotatesBetweenAndDuringRuns()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("a.bin", "aaa");
    RunFixture f;
    const QString logPath = f.path(QStringLiteral("transfer.log"));
    QString rule = QString::fromUtf8(readFile(testsDir() + QStringLiteral("/../tools/ftpagent.logrotate")));
    rule.replace(QRegularExpression(QStringLiteral("^/.*\\{$"), QRegularExpression::MultilineOption), logPath + QStringLiteral(" {"));
    QVERIFY(rule.contains(logPath));
    QVERIFY(writeFile(f.path(QStringLiteral("logrotate.conf")), rule.toUtf8()));
    const auto rotate = [&] {
        QString error;
        return runTool(QStringLiteral("logrotate"), {QStringLiteral("-f"), QStringLiteral("-s"), f.path(QStringLiteral("logrotate.state")),
                                                    f.path(QStringLiteral("logrotate.conf"))},
                       &error);
    };
    const QString job = QStringLiteral("[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(f.path(QStringLiteral("in")));

    bool rotatedMidRun = false;
    const auto once = QObject::connect(&f.run, &TransferRun::itemStarted, &f.run, [&] { rotatedMidRun = rotate(); });
    f.runJob(port, job);
    QObject::disconnect(once);
    QVERIFY(rotatedMidRun);
    const QByteArray before = readFile(logPath + QStringLiteral(".1"));
    const QByteArray after = readFile(logPath);
    QVERIFY2(before.contains("Connected to 127.0.0.1") && !before.contains("Download [TRANSFER]"), before.constData());
    QVERIFY2(after.contains("Download [TRANSFER]: a.bin") && after.contains(" [TRANSFER]: QUIT"), after.constData());

    QVERIFY(rotate());
    f.runJob(port, job);
    QCOMPARE(readFile(logPath + QStringLiteral(".1")), after);
    // delaycompress: the older one is compressed at the second rotation.
    QVERIFY(QFile::exists(logPath + QStringLiteral(".2.gz")));
    QVERIFY(readFile(logPath).startsWith("Debug: 127.0.0.1"));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], PrintPathSwitch) == 0) {
        std::printf("%s\n", qPrintable(TransferLog::besideExecutable()));
        return 0;
    }
    tst_TransferLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_transferlog.moc"
