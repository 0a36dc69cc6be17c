// The local file of a text transfer: what is written to the filter reaches the file with local line
// ends, what is read from it comes with the network's.
#pragma once

#include "lineends.h"

#include <QIODevice>

class LineEndFilter : public QIODevice
{
    Q_OBJECT

public:
    // file is opened, read and written by its owner; the filter only passes data through.
    explicit LineEndFilter(QIODevice &file, QObject *parent = nullptr);
    ~LineEndFilter() override;

    // WriteOnly converts to local line ends, ReadOnly to the network's.
    bool open(OpenMode mode) override;
    // Writes what is still held back.
    void close() override;
    bool isSequential() const override { return true; }
    // How many bytes reading the file's next fileBytes bytes through the filter gives; the file's
    // position stays where it is.
    qint64 readSize(qint64 fileBytes);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QIODevice &m_file;
    LineEnds m_lineEnds;
    QByteArray m_piece;     // what the last read took from the file
    QByteArray m_converted; // read and converted, not yet handed out
    qsizetype m_handedOut = 0;
};
