// Where the tests find their data, helper scripts and the built agent.
#pragma once

#include <QProcessEnvironment>
#include <QString>

QString testsDir();     // the tests/ source folder
QString agentBinary();  // build/ftpagent
// Copies the agent (ftpagent and ftpagent-window, which it starts beside itself) into folder;
// returns the copy of ftpagent, empty when a copy failed.
QString copyAgent(const QString &folder);
// The environment of an agent the tests start: the test's own, with the display the suite runs the
// agent on. AGENT_TEST_DISPLAY_FILE names a file holding an X display's number (an Xvfb that the
// ctest fixture started): the agent shows its window there. Without it there is no display, and the
// agent runs headless.
QProcessEnvironment agentEnvironment();
// env for an agent run under a tracer (strace): a sanitized agent's leak check, which cannot work
// under ptrace, is off there.
QProcessEnvironment withoutLeakCheck(QProcessEnvironment env);
// Debian's own interpreter, which has python3-pyftpdlib (another python3 on PATH may not).
QString systemPython();
