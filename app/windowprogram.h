// Where ftpagent finds the agent with its window, ftpagent-window.
#pragma once

#include <QString>
#include <QStringList>

// The folders searched, in order: the real executable's own (symbolic links resolved), the one the
// package installs into, then those of PATH.
QStringList windowProgramFolders();
// The first executable ftpagent-window in folders; empty when there is none.
QString findWindowProgram(const QStringList &folders);
