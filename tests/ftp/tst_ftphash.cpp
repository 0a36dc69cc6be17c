// What a server's FEAT reply offers for hashing, how its hash replies read, and the digests
// computed here.
#include "ftp/digest.h"
#include "ftp/ftphash.h"
#include "ftp/ftpreply.h"

#include <QTemporaryDir>
#include <QTest>

// Runs the hash parsers and Digest on fixed input, with no server. Reply texts pass through
// replyOf() and so through FtpReplyReader before parseFeatures() or parseHashReply() sees them,
// which means a change in how the reader assembles lines shows up here too. Digest gets bytes
// directly and through a file, against known hex. Qt Test runs a test once for each row of the
// slot with the same name plus _data, and the rows share no state. The metatype declaration lets
// HashAlgorithm be a column of those tables.
Q_DECLARE_METATYPE(HashAlgorithm)

namespace {

// The reply that the reader assembles from the lines (CR LF between them).
FtpReply replyOf(const QByteArray &text)
{
    // A new reader for each call, so that no half-read reply carries over into the next row.
    FtpReplyReader reader;
    // Splitting at LF leaves the CR on each line but the last, so "211-Features:\r\n211 End" gives
    // "211-Features:\r" and "211 End".
    for (const QByteArray &line : text.split('\n')) {
        // The reader gets its lines without the line end. The first line that completes the reply
        // ends the loop, and whatever follows it in the text is ignored.
        if (reader.addLine(line.endsWith('\r') ? line.chopped(1) : line))
            return reader.reply();
    }
    // Reached when no line completed the reply. Rows that expect no offer or no confirmation could
    // then pass for the wrong reason, so a row's text must end in a final line such as "211 End".
    return {};
}

// SHA-256 of the three bytes "abc", as 64 lower-case hex digits. digests() computes it; the reply
// rows only carry it as text, so there it need not belong to any file.
const QByteArray Sha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

} // namespace

class tst_FtpHash : public QObject
{
    Q_OBJECT

private slots:
    void features_data();
    void features();
    void replies_data();
    void replies();
    void digests_data();
    void digests();
};

// Pins the order of preference. SHA-256 is taken even where SHA-512 is listed, unless SHA-512 is
// the current one; then come SHA-1, MD5 and CRC32.
void tst_FtpHash::features_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<HashAlgorithm>("algorithm");
    QTest::addColumn<QByteArray>("command");
    // True when the chosen algorithm is offered by HASH but is not the one starred as current. The
    // older commands name their algorithm themselves, so their rows have false.
    QTest::addColumn<bool>("select");

    // Each feature line passed in must end in CR LF, or the closing "211 End" would run into it
    // and the reply would never be complete.
    const auto feat = [](const QByteArray &lines) { return "211-Features:\r\n" + lines + "211 End"; };
    // The star marks SHA-1 as current and SHA-256 is wanted, so select is true.
    QTest::newRow("draft-current-sha1") << feat(" HASH SHA-256;SHA-512;SHA-1*;MD5\r\n") << HashAlgorithm::Sha256
                                        << QByteArray("HASH") << true;
    // SHA-512 is current already and is kept, which spares the switch to SHA-256.
    QTest::newRow("draft-current-sha512") << feat(" HASH SHA-256;SHA-512*\r\n") << HashAlgorithm::Sha512
                                          << QByteArray("HASH") << false;
    QTest::newRow("draft-lower-case") << feat(" hash sha-1;md5*\r\n") << HashAlgorithm::Sha1 << QByteArray("HASH") << true;
    // HASH and XSHA256 both give SHA-256 here. HASH is preferred, although it needs a selection
    // first.
    QTest::newRow("proftpd") << feat(" HASH SHA-1*;SHA-256;SHA-512;MD5;CRC32\r\n XCRC\r\n XMD5\r\n XSHA\r\n XSHA1\r\n"
                                     " XSHA256\r\n XSHA512\r\n MDTM\r\n SIZE\r\n")
                             << HashAlgorithm::Sha256 << QByteArray("HASH") << true;
    // The algorithm counts before the command: HASH has only MD5 to offer, so the older XSHA256
    // wins.
    QTest::newRow("hash-weaker-than-older") << feat(" HASH MD5*\r\n XSHA256\r\n") << HashAlgorithm::Sha256
                                            << QByteArray("XSHA256") << false;
    QTest::newRow("older-only") << feat(" XSHA1\r\n XMD5\r\n XCRC\r\n") << HashAlgorithm::Sha1 << QByteArray("XSHA1") << false;
    QTest::newRow("md5-command") << feat(" MD5\r\n XCRC\r\n") << HashAlgorithm::Md5 << QByteArray("MD5") << false;
    QTest::newRow("crc-only") << feat(" XCRC\r\n") << HashAlgorithm::Crc32 << QByteArray("XCRC") << false;
    // A HASH line with no algorithm known here counts as no offer at all, so the command stays
    // empty too.
    QTest::newRow("unknown-algorithms") << feat(" HASH BLAKE3*;TIGER\r\n") << HashAlgorithm::None << QByteArray() << false;
    QTest::newRow("nothing") << feat(" MDTM\r\n SIZE\r\n UTF8\r\n") << HashAlgorithm::None << QByteArray() << false;
    QTest::newRow("single-line") << QByteArray("211 No features") << HashAlgorithm::None << QByteArray() << false;
}

