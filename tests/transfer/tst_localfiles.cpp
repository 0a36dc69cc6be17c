// The local-file and name helpers: name splitting, local pattern expansion, sizes.
#include "platform/agenterror.h"
#include "transfer/localfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks the helpers in two ways: tables of strings go through those that split, measure or
// replace text, and temporary folders with real files, links and subfolders go through those that
// read the disk. Each disk test builds its own folder, which is removed when the test returns, so
// no test depends on another's files or on the order of the tests. Errors are expected as
// exceptions and compared by message.
class tst_LocalFiles : public QObject
{
    Q_OBJECT

private slots:
    void splitRemoteEntry_data();
    void splitRemoteEntry();
    void extractAnyFileName_data();
    void extractAnyFileName();
    void nameTooLong_data();
    void nameTooLong();
    void replaceTextAll_data();
    void replaceTextAll();
    void localFileSize();
    void localFileSizeErrors_data();
    void localFileSizeErrors();
    void collectLocalFiles();
    void collectWithoutMatches();

private:
    // QVERIFY returns only from this helper, so after a failed open the calling test runs on,
    // already marked as failed. The file is closed on return, so its content is on disk before a
    // caller asks for the size.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

void tst_LocalFiles::splitRemoteEntry_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("hasDirectory");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("name");
    QTest::newRow("absolute") << "/pub/data/x.zip" << true << "/pub/data" << "x.zip";
    // The root keeps its slash; dropping it, as "/pub/data" does, would leave an empty directory.
    QTest::newRow("root") << "/x.zip" << true << "/" << "x.zip";
    QTest::newRow("relative") << "in/x.zip" << true << "in" << "x.zip";
    QTest::newRow("bare") << "x.zip" << false << "" << "x.zip";
    QTest::newRow("pattern") << "/pub/out/*.txt" << true << "/pub/out" << "*.txt";
    // The slash before the name is dropped after an ordinary character, but stays after another
    // slash or a colon: "/pub//" and "c:/" come back whole.
    QTest::newRow("double-slash") << "/pub//x.zip" << true << "/pub//" << "x.zip";
    QTest::newRow("drive") << "c:/x.zip" << true << "c:/" << "x.zip";
    // The backslash inside the directory comes out as a forward slash: a\b/c.txt gives a/b and
    // c.txt.
    QTest::newRow("backslash-kept") << "a\\b/c.txt" << true << "a/b" << "c.txt";
    QTest::newRow("trailing-slash") << "/pub/" << true << "/pub" << "";
}

void tst_LocalFiles::splitRemoteEntry()
{
    QFETCH(QString, file);
    QFETCH(bool, hasDirectory);
    QFETCH(QString, directory);
    QFETCH(QString, name);
    // The leading :: is needed here and in the other tests, because the slot has the same name as
    // the function under test and would hide it.
    const RemoteEntry entry = ::splitRemoteEntry(file);
    QCOMPARE(entry.hasDirectory, hasDirectory);
    QCOMPARE(entry.directory, directory);
    QCOMPARE(entry.name, name);
}

void tst_LocalFiles::extractAnyFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("slashes") << "/pub/data/x.zip" << "x.zip";
    QTest::newRow("mixed") << "dir\\sub/x.zip" << "x.zip";
    // A colon separates too, so a drive prefix without a slash is cut off.
    QTest::newRow("drive") << "C:x.zip" << "x.zip";
    QTest::newRow("bare") << "x.zip" << "x.zip";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("trailing") << "/pub/" << "";
}

void tst_LocalFiles::extractAnyFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(::extractAnyFileName(path), name);
}

