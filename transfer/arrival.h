// The arrival rules of the transfer run: what identifies a source between attempts and runs, the
// temporary names a file arrives under, and the local disk calls that make an arrived file durable.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// What tells one version of a source from another.
struct SourceIdentity
{
    QString peer = {};     // the server end: user, host and port, and for an upload the remote path
    QString path = {};     // the remote path, or the local one
    qint64 size = -1;      // -1: unknown
    QString modified = {}; // the server's MDTM value, or the local file's time in nanoseconds; empty: unknown
    quint64 inode = 0;     // local files only

    bool operator==(const SourceIdentity &other) const = default;
    // 8 lower-case hex digits derived from all of the above.
    QString tag() const;
};

// Which file a local name holds: its device and inode.
struct FileKey
{
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileKey &other) const = default;
};

// The plain file at path, a link there not followed; none where there is no plain file.
std::optional<FileKey> fileAt(const QString &path);

// The identity of the local file at path, read without following a link there when noLink;
// raises the input/output error of a file that cannot be read.
SourceIdentity localIdentity(const QString &path, bool noLink);

// One attempt at an item, as planned before it starts.
struct Attempt
{
    SourceIdentity identity = {}; // of the source as the attempt starts
    QString target = {};          // where the data goes: a temporary name or the final one
    qint64 offset = 0;            // the byte of the target where the transfer starts
    qint64 overlap = 0;           // a resumed download: of the bytes before offset, how many are asked again and compared
    qint64 expectedSize = -1;     // what the target holds once the file arrived; -1: unknown
    QString whyWhole = {};        // why bytes already there are not continued; empty: none were
    bool arrived = false;         // the file is at its final name already: an upload whose rename's reply was lost
    bool sourceChanged = false;   // the source was found changed once the attempt moved it: the next goes whole
};

// An exclusive lock (flock) on a local file, held while the object lives, so that another run
// neither removes, adopts, renames nor sends the file.
class FileLock
{
public:
    enum class Open {
        Existing,       // the file at the path, a link there followed
        ExistingNoLink, // the file at the path, never through a link
        CreateNoLink,   // created where there is none, never through a link
    };
    enum class State {
        Absent, // nothing to lock: no file there, a link where none is followed, or not readable
        Held,
        Busy, // another run holds it
    };

    FileLock() = default;
    FileLock(const QString &path, Open how);
    FileLock(FileLock &&other) noexcept;
    FileLock &operator=(FileLock &&other) noexcept;
    ~FileLock();

    State state() const { return m_state; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    State m_state = State::Absent;
};

// ".<finalName>.<tag>.part": the name a file arrives under beside its final name.
// One that does not fit nameMax bytes (its file system's NAME_MAX) keeps the tag and as much of the
// final name's start as fits: ".<first bytes>~<tag>.part".
QString temporaryName(const QString &finalName, const QString &tag, int nameMax = 255);

// The temporary files (of any tag) in the given folders, by the final path they stand for
// ("folder/name"); each folder is read once.
QHash<QString, QStringList> findLeftovers(const QStringList &folders);

// The local file-system calls that make a download durable, in one place so that a test can see
// their order. Each raises InOutError on failure.
class LocalDisk
{
public:
    virtual ~LocalDisk() = default;
    // The file's data on disk (fdatasync), a link at path not followed.
    virtual void syncFile(const QString &path);
    // Renames from over to: whatever is at to, a link included, is replaced, never followed.
    virtual void rename(const QString &from, const QString &to);
    // The folder's entries on disk (fsync), so that a rename in it survives a power cut.
    virtual void syncFolder(const QString &folder);
    // Everything written to the file systems the folders lie on, on disk (syncfs, once per file system).
    virtual void syncFileSystems(const QStringList &folders);
};
