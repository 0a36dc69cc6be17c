// The listing parser and the name filter, on lines from real servers.
#include "ftp/ftplisting.h"

#include <QTest>

// Lets Qt Test hold an entry in a QVariant, which addColumn() and QFETCH need. The macro has to
// stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(FtpListEntry)

class tst_FtpListing : public QObject
{
    Q_OBJECT

private slots:
    void parseListLine_data();
    void parseListLine();
    void wholeListing_data();
    void wholeListing();
    void recursiveListingEndsAtFolder();
    void hostileLines_data();
    void hostileLines();
    void machineListing_data();
    void machineListing();
    void featureOffered_data();
    void featureOffered();
    void matchesPattern_data();
    void matchesPattern();
};

namespace {

// Leaves the modification time unset. Tests that expect one add it with timed() in
// machineListing_data().
FtpListEntry file(const QString &name, qint64 size)
{
    return {name, size, false};
}

// The default of -1 means that the size is unknown, as in formats that give none for folders. Unix
// listings do give one, so those rows pass it.
FtpListEntry folder(const QString &name, qint64 size = -1)
{
    return {name, size, true};
}

} // namespace

void tst_FtpListing::parseListLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isEntry");
    // Only looked at when isEntry is true; the other rows pass an empty entry to fill the column.
    QTest::addColumn<FtpListEntry>("entry");
    // Unix "ls -l" style
    QTest::newRow("unix-year") << QByteArray("-rw-r--r--    1 1000     1000       104857 Mar 14  2021 release.tar.gz") << true << file("release.tar.gz", 104857);
    QTest::newRow("unix-time") << QByteArray("-rw-r--r--   1 ftp      ftp          2048 Jan  5 10:22 readme.txt") << true << file("readme.txt", 2048);
    QTest::newRow("unix-pyftpdlib") << QByteArray("-rw-rw-r--   1 agent    agent           5 Dec 16 14:35 a.txt") << true << file("a.txt", 5);
    QTest::newRow("unix-pure-ftpd") << QByteArray("-rw-r--r--    1 1000       1000          1073741824 Dec 16 14:35 big.bin") << true << file("big.bin", 1073741824);
    // 6442450944 is above 4294967296, the reach of 32 bits, so the size must be kept in 64 bits
    // all the way through.
    QTest::newRow("unix-over-4gib") << QByteArray("-rw-r--r--    1 ftp ftp 6442450944 Feb 29  2024 dvd.iso") << true << file("dvd.iso", 6442450944);
    // One column fewer than usual: the size is the number right before the month, and counting
    // columns from the left would take "Nov" for it.
    QTest::newRow("unix-no-group") << QByteArray("-rw-r--r--   1 owner     12345 Nov 30 23:59 nogroup.dat") << true << file("nogroup.dat", 12345);
    // The name runs to the end of the line, and both blanks inside it are kept. Splitting the line
    // at blanks and joining it again would lose one.
    QTest::newRow("unix-blanks-in-name") << QByteArray("-rw-r--r--   1 ftp      ftp            10 Jan  1  2020 my file  v2.txt") << true << file("my file  v2.txt", 10);
    // Exactly one blank separates the date from the name. The second one here belongs to the name.
    QTest::newRow("unix-leading-blank") << QByteArray("-rw-r--r--   1 ftp      ftp            10 Jan  1  2020  lead.txt") << true << file(" lead.txt", 10);
    // The name ends before " -> ". The 7 in the line describes the link and not the file it points
    // to, so the size is given as unknown.
    QTest::newRow("unix-symlink") << QByteArray("lrwxrwxrwx    1 0        0               7 Jan  5  2020 latest -> v2.1.zip") << true << file("latest", -1);
    QTest::newRow("unix-directory") << QByteArray("drwxr-xr-x    2 0        0            4096 Oct 21 08:04 pub") << true << folder("pub", 4096);
    QTest::newRow("unix-iis") << QByteArray("-r-xr-xr-x   1 owner    group           1803 Apr 20  2009 iisstart.htm") << true << file("iisstart.htm", 1803);
    // The date takes two fields here and not three, so the start of the name depends on the form
    // of the date.
    QTest::newRow("unix-iso-date") << QByteArray("-rw-r--r-- 1 user group 1234 2023-01-05 10:22 iso.txt") << true << file("iso.txt", 1234);
    // A size that is no plain number doesn't cost the entry: the file stays listed, with an
    // unknown size.
    QTest::newRow("unix-unreadable-size") << QByteArray("-rw-r--r-- 1 user group 12k Jan 05 10:22 odd.txt") << true << file("odd.txt", -1);
    QTest::newRow("unix-crlf") << QByteArray("-rw-r--r--   1 ftp      ftp             3 Jan  5 10:22 crlf.txt\r\n") << true << file("crlf.txt", 3);
    // DOS/IIS style
    QTest::newRow("dos-dir") << QByteArray("01-05-23  10:22PM       <DIR>          incoming") << true << folder("incoming");
    // A year of four digits is accepted as well as one of two, and a single blank inside the name
    // is kept.
    QTest::newRow("dos-12am-blank-name") << QByteArray("12-31-2022  12:05AM               1048576 backup 2022.zip") << true << file("backup 2022.zip", 1048576);
    QTest::newRow("dos-12pm") << QByteArray("10-23-20  12:05PM                 1234 noon.txt") << true << file("noon.txt", 1234);
    QTest::newRow("dos-plain") << QByteArray("04-27-00  09:09PM                  403 readme.txt") << true << file("readme.txt", 403);
    // The mark for the half of the day may stand apart from the time and in lower case. It must
    // not be read as the size.
    QTest::newRow("dos-blank-before-pm") << QByteArray("04-27-00  09:09 pm                 403 spaced.txt") << true << file("spaced.txt", 403);
    // Without AM or PM the field after the time is already the size.
    QTest::newRow("dos-24h") << QByteArray("04-27-2000  21:09                  403 late.txt") << true << file("late.txt", 403);
    // EPLF
    QTest::newRow("eplf-file") << QByteArray("+i8388621.48594,m825718503,r,s280,\tdjb.html") << true << file("djb.html", 280);
    // In EPLF the facts end at a tab and the name follows it. The fact "/" marks a folder, and as
    // no fact starting with "s" is there, the size is -1. The row above has s280 and so a size of
    // 280.
    QTest::newRow("eplf-dir") << QByteArray("+i8388621.50690,m824255907,/,\t514") << true << folder("514");
    // No entry
    QTest::newRow("total") << QByteArray("total 12") << false << FtpListEntry();
    QTest::newRow("blank") << QByteArray("   \r") << false << FtpListEntry();
    // The blanks after 403 are no name, and the size must not be taken for one: the line gives no
    // entry.
    QTest::newRow("dos-without-name") << QByteArray("04-27-00  09:09PM                  403   ") << false << FtpListEntry();
    // Minutes have exactly two digits. Reading "10" and going on from the "9" would turn a
    // malformed line into an entry.
    QTest::newRow("dos-three-digit-minutes") << QByteArray("04-27-00  09:109PM                 403 x") << false << FtpListEntry();
    QTest::newRow("garbage") << QByteArray("this is not a listing line") << false << FtpListEntry();
}