void tst_LocalFiles::nameTooLong_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("charset"); // of the destination's names
    QTest::addColumn<int>("nameMax");
    QTest::addColumn<QString>("why");     // empty: the name fits
    const QString tooLong = QStringLiteral("the name is too long for the destination (%1 bytes, at most %2)");
    // The limit is inclusive: 255 bytes fit in 255, and the next row's 256 do not.
    QTest::newRow("at-the-limit") << QString(255, u'a') << "utf-8" << 255 << QString();
    QTest::newRow("one-past") << QString(256, u'a') << "utf-8" << 255 << tooLong.arg(256).arg(255);
    // This letter takes two bytes in UTF-8, so 128 of them make 256 and miss the limit by one. In
    // windows-1252 each is one byte, and the same name fits with 128.
    QTest::newRow("bytes-not-characters") << QString(128, u'\u00E9') << "utf-8" << 255 << tooLong.arg(256).arg(255);
    QTest::newRow("single-byte-charset") << QString(128, u'\u00E9') << "windows-1252" << 255 << QString();
    // windows-1252 has no such character, so the name is measured in UTF-8 at three bytes each: 86
    // × 3 = 258. Counting one byte per character would give 86 and let it pass.
    QTest::newRow("unwritable-counts-utf8") << QString(86, u'\u65E5') << "windows-1252" << 255 << tooLong.arg(258).arg(255);
    QTest::newRow("smaller-file-system") << QString(144, u'a') << "utf-8" << 143 << tooLong.arg(144).arg(143);
}

// A destination name fits by its bytes in the destination's encoding, not by its characters.
void tst_LocalFiles::nameTooLong()
{
    QFETCH(QString, name);
    QFETCH(QString, charset);
    QFETCH(int, nameMax);
    QFETCH(QString, why);
    // A name that fits gives an empty optional, which value_or turns into the empty string of the
    // table.
    QCOMPARE(::nameTooLong(remoteNameBytes(name, charset), nameMax).value_or(QString()), why);
}

void tst_LocalFiles::replaceTextAll_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("result");
    QTest::newRow("slashes") << "a/b/c" << "/" << "\\" << "a\\b\\c";
    // Only the match ignores case; text outside it keeps its own, hence the a and A in axAx.
    QTest::newRow("ignores-case") << "abAB" << "B" << "x" << "axAx";
    // An empty search text matches at every position, so the source must come back unchanged.
    QTest::newRow("empty-find") << "abc" << "" << "x" << "abc";
    QTest::newRow("none") << "abc" << "z" << "x" << "abc";
    // Each match of three characters shrinks to one, so the search has to carry on from the right
    // place after a replacement to find the second.
    QTest::newRow("longer") << "xxAbcxxaBC" << "abc" << "-" << "xx-xx-";
}

void tst_LocalFiles::replaceTextAll()
{
    QFETCH(QString, source);
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(QString, result);
    QCOMPARE(::replaceTextAll(source, find, replacement), result);
}

void tst_LocalFiles::localFileSize()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("five"), "12345");
    writeFile(dir.filePath("empty"), "");
    QCOMPARE(::localFileSize(dir.filePath("five")), qint64(5));
    QCOMPARE(::localFileSize(dir.filePath("empty")), qint64(0));

    // Past 4 GiB the size must not wrap (a sparse file takes no room).
    QFile big(dir.filePath("big"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Cut to 32 bits this size would read as 1 GiB + 3. The LL suffix keeps the product itself
    // from overflowing int.
    QVERIFY(big.resize(5LL * 1024 * 1024 * 1024 + 3));
    big.close();
    QCOMPARE(::localFileSize(dir.filePath("big")), 5LL * 1024 * 1024 * 1024 + 3);
}

void tst_LocalFiles::localFileSizeErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing-file") << "nothing.txt" << "File not found";
    // A missing folder gives another message than a missing file in a folder that exists.
    QTest::newRow("missing-folder") << "nofolder/x.txt" << "Invalid filename";
    QTest::newRow("folder") << "sub" << "File access denied";
}

void tst_LocalFiles::localFileSizeErrors()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    try {
        ::localFileSize(dir.filePath(name));
        // Reached only if the call returns normally; without it a missing error would pass
        // unnoticed.
        QFAIL("no error raised");
    } catch (const InOutError &e) {
        QCOMPARE(e.message(), message);
    }
}

