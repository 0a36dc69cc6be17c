// The manual pages against what they describe: every job key of the table in ftpagent.ini(5) with
// its default, every option of --help in ftpagent(1), and nothing there that is gone.
#include "tests/support/runtool.h"
#include "tests/support/testpaths.h"
#include "transfer/jobkeys.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// One ".TP" entry of a page: its tag (the words of the line after ".TP", without the font macro
// and its quotes) and its text up to the next entry or heading.
struct PageEntry
{
    QString heading; // the ".SS" or ".SH" above it, quotes removed
    QString tag;
    QString text;
};

QString unquoted(QString words)
{
    return words.remove(QLatin1Char('"')).trimmed();
}

QList<PageEntry> pageEntries(const QString &page)
{
    QFile file(testsDir() + QStringLiteral("/../doc/") + page);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QList<PageEntry> entries;
    QString heading;
    bool inEntry = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1String(".SH ")) || line.startsWith(QLatin1String(".SS "))) {
            heading = unquoted(line.mid(4));
            inEntry = false;
        } else if (line == QLatin1String(".TP") && i + 1 < lines.size()) {
            const QString tagLine = lines.at(++i);
            const qsizetype space = tagLine.indexOf(QLatin1Char(' '));
            entries.append({heading, unquoted(space < 0 ? QString() : tagLine.mid(space + 1)), QString()});
            inEntry = true;
        } else if (inEntry) {
            entries.last().text += line + QLatin1Char('\n');
        }
    }
    return entries;
}

// A key as its page entry's tag reads: "File n" for a numbered key.
QString keyTag(const JobKey &key)
{
    return QLatin1String(key.name) + (key.numbered ? QStringLiteral(" n") : QString());
}

} // namespace

class tst_ManPages : public QObject
{
    Q_OBJECT

private slots:
    void jobKeys();
    void options();
};

void tst_ManPages::jobKeys()
{
    const QList<PageEntry> entries = pageEntries(QStringLiteral("ftpagent.ini.5"));
    QVERIFY(!entries.isEmpty());
    QHash<QString, QString> textOf; // "[FTP] Port" -> its text
    for (const PageEntry &entry : entries) {
        if (entry.heading.startsWith(QLatin1Char('[')))
            textOf.insert(entry.heading + QLatin1Char(' ') + entry.tag, entry.text);
    }
    QSet<QString> inTable;
    for (const JobKey &key : ::jobKeys()) {
        const QString name = QLatin1Char('[') + QLatin1String(key.section) + QStringLiteral("] ") + keyTag(key);
        inTable.insert(name);
        const auto entry = textOf.constFind(name);
        if (entry == textOf.cend())
            QFAIL(qPrintable(name + QStringLiteral(": no entry in ftpagent.ini(5)")));
        const QString fallback = QStringLiteral("Default: \\fB%1\\fR").arg(QLatin1String(key.defaultValue));
        if (*key.defaultValue && !entry->contains(fallback))
            QFAIL(qPrintable(name + QStringLiteral(": its entry lacks \"") + fallback + QLatin1Char('"')));
    }
    for (auto entry = textOf.cbegin(); entry != textOf.cend(); ++entry) {
        if (!inTable.contains(entry.key()))
            QFAIL(qPrintable(entry.key() + QStringLiteral(": in ftpagent.ini(5), not in the key table")));
    }
}

void tst_ManPages::options()
{
    QString error;
    QByteArray help;
    QVERIFY2(runTool(agentBinary(), {QStringLiteral("--help")}, &error, &help), qPrintable(error));
    QSet<QString> helpOptions;
    const QRegularExpression option(QStringLiteral("^  (--[a-z-]*)"), QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &match : option.globalMatch(QString::fromUtf8(help)))
        helpOptions.insert(match.captured(1));
    QVERIFY(helpOptions.contains(QStringLiteral("--log")));

    QSet<QString> pageOptions;
    for (const PageEntry &entry : pageEntries(QStringLiteral("ftpagent.1"))) {
        if (entry.heading == QLatin1String("OPTIONS"))
            pageOptions.insert(entry.tag.section(QLatin1Char(' '), 0, 0).remove(QLatin1Char('\\')));
    }
    QCOMPARE(pageOptions, helpOptions);
}

QTEST_GUILESS_MAIN(tst_ManPages)
#include "tst_manpages.moc"