void tst_FtpListing::parseListLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isEntry);
    QFETCH(FtpListEntry, entry);
    // The leading :: is needed: inside the class the plain name means the test slot, which hides
    // the parser.
    const std::optional<FtpListEntry> parsed = ::parseListLine(line);
    QCOMPARE(parsed.has_value(), isEntry);
    if (isEntry) {
        QCOMPARE(parsed->name, entry.name);
        QCOMPARE(parsed->size, entry.size);
        QCOMPARE(parsed->isDirectory, entry.isDirectory);
    }
}

void tst_FtpListing::wholeListing_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("crlf") << QByteArray("\r\n");
    QTest::newRow("lf") << QByteArray("\n");
}

// Every row of the line table as one listing gives the same entries in the same order.
void tst_FtpListing::wholeListing()
{
    QFETCH(QByteArray, lineEnd);
    QByteArray text;
    QList<FtpListEntry> expected;
    // std::nullopt marks a line that gives no entry and must not end the listing either, as "total
    // 3" comes first. Unix and DOS lines are mixed, so the format has to be found for each line
    // anew.
    const QList<QPair<QByteArray, std::optional<FtpListEntry>>> rows = {
        {"total 3", std::nullopt},
        {"drwxr-xr-x    2 0        0            4096 Oct 21 08:04 pub", folder("pub", 4096)},
        {"-rw-r--r--   1 ftp      ftp            10 Jan  1  2020 my file  v2.txt", file("my file  v2.txt", 10)},
        {"lrwxrwxrwx    1 0        0               7 Jan  5  2020 latest -> v2.1.zip", file("latest", -1)},
        {"12-31-2022  12:05AM               1048576 backup 2022.zip", file("backup 2022.zip", 1048576)},
        {"", std::nullopt},
    };
    for (const auto &row : rows) {
        text += row.first + lineEnd;
        if (row.second)
            expected.append(*row.second);
    }
    QCOMPARE(parseListing(text), expected);
    // The last row is empty, so the text ends in two line ends. Cutting both, four bytes for CRLF
    // or two for LF, leaves "backup 2022.zip" as an unfinished last line, which must still count.
    text.chop(lineEnd.size() * 2); // no line end after the last line
    QCOMPARE(parseListing(text), expected);
}

