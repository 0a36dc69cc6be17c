// The transfer log: one line per call, appended to a file or written to standard error, each line
// also reported. Its calls lock: the connections of a run write from their own threads, and each
// line stays whole.
#pragma once

#include "platform/appendfile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <mutex>

class TransferLog : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    // The path that names standard error (--log -).
    static inline const QString StandardError = QStringLiteral("-");

    TransferLog(const QString &path, const Clock &clock, QObject *parent = nullptr);

    const QString &path() const { return m_file.path(); }
    // The time of a log line, from the clock, in local time.
    QString timestamp() const;

    // Reports the line, then appends it with CR LF, or writes it to standard error with LF (a
    // journal takes each line as one entry); raises InOutError when it cannot be written.
    void write(const QString &line);
    // Why the first line that could not be written failed; empty while every line was written,
    // whoever caught the error.
    QString failure() const;

    // besideExecutable() when the log can be written there, otherwise inStateFolder().
    static QString defaultPath();
    // "transfer.log" in the folder of the real executable file, symbolic links resolved.
    static QString besideExecutable();
    // "transfer.log" in $XDG_STATE_HOME/ftpagent, by default ~/.local/state/ftpagent; a missing
    // folder is created with mode 0700.
    static QString inStateFolder();

signals:
    void lineWritten(const QString &line);

private:
    mutable std::mutex m_lock;
    AppendFile m_file;
    bool m_toStandardError;
    QString m_failure;
    Clock m_clock;
    // Many lines share a second: its text is made once.
    mutable qint64 m_stampSecond = -1;
    mutable QString m_stamp;
};
