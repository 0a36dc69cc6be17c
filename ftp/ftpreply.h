// Assembles server reply lines into complete replies, single- or multi-line.
#pragma once

#include <QByteArray>

// One complete reply: its code and its first line (without the line end).
struct FtpReply
{
    int code = 0;
    QByteArray line;

    bool isPreliminary() const { return code >= 100 && code < 200; }
};

class FtpReplyReader
{
public:
    // Takes one line (line end removed); returns true when it completes a reply.
    bool addLine(const QByteArray &line);
    const FtpReply &reply() const { return m_reply; }
    bool inReply() const { return m_open; }

    // The value of up to ten leading digits; 0 when the line starts with none.
    static int leadingCode(const QByteArray &line);

private:
    FtpReply m_reply;
    QByteArray m_closing; // "123 " that ends the running multi-line reply
    bool m_open = false;
};