// pure-ftpd's answer to "LIST *.txt" where a folder and a link to it match: the lines after
// "dirlink.txt:" are the folder's content.
void tst_FtpListing::recursiveListingEndsAtFolder()
{
    const QByteArray text = "-rw-r--r--    1 1          daemon             13 Dec 16 20:34 a.txt\r\n"
                            "lrwxrwxrwx    1 1          daemon              5 Dec 16 20:34 filelink.txt -> a.txt\r\n"
                            "\r\n\r\n"
                            "dirlink.txt:\r\n"
                            "\r\n"
                            "-rw-r--r--    1 1          daemon              5 Dec 16 20:34 inner.txt\r\n"
                            "\r\n\r\n"
                            "sub.txt:\r\n"
                            "\r\n"
                            "-rw-r--r--    1 1          daemon              5 Dec 16 20:34 inner.txt\r\n";
    // Everything from the first header on is dropped. Otherwise inner.txt would show up twice as a
    // file of the listed folder, where it doesn't exist.
    QCOMPARE(parseListing(text), (QList<FtpListEntry>{file("a.txt", 13), file("filelink.txt", -1)}));
    // Only folders matched: the listing starts with a folder's header.
    QCOMPARE(parseListing(text.mid(text.indexOf("dirlink.txt:"))), QList<FtpListEntry>());
}

void tst_FtpListing::hostileLines_data()
{
    // 1048576 blanks. Each row puts them at another place where a parser could try many ways to
    // split the run.
    const QByteArray blanks(1 << 20, ' ');
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<FtpListEntry>>("entries");
    // After the time a size has to follow, and "x" is none, so the parser must give up once it is
    // past the blanks.
    QTest::newRow("dos-time-then-blanks") << "01-05-23  10:22" + blanks + "x" << QList<FtpListEntry>();
    QTest::newRow("dos-ampm-then-blanks") << "01-05-23  10:22PM" + blanks + "x" << QList<FtpListEntry>();
    QTest::newRow("dos-date-then-blanks") << "01-05-23" + blanks + "x" << QList<FtpListEntry>();
    // The same long run, but with a size and a name behind it: the length of a gap alone is no
    // reason to refuse a line.
    QTest::newRow("dos-blanks-before-size") << "01-05-23  10:22" + blanks + "403 a.txt" << QList<FtpListEntry>{file("a.txt", 403)};
    // Nothing follows the blanks, so the name is missing, as in the short row "dos-without-name".
    QTest::newRow("dos-size-then-blanks") << "01-05-23  10:22PM 403" + blanks << QList<FtpListEntry>();
    QTest::newRow("unix-blanks-between-fields") << "-rw-r--r--" + blanks + "1 ftp ftp 3 Jan  5 10:22 u.txt"
                                                << QList<FtpListEntry>{file("u.txt", 3)};
}

