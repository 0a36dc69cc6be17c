// The agent window's handlers of the FTP client's events.
#include "app/agentwindow.h"

#include "platform/datetimetext.h"
#include "platform/strconv.h"
#include "platform/ui/animation.h"
#include "platform/ui/progressbar.h"
#include "platform/ui/trayicon.h"
#include "transferprogress.h"

#include <functional>

namespace {

// Shows the client's events in the agent window: as log lines, as movement of the tray icon and
// the animation, and as the position of the progress bar. bindFtpEvents() ties each signal to its
// handler, after which the client calls them as a transfer runs. The handlers share m_state, where
// a requested stop tells a wanted disconnect from a lost connection. Both packet handlers hand
// showProgress() a way to fetch their byte count and leave the arithmetic to it.
const QString Tag = QStringLiteral(" [TRANSFER]: ");

} // namespace

void AgentWindow::bindFtpEvents()
{
    connect(m_ftp, &FtpClient::socketError, this, &AgentWindow::onError);
    connect(m_ftp, &FtpClient::disconnected, this, &AgentWindow::onDisconnect);
    // The handlers with a bool & need a direct call, since a queued one could not carry the
    // reference, so the client and the window must live in the same thread.
    connect(m_ftp, &FtpClient::invalidHost, this, &AgentWindow::onInvalidHost);
    connect(m_ftp, &FtpClient::statusText, this, &AgentWindow::onStatus);
    connect(m_ftp, &FtpClient::transactionStarted, this, &AgentWindow::onTransactionStart);
    connect(m_ftp, &FtpClient::transactionStopped, this, &AgentWindow::onTransactionStop);
    connect(m_ftp, &FtpClient::packetReceived, this, &AgentWindow::onPacketReceived);
    connect(m_ftp, &FtpClient::packetSent, this, &AgentWindow::onPacketSent);
    connect(m_ftp, &FtpClient::authenticationNeeded, this, &AgentWindow::onAuthenticationNeeded);
    connect(m_ftp, &FtpClient::authenticationFailed, this, &AgentWindow::onAuthenticationFailed);
    connect(m_ftp, &FtpClient::failure, this, &AgentWindow::onFailure);
}

void AgentWindow::onError(quint16 number, const QString &text)
{
    writeLog(QStringLiteral("****** ") + nowText() + Tag + QStringLiteral("FTP error: ") + QString::number(number)
             + QStringLiteral(" - ") + text);
    // 10038: an operation on something that is not a socket.
    if (number != 10038)
        writeLog(QStringLiteral("******  ---> Error ") + QString::number(number) + QStringLiteral(" - Message: ") + text);
}

void AgentWindow::onDisconnect()
{
    // After a requested stop the disconnect is expected, and connectionLost stays as it is.
    if (m_state.stopRequested) {
        writeLog(nowText() + Tag + QStringLiteral("Disconnected !"));
        return;
    }
    // Recorded before closeConnection(), so that code running inside that call already sees the
    // loss.
    m_state.connectionLost = true;
    writeLog(nowText() + Tag + QStringLiteral("Disconnected by peer !"));
    // The control connection is gone already: this only aborts a data transfer still running.
    m_ftp->closeConnection();
}

void AgentWindow::onInvalidHost(bool &)
{
    writeLog(nowText() + Tag + QStringLiteral("Invalid Host!"));
}

void AgentWindow::onStatus(const QString &text)
{
    // The text is handed on as received, with any control characters and line end still in it.
    writeLog(nowText() + Tag + text);
    // Either condition ends the handler, so such a reply is not also tested as a greeting. The
    // flag for a lost connection is set in onDisconnect(), not here.
    if (m_ftp->lastReplyCode() == 400 || text.startsWith(QLatin1String("421 "))) {
        writeLog(QStringLiteral("FTP-connection was terminated (Code: 421)!"));
        return;
    }
    // The text is raised to upper case before the comparison, so the constant must stay in upper
    // case to match at all.
    if (text.startsWith(QLatin1String("220"))
        && trimControls(text.toUpper()) == QLatin1String("220 VELDAMARK'S KESTRA READY"))
        writeLog(nowText() + QStringLiteral("  [Veldamark's \"Kestra\" is the remote FTP Server!]"));
}

void AgentWindow::onTransactionStart()
{
    // Icon first, then the line, then the animation; onTransactionStop() logs before it stops
    // either of them.
    m_trayIcon->setAnimated(true);
    writeLog(nowText() + Tag + QStringLiteral("Transaction starts..."));
    m_animation->setActive(true);
}

void AgentWindow::onTransactionStop()
{
    writeLog(nowText() + Tag + QStringLiteral("Transaction ends..."));
    m_trayIcon->setAnimated(false);
    m_animation->setActive(false);
}

// Moves the bar to the share of the file done; a block that would pass 100 % changes nothing.
static void showProgress(AgentWindow &window, AgentState &state, const std::function<qint64()> &dataBytes)
{
    // A total of 0 gives no share to show, and the bar keeps its position.
    if (state.fileTotalBytes == 0)
        return;
    try {
        // Fetched inside the try block, so an exception from the client's counter is caught too.
        // With a base of 600, 150 bytes moved and a total of 1000, done is 750 and the bar goes to
        // 75.
        const qint64 done = dataBytes() + state.fileBaseBytes;
        const std::optional<int> percent = progressPercent(done, state.fileTotalBytes);
        if (!percent)
            return;
        // Read before setPosition() replaces it, as the repaint below depends on the difference.
        const int old = window.m_progressBar->position();
        window.m_progressBar->setPosition(*percent);
        // Kept for each block that has a percentage, even when the percentage itself stays the
        // same.
        state.fileDoneBytes = done;
        // Many blocks fall within one percent: 100 MiB in blocks of 64 KiB makes 1600 blocks, but
        // only about 100 repaints.
        if (*percent != old)
            window.m_progressBar->repaint();
    } catch (const std::exception &) {
        // A block that cannot be shown is skipped.
    }
}

void AgentWindow::onPacketReceived()
{
    // The lambda is used only during this call, so capturing this cannot outlive the window.
    showProgress(*this, m_state, [this] { return m_ftp->dataBytesReceived(); });
}

void AgentWindow::onPacketSent()
{
    showProgress(*this, m_state, [this] { return m_ftp->dataBytesSent(); });
}

// These three handlers do nothing, and the flag passed in keeps the value the client gave it.
void AgentWindow::onAuthenticationNeeded(bool &) {}
void AgentWindow::onAuthenticationFailed(bool &) {}
void AgentWindow::onFailure(bool &, FtpClient::Operation) {}
