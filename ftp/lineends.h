// Line ends of text type, converted piece by piece: the network's CR LF, the local LF.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class LineEnds
{
public:
    enum class Direction {
        ToLocal,   // CR LF becomes LF; any other CR is kept
        ToNetwork, // LF becomes CR LF; a CR LF is kept as it is
    };

    explicit LineEnds(Direction direction = Direction::ToLocal);

    // The next piece of the data, converted. A line end may be split between two pieces.
    QByteArray convert(QByteArrayView piece);
    // The size the next piece has converted, as convert() would give it, without making it.
    qint64 convertedSize(QByteArrayView piece);
    // What is still held back once the data has ended: a CR that ended the last piece.
    QByteArray finish();

private:
    template <typename Put>
    void step(QByteArrayView piece, Put put);

    Direction m_direction;
    bool m_afterCr = false; // the last byte seen was a CR (held back when converting to local)
};
