// The exception logger's records, its blank-name switch, its message box, and the timestamp.
#include "app/exceptionlogger.h"
#include "platform/agenterror.h"
#include "platform/application.h"
#include "platform/datetimetext.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

// Runs ExceptionLogger on files in temporary folders and compares what it wrote with the expected
// record: an optional user line, the timestamp, the message and an empty line. A presenter
// installed before each test collects message box texts in m_shown, so tests can tell whether a
// box was asked for without opening one. The presenter and the exception hook are set through
// static calls on Application and capture local objects or the test itself, so they have to be
// taken down again. The last test covers the text form of dates and times.
class tst_ExceptionLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void record_data();
    void record();
    void recordsFollowEachOther();
    void unwritableLogRaisesAndShowsNothing();
    void agentSettingHasNoEffect();
    void midnightShowsDateOnly();

private:
    QStringList m_shown;
};

void tst_ExceptionLogger::init()
{
    // One test object serves all tests and rows, so texts from the previous one would be counted
    // again without this.
    m_shown.clear();
    Application::setMessagePresenter([this](const QString &text, MessageIcon, MessageButtons) {
        m_shown.append(text);
        return MessageResult::Ok;
    });
}

void tst_ExceptionLogger::cleanup()
{
    // The presenter captures the test object, so it must not stay installed beyond it; Qt Test
    // runs cleanup() after a failed test too.
    Application::setMessagePresenter(nullptr);
}

void tst_ExceptionLogger::record_data()
{
    QTest::addColumn<QString>("errorLog");   // relative to a temporary folder; empty: none
    QTest::addColumn<QString>("createdAs");  // the file expected in that folder; empty: none
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("showsMessage");
    QTest::addColumn<QStringList>("lines");  // "%TIME%" stands for the timestamp line

    const QString time = QStringLiteral("%TIME%");
    // Each entry is one line ended by CR LF, so this row expects the time, the message and an
    // empty line in the file.
    QTest::newRow("plain") << "err.log" << "err.log" << "" << "Access violation" << true
                           << QStringList{time, "Access violation", ""};
    QTest::newRow("user-line") << "err.log" << "err.log" << "anna" << "Boom" << false
                               << QStringList{"User: anna", time, "Boom", ""};
    // An empty message keeps its line, giving two empty lines after the time, and still asks for a
    // box: m_shown then holds one empty string, which differs from an empty list.
    QTest::newRow("empty-message") << "err.log" << "err.log" << "" << "" << true
                                   << QStringList{time, "", ""};
    // A name of blanks switches the file off but not the box; the two are independent.
    QTest::newRow("blank-name") << "   " << "" << "anna" << "Boom" << true << QStringList{};
    QTest::newRow("empty-name") << "" << "" << "" << "Boom" << false << QStringList{};
    // Blanks around a real name belong to the file name and are not trimmed.
    QTest::newRow("blanks-kept") << " err.log  " << " err.log  " << "" << "Boom" << false
                                 << QStringList{time, "Boom", ""};
}

void tst_ExceptionLogger::record()
{
    QFETCH(QString, errorLog);
    QFETCH(QString, createdAs);
    QFETCH(QString, userName);
    QFETCH(QString, message);
    QFETCH(bool, showsMessage);
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString savedCwd = QDir::currentPath();
    QDir::setCurrent(dir.path()); // a blank-only name must not create a file here either

    ExceptionLogger logger;
    QVERIFY(logger.showsMessage()); // the constructor's default
    logger.setErrorLog(errorLog);
    logger.setUserName(userName);
    logger.setShowsMessage(showsMessage);
    // The clock may move on during the call, so the time is read on both sides and the record may
    // match either reading.
    const QString before = nowText();
    logger.logException(Exception(message));
    const QString after = nowText();
    // Restored before the checks, because a failing check returns at once and would leave later
    // tests in a deleted folder.
    QDir::setCurrent(savedCwd);

    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (createdAs.isEmpty()) {
        QVERIFY2(files.isEmpty(), qPrintable(files.join(',')));
    } else {
        QCOMPARE(files, QStringList{createdAs});
        QFile file(dir.filePath(createdAs));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.endsWith("\r\n"));
        QStringList got = QString::fromLocal8Bit(content).split(QStringLiteral("\r\n"));
        // Splitting leaves an empty piece behind the final CR LF. For the row blanks-kept that
        // makes four pieces, and dropping the last gives the three expected lines.
        got.removeLast();
        QCOMPARE(got.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i) == QLatin1String("%TIME%"))
                QVERIFY2(got.at(i) == before || got.at(i) == after, qPrintable(got.at(i)));
            else
                QCOMPARE(got.at(i), lines.at(i));
        }
    }
    QCOMPARE(m_shown, showsMessage ? QStringList{message} : QStringList{});
}

void tst_ExceptionLogger::recordsFollowEachOther()
{
    QTemporaryDir dir;
    ExceptionLogger logger;
    logger.setErrorLog(dir.filePath(QStringLiteral("err.log")));
    logger.setShowsMessage(false);
    logger.logException(Exception(QStringLiteral("first")));
    logger.logException(Exception(QStringLiteral("second")));
    QFile file(logger.errorLog());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 7); // two records of three lines, and what follows the last line end
    QCOMPARE(lines.at(1), QByteArray("first\r"));
    QCOMPARE(lines.at(2), QByteArray("\r"));
    QCOMPARE(lines.at(4), QByteArray("second\r"));
    QCOMPARE(lines.at(6), QByteArray());
}

void tst_ExceptionLogger::unwritableLogRaisesAndShowsNothing()
{
    QTemporaryDir dir;
    ExceptionLogger logger;
    // The parent folder does not exist, so the file cannot be created. The box is left at its
    // default, on, so an empty m_shown proves that the error left logException before any box was
    // asked for.
    logger.setErrorLog(dir.filePath(QStringLiteral("missing/err.log")));
    QVERIFY_THROWS_EXCEPTION(InOutError, logger.logException(Exception(QStringLiteral("Boom"))));
    QVERIFY(m_shown.isEmpty());

    logger.setErrorLog(dir.path()); // a folder
    QVERIFY_THROWS_EXCEPTION(InOutError, logger.logException(Exception(QStringLiteral("Boom"))));
    QVERIFY(m_shown.isEmpty());
}

// The agent's instance: no file, no box, and the hook returns normally.
void tst_ExceptionLogger::agentSettingHasNoEffect()
{
    ExceptionLogger logger;
    logger.setShowsMessage(false);
    // The hook holds a reference to the local logger, so it is cleared below before the logger
    // goes out of scope.
    Application::setExceptionHook([&logger](const Exception &e) { logger.logException(e); });
    Application::deliver([] { throw Exception(QStringLiteral("Boom")); });
    Application::setExceptionHook(nullptr);
    QVERIFY(m_shown.isEmpty());
}

void tst_ExceptionLogger::midnightShowsDateOnly()
{
    const QLocale locale = QLocale::system();
    const QDate day(2024, 2, 29);
    const QString date = locale.toString(day, QLocale::ShortFormat);
    // A time of exactly 00:00:00 is left out, while one second later it appears. The expected
    // texts come from the system locale, so the test holds under any regional setting.
    QCOMPARE(dateTimeText(QDateTime(day, QTime(0, 0, 0))), date);
    QCOMPARE(dateTimeText(QDateTime(day, QTime(0, 0, 1))),
             date + ' ' + locale.toString(QTime(0, 0, 1), QLocale::LongFormat));
}

QTEST_GUILESS_MAIN(tst_ExceptionLogger)
#include "tst_exceptionlogger.moc"