void tst_LocalFiles::collectLocalFiles()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("x1.txt"), "1");
    // Must be found by x?.txt, so patterns ignore case. x10.txt must not be: the question mark
    // stands for one character, and here there are two.
    writeFile(dir.filePath("X2.TXT"), "22");
    writeFile(dir.filePath("x10.txt"), "333");
    writeFile(dir.filePath(".x3.txt"), "hidden");
    writeFile(dir.filePath("y1.txt"), "other");
    // A folder whose name fits the pattern; it must turn up neither as an item nor as a link.
    QVERIFY(QDir(dir.path()).mkdir("x4.txt"));
    QVERIFY(QFile::link(dir.filePath("x1.txt"), dir.filePath("x5.txt")));
    QVERIFY(QFile::link(dir.filePath("gone.txt"), dir.filePath("x6.txt")));
    // Being read-only must not keep a file out of the list.
    QFile::setPermissions(dir.filePath("x1.txt"), QFile::ReadOwner);

    QList<TransferItem> items;
    QStringList links;
    const auto found = [&](const TransferItem &item) { items << item; };
    const auto link = [&](const QString &localFile) { links << localFile; };
    const QString folder = dir.path() + '/';
    ::collectLocalFiles(folder + "x?.txt", TransferType::Text, "/incoming", found, link);
    // The same file twice through a second pattern, as binary.
    ::collectLocalFiles(folder + "x1.*", TransferType::Binary, "", found, link);

    // Links, also a dangling one, are reported, never items.
    QCOMPARE(links, QStringList({folder + "x5.txt", folder + "x6.txt"}));
    // Two items come from the first pattern and one from the second. x1.txt counts twice, as
    // nothing removes duplicates between calls.
    QCOMPARE(items.size(), 3);
    // Capitals sort before small letters, so X2.TXT precedes x1.txt although matching ignores
    // case.
    const QStringList locals{folder + "X2.TXT", folder + "x1.txt", folder + "x1.txt"};
    const QStringList remotes{"X2.TXT", "x1.txt", "x1.txt"};
    const QList<qint64> sizes{2, 1, 1};
    const QList<TransferType> types{TransferType::Text, TransferType::Text, TransferType::Binary};
    const QStringList dirs{"/incoming", "/incoming", ""};
    for (qsizetype i = 0; i < items.size(); ++i) {
        QCOMPARE(items.at(i).localFile, locals.at(i));
        QCOMPARE(items.at(i).remoteFile, remotes.at(i));
        QCOMPARE(items.at(i).size, sizes.at(i));
        QCOMPARE(items.at(i).type, types.at(i));
        QCOMPARE(items.at(i).remoteDir, dirs.at(i));
        QVERIFY(items.at(i).matched);
    }
}

void tst_LocalFiles::collectWithoutMatches()
{
    QTemporaryDir dir;
    // One counter serves both callbacks, so 0 proves that neither a file nor a link was reported.
    int items = 0;
    const auto found = [&](const TransferItem &) { ++items; };
    const auto link = [&](const QString &) { ++items; };
    ::collectLocalFiles(dir.filePath("*.none"), TransferType::Binary, "/in", found, link);
    QCOMPARE(items, 0);
    // A folder that is not there is no empty folder.
    try {
        ::collectLocalFiles(dir.filePath("nofolder/*.txt"), TransferType::Binary, "/in", found, link);
        QFAIL("no error for a missing folder");
    } catch (const Exception &e) {
        // The message names the folder alone, without the pattern.
        QCOMPARE(e.message(), "Folder not found: " + dir.filePath("nofolder"));
    }
}

// No application object is created, as these tests need no event loop.
QTEST_APPLESS_MAIN(tst_LocalFiles)
#include "tst_localfiles.moc"
