// Socket errors as Windows Sockets error numbers and texts, the form the agent's log shows.
#pragma once

#include <QAbstractSocket>
#include <QString>

quint16 wsaErrorCode(QAbstractSocket::SocketError error);
// The text of a number; "Unknown Error No. " + number when none is known.
QString wsaErrorText(quint16 code);
