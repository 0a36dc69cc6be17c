// The transfer items of a run as five parallel lists, with the remote directory of each item,
// and the local-file and name helpers that fill them.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// One index across the lists is one single-file item. A download item has a remote size and no
// local size, an upload item the reverse; appending keeps the direction's lists parallel.
class TransferLists
{
public:
    using LogLine = std::function<void(const QString &line)>;

    // transferType: "1" text (TYPE A), "0" binary (TYPE I). remoteDir: the directory the item is
    // transferred in, absolute or relative to the login directory; empty is the login directory.
    void appendDownload(const QString &transferType, const QString &remoteFile, const QString &localFile,
                        const QString &remoteSize, const QString &remoteDir);
    void appendUpload(const QString &transferType, const QString &localFile, const QString &localSize,
                      const QString &remoteFile, const QString &remoteDir);

    // Appends one upload item for each plain, visible file that matches pattern (a local path whose
    // last component may hold "*" and "?", matched without regard to case), in name order, and
    // logs one line per item. dest is the entry's remote directory, used in the line only.
    // Raises the input/output error of localFileSize.
    void collectLocalFiles(const QString &pattern, const QString &dest, bool textType,
                           const QString &remoteDir, const LogLine &log);

    int count() const { return int(m_transferTypes.size()); }
    bool isEmpty() const { return m_transferTypes.isEmpty(); }

    const QStringList &transferTypes() const { return m_transferTypes; }
    const QStringList &remoteFiles() const { return m_remoteFiles; }
    const QStringList &localFiles() const { return m_localFiles; }
    const QStringList &remoteSizes() const { return m_remoteSizes; }
    const QStringList &localSizes() const { return m_localSizes; }
    const QStringList &remoteDirs() const { return m_remoteDirs; }

private:
    QStringList m_transferTypes;
    QStringList m_remoteFiles;
    QStringList m_localFiles;
    QStringList m_remoteSizes;
    QStringList m_localSizes;
    QStringList m_remoteDirs;
};

// A download entry split into the remote directory to enter and the name or pattern to list:
// "/pub/data/x.zip" gives "/pub/data" and "x.zip", "/x.zip" gives "/", "x.zip" no directory.
struct RemoteEntry
{
    bool hasDirectory = false;
    QString directory;
    QString name;
};
RemoteEntry splitRemoteEntry(const QString &file);

// The last component of path; "/", "\" and ":" all separate.
QString extractAnyFileName(const QString &path);

// Size in bytes of an existing local file; raises InOutError ("File not found", "Invalid filename",
// "File access denied", ...) when it cannot be opened.
qint64 localFileSize(const QString &path);

// source with every occurrence of find, compared without regard to case, replaced; an empty find
// changes nothing. replacement must not contain find.
QString replaceTextAll(const QString &source, const QString &find, const QString &replacement);
