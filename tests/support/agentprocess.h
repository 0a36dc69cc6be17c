// The built agent run as its users run it: a process of its own, waited for with a limit.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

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

// A copy of the built agent (and the window program it starts) in bin/ of a temporary folder of
// its own, so that its log lands there; run from cwd/ with its configuration in cfg/.
class AgentFolder
{
public:
    AgentFolder();

    // The folder exists and holds the copy.
    bool isValid() const { return !m_agent.isEmpty(); }
    QString agent() const { return m_agent; }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString logPath() const { return path(QStringLiteral("bin/transfer.log")); }
    QString placementPath() const { return path(QStringLiteral("cfg/Pelworth.ini")); }
    QString jobPath() const { return path(QStringLiteral("job.ini")); }
    QProcessEnvironment environment() const { return agentEnvironment(path(QStringLiteral("cfg"))); }

    // Runs the copy with arguments from cwd/, through launcher (a program and its arguments) when
    // one is given, as runAgent() does.
    AgentExit run(const QStringList &arguments, const QProcessEnvironment &env,
                  const std::function<void(QProcess &)> &onStarted = {}, int timeoutMs = 30000,
                  const QStringList &launcher = {}) const;

    // Starts the copy with arguments from cwd/ and returns at once; null when it did not start.
    std::unique_ptr<QProcess> start(const QStringList &arguments, const QProcessEnvironment &env) const;

private:
    QTemporaryDir m_dir;
    QString m_agent;
};
