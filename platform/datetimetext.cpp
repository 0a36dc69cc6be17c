// The timestamp of the log lines.
#include "datetimetext.h"

#include <QLocale>

// Midnight is judged to the second: 00:00:00.500 still gives the date alone, while 00:00:01 adds
// the time.
QString dateTimeText(const QDateTime &moment)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(moment.date(), QLocale::ShortFormat);
    const QTime time = moment.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += QLatin1Char(' ') + locale.toString(time, QLocale::LongFormat);
    return text;
}

QString nowText()
{
    return dateTimeText(QDateTime::currentDateTime());
}
