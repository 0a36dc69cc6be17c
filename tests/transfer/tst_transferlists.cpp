// Transfer lists and their helpers: name splitting, local pattern expansion, sizes, progress.
#include "platform/agenterror.h"
#include "transfer/transferlists.h"
#include "transfer/transferprogress.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks the transfer list helpers against fixed tables and against real files made in temporary
// folders. Qt Test calls each slot ending in _data first, then runs its partner once per row,
// where QFETCH reads the columns by name. The file tests each build their own QTemporaryDir, which
// is deleted with its contents on return, so no slot depends on another or on their order. Uploads
// enter a TransferLists through collectLocalFiles and downloads through appendDownload, and the
// getters then show which columns each path fills.
class tst_TransferLists : public QObject
{
    Q_OBJECT

private slots:
    void splitRemoteEntry_data();
    void splitRemoteEntry();
    void extractAnyFileName_data();
    void extractAnyFileName();
    void replaceTextAll_data();
    void replaceTextAll();
    void localFileSize();
    void localFileSizeErrors_data();
    void localFileSizeErrors();
    void collectLocalFiles();
    void collectWithoutMatches();
    void listsStayParallel();
    void progressPercent_data();
    void progressPercent();

private:
    // The local QFile closes when this returns, which flushes the bytes, so a caller can measure
    // the file straight away.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

void tst_TransferLists::splitRemoteEntry_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("hasDirectory");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("name");
    QTest::newRow("absolute") << "/pub/data/x.zip" << true << "/pub/data" << "x.zip";
    // One trailing slash is dropped from the directory, except where it is the root itself,
    // follows another slash (double-slash row) or follows a drive colon (drive row).
    QTest::newRow("root") << "/x.zip" << true << "/" << "x.zip";
    QTest::newRow("relative") << "in/x.zip" << true << "in" << "x.zip";
    QTest::newRow("bare") << "x.zip" << false << "" << "x.zip";
    QTest::newRow("pattern") << "/pub/out/*.txt" << true << "/pub/out" << "*.txt";
    QTest::newRow("double-slash") << "/pub//x.zip" << true << "/pub//" << "x.zip";
    QTest::newRow("drive") << "c:/x.zip" << true << "c:/" << "x.zip";
    // The split is at the last slash, and the backslash left in the directory part comes out as a
    // slash.
    QTest::newRow("backslash-kept") << "a\\b/c.txt" << true << "a/b" << "c.txt";
    // Nothing follows the last slash, so the name is empty while the directory is still reported.
    QTest::newRow("trailing-slash") << "/pub/" << true << "/pub" << "";
}

void tst_TransferLists::splitRemoteEntry()
{
    QFETCH(QString, file);
    QFETCH(bool, hasDirectory);
    QFETCH(QString, directory);
    QFETCH(QString, name);
    // The leading :: is needed: inside this class the plain name would find the slot of the same
    // name, not the function under test.
    const RemoteEntry entry = ::splitRemoteEntry(file);
    QCOMPARE(entry.hasDirectory, hasDirectory);
    QCOMPARE(entry.directory, directory);
    QCOMPARE(entry.name, name);
}

void tst_TransferLists::extractAnyFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("slashes") << "/pub/data/x.zip" << "x.zip";
    // Slash, backslash and colon each end the folder part, and the last of them in the path
    // decides where the name begins.
    QTest::newRow("mixed") << "dir\\sub/x.zip" << "x.zip";
    QTest::newRow("drive") << "C:x.zip" << "x.zip";
    QTest::newRow("bare") << "x.zip" << "x.zip";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("trailing") << "/pub/" << "";
}

void tst_TransferLists::extractAnyFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(::extractAnyFileName(path), name);
}

void tst_TransferLists::replaceTextAll_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("result");
    QTest::newRow("slashes") << "a/b/c" << "/" << "\\" << "a\\b\\c";
    QTest::newRow("ignores-case") << "abAB" << "B" << "x" << "axAx";
    // An empty search text leaves the source as it is.
    QTest::newRow("empty-find") << "abc" << "" << "x" << "abc";
    QTest::newRow("none") << "abc" << "z" << "x" << "abc";
    // Matches of mixed case are replaced at the middle and the end, and the text between them
    // keeps its own case.
    QTest::newRow("longer") << "xxAbcxxaBC" << "abc" << "-" << "xx-xx-";
}

void tst_TransferLists::replaceTextAll()
{
    QFETCH(QString, source);
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(QString, result);
    QCOMPARE(::replaceTextAll(source, find, replacement), result);
}

void tst_TransferLists::localFileSize()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("five"), "12345");
    writeFile(dir.filePath("empty"), "");
    QCOMPARE(::localFileSize(dir.filePath("five")), qint64(5));
    QCOMPARE(::localFileSize(dir.filePath("empty")), qint64(0));

    // Past 4 GiB the size must not wrap (a sparse file takes no room).
    QFile big(dir.filePath("big"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // The LL suffix makes the whole product 64-bit. The size is 5368709123 bytes; cut to 32 bits
    // it would read 1073741827.
    QVERIFY(big.resize(5LL * 1024 * 1024 * 1024 + 3));
    big.close();
    QCOMPARE(::localFileSize(dir.filePath("big")), 5LL * 1024 * 1024 * 1024 + 3);
}

void tst_TransferLists::localFileSizeErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // A missing file in an existing folder and a missing folder give different messages, so the
    // two rows must stay separate.
    QTest::newRow("missing-file") << "nothing.txt" << "File not found";
    QTest::newRow("missing-folder") << "nofolder/x.txt" << "Invalid filename";
    QTest::newRow("folder") << "sub" << "File access denied";
}

