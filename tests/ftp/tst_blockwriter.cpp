// The writer that takes a download's blocks to its file: every byte arrives, in order, whatever the
// file held before and the sizes of the pieces it is filled in, and a failed write gives the
// system's text.
#include "ftp/blockwriter.h"
#include "tests/support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Fills the writer with data in pieces of varied sizes; false when it refused one.
bool fill(BlockWriter &writer, const QByteArray &data)
{
    qint64 piece = 1;
    for (qint64 at = 0; at < data.size(); piece = piece * 7 % 299993 + 1) {
        const qint64 n = std::min({piece, writer.room(), qint64(data.size()) - at});
        std::memcpy(writer.space(), data.constData() + at, size_t(n));
        at += n;
        if (!writer.filled(n))
            return false;
    }
    return true;
}

} // namespace

class tst_BlockWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesEveryByte_data();
    void writesEveryByte();
    void reportsWriteError_data();
    void reportsWriteError();

private:
    std::optional<QTemporaryDir> m_dir;
};

void tst_BlockWriter::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

void tst_BlockWriter::writesEveryByte_data()
{
    QTest::addColumn<qint64>("start"); // the bytes the file holds already
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("flushed"); // else the writer is only ended, as when a transfer stops
    const qint64 block = BlockWriter::BlockSize;
    QTest::newRow("empty") << qint64(0) << qint64(0) << true;
    QTest::newRow("within-a-block") << qint64(0) << block - 1 << true;
    QTest::newRow("one-block") << qint64(0) << block << true;
    QTest::newRow("blocks-and-a-tail") << qint64(0) << 3 * block + 3 << true;
    QTest::newRow("resumed") << qint64(4103) << 2 * block + 5 << true;
    QTest::newRow("past-a-sync") << qint64(0) << BlockWriter::FlushStride + block + 3 << true;
    QTest::newRow("ended-within-a-block") << qint64(0) << block / 2 << false;
    QTest::newRow("ended-after-blocks") << qint64(0) << 5 * block / 2 << false;
}

// Every byte arrives in order behind what the file held, flushed or not.
void tst_BlockWriter::writesEveryByte()
{
    QFETCH(qint64, start);
    QFETCH(qint64, size);
    QFETCH(bool, flushed);
    const QByteArray before = pattern(int(start), 1);
    const QByteArray data = pattern(int(size), 2);
    QFile file(m_dir->filePath(QStringLiteral("a.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(file.write(before), start);
    {
        BlockWriter writer(file.handle());
        QVERIFY(fill(writer, data));
        QVERIFY(!flushed || writer.flush());
    }
    file.close();
    const QByteArray written = readFile(file.fileName());
    QCOMPARE(written.size(), start + size);
    QVERIFY(written == before + data);
}

void tst_BlockWriter::reportsWriteError_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit"); // the largest file the process may write
    QTest::newRow("within-a-block") << qint64(1000000) << qint64(100000);
    QTest::newRow("in-a-later-block") << 3 * BlockWriter::BlockSize << BlockWriter::BlockSize + 5000;
}

// A limit on file size fails a write half-way, as a disk that fills up does; the failure stays.
void tst_BlockWriter::reportsWriteError()
{
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    const FileSizeLimit lower(limit);
    QVERIFY(lower.isSet());
    QFile file(m_dir->filePath(QStringLiteral("a.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    BlockWriter writer(file.handle());
    QVERIFY(!(fill(writer, pattern(int(size), 4)) && writer.flush()));
    QVERIFY(!writer.flush());
    QCOMPARE(writer.errorText(), QStringLiteral("File too large"));
}

QTEST_APPLESS_MAIN(tst_BlockWriter)
#include "tst_blockwriter.moc"
