// The agent window's handlers of the FTP client's events.
#include "app/tcarvanemain.h"

#include "platform/datetimetext.h"
#include "platform/strconv.h"
#include "platform/ui/animation.h"
#include "platform/ui/progressbar.h"
#include "platform/ui/trayicon.h"
#include "transferprogress.h"

#include <functional>

namespace {

const QString Tag = QStringLiteral(" [TRANSFER]: ");

} // namespace

void TCarvaneMain::bindFtpEvents()
{
    connect(FTP, &FtpClient::OnError, this, &TCarvaneMain::FTPError);
    connect(FTP, &FtpClient::OnDisconnect, this, &TCarvaneMain::FTPDisconnect);
    connect(FTP, &FtpClient::OnInvalidHost, this, &TCarvaneMain::FTPInvalidHost);
    connect(FTP, &FtpClient::OnStatus, this, &TCarvaneMain::FTPStatus);
    connect(FTP, &FtpClient::OnTransactionStart, this, &TCarvaneMain::FTPTransactionStart);
    connect(FTP, &FtpClient::OnTransactionStop, this, &TCarvaneMain::FTPTransactionStop);
    connect(FTP, &FtpClient::OnPacketRecvd, this, &TCarvaneMain::FTPPacketRecvd);
    connect(FTP, &FtpClient::OnPacketSent, this, &TCarvaneMain::FTPPacketSent);
    connect(FTP, &FtpClient::OnAuthenticationNeeded, this, &TCarvaneMain::FTPAuthenticationNeeded);
    connect(FTP, &FtpClient::OnAuthenticationFailed, this, &TCarvaneMain::FTPAuthenticationFailed);
    connect(FTP, &FtpClient::OnFailure, this, &TCarvaneMain::FTPFailure);
}

void TCarvaneMain::FTPError(quint16 number, const QString &text)
{
    WriteLog(QStringLiteral("****** ") + nowText() + Tag + QStringLiteral("FTP error: ") + QString::number(number)
             + QStringLiteral(" - ") + text);
    // 10038: an operation on something that is not a socket.
    if (number != 10038)
        WriteLog(QStringLiteral("******  ---> Error ") + QString::number(number) + QStringLiteral(" - Message: ") + text);
}

void TCarvaneMain::FTPDisconnect()
{
    if (m_state.StopRequested) {
        WriteLog(nowText() + Tag + QStringLiteral("Disconnected !"));
        return;
    }
    m_state.ConnectionLost = true;
    WriteLog(nowText() + Tag + QStringLiteral("Disconnected by peer !"));
    // The control connection is gone already: this only aborts a data transfer still running.
    FTP->CloseConnection();
}

void TCarvaneMain::FTPInvalidHost(bool &)
{
    WriteLog(nowText() + Tag + QStringLiteral("Invalid Host!"));
}

void TCarvaneMain::FTPStatus(const QString &text)
{
    WriteLog(nowText() + Tag + text);
    if (FTP->LastReplyCode() == 400 || text.startsWith(QLatin1String("421 "))) {
        WriteLog(QStringLiteral("FTP-connection was terminated (Code: 421)!"));
        return;
    }
    if (text.startsWith(QLatin1String("220"))
        && trimControls(text.toUpper()) == QLatin1String("220 VELDAMARK'S KESTRA READY"))
        WriteLog(nowText() + QStringLiteral("  [Veldamark's \"Kestra\" is the remote FTP Server!]"));
}

void TCarvaneMain::FTPTransactionStart()
{
    RxTrayIcon1->setAnimated(true);
    WriteLog(nowText() + Tag + QStringLiteral("Transaction starts..."));
    Animate1->setActive(true);
}

void TCarvaneMain::FTPTransactionStop()
{
    WriteLog(nowText() + Tag + QStringLiteral("Transaction ends..."));
    RxTrayIcon1->setAnimated(false);
    Animate1->setActive(false);
}

// Moves the bar to the share of the file done; a block that would pass 100 % changes nothing.
static void showProgress(TCarvaneMain &window, AgentState &state, const std::function<qint64()> &dataBytes)
{
    if (state.FileTotalBytes == 0)
        return;
    try {
        const qint64 done = dataBytes() + state.FileBaseBytes;
        const std::optional<int> percent = progressPercent(done, state.FileTotalBytes);
        if (!percent)
            return;
        const int old = window.prBar->Position();
        window.prBar->setPosition(*percent);
        state.FileDoneBytes = done;
        if (*percent != old)
            window.prBar->repaint();
    } catch (const std::exception &) {
        // A block that cannot be shown is skipped.
    }
}

void TCarvaneMain::FTPPacketRecvd()
{
    showProgress(*this, m_state, [this] { return FTP->DataBytesReceived(); });
}

void TCarvaneMain::FTPPacketSent()
{
    showProgress(*this, m_state, [this] { return FTP->DataBytesSent(); });
}

void TCarvaneMain::FTPAuthenticationNeeded(bool &) {}
void TCarvaneMain::FTPAuthenticationFailed(bool &) {}
void TCarvaneMain::FTPFailure(bool &, FtpClient::Operation) {}
