// The dial-up connection component DialupConnection with its time-out counter and errors.
#pragma once

#include "platform/agenterror.h"
#include "rasapi.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QTimer;
class NotifyWindow;

// A failed remote-access call, with the system's text for its error number.
class DialupError : public Exception
{
public:
    // Takes the text from the remote-access library loaded afresh by loader.
    explicit DialupError(int errorCode);
    DialupError(int errorCode, const ras::Loader &loader);
    int errorCode() const { return m_errorCode; }

private:
    static QString errorText(int errorCode, const ras::Loader &loader);

    int m_errorCode = 0;
};

// The dial did not complete in time; its message is empty.
class DialTimeoutError : public Exception
{
public:
    DialTimeoutError();
};

// A seconds counter over a one-second timer.
class DialTimer
{
public:
    DialTimer();
    ~DialTimer();
    DialTimer(const DialTimer &) = delete;
    DialTimer &operator=(const DialTimer &) = delete;

    // Counts down from seconds(); expired() turns true on the tick that reaches zero.
    void start();
    void stop();
    int seconds() const { return m_seconds; }
    void setSeconds(int seconds) { m_seconds = seconds; }
    bool expired() const { return m_expired; }
    // Only the dial's reset clears the flag; start() leaves it as it is.
    void clearExpired() { m_expired = false; }

private:
    void tick();

    QTimer *m_timer = nullptr;
    int m_remaining = 0;
    int m_seconds = 60;
    bool m_expired = false;
};

// A window message as the notify window hands it on.
struct WindowMessage
{
    unsigned message = 0;
    quintptr wParam = 0;
    qintptr lParam = 0;
    qintptr result = 0;
};

// Keeps a dial-up connection up: finds a live one or dials a phone-book entry and waits for it.
class DialupConnection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Service READ service WRITE setService)
    Q_PROPERTY(bool ForceService READ forceService WRITE setForceService)
    Q_PROPERTY(bool MinimizeAtConnect READ minimizeAtConnect WRITE setMinimizeAtConnect)
    Q_PROPERTY(QString Password READ password WRITE setPassword)
    Q_PROPERTY(QString UserName READ userName WRITE setUserName)
    Q_PROPERTY(bool RemovePassword READ removePassword WRITE setRemovePassword)
    Q_PROPERTY(int TimeOut READ timeOut WRITE setTimeOut)

public:
    // Uses the platform's remote-access service (none available: behaves as a missing library).
    explicit DialupConnection(QObject *owner = nullptr);
    // Uses the service that loader loads; tests hand it a simulated one. Nothing is loaded yet:
    // the library is loaded and the phone book read on first use.
    explicit DialupConnection(const ras::Loader &loader, QObject *owner = nullptr);
    // Releases the library; a connection dialled here stays up.
    ~DialupConnection() override;

    QString service() const { return m_service; }
    // Accepts only a phone-book name, and only while not connected; may show a message box.
    void setService(const QString &value);
    bool forceService() const { return m_forceService; }
    void setForceService(bool value) { m_forceService = value; }
    // Kept for jobs and forms that set it: Linux desktops show no dial-up dialog to minimise.
    bool minimizeAtConnect() const { return m_minimizeAtConnect; }
    void setMinimizeAtConnect(bool value) { m_minimizeAtConnect = value; }
    QString password() const { return m_password; }
    void setPassword(const QString &value) { m_password = value; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &value) { m_userName = value; }
    bool removePassword() const { return m_removePassword; }
    void setRemovePassword(bool value) { m_removePassword = value; }
    int timeOut() const;
    void setTimeOut(int seconds);

    // Re-reads the phone book; the component keeps the list.
    const QStringList &readEntries();
    bool hasEntries() const { return !entries().isEmpty(); }
    const QStringList &entries() const;

    // True when a connection that counts is up; its handle is then in ConnHandle.
    bool findConnection();
    // Returns when the connection is up or taken as up; raises DialupError or DialTimeoutError.
    void dial();
    void hangUp();
    QString statusText(quint16 state) const;
    void resetDialState();

    ras::HRasConn connHandle() const { return m_connHandle; }
    bool connected() const { return m_connected; }
    bool dialedHere() const { return m_dialedHere; }
    quint32 lastError() const;
    unsigned dialEventMessage() const { return m_dialEventMessage; }
    QObject *notifyWindow() const;

signals:
    void statusChanged(const QString &status);
    void disconnected();

private:
    // The loaded library (null when there is none); loads it and reads the phone book first.
    ras::Library *library() const;
    void enumerateEntries() const;
    // Every message of the hidden notify window: dial progress, errors and the connected state.
    void handleNotifyMessage(WindowMessage &message);
    void raiseError(quint32 errorCode) const;

    // Filled on first use, so they change under const access.
    mutable QStringList m_entries;
    QString m_service;
    ras::HRasConn m_connHandle = ras::NoConnection;
    unsigned m_dialEventMessage = 0;
    std::unique_ptr<NotifyWindow> m_notifyWindow;
    bool m_minimizeAtConnect = false;
    bool m_dialedHere = false;
    QString m_userName;
    QString m_password;
    bool m_removePassword = true;
    ras::Loader m_loader;
    mutable std::shared_ptr<ras::Library> m_rasLibrary;
    mutable bool m_libraryLoaded = false;
    bool m_forceService = true;
    mutable quint32 m_lastError = 0;
    std::unique_ptr<DialTimer> m_timeCounter;
    bool m_connected = false;
};
