// The items of a run, built from the job's [Files] entries: a download's entry lists its remote
// folder, an upload's pattern finds its local files.
#pragma once

#include "attemptplan.h"
#include "job.h"
#include "transferitem.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class FtpClient;

class ItemBuilder
{
public:
    using Log = std::function<void(const QString &line)>;
    using Clock = std::function<QDateTime()>;

    // Lists and enters directories through ftp, logged in; log takes the run's own lines; clock
    // is the run's, which MinAge measures against.
    ItemBuilder(FtpClient &ftp, Log log, Clock clock);

    // Each destination once. Raises RangeError for a Type out of range, Exception for a name that
    // cannot be used or two sources of one destination.
    QList<TransferItem> build(const JobFile &job);
    // The directory the entries reached: the server's working directory once they are built.
    const QString &listDir() const { return m_listDir; }
    // The sources MinAge left for a later run, logged already.
    const QList<TransferItem> &left() const { return m_left; }

private:
    void addDownloadEntry(const JobEntry &entry);
    void addUploadEntry(const JobEntry &entry);
    void keepOneSourceEach(bool upload);
    bool writable(bool upload, const QString &name);
    bool fits(bool upload, const QString &name, const QByteArray &bytes, int nameMax);
    bool fitsRemotely(const QString &name);
    void take(bool upload, TransferItem item, qint64 now);
    std::optional<qint64> modifiedSeconds(bool upload, TransferItem &item);
    void changeDirectory(const QString &argument, TransferType type);

    FtpClient &m_ftp;
    Log m_log;
    Clock m_clock;
    int m_minAge = 0;
    QList<TransferItem> m_items;
    QList<TransferItem> m_left;
    QString m_listDir;
};
