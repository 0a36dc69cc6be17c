// The transfer log: one line per call, appended to a file, each line also reported.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

class TransferLog : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    TransferLog(const QString &path, const Clock &clock, QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    // The time of a log line, from the clock.
    QString timestamp() const;

    // Reports the line, then appends it with CR LF; raises InOutError when the file cannot be written.
    void write(const QString &line);

    // "transfer.log" in the folder of the real executable file, symbolic links resolved.
    static QString besideExecutable();

signals:
    void lineWritten(const QString &line);

private:
    QString m_path;
    Clock m_clock;
};
