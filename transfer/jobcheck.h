// What --check finds in a job file without connecting.
#pragma once

#include <QString>
#include <QStringList>

// Every problem of the job file at path that shows without connecting, one line each: the names and
// values the agent does not understand, a TLS value that would end the job, TLS keys that contradict
// each other, a missing Host or [Files] entry, an upload's missing local folder or file, a
// download's folder that cannot be written. The file is only read.
QStringList checkJobFile(const QString &path);
