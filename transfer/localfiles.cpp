// The local-file and name helpers of the transfer run.
#include "localfiles.h"

#include "ftp/namecharset.h"
#include "platform/agenterror.h"
#include "platform/strconv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns paths, names and times into what a transfer item needs, keeping no state between calls.
// For an upload, collectLocalFiles lists a folder, takes the size of a plain file from
// localFileSize and hands the finished item to the caller's callback at once. For a download,
// splitRemoteEntry cuts an entry into directory and name with the help of replaceTextAll. Listing
// and size errors are raised as exceptions, while the time and comparison helpers report failure
// in their return value.
const QString ServerTimeFormat = QStringLiteral("yyyyMMddHHmmss");

} // namespace

std::optional<qint64> serverTimeSeconds(const QString &serverTime)
{
    // A value with a fraction of a second, such as "20240101120000.123", has 18 characters and
    // gives none.
    if (serverTime.size() != 14)
        return std::nullopt;
    // Read as UTC from the start: a local reading could fall into a gap of daylight saving time.
    const QDateTime time(QDate::fromString(serverTime.left(8), QStringLiteral("yyyyMMdd")),
                         QTime::fromString(serverTime.mid(8), QStringLiteral("HHmmss")), QTimeZone::utc());
    // Catches digits that name no real moment, such as the date 20230230 or the hour 25.
    if (!time.isValid())
        return std::nullopt;
    return time.toSecsSinceEpoch();
}

QString serverTimeText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(ServerTimeFormat);
}

bool setLocalModificationTime(const QString &path, qint64 seconds)
{
    // The first entry is the access time, which UTIME_OMIT leaves as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void collectLocalFiles(const QString &pattern, TransferType type, const QString &remoteDir,
                       const std::function<void(const TransferItem &item)> &found,
                       const std::function<void(const QString &localFile)> &link)
{
    const int slash = int(pattern.lastIndexOf(QLatin1Char('/')));
    const QString dirPart = pattern.left(slash + 1);
    const QString namePattern = pattern.mid(slash + 1);

    QDir dir(dirPart.isEmpty() ? QStringLiteral(".") : dirPart);
    // An unmounted share reads as an empty folder would: say so instead.
    if (!dir.exists())
        throw Exception(QStringLiteral("Folder not found: ") + dir.path());
    // Without QDir::Hidden dot files are skipped; without QDir::CaseSensitive the filter ignores case.
    // System lists dangling links as well.
    const QStringList names = dir.entryList(QStringList{namePattern}, QDir::Files | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString localFile = dirPart + name;
        struct stat st;
        if (::lstat(QFile::encodeName(localFile).constData(), &st) != 0)
            throw InOutError::fromErrno(errno, localFile);
        // lstat sees the link itself, so a link to a plain file never reaches found. Pipes,
        // sockets and devices, which QDir::System lists too, match neither branch and are passed
        // over.
        if (S_ISLNK(st.st_mode))
            link(localFile);
        else if (S_ISREG(st.st_mode))
            found({extractAnyFileName(name), localFile, remoteDir, localFileSize(localFile), type, true});
    }
}

RemoteEntry splitRemoteEntry(const QString &file)
{
    RemoteEntry entry;
    entry.name = file;
    if (!file.contains(QLatin1Char('/')))
        return entry;
    // One kind of separator keeps the trimming below simple. In "/pub/data/x.zip" the last one is
    // at 9, so dir is "\pub\data\", loses its final separator and comes back as "/pub/data".
    const QString g = replaceTextAll(file, QStringLiteral("/"), QStringLiteral("\\"));
    const qsizetype last = qMax(g.lastIndexOf(QLatin1Char('\\')), g.lastIndexOf(QLatin1Char(':')));
    QString dir = g.left(last + 1);
    // A final separator goes, unless it is the root or follows a drive or another separator.
    if (dir.size() > 1 && dir.endsWith(QLatin1Char('\\'))) {
        const QChar before = dir.at(dir.size() - 2);
        if (before != QLatin1Char(':') && before != QLatin1Char('\\'))
            dir.chop(1);
    }
    entry.hasDirectory = true;
    entry.directory = replaceTextAll(dir, QStringLiteral("\\"), QStringLiteral("/"));
    entry.name = g.mid(last + 1);
    return entry;
}

QString extractAnyFileName(const QString &path)
{
    // A path that ends in a separator gives an empty name.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return path.mid(i + 1);
    }
    return path;
}

bool isPattern(const QString &name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

bool isUsableName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return std::none_of(name.cbegin(), name.cend(), isControl);
}

QFileInfo existingFolder(const QString &path)
{
    QFileInfo info(path);
    // Climbs one level a turn and stops at the root at the latest; absolutePath lets a relative
    // path climb past its own first component.
    while (!info.exists() && !info.isRoot())
        info = QFileInfo(info.absolutePath());
    return info;
}

int localNameMax(const QString &folder)
{
    const long nameMax = ::pathconf(QFile::encodeName(existingFolder(folder).absoluteFilePath()).constData(), _PC_NAME_MAX);
    // pathconf gives -1 both on failure and where there is no limit; both become 255.
    return nameMax > 0 ? int(qMin<long>(nameMax, INT_MAX)) : 255;
}

QByteArray remoteNameBytes(const QString &name, const QString &charset)
{
    const std::optional<NameCharset> named = NameCharset::named(charset);
    // An unknown charset and a name the charset cannot express both end as none here, and so as
    // UTF-8 below.
    const std::optional<QByteArray> bytes = named ? named->toServer(name.toUtf8()) : std::nullopt;
    return bytes ? *bytes : name.toUtf8();
}

std::optional<QString> nameTooLong(const QByteArray &bytes, int nameMax)
{
    if (bytes.size() <= nameMax)
        return std::nullopt;
    return QStringLiteral("the name is too long for the destination (%1 bytes, at most %2)").arg(bytes.size()).arg(nameMax);
}

qint64 localFileSize(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw InOutError::fromErrno(errno, path);
    struct stat st;
    const int rc = ::fstat(fd, &st);
    // Kept before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw InOutError::fromErrno(err, path);
    // A read-only open succeeds on a directory, so it has to be refused here.
    if (S_ISDIR(st.st_mode))
        throw InOutError::fromErrno(EISDIR, path);
    return qint64(st.st_size);
}

bool sameContent(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (QFileInfo(a).isSymLink() || QFileInfo(b).isSymLink() || !first.open(QIODevice::ReadOnly)
        || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    constexpr qint64 Block = 1 << 20;
    // Reading in blocks keeps memory use bounded for large files; the sizes are already known to
    // be equal.
    while (!first.atEnd()) {
        if (first.read(Block) != second.read(Block))
            return false;
    }
    return second.atEnd();
}

QString replaceTextAll(const QString &source, const QString &find, const QString &replacement)
{
    QString result = source;
    if (find.isEmpty())
        return result;
    for (;;) {
        // The search starts from the beginning after each replacement, so text joined by one is
        // matched as well: removing "ab" from "aabb" leaves "ab", then nothing. A replacement that
        // contains find would therefore never let the loop end.
        const qsizetype at = result.indexOf(find, 0, Qt::CaseInsensitive);
        if (at < 0)
            return result;
        result.replace(at, find.size(), replacement);
    }
}
