// The agent's command line: options before the job path, -- ending them, usage errors.
#include "app/commandline.h"

#include <QTest>

// Feeds argument lists to parseCommandLine: parse_data() pairs each list with the action,
// remaining arguments, log file and error expected, and parse() runs once per row. The enum is
// declared as a meta-type so that a test data column can carry it. Together the rows pin down
// where option reading ends: at the job path or at --, after which the arguments pass through
// untouched.
Q_DECLARE_METATYPE(CommandLine::Action)

class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void tst_CommandLine::parse_data()
{
    using Action = CommandLine::Action;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("rest");
    QTest::addColumn<QString>("logFile");
    QTest::addColumn<QString>("error");

    const QString job = QStringLiteral("/jobs/job.ini");
    QTest::newRow("none") << QStringList{} << Action::Run << QStringList{} << "" << "";
    QTest::newRow("job") << QStringList{job} << Action::Run << QStringList{job} << "" << "";
    QTest::newRow("job-language") << QStringList{job, "1"} << Action::Run << QStringList{job, "1"} << "" << "";
    QTest::newRow("options-after-job") << QStringList{job, "--help", "--log"} << Action::Run
                                       << QStringList{job, "--help", "--log"} << "" << "";
    QTest::newRow("single-dash-job") << QStringList{"-job.ini"} << Action::Run << QStringList{"-job.ini"} << "" << "";
    QTest::newRow("dash-dash") << QStringList{"--", "--job.ini", "1"} << Action::Run << QStringList{"--job.ini", "1"}
                               << "" << "";
    QTest::newRow("dash-dash-alone") << QStringList{"--"} << Action::Run << QStringList{} << "" << "";
    QTest::newRow("log") << QStringList{"--log", "my.log", job} << Action::Run << QStringList{job} << "my.log" << "";
    QTest::newRow("log-equals") << QStringList{"--log=/var/my.log", "--", job} << Action::Run << QStringList{job}
                                << "/var/my.log" << "";
    QTest::newRow("help") << QStringList{"--help"} << Action::Help << QStringList{} << "" << "";
    QTest::newRow("help-before-job") << QStringList{"--help", job} << Action::Help << QStringList{job} << "" << "";
    QTest::newRow("version") << QStringList{"--version"} << Action::Version << QStringList{} << "" << "";
    QTest::newRow("unknown") << QStringList{"--verbose", job} << Action::UsageError << QStringList{} << ""
                             << "unknown option '--verbose'";
    QTest::newRow("unknown-after-help") << QStringList{"--help", "--x"} << Action::UsageError << QStringList{} << ""
                                        << "unknown option '--x'";
    QTest::newRow("log-without-file") << QStringList{"--log"} << Action::UsageError << QStringList{} << ""
                                      << "option '--log' needs a file name";
    QTest::newRow("report-without-file") << QStringList{"--report"} << Action::UsageError << QStringList{} << ""
                                         << "option '--report' needs a file name";
    QTest::newRow("log-equals-empty") << QStringList{"--log=", job} << Action::UsageError << QStringList{} << ""
                                      << "option '--log' needs a file name";
}

void tst_CommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QStringList, rest);
    QFETCH(QString, logFile);
    QFETCH(QString, error);
    const CommandLine parsed = parseCommandLine(arguments);
    QCOMPARE(parsed.action, action);
    QCOMPARE(parsed.error, error);
    // After a usage error the rest and the log file are not compared, so the empty values in those
    // rows promise nothing.
    if (action != CommandLine::Action::UsageError) {
        QCOMPARE(parsed.arguments, rest);
        QCOMPARE(parsed.logFile, logFile);
    }
}

QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
