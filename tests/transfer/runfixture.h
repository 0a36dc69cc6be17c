// A transfer run in process, without a window, for the transfer tests: its own FTP client, a
// simulated remote-access service with two phone-book entries, a fixed clock and a pause that only
// records its length (and cancels the run once a test retries far more than it meant to). The pause
// and the disk calls may come from the threads of several connections.
#pragma once

#include "ftp/ftpclient.h"
#include "tests/support/testfiles.h"
#include "tests/dialup/simulatedras.h"
#include "transfer/transferrun.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mutex>

// The run's disk calls, carried out and written down in order: "sync file NAME", "rename NAME",
// "sync folder", "sync file systems" (NAME: the file's name without its folder); with
// syncFileSystemsFails, that sync fails as a file system's write-back error makes it fail
// ("sync file systems failed").
class WatchedDisk : public LocalDisk
{
public:
    void syncFile(const QString &path) override;
    void rename(const QString &from, const QString &to) override;
    void syncFolder(const QString &folder) override;
    void syncFileSystems(const QStringList &folders) override;

    QStringList events;
    bool syncFileSystemsFails = false;
    std::function<void(const QString &event)> observed; // called after each event

private:
    void note(const QString &event);

    std::mutex m_lock;
};

class RunFixture
{
public:
    static const QDateTime Moment; // the clock's time

    RunFixture();

    QString path(const QString &name) const { return dir.filePath(name); }
    QString jobPath() const { return path(QStringLiteral("job.ini")); }

    // Runs the job whose [FTP] section logs in to 127.0.0.1:port as user; extra follows that section's
    // lines (more [FTP] keys, then the other sections).
    void runJob(quint16 port, const QString &extra);

    QStringList logLines() const;
    // The lines of the items' attempts: "Download [TRANSFER]: ", "Upload [TRANSFER]: ", "Re-Dial [TRANSFER]: ".
    QStringList attemptLines() const;
    // "[FTP]\r\nFinished=1\r\n" when the run marked the job done; "<missing>" without the mark.
    QByteArray jobMark() const { return readFile(jobPath()); }

    QString user = QStringLiteral("bob");
    QString password = QStringLiteral("secret");
    int pauseLimit = 20; // pauses after which the run is cancelled

    std::function<QDateTime()> clock; // UTC, in place of Moment when set
    QTemporaryDir dir;
    SimulatedRas ras;
    FtpClient ftp;
    QList<int> pauses;
    std::function<void()> paused; // called in each pause, in the thread of the connection that pauses
    std::shared_ptr<WatchedDisk> disk = std::make_shared<WatchedDisk>();
    TransferRun run;

private:
    void pause(int seconds);

    std::mutex m_pauseLock;
};
