// The items of a run, built from the job's [Files] entries: a download's entry lists its remote
// folder, an upload's pattern finds its local files.
#pragma once

#include "job.h"
#include "transferitem.h"

#include <QList>
#include <QString>
#include <functional>

class FtpClient;

class ItemBuilder
{
public:
    using Log = std::function<void(const QString &line)>;

    // Lists and enters directories through ftp, logged in; log takes the run's own lines.
    ItemBuilder(FtpClient &ftp, Log log);

    // Each destination once. Raises RangeError for a Type out of range, Exception for a name that
    // cannot be used or two sources of one destination.
    QList<TransferItem> build(const JobFile &job);
    // The directory the entries reached: the server's working directory once they are built.
    const QString &listDir() const { return m_listDir; }

private:
    void addDownloadEntry(const JobEntry &entry);
    void addUploadEntry(const JobEntry &entry);
    void keepOneSourceEach(bool upload);
    bool writable(bool upload, const QString &name);
    void changeDirectory(const QString &argument, TransferType type);

    FtpClient &m_ftp;
    Log m_log;
    QList<TransferItem> m_items;
    QString m_listDir;
};
