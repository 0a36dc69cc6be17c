// Where the tests find their data, helper scripts and the built agent.
#include "testpaths.h"

#include <QFileInfo>

QString testsDir()
{
    return QStringLiteral(TESTS_DIR);
}

QString agentBinary()
{
    return QStringLiteral(AGENT_BINARY);
}

QString systemPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}
