// The command line's language argument.
#include "windowsettings.h"

#include "platform/strconv.h"

// Tests the first character before parsing, so a sign or leading zero is refused, and the range
// before narrowing: "12" gives 12, "256" gives nothing.
std::optional<quint8> languageArgument(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return std::nullopt;
    const QString &text = arguments.at(1);
    if (text.isEmpty() || text.at(0) < QLatin1Char('1') || text.at(0) > QLatin1Char('9'))
        return std::nullopt;
    const std::optional<qint32> number = parseInt32(text);
    if (!number || *number < 0 || *number > 255)
        return std::nullopt;
    return quint8(*number);
}
