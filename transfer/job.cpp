// Loading a job file's settings.
#include "job.h"

#include "dialup/dialupconnection.h"
#include "ftp/ftpclient.h"
#include "ftp/ftptlspolicy.h"
#include "jobkeys.h"
#include "platform/agenterror.h"
#include "platform/inifile.h"
#include "platform/strconv.h"
#include "transferlog.h"

namespace {

// [FTP] TLS=: empty for plain FTP, "explicit" or "implicit"; anything else ends the job before
// it connects.
FtpClient::TlsMode tlsModeOf(const QString &value)
{
    // An absent key reads as empty too, as the caller's default is an empty string. A word such as
    // "none" is not accepted and throws below.
    if (value.isEmpty())
        return FtpClient::TlsMode::None;
    if (value.compare(QLatin1String("explicit"), Qt::CaseInsensitive) == 0)
        return FtpClient::TlsMode::Explicit;
    if (value.compare(QLatin1String("implicit"), Qt::CaseInsensitive) == 0)
        return FtpClient::TlsMode::Implicit;
    throw Exception(QStringLiteral("[FTP] TLS=") + value + QStringLiteral(": use explicit, implicit or nothing"));
}

// [FTP] Verify=: absent, "auto", "off" or "required"; anything else ends the job before it connects.
Verify verifyOf(const QString &value)
{
    // "TLS=" and "Verify=" treat empty differently: here it does not switch the check off, but
    // leaves it to what the server offers.
    if (value.isEmpty() || value.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
        return Verify::Auto;
    if (value.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return Verify::Off;
    if (value.compare(QLatin1String("required"), Qt::CaseInsensitive) == 0)
        return Verify::Required;
    throw Exception(QStringLiteral("[FTP] Verify=") + value + QStringLiteral(": use auto, off or required"));
}

// Passive mode and TLS, read before the port: implicit TLS has its own default port.
void loadPassiveAndTls(const IniDocument &document, const QString &section, FtpClient &ftp)
{
    // Active mode unless the job asks for passive.
    ftp.setPassive(document.readBool(section, QStringLiteral("Passive"), false));
    ftp.setTlsMode(tlsModeOf(document.readString(section, QStringLiteral("TLS"), QString())));
    ftp.setTlsCaFile(document.readString(section, QStringLiteral("TLSCAFile"), QString()));
    const QString fingerprint = document.readString(section, QStringLiteral("TLSFingerprint"), QString());
    // An empty result from parseFingerprint() marks text it cannot read. An empty setting skips
    // the test, so leaving the key out is no error.
    if (!fingerprint.isEmpty() && FtpTlsPolicy::parseFingerprint(fingerprint).isEmpty())
        throw Exception(QStringLiteral("[FTP] TLSFingerprint=") + fingerprint
                        + QStringLiteral(": not a SHA-256 fingerprint (64 hex digits, colons optional)"));
    // The client gets the text as written in the job, not the parsed form.
    ftp.setTlsFingerprint(fingerprint);
}

// [FTP] Connections=: absent or 1 to 8; anything else ends the job before it connects.
int connectionsOf(const QString &value)
{
    if (value.isEmpty())
        return 1;
    // Text that is not a number gives no value and is refused like 0 or 9. Nothing is clamped
    // here, unlike MaxTries in loadJob().
    const std::optional<qint32> count = parseInt32(value);
    if (!count || *count < 1 || *count > 8)
        throw Exception(QStringLiteral("[FTP] Connections=") + value + QStringLiteral(": use a number from 1 to 8"));
    return *count;
}

} // namespace

void loadConnection(const IniDocument &document, FtpClient &ftp)
{
    const QString section = QStringLiteral("FTP");
    // Must stay ahead of the port, whose default below is taken from the mode set here.
    loadPassiveAndTls(document, section, ftp);
    ftp.setHost(document.readString(section, QStringLiteral("Host"), QString()));
    ftp.setUserId(document.readString(section, QStringLiteral("UserID"), QString()));
    ftp.setPassword(document.readString(section, QStringLiteral("Password"), QString()));
    // Implicit TLS encrypts from the first byte and has port 990 to itself; explicit TLS starts as
    // plain FTP and so shares 21. A Port in the job overrides either.
    const int defaultPort = ftp.tlsMode() == FtpClient::TlsMode::Implicit ? 990 : 21;
    ftp.setPort(document.readInteger(section, QStringLiteral("Port"), defaultPort));
    ftp.setProxy(document.readString(section, QStringLiteral("Proxy"), QString()));
    ftp.setProxyPort(document.readInteger(section, QStringLiteral("ProxyPort"), 21));
    ftp.setTimeout(document.readInteger(section, QStringLiteral("TimeOut"), 60000));
}

Job loadJob(const IniDocument &document, FtpClient &ftp, DialupConnection &dialup, TransferLog &log)
{
    // Problems with keys are only logged, and loading goes on; the values refused further down
    // throw. The text may quote the job file, so its control characters are made visible first.
    for (const QString &problem : jobKeyProblems(document))
        log.write(showControls(QStringLiteral("Job [TRANSFER]: ") + problem));

    Job job;
    const QString section = QStringLiteral("FTP");
    job.name = document.readString(section, QStringLiteral("Name"), QString());
    job.removeSource = document.readBool(section, QStringLiteral("Remove Source"), false);
    // Comes before the debug lines, which read the values back from the client and so show the
    // port actually chosen, default included. The password is not among them.
    loadConnection(document, ftp);
    log.write(QStringLiteral("Debug: ") + ftp.host());
    log.write(QStringLiteral("Debug: ") + ftp.userId());
    log.write(QStringLiteral("Debug: ") + QString::number(ftp.port()));
    // A negative number counts as 0, so -3 gives 0.
    job.maxTries = qMax(0, document.readInteger(section, QStringLiteral("MaxTries"), 0));
    // A throw here or at Connections leaves the client with the settings already loaded, but the
    // caller gets no Job.
    job.verify = verifyOf(document.readString(section, QStringLiteral("Verify"), QString()));
    job.tempUpload = document.readBool(section, QStringLiteral("TempUpload"), false);
    job.connections = connectionsOf(document.readString(section, QStringLiteral("Connections"), QString()));

    const QString dial = QStringLiteral("DIALUP");
    // The dial-up object supplies the defaults, so a job that names only a user keeps its current
    // service and password.
    job.dialService = document.readString(dial, QStringLiteral("Service"), dialup.service());
    job.dialUser = document.readString(dial, QStringLiteral("User"), dialup.userName());
    job.dialPassword = document.readString(dial, QStringLiteral("Password"), dialup.password());
    // Looked up before Active is read, because the result is that key's default: with the key
    // absent and a connection up, dialActive becomes true. An explicit Active wins, though the
    // lookup still runs.
    const bool connectionUp = dialup.findConnection();
    job.dialActive = document.readBool(dial, QStringLiteral("Active"), connectionUp);
    return job;
}
