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
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw InOutError::fromErrno(err, path);
}

// The final name a temporary name stands for, and its tag; an empty name when it is none.
QPair<QString, QString> splitTemporaryName(const QString &name)
{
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
    QByteArray key = path.toUtf8();
    key += '\0' + QByteArray::number(size) + '\0' + modified.toUtf8() + '\0' + QByteArray::number(inode);
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(TagLength));
}

SourceIdentity localIdentity(const QString &path, bool noLink)
{
    struct stat st;
    const int rc = noLink ? ::lstat(native(path).constData(), &st) : ::stat(native(path).constData(), &st);
    if (rc != 0)
        throw InOutError::fromErrno(errno, path);
    if (!S_ISREG(st.st_mode))
        throw InOutError::fromErrno(S_ISDIR(st.st_mode) ? EISDIR : EACCES, path);
    const qint64 nanoseconds = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return {path, qint64(st.st_size), QString::number(nanoseconds), quint64(st.st_ino)};
}

QString temporaryName(const QString &finalName, const QString &tag)
{
    return QLatin1Char('.') + finalName + QLatin1Char('.') + tag + PartSuffix;
}

QHash<QString, QStringList> findLeftovers(const QStringList &folders)
{
    QHash<QString, QStringList> leftovers;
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
        synced.insert(st.st_dev);
    }
}
