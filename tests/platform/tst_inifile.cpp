// Ini files with the private-profile rules, and the integer conversions of the job file.
#include "platform/agenterror.h"
#include "platform/inifile.h"
#include "platform/strconv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks how ini text is parsed, read with defaults and written back, and how strings turn into
// integers. A slot with a _data partner runs once for each row that the partner adds. The reading
// tests parse bytes in memory through IniDocument, while the writing tests go through IniFile on a
// path and, where the write succeeds, compare the resulting file byte for byte. The slots share
// nothing but the constant sample text, so they don't depend on their order.
class tst_IniFile : public QObject
{
    Q_OBJECT

private slots:
    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();
    void writeKeepsOtherLines();
    void writeCreatesSectionAndFile();
    void writeFailureNamesThePath();
    void int64AndStrictConversion();
    void sectionsAsWritten();
};

// The rows of readString_data() lean on the details here: the comment holds a "=" and stands
// before the first header, Host comes twice, and Long is longer than a read returns.
static const QByteArray sample =
    "; a comment=x\r\n"
    "[FTP]\r\n"
    "Host = ftp.example.net \r\n"
    "UserID=\"quoted user\"\r\n"
    "Single='single'\r\n"
    "Lone=\"\r\n"
    "Host=second\r\n"
    "Empty=\r\n"
    "\r\n"
    "[ Files ]\r\n"
    "File1=/pub/a.txt\r\n"
    "Long=" + QByteArray(1500, 'x') + "\r\n";

void tst_IniFile::readString_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("blanks-trimmed") << "FTP" << "Host" << "ftp.example.net";
    QTest::newRow("names-any-case") << "ftp" << "HOST" << "ftp.example.net";
    QTest::newRow("double-quotes") << "FTP" << "UserID" << "quoted user";
    QTest::newRow("single-quotes") << "FTP" << "Single" << "single";
    // A lone quote has no partner to pair with, so nothing is stripped from it.
    QTest::newRow("lone-quote-kept") << "FTP" << "Lone" << "\"";
    // The key exists, so its empty value is returned and the default is not.
    QTest::newRow("empty-value") << "FTP" << "Empty" << "";
    // The header is "[ Files ]", so the lookup has to drop the blanks inside the brackets as well
    // as ignore case.
    QTest::newRow("section-name-trimmed") << "files" << "file1" << "/pub/a.txt";
    // 1500 characters are stored and the first 1023 come back.
    QTest::newRow("cut-at-1023") << "Files" << "Long" << QString(1023, QLatin1Char('x'));
    QTest::newRow("missing-key") << "FTP" << "Proxy" << "default";
    QTest::newRow("missing-section") << "DIALUP" << "Service" << "default";
    // Were the comment taken for a key, it would belong to the nameless section before the first
    // header and yield "x".
    QTest::newRow("comment-not-a-key") << "" << "; a comment" << "default";
}

void tst_IniFile::readString()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const IniDocument doc = IniDocument::fromBytes(sample);
    QCOMPARE(doc.readString(section, key, QStringLiteral("default")), expected);
}

void tst_IniFile::readInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("decimal") << "21" << 21;
    QTest::newRow("signed") << "-5" << -5;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("dollar-hex") << "$15" << 21;
    QTest::newRow("0x-hex") << "0x15" << 21;
    QTest::newRow("0X-hex") << "0X1f" << 31;
    // Hex may fill all 32 bits: FFFFFFFF is the bit pattern of -1.
    QTest::newRow("hex-all-bits") << "$FFFFFFFF" << -1;
    // A prefix without digits is no number, so the fallback 99 comes back and not 0.
    QTest::newRow("0x-alone") << "0x" << 99;
    QTest::newRow("not-a-number") << "abc" << 99;
    QTest::newRow("trailing-junk") << "12a" << 99;
    QTest::newRow("empty") << "" << 99;
    // This is 2 to the power of 32, which would become 0 if it were simply cut to 32 bits; 99
    // shows that it is rejected.
    QTest::newRow("too-large") << "4294967296" << 99;
    // 2147483648 doesn't fit an int, so the smallest value is computed from one that does.
    QTest::newRow("int-min") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("quoted-number") << "\"42\"" << 42;
}

void tst_IniFile::readInteger()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    // Lines end in a bare LF here, where the sample uses CRLF, so both endings are covered.
    const IniDocument doc = IniDocument::fromBytes("[FTP]\nPort=" + text.toUtf8() + "\n");
    QCOMPARE(doc.readInteger(QStringLiteral("FTP"), QStringLiteral("Port"), 99), expected);
}

void tst_IniFile::readBool_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("expected");

    QTest::newRow("zero") << "0" << true << false;
    QTest::newRow("one") << "1" << false << true;
    QTest::newRow("two-is-true") << "2" << false << true;
    // This row and the next differ in the fallback alone, which proves that a word yields the
    // fallback and not a fixed false.
    QTest::newRow("yes-is-default-false") << "yes" << false << false;
    QTest::newRow("yes-is-default-true") << "yes" << true << true;
    QTest::newRow("true-word-is-default") << "true" << false << false;
}

