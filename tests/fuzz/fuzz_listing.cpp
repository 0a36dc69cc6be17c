// The listing parser on whole listings, and the name filter against a plain reference matcher:
// the listing's first line is the pattern for every name it yields.
#include "ftp/ftplisting.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// "*" any run, "?" one character, everything else itself: the textbook table, too slow for use.
bool referenceMatch(const QString &name, const QString &pattern)
{
    if (pattern.isEmpty())
        return true;
    const qsizetype n = name.size();
    std::vector<char> row(size_t(n) + 1, 0), next(size_t(n) + 1);
    row[0] = 1;
    for (const QChar p : pattern) {
        next[0] = row[0] && p == u'*';
        for (qsizetype i = 1; i <= n; ++i) {
            if (p == u'*')
                next[i] = next[i - 1] || row[i];
            else
                next[i] = row[i - 1] && (p == u'?' || p == name[i - 1]);
        }
        row.swap(next);
    }
    return row[n];
}

qsizetype namedCount(const QList<FtpListEntry> &entries)
{
    return std::count_if(entries.begin(), entries.end(),
                         [](const FtpListEntry &entry) { return !entry.name.trimmed().isEmpty(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<FtpListEntry> entries = parseListing(text);

    // The same entries line by line, each with a name, up to the first folder header ("sub:").
    QList<FtpListEntry> byLine;
    for (const QByteArray &line : text.split('\n')) {
        if (const auto entry = parseListLine(line))
            byLine.append(*entry);
        else if (line.trimmed().endsWith(':'))
            break;
    }
    if (entries != byLine)
        std::abort();

    // Every blank widened 64 times: as many entries whose name is more than blanks, and no
    // slower than the length grows (a backtracking parser takes minutes on such lines, and the
    // fuzzer's time-out fails it).
    QByteArray wide = text;
    wide.replace(' ', QByteArray(64, ' '));
    if (namedCount(parseListing(wide)) != namedCount(entries))
        std::abort();

    const qsizetype firstEnd = text.indexOf('\n');
    const QString pattern = QString::fromUtf8(firstEnd < 0 ? text : text.left(firstEnd));
    for (const FtpListEntry &entry : entries) {
        if (entry.name.isEmpty() || !matchesPattern(entry.name, QStringLiteral("*")) || !matchesPattern(entry.name, entry.name)
            || matchesPattern(entry.name, pattern) != referenceMatch(entry.name, pattern))
            std::abort();
    }
    return 0;
}
