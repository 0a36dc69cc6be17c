// What --check finds in a job file without connecting.
#pragma once

#include <QString>
#include <QStringList>

// Every problem of the job file at path that shows without connecting, one line each: what the job
// reader finds (the run logs the same lines), then what the disk says: a TLS CA file that cannot be
// loaded, an upload's missing local folder or file, a download's folder that cannot be written, a
// named file whose name does not fit its destination (the server's 255 bytes, the folder's NAME_MAX).
// The file is only read.
QStringList checkJobFile(const QString &path);
