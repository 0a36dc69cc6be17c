// Hashes of files at the server: what FEAT offers and the replies to the hash commands.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct FtpReply;

// Weakest first: a larger value is a stronger algorithm.
enum class HashAlgorithm {
    None,
    Crc32,
    Md5,
    Sha1,
    Sha256,
    Sha512,
};

// The name the HASH command and the log use ("SHA-256", "CRC32").
QString hashName(HashAlgorithm algorithm);

// How the server hashes a file: HASH with the algorithm (after OPTS HASH when it is not the
// server's current one), or one of the older commands, each bound to its algorithm.
struct HashOffer
{
    HashAlgorithm algorithm = HashAlgorithm::None;
    QByteArray command;  // "HASH", "XSHA256", "MD5", ...; empty: nothing offered
    bool select = false; // HASH needs "OPTS HASH <name>" first

    bool offered() const { return algorithm != HashAlgorithm::None; }
};

// Bytes first to last of a file, both included, as RANG names them.
struct ByteRange
{
    qint64 first = 0;
    qint64 last = 0;
};

// What the server answered when asked for a file's hash.
struct RemoteHash
{
    std::optional<QByteArray> digest; // lower-case hex; none when not given
    QString reply;                     // the reply's last line, or why none came
};

// The strongest hash that the lines of a FEAT reply offer (SHA-512 and SHA-256 first, then SHA-1,
// MD5, CRC-32). Of equal strength, HASH goes before an older command, and HASH's current
// algorithm before one that must be selected.
HashOffer parseFeatures(const QList<QByteArray> &lines);

// The digest that a reply to offer's command gives for path, in lower-case hex; nothing when the
// reply is no 2xx, holds no digest of the algorithm, or names another path or another part of the
// file than the whole, or with range, than that range (its end told as the last byte or the one
// after it).
std::optional<QByteArray> parseHashReply(const HashOffer &offer, const FtpReply &reply, const QByteArray &path,
                                         std::optional<ByteRange> range = std::nullopt);
