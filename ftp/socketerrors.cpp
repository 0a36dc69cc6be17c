// The socket errors the agent tells apart, with the Windows Sockets numbers and texts its log shows.
#include "socketerrors.h"

// Reduces a Qt socket error to one of the agent's own values, and gives that value a number and a
// text. A caller maps first with socketError(), as TlsStream::failure() does, and hands the result
// to socketErrorText(), which asks socketErrorNumber() for the number it puts into the text of
// Unknown. The functions keep no state between calls.
SocketError socketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return SocketError::ConnectionRefused;
    // Qt reports this for an orderly close by the peer as well, so such a close is also shown as a
    // reset.
    case QAbstractSocket::RemoteHostClosedError: return SocketError::ConnectionReset;
    case QAbstractSocket::HostNotFoundError: return SocketError::HostNotFound;
    case QAbstractSocket::SocketAccessError: return SocketError::PermissionDenied;
    case QAbstractSocket::SocketResourceError: return SocketError::NoBufferSpace;
    case QAbstractSocket::SocketTimeoutError: return SocketError::TimedOut;
    case QAbstractSocket::DatagramTooLargeError: return SocketError::MessageTooLong;
    case QAbstractSocket::NetworkError: return SocketError::NetworkDown;
    case QAbstractSocket::AddressInUseError: return SocketError::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return SocketError::AddressNotAvailable;
    case QAbstractSocket::UnsupportedSocketOperationError: return SocketError::OperationNotSupported;
    case QAbstractSocket::OperationError: return SocketError::NotASocket;
    // Qt's TLS and proxy errors end here too: SslHandshakeFailedError becomes Unknown, number
    // 10000.
    default: return SocketError::Unknown;
    }
}

quint16 socketErrorNumber(SocketError error)
{
    switch (error) {
    case SocketError::Unknown: return 10000;
    case SocketError::PermissionDenied: return 10013;
    case SocketError::NotASocket: return 10038;
    case SocketError::MessageTooLong: return 10040;
    case SocketError::OperationNotSupported: return 10045;
    case SocketError::AddressInUse: return 10048;
    case SocketError::AddressNotAvailable: return 10049;
    case SocketError::NetworkDown: return 10050;
    case SocketError::ConnectionReset: return 10054;
    case SocketError::NoBufferSpace: return 10055;
    case SocketError::TimedOut: return 10060;
    case SocketError::ConnectionRefused: return 10061;
    case SocketError::HostNotFound: return 11001;
    }
    // Reached only by a value outside the enum. As the switch has no default, a compiler that
    // checks switches can report an enumerator added without a case.
    return 10000;
}

QString socketErrorText(SocketError error)
{
    switch (error) {
    // Which Qt error it was is lost by now, so the text is the same for all of them: "Unknown
    // Error No. 10000".
    case SocketError::Unknown: return QStringLiteral("Unknown Error No. ") + QString::number(socketErrorNumber(error));
    case SocketError::PermissionDenied: return QStringLiteral("Permission denied");
    case SocketError::NotASocket: return QStringLiteral("Socket operation on non-socket");
    case SocketError::MessageTooLong: return QStringLiteral("Message too long");
    case SocketError::OperationNotSupported: return QStringLiteral("Operation not supported");
    case SocketError::AddressInUse: return QStringLiteral("Address already in use");
    case SocketError::AddressNotAvailable: return QStringLiteral("Cannot assign requested address");
    case SocketError::NetworkDown: return QStringLiteral("Network is down");
    case SocketError::ConnectionReset: return QStringLiteral("Connection reset by peer");
    case SocketError::NoBufferSpace: return QStringLiteral("No buffer space available");
    case SocketError::TimedOut: return QStringLiteral("Connection timed out");
    case SocketError::ConnectionRefused: return QStringLiteral("Connection refused");
    case SocketError::HostNotFound: return QStringLiteral("Host not found");
    }
    // A value outside the enum gets an empty text, unlike Unknown.
    return QString();
}
