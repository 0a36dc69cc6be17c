// Line ends of text type.
#include "lineends.h"

LineEnds::LineEnds(Direction direction)
    : m_direction(direction)
{
}

QByteArray LineEnds::convert(QByteArrayView piece)
{
    QByteArray out;
    out.reserve(m_direction == Direction::ToLocal ? piece.size() + 1 : piece.size() + piece.size() / 8 + 16);
    for (const char c : piece) {
        if (m_direction == Direction::ToNetwork) {
            if (c == '\n' && !m_afterCr)
                out += '\r';
            out += c;
            m_afterCr = c == '\r';
            continue;
        }
        // A CR waits for the next byte: with an LF it becomes the LF alone.
        if (m_afterCr && c != '\n')
            out += '\r';
        m_afterCr = c == '\r';
        if (!m_afterCr)
            out += c;
    }
    return out;
}

QByteArray LineEnds::finish()
{
    const bool heldCr = m_direction == Direction::ToLocal && m_afterCr;
    m_afterCr = false;
    return heldCr ? QByteArray("\r") : QByteArray();
}
