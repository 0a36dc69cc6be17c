// The socket errors the agent tells apart, with the Windows Sockets numbers and texts its log shows.
#pragma once

#include <QAbstractSocket>
#include <QString>

enum class SocketError {
    Unknown,
    PermissionDenied,
    NotASocket,
    MessageTooLong,
    OperationNotSupported,
    AddressInUse,
    AddressNotAvailable,
    NetworkDown,
    ConnectionReset,
    NoBufferSpace,
    TimedOut,
    ConnectionRefused,
    HostNotFound,
};

// Qt's error by name; one the agent does not tell apart is Unknown.
SocketError socketError(QAbstractSocket::SocketError error);
// The number the log shows.
quint16 socketErrorNumber(SocketError error);
// The text the log and a failed operation show.
QString socketErrorText(SocketError error);
