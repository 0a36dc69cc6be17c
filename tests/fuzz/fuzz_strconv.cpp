// Number conversion against Qt's own conversion of the same text, where the text has our grammar:
// blanks, an optional sign, then decimal digits or "$"/"0x" and hexadecimal digits.
#include "platform/strconv.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

// Works out the value the parsers have to give by matching the text against two anchored patterns
// and converting the digits with Qt, then aborts when either width disagrees.
template<typename Int, typename UInt>
std::optional<Int> expected(const QString &text)
{
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral(" *([+-]?)([0-9]+)")));
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral(" *([+-]?)(?:\\$|0[xX])([0-9a-fA-F]+)")));
    bool ok = false;
    if (const QRegularExpressionMatch m = decimal.match(text); m.hasMatch()) {
        // The number is read at 64 bits, so 2147483648 is turned down for the 32-bit type by the
        // range test below and does not wrap.
        const qlonglong value = (m.captured(1) + m.captured(2)).toLongLong(&ok);
        if (!ok || value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max())
            return std::nullopt;
        return Int(value);
    }
    if (const QRegularExpressionMatch m = hex.match(text); m.hasMatch()) {
        const qulonglong value = m.captured(2).toULongLong(&ok, 16);
        if (!ok || value > std::numeric_limits<UInt>::max())
            return std::nullopt;
        // Hexadecimal digits are a bit pattern: $FFFFFFFF gives -1 at 32 bits. The sign is applied
        // by unsigned subtraction, which wraps without overflow, so -$1 gives -1 as well.
        const UInt bits = m.captured(1) == QLatin1String("-") ? UInt(0) - UInt(value) : UInt(value);
        return Int(bits);
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<qint32> value32 = parseInt32(text);
    const std::optional<qint64> value64 = parseInt64(text);
    if (value32 != expected<qint32, quint32>(text) || value64 != expected<qint64, quint64>(text))
        std::abort();
    // The fallbacks 7 and -7 must come back exactly when the parse gives no value.
    if (strToIntDef(text, 7) != value32.value_or(7) || strToInt64Def(text, -7) != value64.value_or(-7))
        std::abort();
    if (value64 && parseInt64(QString::number(*value64)) != value64)
        std::abort();
    return 0;
}
