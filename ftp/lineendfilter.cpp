// The local file of a text transfer.
#include "lineendfilter.h"

#include <cstring>

namespace {

// Converts line ends between a caller and a local file, one direction per opening. Reads pull a
// piece from the file, convert it whole and hand it out in portions; writes are converted and
// passed on at once. The converter carries state from piece to piece, so open() resets it and
// close() flushes it.
constexpr qint64 PieceSize = 256 * 1024;

} // namespace

LineEndFilter::LineEndFilter(QIODevice &file, QObject *parent)
    : QIODevice(parent)
    , m_file(file)
{
}

LineEndFilter::~LineEndFilter()
{
    // The base destructor no longer reaches this override, so a held CR would be lost.
    close();
}

bool LineEndFilter::open(OpenMode mode)
{
    const bool toLocal = mode.testFlag(WriteOnly);
    // Equal flags mean both directions or neither.
    if (toLocal == mode.testFlag(ReadOnly))
        return false;
    m_lineEnds = LineEnds(toLocal ? LineEnds::Direction::ToLocal : LineEnds::Direction::ToNetwork);
    m_converted.clear();
    m_handedOut = 0;
    return QIODevice::open(mode | Unbuffered);
}

void LineEndFilter::close()
{
    if (!isOpen())
        return;
    if (openMode().testFlag(WriteOnly)) {
        // After "a\r" only "a" has reached the file; the CR is written here.
        const QByteArray rest = m_lineEnds.finish();
        if (!rest.isEmpty() && m_file.isWritable())
            m_file.write(rest);
    }
    QIODevice::close();
}

qint64 LineEndFilter::readSize(qint64 fileBytes)
{
    const qint64 start = m_file.pos();
    // A separate converter leaves the state of m_lineEnds untouched. For "a\nb" the result is 4,
    // as the LF gains a CR.
    LineEnds lineEnds(LineEnds::Direction::ToNetwork);
    QByteArray piece(PieceSize, Qt::Uninitialized);
    qint64 size = 0;
    for (qint64 left = fileBytes; left > 0;) {
        const qint64 n = m_file.read(piece.data(), qMin(left, PieceSize));
        if (n <= 0)
            break;
        size += lineEnds.convertedSize(QByteArrayView(piece).first(n));
        left -= n;
    }
    m_file.seek(start);
    return size;
}

qint64 LineEndFilter::readData(char *data, qint64 maxSize)
{
    // Refills only once everything converted was handed out.
    while (m_handedOut == m_converted.size()) {
        m_piece.resize(PieceSize);
        const qint64 n = m_file.read(m_piece.data(), m_piece.size());
        if (n < 0) {
            setErrorString(m_file.errorString());
            return -1;
        }
        if (n == 0)
            return 0;
        m_converted = m_lineEnds.convert(QByteArrayView(m_piece).first(n));
        m_handedOut = 0;
    }
    const qint64 n = qMin(maxSize, qint64(m_converted.size() - m_handedOut));
    std::memcpy(data, m_converted.constData() + m_handedOut, size_t(n));
    m_handedOut += n;
    return n;
}

qint64 LineEndFilter::writeData(const char *data, qint64 size)
{
    const QByteArray converted = m_lineEnds.convert(QByteArrayView(data, size));
    if (m_file.write(converted) != converted.size()) {
        setErrorString(m_file.errorString());
        return -1;
    }
    // Counts the caller's bytes, not the converted ones, whose number may differ.
    return size;
}
