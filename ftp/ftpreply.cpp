// Assembles server reply lines into complete replies.
#include "ftpreply.h"

#include <cctype>
#include <climits>

int FtpReplyReader::leadingCode(const QByteArray &line)
{
    qint64 value = 0;
    for (int i = 0; i < line.size() && i < 10 && std::isdigit(uchar(line.at(i))); ++i)
        value = value * 10 + (line.at(i) - '0');
    return value > INT_MAX ? INT_MAX : int(value);
}

bool FtpReplyReader::addLine(const QByteArray &line)
{
    if (!m_error.isEmpty())
        return false;
    if (line.size() > MaxLineLength) {
        m_error = QStringLiteral("Reply line longer than %1 bytes").arg(MaxLineLength);
        return false;
    }
    if (++m_lines > MaxReplyLines) {
        m_error = QStringLiteral("Reply longer than %1 lines").arg(MaxReplyLines);
        return false;
    }
    if (m_open) {
        m_reply.lines.append(line);
        // A multi-line reply ends at the line that starts with its code and a blank.
        if (line.startsWith(m_closing) || line == m_closing.left(3)) {
            m_open = false;
            m_lines = 0;
            return true;
        }
        return false;
    }
    // A line without a three-digit code outside a multi-line reply is noise, not a reply
    // ("0226" and "2260" are no code).
    const int code = leadingCode(line.left(4));
    if (code < 100 || code > 999 || line.at(0) == '0')
        return false;
    m_reply.code = code;
    m_reply.line = line;
    m_reply.lines = {line};
    if (line.size() >= 4 && line.at(3) == '-') {
        m_closing = line.left(3) + ' ';
        m_open = true;
        return false;
    }
    m_lines = 0;
    return true;
}