// The strongest algorithm wins; HASH's own line names which one is current.
void tst_FtpHash::features()
{
    QFETCH(QByteArray, reply);
    QFETCH(HashAlgorithm, algorithm);
    QFETCH(QByteArray, command);
    QFETCH(bool, select);

    const HashOffer offer = parseFeatures(replyOf(reply).lines);
    QCOMPARE(offer.algorithm, algorithm);
    QCOMPARE(offer.command, command);
    QCOMPARE(offer.select, select);
}

// A reply path matches by whole components: "/pub/a.bin" is accepted for "a.bin", "xa.bin" is not.
// Without a range asked, "0-3" or no range passes, but "1-3" does not, as it leaves out the first
// byte. A CRC that lacks leading zeros is padded to eight digits, "1A2B3C" to "001a2b3c".
void tst_FtpHash::replies_data()
{
    QTest::addColumn<QByteArray>("command");
    // The algorithm that was asked for. A reply that names another is refused even if its digest
    // has the right length, as the SHA-1 row with 64 digits shows.
    QTest::addColumn<HashAlgorithm>("algorithm");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("digest"); // empty: not a confirmation
    // Both ends are included, so "100-199" is 100 bytes. A reply may tell the end as 199 or as
    // 200, the byte after; 150 is refused, and so is a reply that tells no range.
    QTest::addColumn<QByteArray>("range");  // "first-last" asked by RANG; empty: the whole file

    // Sent in upper case but expected back as Sha256Abc, so the parser has to return lower case.
    const QByteArray upper = Sha256Abc.toUpper();
    const QByteArray md5 = "900150983cd24fb0d6963f7d28e17f72";
    // Returns a pointer because a lambda's deduced return type drops the reference, and the row's
    // values must go into the table's own row, not a copy.
    const auto row = [](const char *name) { return &QTest::newRow(name); };
    *row("draft") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 0-3 " + Sha256Abc + " a.bin"
                  << QByteArray("a.bin") << Sha256Abc << QByteArray();
    *row("upper-case-hex") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 0-3 " + upper + " a.bin"
                           << QByteArray("a.bin") << Sha256Abc << QByteArray();
    *row("name-with-blanks") << QByteArray("HASH") << HashAlgorithm::Sha256
                             << "213 SHA-256 0-3 " + Sha256Abc + " my  report.bin" << QByteArray("my  report.bin") << Sha256Abc << QByteArray();
    *row("draft-06-no-range") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 " + Sha256Abc + " a.bin"
                              << QByteArray("a.bin") << Sha256Abc << QByteArray();
    *row("proftpd-working-lines") << QByteArray("HASH") << HashAlgorithm::Sha256
                                  << "213-Computing SHA-256 digest\r\n213-Computing SHA-256 digest\r\n213 SHA-256 0-3 "
                                         + Sha256Abc + " a.bin"
                                  << QByteArray("a.bin") << Sha256Abc << QByteArray();
    *row("server-path") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 0-3 " + Sha256Abc + " /pub/a.bin"
                        << QByteArray("a.bin") << Sha256Abc << QByteArray();
    *row("other-path") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 0-3 " + Sha256Abc + " b.bin"
                       << QByteArray("a.bin") << QByteArray() << QByteArray();
    *row("path-suffix-only") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 0-3 " + Sha256Abc + " xa.bin"
                             << QByteArray("a.bin") << QByteArray() << QByteArray();
    *row("part-of-file") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 1-3 " + Sha256Abc + " a.bin"
                         << QByteArray("a.bin") << QByteArray() << QByteArray();
    *row("other-algorithm") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-1 0-3 " + Sha256Abc + " a.bin"
                            << QByteArray("a.bin") << QByteArray() << QByteArray();
    *row("short-digest") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 0-3 " + Sha256Abc.left(63) + " a.bin"
                         << QByteArray("a.bin") << QByteArray() << QByteArray();
    *row("not-hex") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 0-3 " + Sha256Abc.left(63) + "g a.bin"
                    << QByteArray("a.bin") << QByteArray() << QByteArray();
    *row("busy") << QByteArray("HASH") << HashAlgorithm::Sha256 << QByteArray("450 File busy") << QByteArray("a.bin")
                 << QByteArray() << QByteArray();
    *row("refused") << QByteArray("HASH") << HashAlgorithm::Sha256 << QByteArray("556 No hash for you") << QByteArray("a.bin")
                    << QByteArray() << QByteArray();
    *row("proftpd-xsha256") << QByteArray("XSHA256") << HashAlgorithm::Sha256
                            << "250-Computing SHA256 digest\r\n250 " + upper << QByteArray("a.bin") << Sha256Abc << QByteArray();
    *row("xsha256-with-path") << QByteArray("XSHA256") << HashAlgorithm::Sha256 << "250 " + Sha256Abc + " a.bin"
                              << QByteArray("a.bin") << Sha256Abc << QByteArray();
    *row("xsha256-other-path") << QByteArray("XSHA256") << HashAlgorithm::Sha256 << "250 " + Sha256Abc + " b.bin"
                               << QByteArray("a.bin") << QByteArray() << QByteArray();
    *row("md5-251") << QByteArray("MD5") << HashAlgorithm::Md5 << "251 my file.bin " + md5 << QByteArray("my file.bin") << md5 << QByteArray();
    *row("md5-other-path") << QByteArray("MD5") << HashAlgorithm::Md5 << "251 b.bin " + md5 << QByteArray("a.bin") << QByteArray() << QByteArray();
    *row("xcrc-short") << QByteArray("XCRC") << HashAlgorithm::Crc32 << QByteArray("250 1A2B3C") << QByteArray("a.bin")
                       << QByteArray("001a2b3c") << QByteArray();
    // A ranged hash counts only for the range asked, its end told either way.
    *row("range-end-after") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 100-200 " + Sha256Abc + " a.bin"
                            << QByteArray("a.bin") << Sha256Abc << QByteArray("100-199");
    *row("range-end-last-byte") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 100-199 " + Sha256Abc + " a.bin"
                                << QByteArray("a.bin") << Sha256Abc << QByteArray("100-199");
    *row("range-ignored") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 0-200000 " + Sha256Abc + " a.bin"
                          << QByteArray("a.bin") << QByteArray() << QByteArray("100-199");
    *row("range-other-end") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 100-150 " + Sha256Abc + " a.bin"
                            << QByteArray("a.bin") << QByteArray() << QByteArray("100-199");
    *row("range-not-told") << QByteArray("HASH") << HashAlgorithm::Sha256 << "213 SHA-256 " + Sha256Abc + " a.bin"
                           << QByteArray("a.bin") << QByteArray() << QByteArray("100-199");
    *row("range-older-command") << QByteArray("XSHA256") << HashAlgorithm::Sha256 << "250 " + Sha256Abc
                                << QByteArray("a.bin") << QByteArray() << QByteArray("0-2");
}

