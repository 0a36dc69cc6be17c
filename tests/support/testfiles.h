// Files for the tests: contents made up, written and read back.
#pragma once

#include <QByteArray>
#include <QString>

#include <csignal>
#include <sys/resource.h>

// size bytes that repeat nowhere near as often as a text would; the same seed gives the same bytes.
QByteArray pattern(int size, int seed);
// Writes content to path, creating its folder; false on failure.
bool writeFile(const QString &path, const QByteArray &content);
// The content of path, or "<missing>".
QByteArray readFile(const QString &path);

// Limits the size of the files this process writes, as a disk that fills up does, until destroyed:
// a write past the limit fails half-way with "File too large" instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    // False when the limit could not be set.
    bool isSet() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_set = false;
};
