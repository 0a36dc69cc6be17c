// Files for the tests.
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Makes repeatable contents, moves them to and from files, and caps file sizes for the lifetime of
// an object through a process-wide limit.
QByteArray pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        // Unsigned overflow wraps by definition. Bits 16 to 23 are used because the lowest bits
        // repeat quickly; seed 0 starts with 0xC6.
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 16);
    }
    return data;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    if (getrlimit(RLIMIT_FSIZE, &m_old) != 0)
        return;
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    // Keeping the hard limit lets the destructor raise the soft one again without privileges.
    const rlimit lower{rlim_t(bytes), m_old.rlim_max};
    m_set = setrlimit(RLIMIT_FSIZE, &lower) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldHandler);
}
