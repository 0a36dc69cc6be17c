// Loading a job file's settings.
#include "job.h"

#include "dialup/dialupconnection.h"
#include "ftp/ftpclient.h"
#include "platform/inifile.h"
#include "transferlog.h"

Job loadJob(const IniDocument &document, FtpClient &ftp, DialupConnection &dialup, TransferLog &log)
{
    Job job;
    const QString section = QStringLiteral("FTP");
    job.name = document.readString(section, QStringLiteral("Name"), QString());
    job.removeSource = document.readBool(section, QStringLiteral("Remove Source"), false);

    ftp.setHost(document.readString(section, QStringLiteral("Host"), QString()));
    log.write(QStringLiteral("Debug: ") + ftp.host());
    ftp.setUserId(document.readString(section, QStringLiteral("UserID"), QString()));
    log.write(QStringLiteral("Debug: ") + ftp.userId());
    ftp.setPassword(document.readString(section, QStringLiteral("Password"), QString()));
    ftp.setPort(document.readInteger(section, QStringLiteral("Port"), 21));
    log.write(QStringLiteral("Debug: ") + QString::number(ftp.port()));
    ftp.setProxy(document.readString(section, QStringLiteral("Proxy"), QString()));
    ftp.setProxyPort(document.readInteger(section, QStringLiteral("ProxyPort"), 21));
    ftp.setTimeout(document.readInteger(section, QStringLiteral("TimeOut"), 60000));

    const QString dial = QStringLiteral("DIALUP");
    job.dialService = document.readString(dial, QStringLiteral("Service"), dialup.service());
    job.dialUser = document.readString(dial, QStringLiteral("User"), dialup.userName());
    job.dialPassword = document.readString(dial, QStringLiteral("Password"), dialup.password());
    const bool connectionUp = dialup.findConnection();
    job.dialActive = document.readBool(dial, QStringLiteral("Active"), connectionUp);
    return job;
}
