// Appending to a text file: the transfer log and the exception log.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A file that lines are appended to, each line in the file before append() returns. The file stays
// open between lines while its path still names it: a log renamed or deleted meanwhile (rotated) is
// followed as a fresh open would, and a failed line leaves no descriptor behind.
class AppendFile
{
public:
    explicit AppendFile(const QString &path);
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    const QString &path() const { return m_path; }
    // Appends data, creating the file when missing; raises InOutError when the file cannot be
    // opened or written.
    void append(const QByteArray &data);

private:
    bool stillNamed() const;
    void open();
    void close();

    QString m_path;
    QByteArray m_encodedPath;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// Appends data to the file at path, creating it when missing, and closes it again; raises
// InOutError when the file cannot be opened, written or closed.
void appendToFile(const QString &path, const QByteArray &data);
// Writes all of data to the open descriptor fd; raises InOutError naming name when it cannot.
void writeToDescriptor(int fd, const QByteArray &data, const QString &name);
