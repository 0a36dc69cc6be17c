// Hashes of files at the server: what FEAT offers and the replies to the hash commands.
#include "ftphash.h"

#include "ftpreply.h"

#include <cctype>

namespace {

struct Known
{
    HashAlgorithm algorithm;
    const char *name;     // in HASH's FEAT line and replies
    const char *command;  // an older command bound to it
    qsizetype hexDigits;
};

constexpr Known Algorithms[] = {
    {HashAlgorithm::Sha512, "SHA-512", "XSHA512", 128},
    {HashAlgorithm::Sha256, "SHA-256", "XSHA256", 64},
    {HashAlgorithm::Sha1, "SHA-1", "XSHA1", 40},
    {HashAlgorithm::Md5, "MD5", "XMD5", 32},
    {HashAlgorithm::Crc32, "CRC32", "XCRC", 8},
};

const Known *known(HashAlgorithm algorithm)
{
    for (const Known &k : Algorithms) {
        if (k.algorithm == algorithm)
            return &k;
    }
    return nullptr;
}

// SHA-512 and SHA-256 count as equally strong.
int strength(HashAlgorithm algorithm)
{
    return algorithm == HashAlgorithm::Sha512 ? int(HashAlgorithm::Sha256) : int(algorithm);
}

// The algorithm of an older command; None for any other word.
HashAlgorithm algorithmOfCommand(const QByteArray &word)
{
    if (word == "XSHA")
        return HashAlgorithm::Sha1;
    if (word == "MD5")
        return HashAlgorithm::Md5;
    for (const Known &k : Algorithms) {
        if (word == k.command)
            return k.algorithm;
    }
    return HashAlgorithm::None;
}

HashAlgorithm algorithmOfName(const QByteArray &name)
{
    for (const Known &k : Algorithms) {
        if (name.compare(k.name, Qt::CaseInsensitive) == 0)
            return k.algorithm;
    }
    return HashAlgorithm::None;
}

// How much a candidate is preferred: strength first, then HASH, then needing no OPTS, then SHA-256.
int rank(const HashOffer &offer)
{
    const bool hash = offer.command == "HASH";
    return strength(offer.algorithm) * 8 + (hash ? 4 : 0) + (hash && !offer.select ? 2 : 0)
        + (offer.algorithm == HashAlgorithm::Sha256 ? 1 : 0);
}

bool isHex(const QByteArray &token)
{
    for (const char c : token) {
        if (!std::isxdigit(uchar(c)))
            return false;
    }
    return !token.isEmpty();
}

// A digest of the algorithm, lower case; CRC-32 may come without its leading zeros.
std::optional<QByteArray> digestOf(const QByteArray &token, HashAlgorithm algorithm)
{
    const qsizetype digits = known(algorithm)->hexDigits;
    const bool fits = token.size() == digits || (algorithm == HashAlgorithm::Crc32 && token.size() < digits);
    if (!fits || !isHex(token))
        return std::nullopt;
    return token.toLower().rightJustified(digits, '0');
}

// A path in a reply names the file asked for as given, or as the server's full path of it.
bool samePath(const QByteArray &named, const QByteArray &asked)
{
    return named == asked || (!asked.startsWith('/') && named.endsWith('/' + asked));
}

// Whether a reply's "<start>-<end>" is the range asked for; without one, whether it starts at the
// file's first byte.
bool sameRange(const QByteArray &token, qsizetype dash, std::optional<ByteRange> range)
{
    bool startOk = false;
    bool endOk = false;
    const qint64 start = token.left(dash).toLongLong(&startOk);
    const qint64 end = token.mid(dash + 1).toLongLong(&endOk);
    if (!range)
        return startOk && start == 0;
    return startOk && endOk && start == range->first && (end == range->last || end == range->last + 1);
}

// "<alg> <start>-<end> <hex> <path>", or before draft 07 "<alg> <hex> <path>"; the range must
// start at the file's first byte, or be the range asked for.
std::optional<QByteArray> parseHashLine(const QByteArray &text, HashAlgorithm algorithm, const QByteArray &path,
                                        std::optional<ByteRange> range)
{
    QByteArray rest = text;
    const auto take = [&rest] {
        const qsizetype blank = rest.indexOf(' ');
        const QByteArray token = blank < 0 ? rest : rest.left(blank);
        rest = blank < 0 ? QByteArray() : rest.mid(blank + 1);
        return token;
    };
    if (algorithmOfName(take()) != algorithm)
        return std::nullopt;
    QByteArray token = take();
    const qsizetype dash = token.indexOf('-');
    if (dash > 0 && !isHex(token)) {
        if (!sameRange(token, dash, range))
            return std::nullopt;
        token = take();
    } else if (range) {
        return std::nullopt;
    }
    const std::optional<QByteArray> digest = digestOf(token, algorithm);
    if (!digest || !samePath(rest, path))
        return std::nullopt;
    return digest;
}

// "<hex>", "<hex> <path>" or, for MD5's 251, "<path> <hex>".
std::optional<QByteArray> parseCommandLine(const QByteArray &text, HashAlgorithm algorithm, const QByteArray &path)
{
    const qsizetype first = text.indexOf(' ');
    const qsizetype last = text.lastIndexOf(' ');
    if (std::optional<QByteArray> digest = digestOf(text.left(first < 0 ? text.size() : first), algorithm)) {
        if (first < 0 || samePath(text.mid(first + 1), path))
            return digest;
    }
    if (last > 0 && samePath(text.left(last), path))
        return digestOf(text.mid(last + 1), algorithm);
    return std::nullopt;
}

} // namespace

QString hashName(HashAlgorithm algorithm)
{
    const Known *k = known(algorithm);
    return k ? QLatin1String(k->name) : QString();
}

HashOffer parseFeatures(const QList<QByteArray> &lines)
{
    HashOffer best;
    const auto consider = [&best](const HashOffer &candidate) {
        if (candidate.offered() && (!best.offered() || rank(candidate) > rank(best)))
            best = candidate;
    };
    // The first line and the closing one carry the code; features are the lines between.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype blank = line.indexOf(' ');
        const QByteArray word = (blank < 0 ? line : line.left(blank)).toUpper();
        if (word != "HASH") {
            consider({algorithmOfCommand(word), word, false});
            continue;
        }
        for (QByteArray name : line.mid(blank + 1).trimmed().split(';')) {
            const bool current = name.endsWith('*');
            if (current)
                name.chop(1);
            consider({algorithmOfName(name.trimmed()), "HASH", !current});
        }
    }
    return best;
}

std::optional<QByteArray> parseHashReply(const HashOffer &offer, const FtpReply &reply, const QByteArray &path,
                                         std::optional<ByteRange> range)
{
    if (reply.code < 200 || reply.code > 299 || !offer.offered() || reply.lines.isEmpty())
        return std::nullopt;
    // The digest is on the closing line; the lines before say that the server is working.
    QByteArray line = reply.lines.last();
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    const QByteArray text = line.mid(4).trimmed();
    if (offer.command == "HASH")
        return parseHashLine(text, offer.algorithm, path, range);
    if (range)
        return std::nullopt;
    return parseCommandLine(text, offer.algorithm, path);
}
