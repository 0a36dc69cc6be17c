// The timestamp of the log lines: the locale's short date, then a blank and its long time
// unless the time is exactly midnight.
#pragma once

#include <QDateTime>
#include <QString>

QString dateTimeText(const QDateTime &moment);
QString nowText();
