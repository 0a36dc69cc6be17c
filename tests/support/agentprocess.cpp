// The built agent as a process.
#include "agentprocess.h"

#include "platform/pumpwait.h"
#include "testpaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

QProcessEnvironment agentEnvironment(const QString &configHome)
{
    QProcessEnvironment env = agentEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    // Removed, not emptied, so the agent finds no such variable even when the base environment
    // carries one.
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
    // result still holds its defaults here, so a program that does not start reads as status -1
    // with no output.
    if (!agent.waitForStarted(10000))
        return result;
    if (onStarted)
        onStarted(agent);
    // Events are processed during the wait; a plain waitForFinished() would starve a server living
    // in the test's own process.
    if (!pumpUntil([&] { return agent.state() == QProcess::NotRunning; }, timeoutMs)) {
        // The output is left unread: a time-out returns empty out and err and an elapsedMs of 0.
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

AgentFolder::AgentFolder()
{
    QDir root(m_dir.path());
    // isValid() tests m_agent alone, so a failure at any of these steps must leave it empty.
    if (m_dir.isValid() && QFile::exists(agentBinary()) && root.mkdir(QStringLiteral("bin"))
        && root.mkdir(QStringLiteral("cwd")) && root.mkdir(QStringLiteral("cfg")))
        m_agent = copyAgent(path(QStringLiteral("bin")));
}

AgentExit AgentFolder::run(const QStringList &arguments, const QProcessEnvironment &env,
                           const std::function<void(QProcess &)> &onStarted, int timeoutMs,
                           const QStringList &launcher) const
{
    // With a launcher, its program is command.first() and the agent's path becomes one of its
    // arguments; without one, the agent itself is started.
    return runAgent(launcher + QStringList{m_agent} + arguments, path(QStringLiteral("cwd")),
                    env, onStarted, timeoutMs);
}

std::unique_ptr<QProcess> AgentFolder::start(const QStringList &arguments, const QProcessEnvironment &env) const
{
    auto agent = std::make_unique<QProcess>();
    agent->setProcessEnvironment(env);
    agent->setWorkingDirectory(path(QStringLiteral("cwd")));
    agent->start(m_agent, arguments);
    if (!agent->waitForStarted(10000))
        return nullptr;
    return agent;
}
