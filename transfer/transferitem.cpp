// One single-file item of a transfer run.
#include "transferitem.h"

QString joinRemoteDir(const QString &base, const QString &argument)
{
    // An absolute argument replaces base: "/pub" entered from "/data" gives "/pub". The endsWith
    // test keeps "/" and "x" from giving "//x".
    if (base.isEmpty() || argument.startsWith(QLatin1Char('/')))
        return argument;
    return base.endsWith(QLatin1Char('/')) ? base + argument : base + QLatin1Char('/') + argument;
}

QString sizeInLog(qint64 size)
{
    return size >= 0 ? QStringLiteral("(%1 bytes)").arg(size) : QStringLiteral("(size unknown)");
}
