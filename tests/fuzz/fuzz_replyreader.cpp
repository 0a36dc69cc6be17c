// The reply reader fed line by line, as the control connection hands it lines.
#include "ftp/ftpreply.h"

#include <cstdint>
#include <cstdlib>

// Splits the input at line feeds, strips trailing carriage returns and gives each line to one
// reader, aborting when an earlier error disappears or when a completed reply breaks the code
// range or the line length limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    FtpReplyReader reader;
    qsizetype begin = 0;
    while (begin < input.size()) {
        qsizetype end = input.indexOf('\n', begin);
        if (end < 0)
            end = input.size();
        QByteArray line = input.mid(begin, end - begin);
        while (line.endsWith('\r'))
            line.chop(1);
        // Without a further line feed end is the input size, so begin passes it and the loop ends
        // after this last line.
        begin = end + 1;

        const bool failedBefore = !reader.error().isEmpty();
        const bool complete = reader.addLine(line);
        if (failedBefore && (complete || reader.error().isEmpty()))
            std::abort(); // an error is final
        if (!complete)
            continue;
        const FtpReply &reply = reader.reply();
        if (reply.code < 100 || reply.code > 999 || reader.inReply()
            || reply.line.size() > FtpReplyReader::MaxLineLength
            || FtpReplyReader::leadingCode(reply.line.left(3)) != reply.code)
            std::abort();
    }
    return 0;
}