// Lines of a megabyte built to make a backtracking parser take minutes parse in one pass.
void tst_FtpListing::hostileLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<FtpListEntry>, entries);
    // Only the entries are compared; no time is measured here, so a slow parser shows in the
    // running time of the row.
    QCOMPARE(parseListing(text), entries);
}

void tst_FtpListing::machineListing_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<FtpListEntry>>("entries");
    // Adds the time that file() and folder() leave out and wraps the entry in a list. The entry is
    // taken by value, so changing it touches nothing else.
    const auto timed = [](FtpListEntry entry, const QString &modified) {
        entry.modified = modified;
        return QList<FtpListEntry>{entry};
    };
    // The facts end at the first blank, and the rest is the name. Facts with no place in the
    // entry, such as UNIX.mode and unique, are passed over.
    QTest::newRow("pure-ftpd") << QByteArray("type=file;size=4096;modify=20261217231500;UNIX.mode=0644;UNIX.uid=65534;UNIX.gid=65534;unique=803g1a2; f0001.dat")
                               << timed(file("f0001.dat", 4096), "20261217231500");
    // Letter case counts neither in the names of facts nor in "File". The fraction of a second is
    // cut off, the blank in the name stays, and the carriage return at the end goes.
    QTest::newRow("fraction-upper-case-facts") << QByteArray("Type=File;Size=5;Modify=20240105102200.123; a b.txt\r")
                                               << timed(file("a b.txt", 5), "20240105102200");
    QTest::newRow("folder") << QByteArray("type=dir;modify=20240105102200; pub") << timed(folder("pub"), "20240105102200");
    // As in Unix listings, the size of a link says nothing about its target, so the 7 is replaced
    // by -1.
    QTest::newRow("link-size-unknown") << QByteArray("type=OS.unix=slink:/x;size=7;modify=20240105102200; latest")
                                       << timed(file("latest", -1), "20240105102200");
    QTest::newRow("no-time") << QByteArray("type=file;size=3; t.txt") << QList<FtpListEntry>{file("t.txt", 3)};
    // The time is handed on as the server wrote it: its length is not checked, and a short one
    // doesn't cost the entry.
    QTest::newRow("odd-time-as-given") << QByteArray("type=file;size=3;modify=2024; t.txt") << timed(file("t.txt", 3), "2024");
    // The entries for the listed folder itself and for its parent are left out, since they are not
    // part of its content.
    QTest::newRow("current-folder") << QByteArray("type=cdir;modify=20240105102200; /pub") << QList<FtpListEntry>();
    QTest::newRow("parent-folder") << QByteArray("type=pdir;modify=20240105102200; ..") << QList<FtpListEntry>();
    // The facts end without a blank and a name after them, so there is nothing to list.
    QTest::newRow("no-name") << QByteArray("type=file;size=3;") << QList<FtpListEntry>();
}

// MLSD lines: exact sizes of files, times to whole seconds as MDTM gives them.
void tst_FtpListing::machineListing()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<FtpListEntry>, entries);
    // The line is given twice, with a line end only between the two, so the last one is also
    // tested without. A row that expects nothing still expects nothing for two lines.
    QCOMPARE(parseMachineListing(line + "\r\n" + line), entries + entries);
}

