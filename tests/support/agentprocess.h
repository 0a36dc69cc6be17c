// The built agent run as its users run it: a process of its own, waited for with a limit.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

struct AgentExit
{
    int status = -1; // the exit code; -1 when it crashed, was killed or did not end in time
    qint64 elapsedMs = 0;
    QByteArray out;
    QByteArray err;
};

// The environment the tests run the agent in (agentEnvironment() of testpaths.h), its configuration
// below configHome, no debugging output.
QProcessEnvironment agentEnvironment(const QString &configHome);

// Runs command (the agent and its arguments, or a launcher, its arguments and then those) from
// workingDir, processing events meanwhile (for a server in the test's process); onStarted runs once
// it has started. Killed when it has not ended within timeoutMs.
AgentExit runAgent(const QStringList &command, const QString &workingDir, const QProcessEnvironment &env,
                   const std::function<void(QProcess &)> &onStarted = {}, int timeoutMs = 30000);
