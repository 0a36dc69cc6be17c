// The job files of the tests that run a job, in process or as the built agent.
#pragma once

#include <QString>

// A job named Nightly that logs in to 127.0.0.1:port as user with password; more follows its
// [FTP] lines: further [FTP] keys, then the other sections.
QString ftpJob(quint16 port, const QString &more = QString(), const QString &user = QStringLiteral("bob"),
               const QString &password = QStringLiteral("secret"));
