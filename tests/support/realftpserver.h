// Real FTP servers for interoperability and TLS tests: stock pyftpdlib (plain, explicit and implicit
// TLS), vsftpd (plain and TLS), proftpd and pure-ftpd, each run as a child process in the foreground
// on a loopback address and a free port, serving a fresh temporary folder. The servers written in C
// come from the Debian packages that tools/ftpservers unpacks; they need root.
#pragma once

#include "testcertificates.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class RealFtpServer
{
public:
    enum class Kind {
        Pyftpdlib,
        PyftpdlibExplicitTls,
        PyftpdlibImplicitTls,
        Vsftpd,
        VsftpdTls,
        Proftpd,
        PureFtpd,
    };
    enum class Tls {
        None,
        Explicit, // AUTH TLS after the greeting
        Implicit, // TLS from the first byte
    };

    RealFtpServer() = default;
    ~RealFtpServer();
    RealFtpServer(const RealFtpServer &) = delete;
    RealFtpServer &operator=(const RealFtpServer &) = delete;

    static QList<Kind> kinds();
    static QString kindName(Kind kind); // "pyftpdlib", "vsftpd-tls", "pure-ftpd", ...
    static Tls tlsOf(Kind kind);

    // The certificate the TLS kinds present from the next start() on; by default a fresh
    // self-signed one for localhost, 127.0.0.1 and ::1.
    void setCertificate(const TlsCertificate &certificate);
    // The certificate pyftpdlib's TLS kinds present on data connections from the next start() on;
    // by default the one of the control connection.
    void setDataCertificate(const TlsCertificate &certificate) { m_dataCertificate = certificate; }
    // Limits each session's data to kibPerSecond in either direction from the next start() on
    // (0: no limit), so that a file takes a while; vsftpd and pure-ftpd only.
    void setBandwidth(int kibPerSecond);
    // proftpd from the next start() on: whether a file may be stored or renamed onto an existing one
    // (AllowOverwrite; on by default).
    void setAllowOverwrite(bool allow) { m_allowOverwrite = allow; }
    // pyftpdlib's TLS kinds from the next start() on: at most TLS 1.2 (true), or 1.3 as well.
    void setTls12Only(bool only) { m_tls12Only = only; }

    // Starts the server on address (127.0.0.1 or ::1) with a fresh root folder and waits until it
    // listens (at most 15 s). False when it did not come up: errorString() says why.
    bool start(Kind kind, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Ends the server and its sessions; the root folder stays until the next start.
    void stop();
    bool isRunning() const;

    Kind kind() const { return m_kind; }
    Tls tls() const { return tlsOf(m_kind); }
    QString host() const { return m_address.toString(); } // "127.0.0.1" or "::1"
    quint16 port() const { return m_port; }
    QString user() const;
    QString password() const;
    // The served folder the user may write to, and its FTP path: "/" but for vsftpd, whose anonymous
    // user writes only below its root ("/pub").
    QString rootPath() const { return m_rootPath; }
    QString remoteDir() const;
    // The certificate of a TLS kind; empty for the others.
    QString certificatePath() const { return m_certificate.certificatePath; }
    QString certificateFingerprint() const { return m_certificate.fingerprint; }
    QString errorString() const { return m_error; }

    // Files below rootPath(); names are relative to it ("a.txt", "sub/b.bin"). What these create
    // belongs to the account the server's sessions run as, so that the user may change it.
    QString filePath(const QString &name) const;
    void putFile(const QString &name, const QByteArray &content);
    void makeDirectory(const QString &name);
    void makeLink(const QString &name, const QString &target);
    QByteArray fileContent(const QString &name) const;
    bool fileExists(const QString &name) const;
    // pyftpdlib's TLS kinds: a line for each data connection secured so far, "resumed" or "full",
    // and its protocol ("resumed TLSv1.3").
    QStringList dataSessions() const;

    // Gives name, the folders between it and rootPath(), and everything below it to the sessions'
    // account: for files a test made itself in rootPath().
    void handOver(const QString &name);

private:
    bool prepare();
    bool startPyftpdlib();
    bool startVsftpd();
    bool startProftpd();
    bool startPureFtpd();
    bool launch(const QString &program, const QStringList &arguments);
    bool waitUntilListening();
    bool fail(const QString &why);
    QString workFile(const QString &name) const;
    QString serverBinary(const QString &package, const QString &path);
    QString passwordHash();
    bool writeWorkFile(const QString &name, const QByteArray &content);
    bool runsAsServerAccount() const;

    Kind m_kind = Kind::Pyftpdlib;
    QHostAddress m_address;
    quint16 m_port = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_rootPath;
    std::unique_ptr<QProcess> m_process;
    TlsCertificate m_certificate;
    TlsCertificate m_chosenCertificate;
    TlsCertificate m_dataCertificate;
    int m_kibPerSecond = 0;
    std::unique_ptr<TestCertificates> m_certificates;
    QString m_error;
    bool m_allowOverwrite = true;
    bool m_tls12Only = false;
};
