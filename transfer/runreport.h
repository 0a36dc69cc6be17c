// The run's result for a program to read (--report FILE): JSON Lines, one object for each file as
// it ends and one for the run at its end. The file is replaced at the start in one rename; each
// line goes out whole in one write, so that a run killed mid-way leaves only whole lines.
#pragma once

#include "exitstatus.h"
#include "hashconfirmation.h"
#include "transferitem.h"
#include "platform/agenterror.h"
#include "platform/appendfile.h"

#include <QString>
#include <array>
#include <memory>
#include <mutex>
#include <optional>

// A report that cannot be written, told apart from the log's own error.
class ReportError : public InOutError
{
public:
    explicit ReportError(const InOutError &error)
        : InOutError(error)
    {
    }
};

// How one file of the run ended, as its report line tells it.
struct FileResult
{
    enum class Outcome {
        Arrived,    // at its destination under its final name
        Unchanged,  // left alone: the destination holds it already
        Left,       // left for a later run: the source is still changing
        GivenUp,    // no attempt left, cancelled, or the run stopped while it was in transit
        NotStarted, // listed, but the run ended before its first attempt
    };
    static constexpr int OutcomeCount = 5;

    QString name;
    bool upload = false;
    QString local;  // the local file, absolute
    QString remote; // the remote path, absolute or relative to the login folder
    qint64 bytes = 0; // the source's size as listed or found
    Outcome outcome = Outcome::NotStarted;
    int attempts = 0;       // attempts made, the one that arrived included
    qint64 resumedFrom = 0; // where the last attempt continued the file; 0: whole
    std::optional<HashCheck> hash = std::nullopt; // none asked or given
    double seconds = 0;     // from its first attempt to its end
};

// The result of item so far: its names, size and outcome; the connection that carried it adds
// what its attempts tell.
FileResult fileResult(const TransferItem &item, bool upload, FileResult::Outcome outcome);

class RunReport
{
public:
    static constexpr int Version = 1;

    // path: the report's file; empty for none, which makes every call do nothing.
    explicit RunReport(const QString &path);

    const QString &path() const { return m_path; }
    // Replaces the file by an empty one; raises ReportError when it cannot.
    void start();
    // One line for the file; may be called from any thread. A line that cannot be written is kept
    // as failure() and no further line is written.
    void fileEnded(const FileResult &result);
    // The last line: the exit status, the files by outcome, whether the mark was written, the log.
    void runEnded(ExitStatus status, bool finished, const QString &logPath);
    // Why the report is incomplete; empty while it is whole.
    QString failure() const;

private:
    void writeLine(const QByteArray &line);

    QString m_path;
    mutable std::mutex m_lock;
    std::unique_ptr<AppendFile> m_file;
    std::array<int, FileResult::OutcomeCount> m_counts{};
    QString m_failure;
};
