// The job files of the tests that run a job, in process or as the built agent.
#pragma once

#include <QByteArray>
#include <QString>

// The job file once a run marked it done: the completion mark alone.
inline const QByteArray Finished = "[FTP]\r\nFinished=1\r\n";

// A job named Nightly that logs in to 127.0.0.1:port as user with password; more follows its
// [FTP] lines: further [FTP] keys, then the other sections.
QString ftpJob(quint16 port, const QString &more = QString(), const QString &user = QStringLiteral("bob"),
               const QString &password = QStringLiteral("secret"));
