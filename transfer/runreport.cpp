// The run's result as JSON Lines.
#include "runreport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// Writes a run's results as JSON objects, one to a line, and counts the files by outcome. start
// must come first, since it creates the file that later lines are appended to; without it, or with
// an empty path, the lines are dropped. fileEnded adds a line for a file and runEnded closes with
// the totals, both under one lock and through writeLine. These names are indexed by
// FileResult::Outcome, so their order must follow that enum.
const char *const OutcomeNames[FileResult::OutcomeCount] = {"arrived", "unchanged", "left", "given-up", "not-started"};

QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

FileResult fileResult(const TransferItem &item, bool upload, FileResult::Outcome outcome)
{
    // A negative size is reported as 0. Attempts, resume position, hash and seconds keep their
    // defaults for the caller to fill in.
    return {
        .name = item.remoteFile,
        .upload = upload,
        .local = QFileInfo(item.localFile).absoluteFilePath(),
        .remote = QDir::cleanPath(joinRemoteDir(item.remoteDir, item.remoteFile)),
        .bytes = qMax<qint64>(0, item.size),
        .outcome = outcome,
    };
}

RunReport::RunReport(const QString &path)
    : m_path(path)
{
}

void RunReport::start()
{
    if (m_path.isEmpty())
        return;
    // QSaveFile writes to a temporary file that commit renames into place, so an earlier report
    // stays whole if this fails.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || !file.commit())
        throw ReportError(InOutError(file.errorString(), 0));
    const std::lock_guard lock(m_lock);
    m_file = std::make_unique<AppendFile>(m_path);
    m_counts = {};
    m_failure.clear();
}

void RunReport::fileEnded(const FileResult &result)
{
    // Built before the lock is taken, so that threads wait for each other only to count and write.
    // Without a hash check the key stays, with the value null; seconds are rounded to
    // milliseconds, 1.23456 to 1.235.
    QJsonObject line{
        {QStringLiteral("version"), Version},
        {QStringLiteral("type"), QStringLiteral("file")},
        {QStringLiteral("name"), result.name},
        {QStringLiteral("direction"), result.upload ? QStringLiteral("upload") : QStringLiteral("download")},
        {QStringLiteral("local"), result.local},
        {QStringLiteral("remote"), result.remote},
        {QStringLiteral("bytes"), result.bytes},
        {QStringLiteral("result"), QLatin1String(OutcomeNames[int(result.outcome)])},
        {QStringLiteral("attempts"), result.attempts},
        {QStringLiteral("resumed_from"), result.resumedFrom},
        {QStringLiteral("hash"), result.hash ? QJsonValue(QJsonObject{{QStringLiteral("algorithm"), result.hash->algorithm},
                                                                      {QStringLiteral("matched"), result.hash->matched}})
                                             : QJsonValue()},
        {QStringLiteral("seconds"), qRound64(result.seconds * 1000) / 1000.0},
    };
    const std::lock_guard lock(m_lock);
    ++m_counts[int(result.outcome)];
    writeLine(jsonLine(line));
}

void RunReport::runEnded(ExitStatus status, bool finished, const QString &logPath)
{
    // Held from reading the counts to writing them, so no file's line can slip in between.
    // Outcomes that did not occur are listed with 0.
    const std::lock_guard lock(m_lock);
    QJsonObject counts;
    for (int i = 0; i < FileResult::OutcomeCount; ++i)
        counts.insert(QLatin1String(OutcomeNames[i]), m_counts[i]);
    writeLine(jsonLine({
        {QStringLiteral("version"), Version},
        {QStringLiteral("type"), QStringLiteral("run")},
        {QStringLiteral("exit_status"), int(status)},
        {QStringLiteral("files"), counts},
        {QStringLiteral("finished"), finished},
        {QStringLiteral("log"), logPath},
    }));
}

QString RunReport::failure() const
{
    const std::lock_guard lock(m_lock);
    return m_failure;
}

void RunReport::writeLine(const QByteArray &line)
{
    // The caller holds m_lock. After the first failure nothing more is written, and the first
    // reason is the one kept.
    if (!m_file || !m_failure.isEmpty())
        return;
    try {
        m_file->append(line);
    } catch (const Exception &e) {
        m_failure = e.message();
    }
}