void tst_IniFile::readBool()
{
    QFETCH(QString, text);
    QFETCH(bool, fallback);
    QFETCH(bool, expected);
    const IniDocument doc = IniDocument::fromBytes("[FTP]\nRemove Source=" + text.toUtf8() + "\n");
    QCOMPARE(doc.readBool(QStringLiteral("ftp"), QStringLiteral("remove source"), fallback), expected);
}

// A changed key keeps its place but takes the caller's spelling, so "finished=x" becomes
// "Finished=0". A new key goes behind the last line of its section and before the blank line that
// follows, as Port does.
void tst_IniFile::writeKeepsOtherLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("job.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[FTP]\r\nHost=h\r\n; note\r\nfinished=x\r\n\r\n[Files]\r\nNum=1\r\n");
    // Closing flushes what QFile still buffers, so that IniFile finds the whole text on disk.
    file.close();

    IniFile ini(path);
    ini.writeBool(QStringLiteral("FTP"), QStringLiteral("Finished"), false);
    ini.writeString(QStringLiteral("Files"), QStringLiteral("Type"), QStringLiteral("1"));
    ini.writeString(QStringLiteral("ftp"), QStringLiteral("Port"), QStringLiteral("21"));

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[FTP]\r\nHost=h\r\n; note\r\nFinished=0\r\nPort=21\r\n\r\n"
                                        "[Files]\r\nNum=1\r\nType=1\r\n"));
}

void tst_IniFile::writeCreatesSectionAndFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.ini"));
    IniFile ini(path);
    // A file that doesn't exist reads as one without keys: the default comes back and no exception
    // is raised.
    QCOMPARE(ini.readString(QStringLiteral("FTP"), QStringLiteral("Finished"), QStringLiteral("none")),
             QStringLiteral("none"));
    ini.writeBool(QStringLiteral("FTP"), QStringLiteral("Finished"), true);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[FTP]\r\nFinished=1\r\n"));

    ini.writeString(QStringLiteral("Agent"), QStringLiteral("Left"), QStringLiteral("5"));
    // The same object must see its own writes, again whatever the case of the names.
    QCOMPARE(ini.readInteger(QStringLiteral("agent"), QStringLiteral("left"), 0), 5);
    QVERIFY(ini.readBool(QStringLiteral("FTP"), QStringLiteral("Finished"), false));
}

void tst_IniFile::writeFailureNamesThePath()
{
    // With its folder missing the file can't be created, so the write fails.
    const QString path = QStringLiteral("/nonexistent-folder/job.ini");
    IniFile ini(path);
    try {
        ini.writeBool(QStringLiteral("FTP"), QStringLiteral("Finished"), true);
        QFAIL("no exception");
    } catch (const IniFileException &e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + path);
    }
}

void tst_IniFile::int64AndStrictConversion()
{
    // The value is 5 * 1073741824, too large for 32 bits; a conversion cut to that width would
    // give 1073741824.
    QCOMPARE(strToInt64Def(QStringLiteral("5368709120"), 0), Q_INT64_C(5368709120));
    QCOMPARE(strToInt(QStringLiteral("$10")), 16);
    try {
        // The strict conversion has no default to fall back on, so trailing junk raises an
        // exception.
        strToInt(QStringLiteral("12x"));
        QFAIL("no exception");
    } catch (const ConvertError &e) {
        QCOMPARE(e.message(), QStringLiteral("'12x' is not a valid integer value"));
    }
}

// The enumeration shows every header and key line as written, repeats included, in file order;
// lines before the first header, comments and lines without "=" are no keys.
void tst_IniFile::sectionsAsWritten()
{
    const IniDocument doc = IniDocument::fromBytes("Stray=1\n[FTP]\nHost = a \n; Port=1\nno key here\nhost=b\n"
                                                   "[ Files ]\n[ftp]\nName=\"x\"\n");
    const QList<IniSection> sections = doc.sections();
    // "[FTP]" and "[ftp]" are listed separately, although a lookup treats the two names as equal.
    QCOMPARE(sections.size(), 3);
    QCOMPARE(sections.at(0).name, QStringLiteral("FTP"));
    // Of the four lines below the header, the comment and the line without "=" don't count.
    QCOMPARE(sections.at(0).entries.size(), 2);
    QCOMPARE(sections.at(0).entries.at(0).key, QStringLiteral("Host"));
    QCOMPARE(sections.at(0).entries.at(0).value, QStringLiteral("a"));
    QCOMPARE(sections.at(0).entries.at(1).key, QStringLiteral("host"));
    QCOMPARE(sections.at(1).name, QStringLiteral("Files"));
    QVERIFY(sections.at(1).entries.isEmpty());
    QCOMPARE(sections.at(2).name, QStringLiteral("ftp"));
    QCOMPARE(sections.at(2).entries.at(0).value, QStringLiteral("x"));
    // The reads still take the first match.
    QCOMPARE(doc.readString(QStringLiteral("FTP"), QStringLiteral("Host"), QString()), QStringLiteral("a"));
}

QTEST_APPLESS_MAIN(tst_IniFile)
#include "tst_inifile.moc"
