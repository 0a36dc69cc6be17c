// The job file's key table and the checks and help text drawn from it.
#include "jobkeys.h"

#include "ftp/ftptlspolicy.h"
#include "ftp/namecharset.h"
#include "rateschedule.h"
#include "platform/inifile.h"
#include "platform/strconv.h"

#include <QSet>

namespace {

using Kind = JobKey::Kind;

// Section names, key names and choices are all compared this way, so [ftp] host= is the same key
// as [FTP] Host=.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A numbered key's number: "File12" of "File" gives 12; nothing when name is not prefix + digits.
std::optional<qint32> keyNumber(const QString &name, const QString &prefix)
{
    // At least one digit must follow the prefix, so "File" alone is no numbered key, and neither
    // is "File1x". The prefix may be in any case: "file12" gives 12.
    if (name.size() <= prefix.size() || !name.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QString digits = name.mid(prefix.size());
    for (const QChar c : digits) {
        if (!c.isDigit())
            return std::nullopt;
    }
    // The digits may still be more than an int32 holds; whatever parseInt32() turns down leaves
    // the name an unknown key.
    return parseInt32(digits);
}

// Looks a name up within its section, since Password stands in both [FTP] and [DIALUP]. number is
// written only when a numbered key matches, so the caller sets it beforehand. The result points
// into the static table and stays valid for the whole run of the program; it is null for an
// unknown name.
const JobKey *findKey(const QString &section, const QString &name, qint32 *number)
{
    for (const JobKey &key : jobKeys()) {
        if (!sameName(section, QLatin1String(key.section)))
            continue;
        if (!key.numbered && sameName(name, QLatin1String(key.name)))
            return &key;
        if (key.numbered) {
            if (const auto n = keyNumber(name, QLatin1String(key.name))) {
                *number = *n;
                return &key;
            }
        }
    }
    return nullptr;
}

// "explicit, implicit or nothing"
QString choiceList(const QStringList &choices)
{
    QStringList shown;
    for (const QString &choice : choices)
        shown << (choice.isEmpty() ? QStringLiteral("nothing") : choice);
    // One choice is shown as it is and none as an empty text; last() below needs a list that is
    // not empty.
    if (shown.size() < 2)
        return shown.join(QString());
    return shown.mid(0, shown.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + shown.last();
}

// What value should have been, when it is not understood; empty when it is.
QString valueProblem(const JobKey &key, const QString &value)
{
    // An empty value means the default, whatever the kind. The empty string among the TLS choices
    // is therefore never compared with a value; it is there so that the message can offer
    // "nothing".
    if (value.isEmpty())
        return QString();
    switch (key.kind) {
    case Kind::Text:
        return QString();
    case Kind::Boolean: {
        // Exactly 0 and 1 pass. "yes", "true" and 2 are all reported.
        const auto n = parseInt32(value);
        return n && (*n == 0 || *n == 1) ? QString() : QStringLiteral("use 0 or 1");
    }
    case Kind::Number: {
        // Both bounds are included. Port=70000 gives "use a number from 1 to 65535". A maximum of
        // INT32_MAX stands for no upper limit, so MaxTries=-1 gives "use a number from 0 up"
        // instead of showing that number.
        const auto n = parseInt32(value);
        if (n && *n >= key.min && *n <= key.max)
            return QString();
        return key.max == INT32_MAX ? QStringLiteral("use a number from %1 up").arg(key.min)
                                    : QStringLiteral("use a number from %1 to %2").arg(key.min).arg(key.max);
    }
    case Kind::Choice:
        for (const QString &choice : key.choices) {
            if (sameName(value, choice))
                return QString();
        }
        return QStringLiteral("use ") + choiceList(key.choices);
    case Kind::Rate:
        // The same parser reads the value for the run, so the check and the run agree on what a
        // rate is. The fingerprint below is likewise left to the parser of the TLS policy, whose
        // empty result means not understood.
        return RateSchedule::parse(value) ? QString()
                                          : QStringLiteral("use KiB/s (512), off, or HH:MM,KiB/s pairs (08:00,64 18:00,off)");
    case Kind::Fingerprint:
        return FtpTlsPolicy::parseFingerprint(value).isEmpty()
                   ? QStringLiteral("use a SHA-256 fingerprint (64 hex digits, colons optional)")
                   : QString();
    }
    return QString();
}

// A value as a problem line shows it: a password's, or what may be a misspelt one, masked.
QString shownValue(const JobKey *key, const QString &name, const QString &value)
{
    // A known key is masked only when it is Password itself, so Passive=2 is shown in full. An
    // unknown key is masked on suspicion: Passwd, Pasword and PWD all hide their value, and so
    // does a harmless Passiv. Problem lines reach the log and the --check output, so a new secret
    // key has to be added here.
    const bool secret = key ? sameName(QLatin1String(key->name), QStringLiteral("Password"))
                            : name.contains(QLatin1String("pass"), Qt::CaseInsensitive)
                                  || name.contains(QLatin1String("word"), Qt::CaseInsensitive)
                                  || name.contains(QLatin1String("pwd"), Qt::CaseInsensitive);
    return secret && !value.isEmpty() ? QStringLiteral("***") : value;
}

// Uses the key as the file spells it, so the user can find it there. endsJob stays false until the
// caller sets it.
JobProblem entryProblem(const QString &section, const JobKey *key, const IniEntry &entry, const QString &text)
{
    return {.section = section, .key = entry.key, .value = shownValue(key, entry.key, entry.value), .text = text};
}

} // namespace

// Builds for example "[FTP] Port=70000: not understood, use a number from 1 to 65535". Without a
// value the equals sign is left out too, and without a key only the section is named, which tells
// an absent key from one that is there but empty.
QString JobProblem::line() const
{
    QString line = QLatin1Char('[') + section + QLatin1Char(']');
    if (!key.isEmpty())
        line += QLatin1Char(' ') + key;
    if (value)
        line += QLatin1Char('=') + *value;
    return line + QStringLiteral(": ") + text;
}

// The table is built on the first call, so NameCharset::known() is not needed during static
// initialization, and the pointers findKey() gives out stay valid. Rows are filled by position:
// one that sets choices or endsJob must also give min and max, hence the 0, 0 in rows that have no
// range. Row order is the order of the help text. The defaults here are only text for that help;
// the reader of the job file has its own, such as 60000 for TimeOut, and both must change
// together.
const QList<JobKey> &jobKeys()
{
    static const QList<JobKey> keys = {
        {"FTP", "Name", Kind::Text, false, "", "the job's name, shown in the window's caption"},
        {"FTP", "Host", Kind::Text, false, "", "the server's host name or address (required)"},
        {"FTP", "UserID", Kind::Text, false, "", "the user to log in as"},
        {"FTP", "Password", Kind::Text, false, "", "the user's password, never logged"},
        {"FTP", "Port", Kind::Number, false, "21", "the server's port (990 by default with TLS=implicit)", 1, 65535},
        {"FTP", "Proxy", Kind::Text, false, "", "a proxy to log in through as USER user@host"},
        {"FTP", "ProxyPort", Kind::Number, false, "21", "the proxy's port", 1, 65535},
        {"FTP", "TimeOut", Kind::Number, false, "60000", "milliseconds without progress before a wait fails", 1, INT32_MAX},
        {"FTP", "KeepAlive", Kind::Number, false, "60", "seconds a connection idles before TCP keep-alive probes keep it open (then every 15 s); 0: off", 0, 32767},
        {"FTP", "Passive", Kind::Boolean, false, "0", "1: passive mode, the agent opens the data connections"},
        {"FTP", "TLS", Kind::Choice, false, "", "explicit: AUTH TLS after the greeting; implicit: TLS from the first byte", 0, 0,
         {QStringLiteral("explicit"), QStringLiteral("implicit"), QString()}, true},
        {"FTP", "TLSCAFile", Kind::Text, false, "", "a PEM file of certificates to trust besides the system's"},
        {"FTP", "TLSFingerprint", Kind::Fingerprint, false, "", "the SHA-256 fingerprint of the one server certificate to accept", 0, 0, {}, true},
        {"FTP", "MaxTries", Kind::Number, false, "0", "attempts of one file before it is given up; 0: no limit", 0, INT32_MAX},
        {"FTP", "TempUpload", Kind::Boolean, false, "0", "1: an upload goes to a temporary name and is renamed once it arrived"},
        {"FTP", "Verify", Kind::Choice, false, "auto", "auto: the server's hash confirms each binary file where it offers one; off: never asked; required: a server without a hash ends the job", 0, 0,
         {QStringLiteral("auto"), QStringLiteral("off"), QStringLiteral("required")}, true},
        {"FTP", "Charset", Kind::Choice, false, "utf-8", "the encoding of the server's names, for servers that do not speak UTF-8", 0, 0,
         NameCharset::known(), true},
        {"FTP", "KeepTime", Kind::Boolean, false, "0", "1: a download keeps the server's modification time, an upload the local one (where the server offers MFMT)"},
        {"FTP", "RateLimit", Kind::Rate, false, "off", "KiB/s for all data together, or HH:MM,KiB/s pairs by the local clock (off: none)", 0, 0, {}, true},
        {"FTP", "Skip", Kind::Choice, false, "never", "unchanged: a binary file whose destination holds it already (same size and hash, else size and time) is not transferred", 0, 0,
         {QStringLiteral("never"), QStringLiteral("unchanged")}},
        {"FTP", "MinAge", Kind::Number, false, "0", "seconds a source must have been unmodified at listing time; a younger one is left for a later run (0: off)", 0, INT32_MAX},
        {"FTP", "Connections", Kind::Number, false, "1", "logged-in control connections that take the files in turn", 1, 8, {}, true},
        {"FTP", "Remove Source", Kind::Boolean, false, "0", "1: delete each source once its copy arrived and is confirmed; else it is kept, and the log says why"},
        {"FTP", "HideForm", Kind::Boolean, false, "0", "1: never show the window"},
        {"FTP", "Finished", Kind::Boolean, false, "", "written by the agent: 0 once read, 1 when every file arrived"},
        {"DIALUP", "Service", Kind::Text, false, "", "the dial-up connection to bring up before a retry"},
        {"DIALUP", "User", Kind::Text, false, "", "its user"},
        {"DIALUP", "Password", Kind::Text, false, "", "its password"},
        {"DIALUP", "Active", Kind::Boolean, false, "", "1: re-dial before each retry; default: 1 when a connection is up at the start"},
        {"Files", "Type", Kind::Number, false, "0", "0: download; 1 to 255: upload", 0, 255},
        {"Files", "Num", Kind::Number, false, "0", "the number of entries n = 1 to Num", 0, INT32_MAX},
        {"Files", "File", Kind::Text, true, "", "remote name or pattern (* and ?) with its folder; for uploads a local path or pattern"},
        {"Files", "Dest", Kind::Text, true, "", "the destination folder: local for downloads, remote for uploads"},
        {"Files", "TransType", Kind::Boolean, true, "0", "1: text (TYPE A), line ends converted; 0: binary (TYPE I)"},
    };
    return keys;
}

// Collects each section at its first row, which gives FTP, DIALUP, Files. A section new to the
// table thereby becomes known to the check and the help without further code.
QStringList jobSections()
{
    QStringList sections;
    for (const JobKey &key : jobKeys()) {
        if (!sections.contains(QLatin1String(key.section)))
            sections << QLatin1String(key.section);
    }
    return sections;
}

// Walks the document in file order, so the problems come out in that order. Each entry gets at
// most one problem, from the first test that fails: unknown, repeated, beyond Num, then the value
// itself. Sections that are unknown or repeated are reported once and their keys are not looked
// at.
QList<JobProblem> jobKeyProblems(const IniDocument &document)
{
    const QStringList known = jobSections();
    // Read before the walk because Num may stand after the entries it counts.
    const qint32 entryCount = document.readInteger(QStringLiteral("Files"), QStringLiteral("Num"), 0);
    QList<JobProblem> problems;
    QSet<QString> seenSections;
    for (const IniSection &section : document.sections()) {
        if (!known.contains(section.name, Qt::CaseInsensitive)) {
            problems.append({.section = section.name, .text = QStringLiteral("unknown section, ignored")});
            continue;
        }
        if (seenSections.contains(section.name.toLower())) {
            problems.append({.section = section.name, .text = QStringLiteral("repeated section, ignored (the first one counts)")});
            continue;
        }
        seenSections.insert(section.name.toLower());
        // Started anew for each section, so a Password in [DIALUP] does not count as a repeat of
        // the one in [FTP]. Names are kept in lower case, as the lookup ignores case.
        QSet<QString> seenKeys;
        for (const IniEntry &entry : section.entries) {
            qint32 number = 0;
            const JobKey *key = findKey(section.name, entry.key, &number);
            const auto problem = [&](const QString &text) { return entryProblem(section.name, key, entry, text); };
            if (!key) {
                problems << problem(QStringLiteral("unknown key, ignored"));
                continue;
            }
            if (seenKeys.contains(entry.key.toLower())) {
                problems << problem(QStringLiteral("repeated key, ignored (the first one counts)"));
                continue;
            }
            // Recorded before the value is checked: after Port=abc, a later Port=21 is still a
            // repeat, since the first one counts even when it is wrong.
            seenKeys.insert(entry.key.toLower());
            // With Num=2, File3 and File0 are both reported here, and their values are not checked
            // because no entry reads them.
            if (key->numbered && (number < 1 || number > entryCount)) {
                problems << problem(QStringLiteral("beyond Num=%1, ignored").arg(entryCount));
                continue;
            }
            const QString wrong = valueProblem(*key, entry.value);
            if (!wrong.isEmpty()) {
                problems << problem(QStringLiteral("not understood, ") + wrong);
                // The mark belongs to the line just appended and comes from the table: a wrong TLS
                // ends the job, a wrong KeepAlive is only told.
                problems.last().endsJob = key->endsJob;
            }
        }
    }
    return problems;
}

QString jobKeysHelp()
{
    QString text;
    for (const QString &section : jobSections()) {
        text += QStringLiteral("  [") + section + QStringLiteral("]\n");
        for (const JobKey &key : jobKeys()) {
            if (section != QLatin1String(key.section))
                continue;
            const QString name = QLatin1String(key.name) + (key.numbered ? QStringLiteral("<n>") : QString());
            // Looks at the first character to see whether there is a default, so defaultValue must
            // be an empty string where there is none, not null. Such a key shows "-".
            const QString fallback = *key.defaultValue ? QLatin1String(key.defaultValue) : QStringLiteral("-");
            // Negative widths pad on the right, to 15 and 6 characters, which lines up the
            // columns. A longer text is not cut but pushes the rest of its line along.
            text += QStringLiteral("    %1 %2 %3\n").arg(name, -15).arg(fallback, -6).arg(QLatin1String(key.meaning));
        }
    }
    return text;
}
