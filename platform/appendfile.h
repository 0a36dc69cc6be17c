// Appending to a text file: the transfer log and the exception log.
#pragma once

#include <QByteArray>
#include <QString>

// Appends data to the file at path, creating it when missing; raises InOutError when the file
// cannot be opened, written or closed.
void appendToFile(const QString &path, const QByteArray &data);
