// Reads directory listings.
#include "ftplisting.h"

#include <QRegularExpression>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Moves at past the blanks there; the number of blanks passed.
qsizetype skipBlanks(QByteArrayView line, qsizetype &at)
{
    const qsizetype begin = at;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    return at - begin;
}

struct Token
{
    qsizetype begin;
    qsizetype end;
};

QList<Token> tokenize(QByteArrayView line, int maxTokens)
{
    QList<Token> tokens;
    qsizetype i = 0;
    while (i < line.size() && tokens.size() < maxTokens) {
        skipBlanks(line, i);
        if (i >= line.size())
            break;
        const qsizetype begin = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        tokens.append({begin, i});
    }
    return tokens;
}

bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

qint64 toSize(QByteArrayView text)
{
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    return ok && isDigits(text) ? size : -1;
}

bool isMonth(QByteArrayView text)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3)
        return false;
    const QByteArray lower = text.toByteArray().toLower();
    for (const char *month : months) {
        if (lower == month)
            return true;
    }
    return false;
}

bool isTimeOrYear(QByteArrayView text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}:\\d{2}(:\\d{2})?|\\d{4})$"));
    return pattern.match(QLatin1StringView(text)).hasMatch();
}

bool isIsoDate(QByteArrayView text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return pattern.match(QLatin1StringView(text)).hasMatch();
}

QString nameFrom(QByteArrayView line, qsizetype afterDate)
{
    // One blank separates the date from the name; further blanks belong to the name.
    qsizetype begin = afterDate;
    if (begin < line.size() && isBlank(line[begin]))
        ++begin;
    return QString::fromUtf8(line.sliced(begin));
}

// -rw-r--r--   1 ftp      ftp        104857 Mar 14  2021 release notes.txt
// lrwxrwxrwx   1 root     root            7 Jan  5 10:22 latest -> v2.1.zip
std::optional<FtpListEntry> parseUnixLine(QByteArrayView line)
{
    if (line.size() < 10 || !QByteArrayView("-dlbcpsD").contains(line[0]))
        return std::nullopt;
    const QList<Token> tokens = tokenize(line, 12);
    auto text = [&](int i) { return line.sliced(tokens[i].begin, tokens[i].end - tokens[i].begin); };
    // The size stands before the date: "Mon DD HH:MM|YYYY" or "YYYY-MM-DD HH:MM".
    for (int m = 2; m < tokens.size(); ++m) {
        qsizetype nameAt = -1;
        if (m + 2 < tokens.size() && isMonth(text(m)) && isDigits(text(m + 1)) && isTimeOrYear(text(m + 2)))
            nameAt = tokens[m + 2].end;
        else if (m + 1 < tokens.size() && isIsoDate(text(m)) && isTimeOrYear(text(m + 1)))
            nameAt = tokens[m + 1].end;
        if (nameAt < 0 || nameAt >= line.size())
            continue;
        FtpListEntry entry;
        // A link's size is that of the link itself, not of the file it leads to.
        entry.size = line[0] == 'l' ? -1 : toSize(text(m - 1));
        entry.isDirectory = line[0] == 'd' || line[0] == 'D';
        entry.name = nameFrom(line, nameAt);
        if (line[0] == 'l') {
            const qsizetype arrow = entry.name.indexOf(QLatin1String(" -> "));
            if (arrow > 0)
                entry.name.truncate(arrow);
        }
        if (entry.name.isEmpty())
            return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

// Moves at past a run of min to max digits followed by none; false, at unchanged, otherwise.
bool skipDigits(QByteArrayView line, qsizetype &at, qsizetype min, qsizetype max)
{
    qsizetype end = at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
    if (end - at < min || end - at > max)
        return false;
    at = end;
    return true;
}

// Moves at past c when it stands there.
bool skip(QByteArrayView line, qsizetype &at, char c)
{
    if (at >= line.size() || line[at] != c)
        return false;
    ++at;
    return true;
}

// 01-05-23  10:22PM       <DIR>          incoming
// 12-31-2022  12:05AM               1048576 backup 2022.zip
// One pass from left to right: date, time with optional AM/PM, <DIR> or size, name.
std::optional<FtpListEntry> parseDosLine(QByteArrayView line)
{
    qsizetype at = 0;
    const bool date = skipDigits(line, at, 1, 2) && skip(line, at, '-') && skipDigits(line, at, 1, 2)
                      && skip(line, at, '-') && skipDigits(line, at, 2, 4) && skipBlanks(line, at) > 0;
    if (!date || !skipDigits(line, at, 1, 2) || !skip(line, at, ':') || !skipDigits(line, at, 2, 2))
        return std::nullopt;
    qsizetype blanks = skipBlanks(line, at);
    if (at + 1 < line.size() && QByteArrayView("AaPp").contains(line[at])
        && (line[at + 1] == 'M' || line[at + 1] == 'm')) {
        at += 2;
        blanks = skipBlanks(line, at);
    }
    if (blanks == 0)
        return std::nullopt;
    FtpListEntry entry;
    const qsizetype sizeAt = at;
    if (line.sliced(at).startsWith("<DIR>")) {
        entry.isDirectory = true;
        at += 5;
    } else if (skipDigits(line, at, 1, line.size())) {
        entry.size = toSize(line.sliced(sizeAt, at - sizeAt));
    } else {
        return std::nullopt;
    }
    if (skipBlanks(line, at) == 0 || at >= line.size())
        return std::nullopt;
    entry.name = QString::fromUtf8(line.sliced(at));
    return entry;
}

// +i8388621.48594,m825718503,r,s280,	djb.html
// +i8388621.50690,m824255907,/,	514
std::optional<FtpListEntry> parseEplfLine(QByteArrayView line)
{
    const qsizetype tab = line.indexOf('\t');
    if (line.isEmpty() || line[0] != '+' || tab < 0)
        return std::nullopt;
    FtpListEntry entry;
    entry.name = QString::fromUtf8(line.sliced(tab + 1));
    for (QByteArrayView fact : QByteArray(line.sliced(1, tab - 1).toByteArray()).split(',')) {
        if (fact == "/")
            entry.isDirectory = true;
        else if (fact.startsWith('s'))
            entry.size = toSize(fact.sliced(1));
    }
    if (entry.name.isEmpty())
        return std::nullopt;
    return entry;
}

// One MLSD line; nothing for a line without facts and name, the folder itself and its parent.
std::optional<FtpListEntry> parseFactsLine(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n'))
        line.chop(1);
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0 || blank + 1 == line.size())
        return std::nullopt;
    FtpListEntry entry;
    entry.name = QString::fromUtf8(line.sliced(blank + 1));
    QByteArray type;
    qint64 size = -1;
    for (const QByteArray &fact : line.first(blank).toByteArray().split(';')) {
        const qsizetype equals = fact.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = fact.first(equals).toLower();
        const QByteArrayView value = QByteArrayView(fact).sliced(equals + 1);
        if (key == "type")
            type = value.toByteArray().toLower();
        else if (key == "size")
            size = toSize(value);
        else if (key == "modify")
            entry.modified = modificationTime(value);
    }
    if (type == "cdir" || type == "pdir")
        return std::nullopt;
    entry.isDirectory = type == "dir";
    // A link's own size says nothing of the file it leads to.
    if (type == "file")
        entry.size = size;
    return entry;
}

} // namespace

