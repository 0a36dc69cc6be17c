// Runs a command-line tool to its end, for the fixtures that prepare files with one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs program with arguments, feeding it input, for at most 15 s. Returns true when it exited with
// status 0, its standard output in *output (when given); otherwise false with the reason in *error.
bool runTool(const QString &program, const QStringList &arguments, QString *error, QByteArray *output = nullptr,
             const QByteArray &input = QByteArray());