void tst_FtpListing::featureOffered_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("feature");
    QTest::addColumn<bool>("offered");
    // Used by two rows: one looks for a word in the middle of the list, the other for the last
    // word before the closing line.
    const QList<QByteArray> proftpd{"211-Features:", " LANG en-US*", " MDTM", " MFMT", " MLST modify*;perm*;size*;type*;", " UTF8", "211 End"};
    // MLSD has no line of its own in an answer to FEAT: a server that lists MLST offers both. The
    // facts after the word must not disturb the comparison.
    QTest::newRow("pure-ftpd") << QList<QByteArray>{"211-Extensions supported:", " EPRT", " MLST type*;size*;sizd*;modify*;UNIX.mode*;", " SIZE", "211 End."}
                               << QByteArray("MLST") << true;
    QTest::newRow("lower-case") << QList<QByteArray>{"211-Features:", " mlst type*;size*;", "211 End"} << QByteArray("MLST") << true;
    QTest::newRow("vsftpd") << QList<QByteArray>{"211-Features:", " EPRT", " MDTM", " SIZE", " UTF8", "211 End"} << QByteArray("MLST") << false;
    QTest::newRow("vsftpd-utf8") << QList<QByteArray>{"211-Features:", " EPRT", " MDTM", " SIZE", " UTF8", "211 End"} << QByteArray("UTF8") << true;
    // The first and the last line frame the reply. A word in them is only text and offers nothing.
    QTest::newRow("only-in-the-closing-line") << QList<QByteArray>{"211-Features:", " SIZE", "211 MLST"} << QByteArray("MLST") << false;
    // The whole word has to match: MLST is merely the start of MLSTX.
    QTest::newRow("longer-word") << QList<QByteArray>{"211-Features:", " MLSTX", "211 End"} << QByteArray("MLST") << false;
    QTest::newRow("proftpd-mfmt") << proftpd << QByteArray("MFMT") << true;
    QTest::newRow("proftpd-utf8") << proftpd << QByteArray("UTF8") << true;
    QTest::newRow("mdtm-is-not-mfmt") << QList<QByteArray>{"211-Features:", " MDTM", "211 End"} << QByteArray("MFMT") << false;
}

void tst_FtpListing::featureOffered()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, feature);
    QFETCH(bool, offered);
    QCOMPARE(offersFeature(lines, feature), offered);
}

void tst_FtpListing::matchesPattern_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    // No pattern means no filter, which is how listRemoteFiles() gets a full listing.
    QTest::newRow("empty-pattern") << "a.txt" << "" << true;
    QTest::newRow("exact") << "a.txt" << "a.txt" << true;
    QTest::newRow("star-suffix") << "report.txt" << "*.txt" << true;
    QTest::newRow("case-sensitive") << "REPORT.TXT" << "*.txt" << false;
    QTest::newRow("question") << "a1.zip" << "a?.zip" << true;
    // A question mark stands for exactly one character, whereas the star in the next row may stand
    // for none.
    QTest::newRow("question-needs-one") << "a.zip" << "a?.zip" << false;
    QTest::newRow("star-empty-run") << "ab" << "a*b" << true;
    // The star first takes nothing: "bc" fits, but then "d" meets the second "b". It has to be
    // widened to take "bc", after which "bcd" fits the rest. A matcher that never goes back would
    // say no.
    QTest::newRow("star-backtrack") << "abcbcd" << "a*bcd" << true;
    // The first star takes "x" and the second "tar".
    QTest::newRow("two-stars") << "x.tar.gz" << "*.*.gz" << true;
    QTest::newRow("star-only") << "anything" << "*" << true;
    // The pattern has to cover the whole name: after "a.txt" there is still ".bak" left over.
    QTest::newRow("longer-name") << "a.txt.bak" << "*.txt" << false;
    QTest::newRow("blank-in-name") << "my file.txt" << "my*" << true;
    // Stars and question marks are special in the pattern only. In a name they are ordinary
    // characters that a star may cover, here as the start of "*report".
    QTest::newRow("literal-star-in-name") << "*report.txt" << "*.txt" << true;
    QTest::newRow("star-matches-literal-star") << "*x" << "*" << true;
    QTest::newRow("literal-star-then-suffix") << "a*b.txt" << "a*.txt" << true;
    QTest::newRow("literal-question-in-name") << "?x.txt" << "*.txt" << true;
    // The star in the name doesn't work as a wildcard in the other direction, so the differing
    // suffix still decides.
    QTest::newRow("literal-star-not-other-suffix") << "*report.txt" << "*.zip" << false;
}

void tst_FtpListing::matchesPattern()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    // As with parseListLine(), the :: reaches the function under test past the slot of the same
    // name.
    QCOMPARE(::matchesPattern(name, pattern), matches);
}

// Creates no application object: the parsers work on bytes and strings alone and need no event
// loop.
QTEST_APPLESS_MAIN(tst_FtpListing)
#include "tst_ftplisting.moc"
