// Line ends of text type.
#include "lineends.h"

LineEnds::LineEnds(Direction direction)
    : m_direction(direction)
{
}

// Hands each byte of the converted piece to put.
template <typename Put>
void LineEnds::step(QByteArrayView piece, Put put)
{
    for (const char c : piece) {
        if (m_direction == Direction::ToNetwork) {
            if (c == '\n' && !m_afterCr)
                put('\r');
            put(c);
            m_afterCr = c == '\r';
            continue;
        }
        // A CR waits for the next byte: with an LF it becomes the LF alone.
        if (m_afterCr && c != '\n')
            put('\r');
        m_afterCr = c == '\r';
        if (!m_afterCr)
            put(c);
    }
}

QByteArray LineEnds::convert(QByteArrayView piece)
{
    QByteArray out;
    out.reserve(m_direction == Direction::ToLocal ? piece.size() + 1 : piece.size() + piece.size() / 8 + 16);
    step(piece, [&out](char c) { out += c; });
    return out;
}

qint64 LineEnds::convertedSize(QByteArrayView piece)
{
    qint64 size = 0;
    step(piece, [&size](char) { ++size; });
    return size;
}

QByteArray LineEnds::finish()
{
    const bool heldCr = m_direction == Direction::ToLocal && m_afterCr;
    m_afterCr = false;
    return heldCr ? QByteArray("\r") : QByteArray();
}