// Either hex case, names with blanks, replies with or without a range, any 2xx; a reply for another
// path or another part of the file (or of the range asked) is no confirmation.
void tst_FtpHash::replies()
{
    QFETCH(QByteArray, command);
    QFETCH(HashAlgorithm, algorithm);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, digest);
    QFETCH(QByteArray, range);

    std::optional<ByteRange> asked;
    // With an empty column asked stays unset, which means the whole file. Otherwise the text must
    // hold a dash: "100-199" splits into 100 and 199.
    if (!range.isEmpty())
        asked = ByteRange{range.split('-').at(0).toLongLong(), range.split('-').at(1).toLongLong()};
    const std::optional<QByteArray> parsed = parseHashReply({algorithm, command, false}, replyOf(reply), path, asked);
    // No confirmation comes back as nullopt, which value_or() turns into the empty digest those
    // rows expect.
    QCOMPARE(parsed.value_or(QByteArray()), digest);
}

void tst_FtpHash::digests_data()
{
    QTest::addColumn<HashAlgorithm>("algorithm");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("hex");

    QTest::newRow("crc32") << HashAlgorithm::Crc32 << QByteArray("123456789") << QByteArray("cbf43926");
    QTest::newRow("crc32-leading-zero") << HashAlgorithm::Crc32 << QByteArray("a") << QByteArray("e8b7be43");
    // No input still gives eight digits, so the value is padded with zeros and not left empty.
    QTest::newRow("crc32-empty") << HashAlgorithm::Crc32 << QByteArray() << QByteArray("00000000");
    QTest::newRow("md5") << HashAlgorithm::Md5 << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("sha1") << HashAlgorithm::Sha1 << QByteArray("abc") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
    QTest::newRow("sha256") << HashAlgorithm::Sha256 << QByteArray("abc") << Sha256Abc;
    // 3145735 bytes, which the test feeds as 3145 pieces of 1000 and a last one of 735. The
    // expected value comes from hashing them all in one call.
    QTest::newRow("sha256-large") << HashAlgorithm::Sha256 << QByteArray(3 * 1024 * 1024 + 7, 'x')
                                  << QCryptographicHash::hash(QByteArray(3 * 1024 * 1024 + 7, 'x'), QCryptographicHash::Sha256).toHex();
}

// The digest over bytes in pieces, and over a file, is the known one.
void tst_FtpHash::digests()
{
    QFETCH(HashAlgorithm, algorithm);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, hex);

    Digest digest(algorithm);
    // Where the pieces are cut must not change the result. For empty data the loop does not run,
    // and hex() has to give the digest of nothing.
    for (qsizetype at = 0; at < data.size(); at += 1000)
        digest.addData(data.constData() + at, qMin<qsizetype>(1000, data.size() - at));
    QCOMPARE(digest.hex(), hex);

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("f")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    // QFile buffers what is written, so the file is closed before ofFile() opens it by name;
    // otherwise the last bytes might not be there yet.
    file.close();
    QCOMPARE(Digest::ofFile(file.fileName(), algorithm), hex);
    // A missing file gives an empty result, which stays distinct from an empty file, whose CRC32
    // is "00000000".
    QCOMPARE(Digest::ofFile(dir.filePath(QStringLiteral("missing")), algorithm), QByteArray());
}

// No application object is created, so what is tested here has to work without an event loop.
QTEST_APPLESS_MAIN(tst_FtpHash)
#include "tst_ftphash.moc"
