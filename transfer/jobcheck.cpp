// Checking a job file as the run would read it, without connecting.
#include "jobcheck.h"

#include "ftp/ftpclient.h"
#include "ftp/ftptlspolicy.h"
#include "job.h"
#include "jobkeys.h"
#include "localfiles.h"
#include "platform/agenterror.h"
#include "platform/inifile.h"

#include <QFileInfo>

namespace {

// Runs three passes over one parsed job file and gathers their findings as lines of text: the key
// table's problems first, then those of the connection settings, then those of the [Files]
// entries. The second pass gets the first one's lines, so that one bad value is not told twice.
// The last looks up local folders and files as they are at the moment of the check. A job file
// that cannot be read ends the check before any pass, with a single line.
const QString FilesSection = QStringLiteral("Files");

// The problems of the connection settings: a value that ends the job (unless the key table named
// that key already), TLS keys that contradict each other, a missing host.
QStringList connectionProblems(const IniDocument &document, const QStringList &named)
{
    QStringList problems;
    FtpClient ftp;
    try {
        loadConnection(document, ftp);
    } catch (const Exception &e) {
        // Everything up to and including the first colon: "[FTP] TLS=x: reason" gives "[FTP]
        // TLS=x:". A line of the key table that starts the same way has told of this value
        // already. The colon keeps x from matching a longer value such as xy.
        const QString entry = e.message().left(e.message().indexOf(QLatin1String(": ")) + 1);
        if (!std::any_of(named.cbegin(), named.cend(), [&](const QString &line) { return line.startsWith(entry); }))
            problems << e.message();
        // Loading stopped partway, so the checks below would judge settings that were never set.
        return problems;
    }
    if (ftp.host().isEmpty())
        problems << QStringLiteral("[FTP] Host: missing");
    const QString caFile = ftp.tlsCaFile();
    const QString fingerprint = ftp.tlsFingerprint();
    // Each certificate key gets its own line here, and the return keeps the policy below for jobs
    // that use TLS.
    if (ftp.tlsMode() == FtpClient::TlsMode::None) {
        if (!caFile.isEmpty())
            problems << QStringLiteral("[FTP] TLSCAFile=") + caFile + QStringLiteral(": without TLS=explicit or implicit, ignored");
        if (!fingerprint.isEmpty())
            problems << QStringLiteral("[FTP] TLSFingerprint=") + fingerprint
                            + QStringLiteral(": without TLS=explicit or implicit, ignored");
        return problems;
    }
    if (!caFile.isEmpty() && !fingerprint.isEmpty())
        problems << QStringLiteral("[FTP] TLSCAFile=") + caFile + QStringLiteral(": TLSFingerprint pins the certificate, ignored");
    try {
        // Built only to see whether the constructor throws; the object is dropped at once.
        FtpTlsPolicy(ftp.host(), caFile, fingerprint);
    } catch (const Exception &e) {
        problems << QStringLiteral("[FTP] TLSCAFile=") + caFile + QStringLiteral(": ") + e.message();
    }
    return problems;
}

// The nearest folder of path that exists: the one the run would create the missing ones in.
QFileInfo existingFolder(const QString &path)
{
    QFileInfo info(path);
    // Climbs one parent per turn: for /data/in/new where only /data exists, two steps. The root
    // test ends the climb, as the root has no parent to go to. The result may be a plain file,
    // which callers must test for.
    while (!info.exists() && !info.isRoot())
        info = QFileInfo(info.absolutePath());
    return info;
}

QString entryText(const QString &key, qint32 n, const QString &value)
{
    // The value goes in last, so a "%1" inside it is not taken for a place to fill.
    return QStringLiteral("[Files] %1%2=%3").arg(key).arg(n).arg(value);
}

// The [Files] entries: each names a file; an upload's local folder (and plain file) exists, a
// download's folder exists as a writable one or can be made.
QStringList filesProblems(const IniDocument &document)
{
    if (!document.hasSection(FilesSection))
        return {QStringLiteral("[Files]: missing, nothing to transfer")};
    const bool upload = document.readInteger(FilesSection, QStringLiteral("Type"), 0) != 0;
    const qint32 entryCount = document.readInteger(FilesSection, QStringLiteral("Num"), 0);
    if (entryCount < 1)
        return {QStringLiteral("[Files] Num: missing or 0, nothing to transfer")};
    QStringList problems;
    for (qint32 n = 1; n <= entryCount; ++n) {
        const QString file = document.readString(FilesSection, QStringLiteral("File%1").arg(n), QString());
        const QString dest = document.readString(FilesSection, QStringLiteral("Dest%1").arg(n), QString());
        if (file.isEmpty()) {
            problems << QStringLiteral("[Files] File%1: missing").arg(n);
            continue;
        }
        if (upload) {
            const QFileInfo source(file);
            // The folder is tested first, so a missing one is named instead of the file. A pattern
            // needs no more than its folder: one that matches nothing yet is no problem.
            if (!QFileInfo(source.absolutePath()).isDir())
                problems << entryText(QStringLiteral("File"), n, file) + QStringLiteral(": the folder ")
                                + source.absolutePath() + QStringLiteral(" does not exist");
            else if (!isPattern(source.fileName()) && !source.isFile())
                problems << entryText(QStringLiteral("File"), n, file) + QStringLiteral(": no such file");
            continue;
        }
        // Only the bare name of the remote file is appended, and absolutePath() takes it off
        // again: Dest "/data/in" with File "/pub/x.zip" gives "/data/in/x.zip", then "/data/in".
        const QString folder = QFileInfo(dest + QLatin1Char('/') + extractAnyFileName(file)).absolutePath();
        const QFileInfo existing = existingFolder(folder);
        // A plain file standing where a folder is needed fails isDir().
        if (!existing.isDir() || !existing.isWritable())
            problems << entryText(QStringLiteral("Dest"), n, dest) + QStringLiteral(": the folder ") + folder
                            + QStringLiteral(" cannot be written");
    }
    return problems;
}

} // namespace

QStringList checkJobFile(const QString &path)
{
    if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable())
        return {QStringLiteral("cannot read the job file ") + path};
    const IniDocument document = IniFile(path).load();
    QStringList problems = jobKeyProblems(document);
    // Must follow the key check, whose lines it takes as the ones already told.
    problems += connectionProblems(document, problems);
    problems += filesProblems(document);
    return problems;
}
