// Where the tests find their data, helper scripts and the built agent.
#pragma once

#include <QString>

QString testsDir();     // the tests/ source folder
QString agentBinary();  // build/ftpagent
// Debian's own interpreter, which has python3-pyftpdlib (another python3 on PATH may not).
QString systemPython();
