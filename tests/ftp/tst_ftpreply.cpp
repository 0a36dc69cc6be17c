// Reply assembly and the address argument of PORT/EPRT.
#include "ftp/ftpdata.h"
#include "ftp/ftpreply.h"

#include <QTest>

// Checks how FtpReplyReader puts server lines together into replies, where it gives up, and how a
// reply code and a PORT or EPRT argument are formed, all without a socket. The reader keeps state
// from line to line: addLine() returns true on the line that completes a reply, reply() then gives
// its code and first line, and error() tells which bound was passed. Each row therefore starts
// with a new reader and feeds its lines in order.
class tst_FtpReply : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void bounds_data();
    void bounds();
    void leadingCode_data();
    void leadingCode();
    void portArgument_data();
    void portArgument();
};

void tst_FtpReply::replies_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("completedAt"); // index of the line that completes the first reply, -1: none
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::newRow("single") << QByteArrayList{"200 Type set to I"} << 0 << 200 << QByteArray("200 Type set to I");
    QTest::newRow("code-only") << QByteArrayList{"226"} << 0 << 226 << QByteArray("226");
    QTest::newRow("multi-line") << QByteArrayList{"230-Welcome", "230-to the server", "230 Logged in"} << 2 << 230 << QByteArray("230-Welcome");
    // Only the opening code followed by a blank or the line's end closes a reply, so "200 not the
    // end" is just text inside the 211.
    QTest::newRow("other-code-inside") << QByteArrayList{"211-Features:", "200 not the end", " MDTM", "211 End"} << 3 << 211 << QByteArray("211-Features:");
    QTest::newRow("closing-without-text") << QByteArrayList{"220-Hello", "220"} << 1 << 220 << QByteArray("220-Hello");
    QTest::newRow("noise-then-reply") << QByteArrayList{"hello", "250 ok"} << 1 << 250 << QByteArray("250 ok");
    // A code has exactly three digits: "0226" must not pass as 226, nor "2260" as 226 with text
    // behind it.
    QTest::newRow("four-digits-are-noise") << QByteArrayList{"0226 zero first", "2260 four digits", "226 ok"} << 2 << 226 << QByteArray("226 ok");
    // Code and first line are known from the opening line on, even though the reply never
    // completes.
    QTest::newRow("unterminated") << QByteArrayList{"150-Opening", "more"} << -1 << 150 << QByteArray("150-Opening");
}

void tst_FtpReply::replies()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(int, completedAt);
    QFETCH(int, code);
    QFETCH(QByteArray, firstLine);
    FtpReplyReader reader;
    int completed = -1;
    // Stops at the first complete reply, so that reply() is still the one the row describes.
    for (int i = 0; i < lines.size() && completed < 0; ++i) {
        if (reader.addLine(lines.at(i)))
            completed = i;
    }
    QCOMPARE(completed, completedAt);
    QCOMPARE(reader.reply().code, code);
    QCOMPARE(reader.reply().line, firstLine);
}

void tst_FtpReply::bounds_data()
{
    constexpr qsizetype maxLength = FtpReplyReader::MaxLineLength;
    constexpr int maxLines = FtpReplyReader::MaxReplyLines;
    // Two short of the bound, which leaves room for the opening and the closing line: 1 + 1998 + 1
    // = 2000.
    const QByteArrayList inner(maxLines - 2, QByteArray(" feature"));
    const QByteArrayList noise(maxLines, QByteArray("noise"));
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<bool>("completes"); // the last line completes a reply
    QTest::addColumn<QString>("error");
    // "200 " takes 4 bytes, so this line is exactly 8192 long and the next row's is one longer.
    QTest::newRow("longest-line") << QByteArrayList{"200 " + QByteArray(maxLength - 4, 'x')} << true << QString();
    QTest::newRow("line-too-long") << QByteArrayList{"200 " + QByteArray(maxLength - 3, 'x')} << false
                                   << QStringLiteral("Reply line longer than 8192 bytes");
    QTest::newRow("most-lines") << QByteArrayList{"211-Features"} + inner + QByteArrayList{"211 End"} << true << QString();
    QTest::newRow("too-many-lines") << QByteArrayList{"211-Features"} + inner + QByteArrayList{"211-more", "211 End"}
                                    << false << QStringLiteral("Reply longer than 2000 lines");
    // Lines before any reply count as well, otherwise a server could send noise without end.
    QTest::newRow("noise-counts") << noise + QByteArrayList{"200 ok"} << false << QStringLiteral("Reply longer than 2000 lines");
    // 1999 lines for each reply, 3998 together: this passes only because the count restarts once a
    // reply is complete.
    QTest::newRow("each-reply-counts-anew") << inner + QByteArrayList{"200 ok"} + inner + QByteArrayList{"200 ok"} << true << QString();
    // The error is final: a proper reply after it no longer completes.
    QTest::newRow("nothing-after-error") << QByteArrayList{QByteArray(maxLength + 1, '2'), "200 ok"} << false
                                         << QStringLiteral("Reply line longer than 8192 bytes");
}

// A line or a reply beyond the bounds stops the reader with its error.
void tst_FtpReply::bounds()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(bool, completes);
    QFETCH(QString, error);
    FtpReplyReader reader;
    bool completed = false;
    // Overwritten on each pass, so only the last line's result is left.
    for (const QByteArray &line : std::as_const(lines))
        completed = reader.addLine(line);
    QCOMPARE(completed, completes);
    QCOMPARE(reader.error(), error);
}

void tst_FtpReply::leadingCode_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    QTest::newRow("reply") << QByteArray("421 Timeout") << 421;
    QTest::newRow("no-digits") << QByteArray("Hello") << 0;
    // Reading stops after ten digits, giving 1234567890; all twelve would overflow an int.
    QTest::newRow("ten-digits-at-most") << QByteArray("123456789012 x") << int(1234567890);
    QTest::newRow("empty") << QByteArray() << 0;
}

void tst_FtpReply::leadingCode()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QCOMPARE(FtpReplyReader::leadingCode(line), code);
}

void tst_FtpReply::portArgument_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("argument");
    // The port goes as two bytes, high one first: 195 * 256 + 203 = 50123.
    QTest::newRow("ipv4") << "192.168.1.20" << 50123 << QByteArray("192,168,1,20,195,203");
    QTest::newRow("ipv4-low-port") << "127.0.0.1" << 21 << QByteArray("127,0,0,1,0,21");
    // An IPv4 address in IPv6 form is announced as plain IPv4; port 256 gives the bytes 1 and 0.
    QTest::newRow("ipv4-mapped") << "::ffff:10.0.0.5" << 256 << QByteArray("10,0,0,5,1,0");
    QTest::newRow("ipv6") << "::1" << 40000 << QByteArray("|2|::1|40000|");
    // The scope "%1" names an interface of this machine and means nothing to the server, so it is
    // left out.
    QTest::newRow("ipv6-scoped") << "fe80::1%1" << 1025 << QByteArray("|2|fe80::1|1025|");
}

void tst_FtpReply::portArgument()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QByteArray, argument);
    QCOMPARE(FtpDataChannel::portArgument(QHostAddress(address), quint16(port)), argument);
}

QTEST_APPLESS_MAIN(tst_FtpReply)
#include "tst_ftpreply.moc"
