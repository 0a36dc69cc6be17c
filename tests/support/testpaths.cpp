// Where the tests find their data, helper scripts and the built agent.
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Resolves paths fixed at build time by the TESTS_DIR and AGENT_BINARY macros, and prepares copies
// and environments for agents that tests start.
QString testsDir()
{
    return QStringLiteral(TESTS_DIR);
}

QString agentBinary()
{
    return QStringLiteral(AGENT_BINARY);
}

QString copyAgent(const QString &folder)
{
    const QString agent = QDir(folder).filePath(QStringLiteral("ftpagent"));
    for (const QString &name : {QStringLiteral("ftpagent"), QStringLiteral("ftpagent-window")}) {
        const QString from = QFileInfo(agentBinary()).dir().filePath(name);
        const QString to = QDir(folder).filePath(name);
        // QFile::copy never overwrites, so a copy left from an earlier call has to go first.
        QFile::remove(to);
        if (!QFile::copy(from, to))
            return QString();
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    }
    return agent;
}

QProcessEnvironment agentEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Clearing these keeps the agent off the desktop of whoever runs the tests; only the display
    // file can bring DISPLAY back.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DISPLAY"));
    QFile displayFile(qEnvironmentVariable("AGENT_TEST_DISPLAY_FILE"));
    // An unset variable or an unreadable file leaves DISPLAY out. A file holding "99" and a
    // newline gives ":99".
    if (!displayFile.fileName().isEmpty() && displayFile.open(QIODevice::ReadOnly))
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(displayFile.readAll().trimmed()));
    return env;
}

QProcessEnvironment withoutLeakCheck(QProcessEnvironment env)
{
    const QString asan = QStringLiteral("ASAN_OPTIONS");
    // Appending keeps the existing options, and the later setting wins: "verbosity=1" becomes
    // "verbosity=1:detect_leaks=0".
    if (env.contains(asan))
        env.insert(asan, env.value(asan) + QStringLiteral(":detect_leaks=0"));
    return env;
}

QString systemPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}