void tst_TransferLists::localFileSizeErrors()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    try {
        ::localFileSize(dir.filePath(name));
        // QFAIL leaves the slot at once, so a call that returns normally cannot pass.
        QFAIL("no error raised");
    } catch (const InOutError &e) {
        QCOMPARE(e.message(), message);
    }
}

void tst_TransferLists::collectLocalFiles()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("x1.txt"), "1");
    writeFile(dir.filePath("X2.TXT"), "22");
    writeFile(dir.filePath("x10.txt"), "333");
    writeFile(dir.filePath(".x3.txt"), "hidden");
    writeFile(dir.filePath("y1.txt"), "other");
    // A folder whose name fits the pattern must not be listed as a file.
    QVERIFY(QDir(dir.path()).mkdir("x4.txt"));
    // A file its owner may only read is still collected.
    QFile::setPermissions(dir.filePath("x1.txt"), QFile::ReadOwner);

    TransferLists lists;
    QStringList log;
    const QString folder = dir.path() + '/';
    // The question mark stands for exactly one character and case is ignored, so x1.txt and X2.TXT
    // match but x10.txt does not.
    lists.collectLocalFiles(folder + "x?.txt", "/incoming", true, "/incoming", [&](const QString &line) { log << line; });
    // The same file twice through a second pattern, as binary.
    lists.collectLocalFiles(folder + "x1.*", "", false, "", [&](const QString &line) { log << line; });

    // Capitals sort first, which puts X2.TXT ahead of x1.txt. The second call appends to the first
    // one's entries and does not remove duplicates.
    QCOMPARE(lists.localFiles(), QStringList({folder + "X2.TXT", folder + "x1.txt", folder + "x1.txt"}));
    QCOMPARE(lists.remoteFiles(), QStringList({"X2.TXT", "x1.txt", "x1.txt"}));
    QCOMPARE(lists.localSizes(), QStringList({"2", "1", "1"}));
    QCOMPARE(lists.transferTypes(), QStringList({"1", "1", "0"}));
    QCOMPARE(lists.remoteDirs(), QStringList({"/incoming", "/incoming", ""}));
    // Uploads record local sizes only; the remote sizes stay empty.
    QVERIFY(lists.remoteSizes().isEmpty());
    // An empty remote folder still gets the joining slash, hence /x1.txt in the last line.
    QCOMPARE(log, QStringList({"Debug: " + folder + "X2.TXT  /incoming/X2.TXT",
                               "Debug: " + folder + "x1.txt  /incoming/x1.txt",
                               "Debug: " + folder + "x1.txt  /x1.txt"}));
}

void tst_TransferLists::collectWithoutMatches()
{
    QTemporaryDir dir;
    TransferLists lists;
    int lines = 0;
    lists.collectLocalFiles(dir.filePath("*.none"), "/in", false, "/in", [&](const QString &) { ++lines; });
    // A folder that does not exist is treated like one without matches: no error, no entry and no
    // log line.
    lists.collectLocalFiles(dir.filePath("nofolder/*.txt"), "/in", false, "/in", [&](const QString &) { ++lines; });
    QVERIFY(lists.isEmpty());
    QCOMPARE(lines, 0);
}

void tst_TransferLists::listsStayParallel()
{
    TransferLists lists;
    lists.appendDownload("0", "a.zip", "/in/a.zip", "10", "/a");
    lists.appendDownload("1", "b.txt", "/in/b.txt", "0", "/b");
    QCOMPARE(lists.count(), 2);
    QCOMPARE(lists.remoteFiles().size(), 2);
    QCOMPARE(lists.localFiles().size(), 2);
    QCOMPARE(lists.remoteSizes(), QStringList({"10", "0"}));
    QCOMPARE(lists.remoteDirs(), QStringList({"/a", "/b"}));
    // Downloads fill the remote sizes instead, so only the size list for the direction in use
    // keeps step with the others.
    QVERIFY(lists.localSizes().isEmpty());
}

void tst_TransferLists::progressPercent_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent"); // -1: nothing shown
    // The casts matter: Qt Test checks each value's type against its column, and a plain int does
    // not match qint64.
    QTest::newRow("resumed-after-600") << qint64(100 + 600) << qint64(1000) << 70;
    // 99.9 percent is cut to 99, not rounded, so 100 appears only when all bytes are there.
    QTest::newRow("truncated") << qint64(999) << qint64(1000) << 99;
    QTest::newRow("complete") << qint64(1000) << qint64(1000) << 100;
    QTest::newRow("total-0") << qint64(5) << qint64(0) << -1;
    QTest::newRow("total-1-first-block") << qint64(2) << qint64(1) << -1;
    QTest::newRow("total-1-one-byte") << qint64(1) << qint64(1) << 100;
    // 1011 of 1000 bytes gives 101 percent, and a value above 100 is not shown.
    QTest::newRow("grown-file") << qint64(1011) << qint64(1000) << -1;
    // Cut to 32 bits, the 6 GiB total would become 2 GiB and the result 150 percent instead of 50.
    QTest::newRow("past-4GiB") << 3LL * 1024 * 1024 * 1024 << 6LL * 1024 * 1024 * 1024 << 50;
}

void tst_TransferLists::progressPercent()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    const std::optional<int> shown = ::progressPercent(done, total);
    // No percentage shown is negative, so -1 can stand for the empty result in the same int
    // column.
    QCOMPARE(shown.value_or(-1), percent);
}

// No application object is created; these tests need only files and strings, not an event loop.
QTEST_APPLESS_MAIN(tst_TransferLists)
#include "tst_transferlists.moc"
