// A transfer run in process for the transfer tests.
#include "runfixture.h"

#include "platform/agenterror.h"
#include "tests/support/testjob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

// A phone book of two entries whose dials succeed.
SimulatedRas phoneBook()
{
    SimulatedRas ras;
    ras.entries = {{QStringLiteral("Work"), QString()}, {QStringLiteral("Home"), QString()}};
    ras.scriptSuccess(200);
    return ras;
}

} // namespace

const QDateTime RunFixture::Moment(QDate(2024, 2, 29), QTime(13, 5, 7));

// The lambdas look at clock and pauseLimit when the run calls them, so a test can set both after
// construction. run is declared after ras, ftp, dir and disk, so it is built last and destroyed
// before them.
RunFixture::RunFixture()
    : ras(phoneBook())
    , run(ftp, {ras.loader(), dir.filePath(QStringLiteral("transfer.log")), [this] { return clock ? clock() : Moment; },
                [this](int seconds) { pause(seconds); }, disk})
{
    QDir(dir.path()).mkdir(QStringLiteral("in"));
}

void RunFixture::runJob(quint16 port, const QString &extra)
{
    QFile file(jobPath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(ftpJob(port, extra, user, password).toUtf8());
    }
    // Closing flushes the buffered job text, which the run must find on disk.
    file.close();
    run.run(jobPath());
}

void RunFixture::pause(int seconds)
{
    bool tooMany = false;
    {
        // Held only for the list: paused and cancel() run unlocked, so a slow callback does not
        // hold up another connection's pause.
        const std::lock_guard lock(m_pauseLock);
        pauses << seconds;
        // With a limit of 20 the 20th pause cancels, after its paused callback.
        tooMany = pauses.size() >= pauseLimit;
    }
    if (paused)
        paused();
    if (tooMany)
        run.cancel();
}

void WatchedDisk::note(const QString &event)
{
    // Still held while observed runs, so callbacks come in the order of events; an observer that
    // calls back into this disk would deadlock.
    const std::lock_guard lock(m_lock);
    events << event;
    if (observed)
        observed(event);
}

void WatchedDisk::syncFile(const QString &path)
{
    // Done before it is noted, so a call that throws leaves no event.
    LocalDisk::syncFile(path);
    note(QStringLiteral("sync file ") + QFileInfo(path).fileName());
}

void WatchedDisk::rename(const QString &from, const QString &to)
{
    LocalDisk::rename(from, to);
    note(QStringLiteral("rename ") + QFileInfo(from).fileName() + QStringLiteral(" -> ") + QFileInfo(to).fileName());
}

void WatchedDisk::syncFolder(const QString &folder)
{
    LocalDisk::syncFolder(folder);
    note(QStringLiteral("sync folder"));
}

void WatchedDisk::syncFileSystems(const QStringList &folders)
{
    if (syncFileSystemsFails) {
        note(QStringLiteral("sync file systems failed"));
        // value(0) gives an empty path for an empty list.
        throw InOutError::fromErrno(EIO, folders.value(0));
    }
    LocalDisk::syncFileSystems(folders);
    note(QStringLiteral("sync file systems"));
}

QStringList RunFixture::logLines() const
{
    // "a\r\nb\r\n" splits into "a", "b" and an empty piece, which is dropped; a missing log's
    // "<missing>" goes the same way, leaving no lines.
    QStringList lines = QString::fromUtf8(readFile(path(QStringLiteral("transfer.log")))).split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

QStringList RunFixture::attemptLines() const
{
    QStringList lines;
    for (const QString &line : logLines()) {
        if (line.startsWith(QLatin1String("Download [TRANSFER]: ")) || line.startsWith(QLatin1String("Upload [TRANSFER]: "))
            || line.startsWith(QLatin1String("Re-Dial [TRANSFER]: ")))
            lines << line;
    }
    return lines;
}
