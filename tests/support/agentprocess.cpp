// The built agent as a process.
#include "agentprocess.h"

#include "platform/pumpwait.h"
#include "testpaths.h"

#include <QElapsedTimer>
#include <QProcess>

QProcessEnvironment agentEnvironment(const QString &configHome)
{
    QProcessEnvironment env = agentEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.remove(QStringLiteral("FTPAGENT_DEBUG"));
    return env;
}

AgentExit runAgent(const QStringList &command, const QString &workingDir, const QProcessEnvironment &env,
                   const std::function<void(QProcess &)> &onStarted, int timeoutMs)
{
    AgentExit result;
    QProcess agent;
    agent.setProcessEnvironment(env);
    agent.setWorkingDirectory(workingDir);
    QElapsedTimer elapsed;
    elapsed.start();
    agent.start(command.first(), command.mid(1));
    if (!agent.waitForStarted(10000))
        return result;
    if (onStarted)
        onStarted(agent);
    if (!pumpUntil([&] { return agent.state() == QProcess::NotRunning; }, timeoutMs)) {
        agent.kill();
        agent.waitForFinished();
        return result;
    }
    result.elapsedMs = elapsed.elapsed();
    result.out = agent.readAllStandardOutput();
    result.err = agent.readAllStandardError();
    if (agent.exitStatus() == QProcess::NormalExit)
        result.status = agent.exitCode();
    return result;
}
