// Text conversions with the agent's rules: integers in decimal with sign, "$" or "0x" hexadecimal;
// trimming of blanks and control characters, and showing control characters.
#pragma once

#include <QString>
#include <optional>

// The number in text, or nothing when text is not such a number (empty, junk, out of range).
std::optional<qint32> parseInt32(const QString &text);
std::optional<qint64> parseInt64(const QString &text);

qint32 strToIntDef(const QString &text, qint32 fallback);
qint64 strToInt64Def(const QString &text, qint64 fallback);

// Raise ConvertError "'text' is not a valid integer value" when text is not a number.
qint32 strToInt(const QString &text);
qint64 strToInt64(const QString &text);

// text without the blanks and control characters at either end.
QString trimControls(const QString &text);

// Whether c is a control character: C0, DEL or C1.
bool isControl(QChar c);
// text with every control character shown as '?', so that it cannot end or forge a line.
QString showControls(const QString &text);
