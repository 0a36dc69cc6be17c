// Assembles server reply lines into complete replies, single- or multi-line.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One complete reply: its code and its first line (without the line end), and all of its lines.
struct FtpReply
{
    int code = 0;
    QByteArray line;
    QList<QByteArray> lines; // the first and, for a multi-line reply, up to the closing one

    bool isPreliminary() const { return code >= 100 && code < 200; }
};

class FtpReplyReader
{
public:
    // What a server may send: one line (line end excluded), and the lines of one reply
    // (noise lines before it included).
    static constexpr qsizetype MaxLineLength = 8192;
    static constexpr int MaxReplyLines = 2000;

    // Takes one line (line end removed); returns true when it completes a reply. A line or a reply
    // beyond the bounds stops the reader: error() then says why, and no later line completes one.
    bool addLine(const QByteArray &line);
    const FtpReply &reply() const { return m_reply; }
    bool inReply() const { return m_open; }
    const QString &error() const { return m_error; }

    // The value of up to ten leading digits; 0 when the line starts with none.
    static int leadingCode(const QByteArray &line);

private:
    FtpReply m_reply;
    QByteArray m_closing; // "123 " that ends the running multi-line reply
    bool m_open = false;
    int m_lines = 0; // taken since the last complete reply
    QString m_error;
};
