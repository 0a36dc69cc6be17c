// Checking a job file as the run would read it, without connecting.
#include "jobcheck.h"

#include "ftp/ftpclient.h"
#include "ftp/ftptlspolicy.h"
#include "job.h"
#include "localfiles.h"
#include "platform/agenterror.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A CA file that cannot be loaded: the run would fail its TLS connection.
QStringList caFileProblems(const FtpClient::Settings &settings)
{
    if (settings.tlsMode == FtpClient::TlsMode::None || settings.tlsCaFile.isEmpty())
        return {};
    try {
        FtpTlsPolicy(settings.host, settings.tlsCaFile, settings.tlsFingerprint);
    } catch (const Exception &e) {
        return {QStringLiteral("[FTP] TLSCAFile=") + settings.tlsCaFile + QStringLiteral(": ") + e.message()};
    }
    return {};
}

// Why a plain name (not a pattern) of bytes does not fit where names take at most nameMax bytes.
std::optional<QString> named(const QString &name, const QByteArray &bytes, int nameMax)
{
    return isPattern(extractAnyFileName(name)) ? std::nullopt : nameTooLong(bytes, nameMax);
}

QString entryText(const QString &key, qint32 n, const QString &value)
{
    // The value goes in last, so a "%1" inside it is not taken for a place to fill.
    return QStringLiteral("[Files] %1%2=%3").arg(key).arg(n).arg(value);
}

// The local side of the entries: an upload's folder (and plain file) exists, a download's folder
// exists as a writable one or can be made. A Type out of range transfers nothing.
QStringList localProblems(const JobFile &job)
{
    if (!job.upload)
        return {};
    QStringList problems;
    for (const JobEntry &entry : job.entries) {
        if (entry.file.isEmpty())
            continue;
        if (*job.upload) {
            const QFileInfo source(entry.file);
            if (!QFileInfo(source.absolutePath()).isDir())
                problems << entryText(QStringLiteral("File"), entry.number, entry.file) + QStringLiteral(": the folder ")
                                + source.absolutePath() + QStringLiteral(" does not exist");
            else if (const auto why = named(entry.file, remoteNameBytes(source.fileName(), job.connection.charset), remoteNameMax))
                problems << entryText(QStringLiteral("File"), entry.number, entry.file) + QStringLiteral(": ") + *why;
            else if (!isPattern(source.fileName()) && !source.isFile())
                problems << entryText(QStringLiteral("File"), entry.number, entry.file) + QStringLiteral(": no such file");
            continue;
        }
        const QString name = extractAnyFileName(entry.file);
        const QString folder = QFileInfo(entry.dest + QLatin1Char('/') + name).absolutePath();
        const QFileInfo existing = existingFolder(folder);
        if (!existing.isDir() || !existing.isWritable())
            problems << entryText(QStringLiteral("Dest"), entry.number, entry.dest) + QStringLiteral(": the folder ") + folder
                            + QStringLiteral(" cannot be written");
        else if (const auto why = named(name, QFile::encodeName(name), localNameMax(folder)))
            problems << entryText(QStringLiteral("File"), entry.number, entry.file) + QStringLiteral(": ") + *why;
    }
    return problems;
}

} // namespace

QStringList checkJobFile(const QString &path)
{
    if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable())
        return {QStringLiteral("cannot read the job file ") + path};
    const JobFile job = readJobFile(path);
    QStringList problems;
    for (const JobProblem &problem : job.problems)
        problems << problem.line();
    problems += caFileProblems(job.connection);
    problems += localProblems(job);
    return problems;
}
