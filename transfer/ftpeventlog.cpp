// The handlers of the FTP client's events during a run.
#include "ftpeventlog.h"

#include "ftp/ftpclient.h"
#include "platform/strconv.h"
#include "transferlog.h"
#include "transferprogress.h"
#include "transferstate.h"

namespace {

// Turns the client's signals into log lines, signals of its own and changes to the shared
// TransferState. The constructor makes the connections, and from then on the client drives
// everything. Log lines pass through write(), which puts the marker in front, while both packet
// handlers meet in dataMoved(). The state is read at each event, so the expected disconnect and
// the file's byte counts must be set before the events they apply to.
const QString Tag = QStringLiteral(" [TRANSFER]: ");

} // namespace

FtpEventLog::FtpEventLog(FtpClient &ftp, TransferLog &log, TransferState &state, QObject *parent)
    : QObject(parent)
    , m_ftp(ftp)
    , m_log(log)
    , m_state(state)
{
    connect(&ftp, &FtpClient::socketError, this, &FtpEventLog::onError);
    connect(&ftp, &FtpClient::disconnected, this, &FtpEventLog::onDisconnect);
    // The handler takes a bool by reference, which a queued connection could not carry back to the
    // client.
    connect(&ftp, &FtpClient::invalidHost, this, &FtpEventLog::onInvalidHost);
    connect(&ftp, &FtpClient::statusText, this, &FtpEventLog::onStatus);
    connect(&ftp, &FtpClient::transactionStarted, this, &FtpEventLog::onTransactionStart);
    connect(&ftp, &FtpClient::transactionStopped, this, &FtpEventLog::onTransactionStop);
    connect(&ftp, &FtpClient::packetReceived, this, &FtpEventLog::onPacketReceived);
    connect(&ftp, &FtpClient::packetSent, this, &FtpEventLog::onPacketSent);
}

void FtpEventLog::write(const QString &line)
{
    m_log.write(m_marker + line);
}

void FtpEventLog::onError(SocketError error)
{
    const QString number = QString::number(socketErrorNumber(error));
    const QString text = socketErrorText(error);
    write(QStringLiteral("****** ") + m_log.timestamp() + Tag + QStringLiteral("FTP error: ") + number
          + QStringLiteral(" - ") + text);
    // NotASocket gets the first line only.
    if (error != SocketError::NotASocket)
        write(QStringLiteral("******  ---> Error ") + number + QStringLiteral(" - Message: ") + text);
}

void FtpEventLog::onDisconnect()
{
    // An expected disconnect returns before connectionLost is touched, so it does not count as a
    // loss.
    if (m_state.disconnectExpected) {
        write(m_log.timestamp() + Tag + QStringLiteral("Disconnected !"));
        return;
    }
    // Set before closeConnection(), so that whatever runs inside that call already finds the loss
    // recorded.
    m_state.connectionLost = true;
    write(m_log.timestamp() + Tag + QStringLiteral("Disconnected by peer !"));
    // The control connection is gone already: this only aborts a data transfer still running.
    m_ftp.closeConnection();
}

void FtpEventLog::onInvalidHost(bool &)
{
    write(m_log.timestamp() + Tag + QStringLiteral("Invalid Host!"));
}

// The log's copy shows the control characters of the text as '?', all but a reply's line end; the
// greeting is recognised as received.
void FtpEventLog::onStatus(const QString &text)
{
    // end is where the reply's own line end starts: "220 ready\r\n" has 11 characters and gives 9,
    // a bare "\n" takes off one, and text without a line end is converted whole.
    qsizetype end = text.size();
    if (text.endsWith(QLatin1Char('\n')))
        end -= text.endsWith(QLatin1String("\r\n")) ? 2 : 1;
    write(m_log.timestamp() + Tag + showControls(text.left(end)) + text.mid(end));
    // Code 400 is handled like a 421 reply, and the line names 421 for both. connectionLost is
    // left to onDisconnect().
    if (m_ftp.lastReplyCode() == 400 || text.startsWith(QLatin1String("421 "))) {
        write(QStringLiteral("FTP-connection was terminated (Code: 421)!"));
        return;
    }
    // The whole text must match apart from case, so a greeting with anything further in it is not
    // recognised.
    if (text.startsWith(QLatin1String("220"))
        && trimControls(text).compare(QLatin1String("220 Veldamark's Kestra ready"), Qt::CaseInsensitive) == 0)
        write(m_log.timestamp() + QStringLiteral("  [Veldamark's \"Kestra\" is the remote FTP Server!]"));
}

void FtpEventLog::onTransactionStart()
{
    // Sent before the line here and after it in onTransactionStop(), so the active span encloses
    // both log lines.
    emit transactionActive(true);
    write(m_log.timestamp() + Tag + QStringLiteral("Transaction starts..."));
}

void FtpEventLog::onTransactionStop()
{
    write(m_log.timestamp() + Tag + QStringLiteral("Transaction ends..."));
    emit transactionActive(false);
}

void FtpEventLog::onPacketReceived()
{
    dataMoved(m_ftp.dataBytesReceived());
}

void FtpEventLog::onPacketSent()
{
    dataMoved(m_ftp.dataBytesSent());
}

// Reports the share of the file done; a block that would pass 100 %
// changes no percentage.
void FtpEventLog::dataMoved(qint64 dataBytes)
{
    // With a total of 0 there is no share to work out, so an empty file reports no progress.
    if (m_state.fileTotalBytes == 0)
        return;
    // The client's count lacks the base: with 600 bytes as base, 150 moved and a total of 1000,
    // done is 750, or 75 %.
    const qint64 done = dataBytes + m_state.fileBaseBytes;
    const std::optional<int> percent = progressPercent(done, m_state.fileTotalBytes);
    if (!percent)
        return;
    emit progressChanged(*percent);
}