bool offersFeature(const QList<QByteArray> &featureLines, QByteArrayView feature)
{
    const QByteArray name = feature.toByteArray().toUpper();
    // The first line and the closing one carry the code; features are the lines between.
    for (qsizetype i = 1; i + 1 < featureLines.size(); ++i) {
        const QByteArray line = featureLines.at(i).trimmed().toUpper();
        if (line == name || line.startsWith(name + ' '))
            return true;
    }
    return false;
}

QList<FtpListEntry> parseMachineListing(const QByteArray &text)
{
    QList<FtpListEntry> entries;
    for (const QByteArray &line : text.split('\n')) {
        if (auto entry = parseFactsLine(line))
            entries.append(*entry);
    }
    return entries;
}

QString modificationTime(QByteArrayView value)
{
    value = value.trimmed();
    const qsizetype fraction = value.indexOf('.');
    const QByteArrayView seconds = fraction < 0 ? value : value.first(fraction);
    return QString::fromLatin1(seconds.size() == 14 && isDigits(seconds) ? seconds : value);
}

std::optional<FtpListEntry> parseListLine(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n'))
        line.chop(1);
    if (line.trimmed().isEmpty() || line.startsWith("total "))
        return std::nullopt;
    if (auto entry = parseUnixLine(line))
        return entry;
    if (auto entry = parseDosLine(line))
        return entry;
    return parseEplfLine(line);
}

QList<FtpListEntry> parseListing(const QByteArray &text)
{
    QList<FtpListEntry> entries;
    qsizetype begin = 0;
    while (begin < text.size()) {
        qsizetype end = text.indexOf('\n', begin);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = QByteArrayView(text).sliced(begin, end - begin);
        if (auto entry = parseListLine(line))
            entries.append(*entry);
        else if (line.trimmed().endsWith(':'))
            break; // "sub:" starts the content of a folder, as a recursive "ls" lists it
        begin = end + 1;
    }
    return entries;
}

bool matchesPattern(const QString &name, const QString &pattern)
{
    if (pattern.isEmpty())
        return true;
    // Greedy match with one backtrack point at the last "*". A "*" of the pattern is always a
    // wildcard, also where the name holds a "*" itself.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}
