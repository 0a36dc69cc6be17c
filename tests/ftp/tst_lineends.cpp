// Text type's line-end conversion, piece by piece, and the filter the client reads and writes
// local files of text transfers through.
#include "ftp/lineendfilter.h"
#include "ftp/lineends.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

// Lets Qt Test hold the direction in a data column and hand it to QFETCH.
Q_DECLARE_METATYPE(LineEnds::Direction)

class tst_LineEnds : public QObject
{
    Q_OBJECT

private slots:
    void convert_data();
    void convert();
    void filterWritesLocalLineEnds();
    void filterReadsNetworkLineEnds();
    void filterReportsWriteError();
};

void tst_LineEnds::convert_data()
{
    QTest::addColumn<LineEnds::Direction>("direction");
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArray>("expected");
    const auto local = LineEnds::Direction::ToLocal;
    const auto network = LineEnds::Direction::ToNetwork;
    QTest::newRow("local-crlf") << local << QByteArrayList{"one\r\ntwo\r\n"} << QByteArray("one\ntwo\n");
    QTest::newRow("local-bare-lf-kept") << local << QByteArrayList{"one\ntwo\r\n"} << QByteArray("one\ntwo\n");
    QTest::newRow("local-lone-cr-kept") << local << QByteArrayList{"a\rb\r\n"} << QByteArray("a\rb\n");
    // Only the CR directly before the LF belongs to the line end; the first one is text and stays.
    QTest::newRow("local-cr-cr-lf") << local << QByteArrayList{"a\r\r\n"} << QByteArray("a\r\n");
    QTest::newRow("local-split-crlf") << local << QByteArrayList{"one\r", "\ntwo"} << QByteArray("one\ntwo");
    QTest::newRow("local-split-cr-then-text") << local << QByteArrayList{"one\r", "two"} << QByteArray("one\rtwo");
    QTest::newRow("local-split-cr-then-cr-lf") << local << QByteArrayList{"a\r", "\r\n"} << QByteArray("a\r\n");
    // The empty piece must not release the CR held back from the piece before it, or the LF that
    // follows would no longer complete a pair.
    QTest::newRow("local-cr-alone-in-piece") << local << QByteArrayList{"a", "\r", "", "\n", "b"} << QByteArray("a\nb");
    QTest::newRow("local-cr-at-end") << local << QByteArrayList{"end\r"} << QByteArray("end\r");
    // The lengths are given because the text starts with a NUL, at which a plain literal would
    // end.
    QTest::newRow("local-nul-and-utf8") << local << QByteArrayList{QByteArray("\0\xc3\xbc\r\n", 5)} << QByteArray("\0\xc3\xbc\n", 4);
    QTest::newRow("local-empty") << local << QByteArrayList{} << QByteArray();
    QTest::newRow("network-lf") << network << QByteArrayList{"one\ntwo\n"} << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("network-crlf-kept") << network << QByteArrayList{"one\r\ntwo\n"} << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("network-lone-cr-kept") << network << QByteArrayList{"a\rb\n"} << QByteArray("a\rb\r\n");
    // The converter has to remember that the last piece ended in CR; otherwise it would put a
    // second CR before this LF.
    QTest::newRow("network-split-crlf") << network << QByteArrayList{"one\r", "\ntwo"} << QByteArray("one\r\ntwo");
    QTest::newRow("network-split-lf") << network << QByteArrayList{"one", "\n", "\n"} << QByteArray("one\r\n\r\n");
    QTest::newRow("network-cr-at-end") << network << QByteArrayList{"end\r"} << QByteArray("end\r");
}

void tst_LineEnds::convert()
{
    QFETCH(LineEnds::Direction, direction);
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, expected);
    // One converter takes all pieces of a row, since a CR at the end of one piece is decided by
    // the start of the next. finish() then gives out a CR that nothing followed.
    LineEnds lineEnds(direction);
    QByteArray converted;
    for (const QByteArray &piece : pieces)
        converted += lineEnds.convert(piece);
    converted += lineEnds.finish();
    QCOMPARE(converted, expected);
}

// Pieces as the data connection hands them over; the CR held back reaches the file on close.
void tst_LineEnds::filterWritesLocalLineEnds()
{
    QBuffer file;
    QVERIFY(file.open(QIODevice::WriteOnly));
    LineEndFilter filter(file);
    QVERIFY(filter.open(QIODevice::WriteOnly));
    // write() must report the bytes it took, not those it passed on: the first piece counts 5,
    // though only "a\nb" can go to the file until the next piece shows what follows the CR.
    for (const QByteArray piece : {"a\r\nb\r", "\nc\r", "\r\nd\r"})
        QCOMPARE(filter.write(piece), qint64(piece.size()));
    filter.close();
    QCOMPARE(file.data(), QByteArray("a\nb\nc\r\nd\r"));
}

// Read in small and large requests: the whole file arrives converted, then the end. Its converted
// size is known before, without moving in the file.
void tst_LineEnds::filterReadsNetworkLineEnds()
{
    QByteArray content;
    // Every third line already ends in CR LF and must not get a second CR; the 213334 bytes grow
    // to 240000.
    for (int i = 0; i < 40000; ++i)
        content += i % 3 == 0 ? "line\r\n" : "line\n";
    QBuffer file(&content);
    QVERIFY(file.open(QIODevice::ReadOnly));
    LineEndFilter filter(file);
    QVERIFY(filter.open(QIODevice::ReadOnly));
    // The argument counts bytes of the file, the result bytes after conversion: 6 + 5 become 6 +
    // 6.
    QCOMPARE(filter.readSize(11), qint64(12)); // "line\r\nline\n"
    QCOMPARE(filter.readSize(content.size()), qint64(6 * 40000));
    QByteArray sent;
    char buffer[100000];
    // The requests run 1, 8, 57, 400, 2801 and so on. They stay between 1 and 99991, so they fit
    // the buffer and are never 0, which leaves 0 as a clear sign of the end.
    for (qint64 request = 1;; request = request * 7 % 99991 + 1) {
        const qint64 n = filter.read(buffer, request);
        QVERIFY(n >= 0);
        if (n == 0)
            break;
        sent.append(buffer, n);
    }
    QCOMPARE(sent, QByteArray("line\r\n").repeated(40000));
}

// The file's own error text reaches the data connection, which reports it.
void tst_LineEnds::filterReportsWriteError()
{
    QFile full(QStringLiteral("/dev/full"));
    // Every write to this Linux device fails for lack of space. Unbuffered, the error comes with
    // the write itself and not at a later flush.
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    LineEndFilter filter(full);
    QVERIFY(filter.open(QIODevice::WriteOnly));
    QCOMPARE(filter.write("x\r\n"), qint64(-1));
    QCOMPARE(filter.errorString(), QStringLiteral("No space left on device"));
}

QTEST_APPLESS_MAIN(tst_LineEnds)
#include "tst_lineends.moc"
