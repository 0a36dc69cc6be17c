// The agent window's handlers of the FTP client's events.
#include "app/tcarvanemain.h"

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

void TCarvaneMain::FTPError(quint16, const QString &) {}
void TCarvaneMain::FTPDisconnect() {}
void TCarvaneMain::FTPInvalidHost(bool &) {}
void TCarvaneMain::FTPStatus(const QString &) {}
void TCarvaneMain::FTPTransactionStart() {}
void TCarvaneMain::FTPTransactionStop() {}
void TCarvaneMain::FTPPacketRecvd() {}
void TCarvaneMain::FTPPacketSent() {}
void TCarvaneMain::FTPAuthenticationNeeded(bool &) {}
void TCarvaneMain::FTPAuthenticationFailed(bool &) {}
void TCarvaneMain::FTPFailure(bool &, FtpClient::Operation) {}
