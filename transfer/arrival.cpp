// The arrival rules of the transfer run.
#include "arrival.h"

#include "platform/agenterror.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by temporaryName, which builds names, and splitTemporaryName, which parses them from the
// end, so both must change together.
const QLatin1String PartSuffix(".part");
constexpr qsizetype TagLength = 8;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Opens path (never through a link there) and runs use on the descriptor.
template<typename F>
void withDescriptor(const QString &path, int flags, F &&use)
{
    const int fd = ::open(native(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw InOutError::fromErrno(errno, path);
    const int rc = use(fd);
    // Saved before close, which may overwrite errno. The descriptor is closed before anything is
    // thrown, so a failing call leaks none.
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw InOutError::fromErrno(err, path);
}

// The final name a temporary name stands for, and its tag; an empty name when it is none.
QPair<QString, QString> splitTemporaryName(const QString &name)
{
    // Counted from the end, because the final name may hold dots itself. For ".a.0123abcd.part"
    // (16 characters) tagAt is 16 - 5 - 8 = 3, the dot before the tag is at 2 and the final name
    // is the one character at 1. A tagAt below 3 would leave an empty final name.
    const qsizetype tagAt = name.size() - PartSuffix.size() - TagLength;
    if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(PartSuffix) || tagAt < 3
        || name.at(tagAt - 1) != QLatin1Char('.'))
        return {};
    const QString tag = name.mid(tagAt, TagLength);
    for (const QChar c : tag) {
        if (!c.isDigit() && (c < QLatin1Char('a') || c > QLatin1Char('f')))
            return {};
    }
    return {name.mid(1, tagAt - 2), tag};
}

} // namespace

QString SourceIdentity::tag() const
{
    // The zero bytes keep neighbouring fields apart: without them peer "ab" with path "c" would
    // hash like peer "a" with path "bc". Any change to this layout changes the tags, so temporary
    // names from earlier runs would no longer match.
    QByteArray key = peer.toUtf8() + '\0' + path.toUtf8();
    key += '\0' + QByteArray::number(size) + '\0' + modified.toUtf8() + '\0' + QByteArray::number(inode);
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(TagLength));
}

std::optional<FileKey> fileAt(const QString &path)
{
    struct stat st;
    if (::lstat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileKey{quint64(st.st_dev), quint64(st.st_ino)};
}

SourceIdentity localIdentity(const QString &path, bool noLink)
{
    struct stat st;
    const int rc = noLink ? ::lstat(native(path).constData(), &st) : ::stat(native(path).constData(), &st);
    if (rc != 0)
        throw InOutError::fromErrno(errno, path);
    // With noLink a link fails here too, as lstat describes the link itself; it is reported as
    // EACCES.
    if (!S_ISREG(st.st_mode))
        throw InOutError::fromErrno(S_ISDIR(st.st_mode) ? EISDIR : EACCES, path);
    // Whole nanoseconds, so two writes within one second can still differ: 1.5 s becomes
    // 1500000000.
    const qint64 nanoseconds = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return {.path = path, .size = qint64(st.st_size), .modified = QString::number(nanoseconds), .inode = quint64(st.st_ino)};
}

FileLock::FileLock(const QString &path, Open how)
    : m_path(path)
{
    int flags = O_RDONLY | O_CLOEXEC;
    if (how != Open::Existing)
        flags |= O_NOFOLLOW;
    if (how == Open::CreateNoLink)
        flags |= O_CREAT;
    m_fd = ::open(native(path).constData(), flags, 0666);
    // Any open failure leaves the state at its default, Absent.
    if (m_fd < 0)
        return;
    // LOCK_NB returns at once instead of waiting for the holder. The lock belongs to this open
    // descriptor, so a second FileLock on the same file in this process is Busy too.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_state = State::Held;
        return;
    }
    // errno must be read before close can change it.
    m_state = errno == EWOULDBLOCK ? State::Busy : State::Absent;
    ::close(m_fd);
    m_fd = -1;
}

FileLock::FileLock(FileLock &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_state(std::exchange(other.m_state, State::Absent))
{
}

FileLock &FileLock::operator=(FileLock &&other) noexcept
{
    if (this != &other) {
        // Closing the descriptor gives up the lock held so far, before the other one is taken
        // over.
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_state = std::exchange(other.m_state, State::Absent);
    }
    return *this;
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString temporaryName(const QString &finalName, const QString &tag, int nameMax)
{
    const QString whole = QLatin1Char('.') + finalName + QLatin1Char('.') + tag + PartSuffix;
    if (native(whole).size() <= nameMax)
        return whole;
    // With an 8-character tag this end is 14 bytes. At nameMax 255 the leading dot leaves 240
    // bytes for the start, so a 250-letter ASCII name loses its last 10 letters.
    const QString end = QLatin1Char('~') + tag + PartSuffix;
    QString start = finalName;
    // Measured in encoded bytes, since one character may take several. A surrogate pair is cut as
    // a whole, as half of one cannot be encoded.
    while (!start.isEmpty() && native(QLatin1Char('.') + start + end).size() > nameMax)
        start.chop(start.size() >= 2 && start.at(start.size() - 1).isLowSurrogate() ? 2 : 1);
    return QLatin1Char('.') + start + end;
}

QHash<QString, QStringList> findLeftovers(const QStringList &folders)
{
    QHash<QString, QStringList> leftovers;
    // The set drops repeated folders, which would otherwise list their files twice.
    for (const QString &folder : QSet<QString>(folders.cbegin(), folders.cend())) {
        // System: a dangling link is listed too.
        const QStringList names = QDir(folder).entryList({QStringLiteral(".*") + PartSuffix},
                                                         QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            const QString finalName = splitTemporaryName(name).first;
            if (!finalName.isEmpty())
                leftovers[folder + QLatin1Char('/') + finalName].append(folder + QLatin1Char('/') + name);
        }
    }
    return leftovers;
}

void LocalDisk::syncFile(const QString &path)
{
    withDescriptor(path, O_RDONLY, [](int fd) { return ::fdatasync(fd); });
}

void LocalDisk::rename(const QString &from, const QString &to)
{
    if (std::rename(native(from).constData(), native(to).constData()) != 0) {
        // Kept before the message is built, as that may change errno.
        const int error = errno;
        throw InOutError(QStringLiteral("Cannot rename %1 to %2: %3").arg(from, to, qt_error_string(error)), error);
    }
}

void LocalDisk::syncFolder(const QString &folder)
{
    withDescriptor(folder, O_RDONLY | O_DIRECTORY, [](int fd) { return ::fsync(fd); });
}

void LocalDisk::syncFileSystems(const QStringList &folders)
{
    QSet<dev_t> synced;
    for (const QString &folder : folders) {
        struct stat st;
        if (::stat(native(folder).constData(), &st) != 0)
            throw InOutError::fromErrno(errno, folder);
        if (synced.contains(st.st_dev))
            continue;
        withDescriptor(folder, O_RDONLY | O_DIRECTORY, [](int fd) { return ::syncfs(fd); });
        // Recorded only after syncfs succeeded; later folders on the same device are then skipped.
        synced.insert(st.st_dev);
    }
}
