// One download or upload with the FTP client, as the agent drives it (binary type, active mode,
// a progress handler per block). Usage: ftpbench get|put HOST PORT USER PASSWORD REMOTE LOCAL
#include "ftp/ftpclient.h"
#include "platform/agenterror.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 8 || (args[1] != QLatin1String("get") && args[1] != QLatin1String("put"))) {
        std::fprintf(stderr, "usage: ftpbench get|put HOST PORT USER PASSWORD REMOTE LOCAL\n");
        return 2;
    }
    const bool download = args[1] == QLatin1String("get");
    FtpClient ftp;
    ftp.setHost(args[2]);
    ftp.setPort(args[3].toInt());
    ftp.setUserID(args[4]);
    ftp.setPassword(args[5]);
    ftp.setTimeout(60000);
    const qint64 total = download ? 0 : QFileInfo(args[7]).size();
    int percent = -1;
    // The agent's progress handlers: one division per block.
    const auto progress = [&](qint64 done) {
        if (total <= 0)
            return;
        const int now = int(double(done) / double(total) * 100.0);
        if (now != percent)
            percent = now;
    };
    QObject::connect(&ftp, &FtpClient::OnPacketRecvd, [&] { progress(ftp.DataBytesReceived()); });
    QObject::connect(&ftp, &FtpClient::OnPacketSent, [&] { progress(ftp.DataBytesSent()); });
    try {
        ftp.OpenConnection();
        ftp.SetTransferType(2);
        if (download)
            ftp.DownloadFile(args[6], args[7]);
        else
            ftp.UploadFile(args[7], args[6]);
        ftp.CloseConnection();
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
