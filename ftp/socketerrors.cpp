// Socket errors as Windows Sockets error numbers and texts.
#include "socketerrors.h"

quint16 wsaErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return 10061;
    case QAbstractSocket::RemoteHostClosedError: return 10054;
    case QAbstractSocket::HostNotFoundError: return 11001;
    case QAbstractSocket::SocketAccessError: return 10013;
    case QAbstractSocket::SocketResourceError: return 10055;
    case QAbstractSocket::SocketTimeoutError: return 10060;
    case QAbstractSocket::DatagramTooLargeError: return 10040;
    case QAbstractSocket::NetworkError: return 10050;
    case QAbstractSocket::AddressInUseError: return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError: return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError: return 10045;
    case QAbstractSocket::OperationError: return 10038;
    default: return 10000 + quint16(qMax(0, int(error)));
    }
}

QString wsaErrorText(quint16 code)
{
    switch (code) {
    case 10013: return QStringLiteral("Permission denied");
    case 10038: return QStringLiteral("Socket operation on non-socket");
    case 10040: return QStringLiteral("Message too long");
    case 10045: return QStringLiteral("Operation not supported");
    case 10048: return QStringLiteral("Address already in use");
    case 10049: return QStringLiteral("Cannot assign requested address");
    case 10050: return QStringLiteral("Network is down");
    case 10053: return QStringLiteral("Software caused connection abort");
    case 10054: return QStringLiteral("Connection reset by peer");
    case 10055: return QStringLiteral("No buffer space available");
    case 10060: return QStringLiteral("Connection timed out");
    case 10061: return QStringLiteral("Connection refused");
    case 11001: return QStringLiteral("Host not found");
    default: return QStringLiteral("Unknown Error No. ") + QString::number(code);
    }
}
