// One download or upload with the FTP client, as the agent drives it (binary type, active mode,
// a progress handler per block), or every file a pattern lists (mget: REMOTE is the pattern,
// LOCAL the folder). Prints the seconds of the transfer itself (login and logout left out).
// Usage: ftpbench get|put|mget HOST PORT USER PASSWORD REMOTE LOCAL
#include "ftp/ftpclient.h"
#include "platform/agenterror.h"
#include "transfer/transferprogress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (args.size() != 8 || (mode != QLatin1String("get") && mode != QLatin1String("put") && mode != QLatin1String("mget"))) {
        std::fprintf(stderr, "usage: ftpbench get|put|mget HOST PORT USER PASSWORD REMOTE LOCAL\n");
        return 2;
    }
    const bool download = mode != QLatin1String("put");
    FtpClient ftp;
    ftp.setHost(args[2]);
    ftp.setPort(args[3].toInt());
    ftp.setUserId(args[4]);
    ftp.setPassword(args[5]);
    ftp.setTimeout(60000);
    const qint64 total = download ? 0 : QFileInfo(args[7]).size();
    int percent = -1;
    // The agent's progress arithmetic, once per block.
    const auto progress = [&](qint64 done) {
        if (const std::optional<int> now = progressPercent(done, total))
            percent = *now;
    };
    QObject::connect(&ftp, &FtpClient::packetReceived, [&] { progress(ftp.dataBytesReceived()); });
    QObject::connect(&ftp, &FtpClient::packetSent, [&] { progress(ftp.dataBytesSent()); });
    try {
        ftp.openConnection();
        ftp.setTransferType(TransferType::Binary);
        QElapsedTimer clock;
        clock.start();
        if (mode == QLatin1String("mget")) {
            const qsizetype slash = args[6].lastIndexOf(QLatin1Char('/'));
            if (slash >= 0)
                ftp.enterDirectory(slash == 0 ? QStringLiteral("/") : args[6].left(slash));
            ftp.listRemoteFiles(args[6].mid(slash + 1));
            for (const FtpListEntry &file : ftp.listedFiles())
                ftp.downloadFile(file.name, args[7] + QLatin1Char('/') + file.name);
        } else if (download) {
            ftp.downloadFile(args[6], args[7]);
        } else {
            ftp.uploadFile(args[7], args[6]);
        }
        std::printf("%.3f\n", double(clock.nsecsElapsed()) / 1e9);
        ftp.closeConnection();
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
