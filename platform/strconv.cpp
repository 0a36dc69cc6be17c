// Text conversions.
#include "strconv.h"

#include "agenterror.h"

#include <limits>

namespace {

// Leading blanks, an optional sign, then "$hex", "0xhex" or decimal digits, nothing after.
// Hexadecimal may use every bit of the type (so $FFFFFFFF is -1 as a 32-bit value).
template<typename Int, typename UInt>
std::optional<Int> parseInteger(const QString &text)
{
    int i = 0;
    const int n = text.size();
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && text.at(i) == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0')
               && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    // Nothing is left after the blanks, sign or prefix: "", "-", "$" and "0x" all end here.
    if (i >= n)
        return std::nullopt;

    // The largest magnitude allowed. In decimal a minus sign allows one more, since the lowest
    // 32-bit value is -2147483648 and the highest 2147483647.
    const UInt limit = hex ? UInt(~UInt(0))
                           : UInt(std::numeric_limits<Int>::max()) + (negative ? 1u : 0u);
    const UInt base = hex ? 16 : 10;
    UInt value = 0;
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        // Tests for overflow before multiplying, because the unsigned product would wrap
        // unnoticed. For a limit of 2147483647 and value 214748364, digit 7 passes (2147483640 /
        // 10 = 214748364) and digit 8 fails (2147483639 / 10 = 214748363).
        if (value > (limit - UInt(digit)) / base)
            return std::nullopt;
        value = value * base + UInt(digit);
    }
    const Int result = Int(value);
    // Negates in unsigned arithmetic, which wraps, as the lowest value has no positive counterpart
    // in Int. "-$FFFFFFFF" gives 1.
    return negative ? Int(UInt(0) - UInt(result)) : result;
}

} // namespace

std::optional<qint32> parseInt32(const QString &text)
{
    return parseInteger<qint32, quint32>(text);
}

std::optional<qint64> parseInt64(const QString &text)
{
    return parseInteger<qint64, quint64>(text);
}

qint32 strToIntDef(const QString &text, qint32 fallback)
{
    return parseInt32(text).value_or(fallback);
}

qint64 strToInt64Def(const QString &text, qint64 fallback)
{
    return parseInt64(text).value_or(fallback);
}

// Builds the exception without throwing it, so that both strict conversions share one message and
// keep the throw visible at their end.
static ConvertError notAnInteger(const QString &text)
{
    return ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

qint32 strToInt(const QString &text)
{
    if (const auto value = parseInt32(text))
        return *value;
    throw notAnInteger(text);
}

qint64 strToInt64(const QString &text)
{
    if (const auto value = parseInt64(text))
        return *value;
    throw notAnInteger(text);
}

// Drops code units 0 to 32 at both ends, so tabs and line breaks go as well, while a no-break
// space stays. Text made only of such characters comes back empty, as begin then meets end.
QString trimControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
}

// Replaces one character by one, so the length and the positions of the other characters stay the
// same. Tabs and line breaks become '?' too.
QString showControls(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        if (isControl(c))
            c = QLatin1Char('?');
    }
    return shown;
}
