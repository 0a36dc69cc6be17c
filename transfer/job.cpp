// The one reader of a job file.
#include "job.h"

#include "ftp/keepalive.h"
#include "ftp/namecharset.h"
#include "platform/inifile.h"
#include "platform/strconv.h"

namespace {

// Turns an ini document into one JobFile value and writes the completion mark back. readJob() runs
// the helpers below over the same document: connectionOf(), optionsOf(), dialOf() and entriesOf()
// fill the settings and fall back to a default where a value does not fit, while the two problem
// helpers and the key table's check collect what to tell the user. Reading therefore does not stop
// at a bad value; endingProblem() picks out the first problem that does end the job.
const QString FtpSection = QStringLiteral("FTP");
const QString DialSection = QStringLiteral("DIALUP");
const QString FilesSection = QStringLiteral("Files");

// [FTP] TLS=: empty for plain FTP, "explicit" or "implicit"; the key table tells any other value.
FtpClient::TlsMode tlsModeOf(const QString &value)
{
    if (value.compare(QLatin1String("explicit"), Qt::CaseInsensitive) == 0)
        return FtpClient::TlsMode::Explicit;
    if (value.compare(QLatin1String("implicit"), Qt::CaseInsensitive) == 0)
        return FtpClient::TlsMode::Implicit;
    // A misspelt value such as TLS=explict also lands here as plain FTP. The key table marks such
    // a value endsJob, so that mark must stay, or a typo would turn encryption off.
    return FtpClient::TlsMode::None;
}

// [FTP] Verify=: absent, "auto", "off" or "required".
Verify verifyOf(const QString &value)
{
    if (value.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return Verify::Off;
    if (value.compare(QLatin1String("required"), Qt::CaseInsensitive) == 0)
        return Verify::Required;
    // An unknown value reads as Auto here too, and the key table marks it as ending the job.
    return Verify::Auto;
}

// Keeps an absent key apart from one that is there, which readString() alone cannot do, as it
// gives its default for an absent one. dialOf() needs the difference, because only absent keys
// take the dial-up component's settings.
std::optional<QString> optionalString(const IniDocument &document, const QString &section, const QString &key)
{
    if (!document.value(section, key))
        return std::nullopt;
    return document.readString(section, key, QString());
}

// Starts from the defaults of FtpClient::Settings and overwrites them. tlsMode has to be set
// before the port is read, since the port's default depends on it: TLS=implicit without Port gives
// 990, anything else 21.
FtpClient::Settings connectionOf(const IniDocument &document)
{
    FtpClient::Settings settings;
    const auto text = [&](const char *key) { return document.readString(FtpSection, QLatin1String(key), QString()); };
    settings.passive = document.readBool(FtpSection, QStringLiteral("Passive"), false);
    settings.tlsMode = tlsModeOf(text("TLS"));
    settings.tlsCaFile = text("TLSCAFile");
    settings.tlsFingerprint = text("TLSFingerprint");
    settings.host = text("Host");
    settings.userId = text("UserID");
    settings.password = text("Password");
    // Implicit TLS has its own default port.
    const int defaultPort = settings.tlsMode == FtpClient::TlsMode::Implicit ? 990 : 21;
    settings.port = document.readInteger(FtpSection, QStringLiteral("Port"), defaultPort);
    settings.proxy = text("Proxy");
    settings.proxyPort = document.readInteger(FtpSection, QStringLiteral("ProxyPort"), 21);
    settings.timeout = document.readInteger(FtpSection, QStringLiteral("TimeOut"), 60000);
    // The struct's own default serves as the fallback, and a number outside 0 to
    // MaxKeepAliveSeconds leaves it in place: KeepAlive=-1 changes nothing, while 0 is in range
    // and is taken.
    const qint32 keepAlive = document.readInteger(FtpSection, QStringLiteral("KeepAlive"), settings.keepAlive);
    if (keepAlive >= 0 && keepAlive <= MaxKeepAliveSeconds)
        settings.keepAlive = keepAlive;
    // Only a name NameCharset knows replaces the default charset; the key table reports any other
    // and ends the job for it.
    const QString charset = text("Charset");
    if (NameCharset::named(charset))
        settings.charset = charset;
    return settings;
}

Job optionsOf(const IniDocument &document)
{
    Job job;
    job.removeSource = document.readBool(FtpSection, QStringLiteral("Remove Source"), false);
    // A negative number becomes 0, which means no limit here and no age check for MinAge below.
    job.maxTries = qMax(0, document.readInteger(FtpSection, QStringLiteral("MaxTries"), 0));
    job.verify = verifyOf(document.readString(FtpSection, QStringLiteral("Verify"), QString()));
    job.tempUpload = document.readBool(FtpSection, QStringLiteral("TempUpload"), false);
    job.keepTime = document.readBool(FtpSection, QStringLiteral("KeepTime"), false);
    // Only "unchanged" turns skipping on. A misspelt value means Never, so the files are
    // transferred again rather than left out.
    const bool unchanged = document.readString(FtpSection, QStringLiteral("Skip"), QString()).compare(QLatin1String("unchanged"), Qt::CaseInsensitive) == 0;
    job.skip = unchanged ? Skip::Unchanged : Skip::Never;
    job.minAge = qMax(0, document.readInteger(FtpSection, QStringLiteral("MinAge"), 0));
    const qint32 connections = document.readInteger(FtpSection, QStringLiteral("Connections"), 1);
    // Out of range falls back to one connection, not to the nearest bound: Connections=9 gives 1,
    // not 8.
    job.connections = connections >= 1 && connections <= 8 ? connections : 1;
    job.rateLimit = RateSchedule::parse(document.readString(FtpSection, QStringLiteral("RateLimit"), QString()));
    return job;
}

DialSettings dialOf(const IniDocument &document)
{
    DialSettings dial;
    dial.service = optionalString(document, DialSection, QStringLiteral("Service"));
    dial.user = optionalString(document, DialSection, QStringLiteral("User"));
    dial.password = optionalString(document, DialSection, QStringLiteral("Password"));
    // Active is read only when the key is there; otherwise the optional stays empty and the
    // default is chosen later.
    if (document.value(DialSection, QStringLiteral("Active")))
        dial.active = document.readBool(DialSection, QStringLiteral("Active"), false);
    return dial;
}

// Makes one entry for each number from 1 to Num, with or without its keys. With Num=3 and no
// File2, the second entry has number 2 and an empty file, which entryProblems() reports as File2.
// A Num of 0 or below gives an empty list.
QList<JobEntry> entriesOf(const IniDocument &document)
{
    QList<JobEntry> entries;
    const qint32 entryCount = document.readInteger(FilesSection, QStringLiteral("Num"), 0);
    for (qint32 n = 1; n <= entryCount; ++n) {
        const QString number = QString::number(n);
        const bool text = document.readBool(FilesSection, QStringLiteral("TransType") + number, false);
        entries.append({.number = n,
                        .file = document.readString(FilesSection, QStringLiteral("File") + number, QString()),
                        .dest = document.readString(FilesSection, QStringLiteral("Dest") + number, QString()),
                        .type = text ? TransferType::Text : TransferType::Binary});
    }
    return entries;
}

// What the connection settings say together: TLS keys that contradict each other, a missing host.
QList<JobProblem> connectionProblems(const FtpClient::Settings &settings)
{
    QList<JobProblem> problems;
    const auto problem = [](const char *key, const std::optional<QString> &value, const QString &text) {
        return JobProblem{.section = FtpSection, .key = QLatin1String(key), .value = value, .text = text};
    };
    if (settings.host.isEmpty())
        problems << problem("Host", std::nullopt, QStringLiteral("missing"));
    const QString &caFile = settings.tlsCaFile;
    const QString &fingerprint = settings.tlsFingerprint;
    // Without TLS both certificate keys are idle and each gets its own line. With TLS they matter
    // only when both are set, since the fingerprint then decides and the CA file is not used.
    if (settings.tlsMode == FtpClient::TlsMode::None) {
        const QString ignored = QStringLiteral("without TLS=explicit or implicit, ignored");
        if (!caFile.isEmpty())
            problems << problem("TLSCAFile", caFile, ignored);
        if (!fingerprint.isEmpty())
            problems << problem("TLSFingerprint", fingerprint, ignored);
    } else if (!caFile.isEmpty() && !fingerprint.isEmpty()) {
        problems << problem("TLSCAFile", caFile, QStringLiteral("TLSFingerprint pins the certificate, ignored"));
    }
    return problems;
}

// A job that names nothing to transfer, or an entry without its file.
QList<JobProblem> entryProblems(const IniDocument &document, const QList<JobEntry> &entries)
{
    // The checks go from the whole to the part and the first two return alone. A missing section
    // also means no entries, so it is tested first to give "[Files]: missing, nothing to transfer"
    // instead of a complaint about Num.
    const auto nothing = QStringLiteral("nothing to transfer");
    if (!document.hasSection(FilesSection))
        return {{.section = FilesSection, .text = QStringLiteral("missing, ") + nothing}};
    if (entries.isEmpty())
        return {{.section = FilesSection, .key = QStringLiteral("Num"), .text = QStringLiteral("missing or 0, ") + nothing}};
    QList<JobProblem> problems;
    for (const JobEntry &entry : entries) {
        if (entry.file.isEmpty())
            problems.append({.section = FilesSection, .key = QStringLiteral("File%1").arg(entry.number), .text = QStringLiteral("missing")});
    }
    return problems;
}

} // namespace

// The pointer leads into this object's own problems list, so it holds only while the JobFile lives
// and the list is unchanged.
const JobProblem *JobFile::endingProblem() const
{
    for (const JobProblem &problem : problems) {
        if (problem.endsJob)
            return &problem;
    }
    return nullptr;
}

JobFile readJob(const IniDocument &document)
{
    JobFile job;
    job.name = document.readString(FtpSection, QStringLiteral("Name"), QString());
    job.hideForm = document.readBool(FtpSection, QStringLiteral("HideForm"), false);
    job.connection = connectionOf(document);
    job.options = optionsOf(document);
    job.dial = dialOf(document);
    const qint32 type = document.readInteger(FilesSection, QStringLiteral("Type"), 0);
    // Type=0 gives false, 1 to 255 give true, and 256 or -1 give no direction at all, so callers
    // must test the optional before they read it.
    job.upload = type >= 0 && type <= 255 ? std::optional<bool>(type != 0) : std::nullopt;
    job.entries = entriesOf(document);
    // The key problems are assigned and the other two lists appended, which keeps the order the
    // struct promises. Both appended checks work on the connection and entries read above.
    job.problems = jobKeyProblems(document);
    job.problems += connectionProblems(job.connection);
    job.problems += entryProblems(document, job.entries);
    return job;
}

JobFile readJobFile(const QString &path)
{
    return readJob(IniFile(path).load());
}

// Writes the one key through IniFile, into the same section the reader takes its settings from.
void writeJobMark(const QString &path, const QString &value)
{
    IniFile(path).writeString(FtpSection, QStringLiteral("Finished"), value);
}
