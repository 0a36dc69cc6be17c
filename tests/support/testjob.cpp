// The job files of the tests that run a job.
#include "testjob.h"

QString ftpJob(quint16 port, const QString &more, const QString &user, const QString &password)
{
    return QStringLiteral("[FTP]\r\nName=Nightly\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=%2\r\nPassword=%3\r\n")
               .arg(QString::number(port), user, password)
        + more;
}
