// Unit agRasCmp: the dial-up connection component TagRas with its time-out counter and errors.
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
class ERASError : public Exception
{
public:
    // Takes the text from the remote-access library loaded afresh by loader.
    explicit ERASError(int errorCode);
    ERASError(int errorCode, const ras::Loader &loader);
    int ErrorCode = 0;

private:
    static QString errorText(int errorCode, const ras::Loader &loader);
};

// The dial did not complete in time; its message is empty.
class ETimedOutError : public Exception
{
public:
    ETimedOutError();
};

// A seconds counter over a one-second timer.
class TTimeCounter
{
public:
    TTimeCounter();
    ~TTimeCounter();
    TTimeCounter(const TTimeCounter &) = delete;
    TTimeCounter &operator=(const TTimeCounter &) = delete;

    void Start();
    void Stop();
    void Tick();

    QTimer *Timer = nullptr;
    int Remaining = 0;
    int Seconds = 60;
    bool Expired = false;
};

// A window message as the notify window hands it on.
struct TMessage
{
    unsigned Msg = 0;
    quintptr WParam = 0;
    qintptr LParam = 0;
    qintptr Result = 0;
};

// Keeps a dial-up connection up: finds a live one or dials a phone-book entry and waits for it.
class TagRas : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Service READ Service WRITE setService)
    Q_PROPERTY(bool ForceService READ ForceService WRITE setForceService)
    Q_PROPERTY(bool MinimizeAtConnect READ MinimizeAtConnect WRITE setMinimizeAtConnect)
    Q_PROPERTY(QString Password READ Password WRITE setPassword)
    Q_PROPERTY(QString UserName READ UserName WRITE setUserName)
    Q_PROPERTY(bool RemovePassword READ RemovePassword WRITE setRemovePassword)
    Q_PROPERTY(int TimeOut READ TimeOut WRITE setTimeOut)

public:
    // Uses the platform's remote-access service (none available: behaves as a missing library).
    explicit TagRas(QObject *owner = nullptr);
    // Uses the service that loader loads; tests hand it a simulated one.
    explicit TagRas(const ras::Loader &loader, QObject *owner = nullptr);
    // Releases the library; a connection dialled here stays up.
    ~TagRas() override;

    QString Service() const { return m_service; }
    // Accepts only a phone-book name, and only while not connected; may show a message box.
    void setService(const QString &value);
    bool ForceService() const { return m_forceService; }
    void setForceService(bool value) { m_forceService = value; }
    bool MinimizeAtConnect() const { return m_minimizeAtConnect; }
    void setMinimizeAtConnect(bool value) { m_minimizeAtConnect = value; }
    QString Password() const { return m_password; }
    void setPassword(const QString &value) { m_password = value; }
    QString UserName() const { return m_userName; }
    void setUserName(const QString &value) { m_userName = value; }
    bool RemovePassword() const { return m_removePassword; }
    void setRemovePassword(bool value) { m_removePassword = value; }
    int TimeOut() const;
    void setTimeOut(int seconds);

    // Re-reads the phone book; the component keeps the list.
    const QStringList &ReadEntries();
    bool HasEntries() const { return !m_entries.isEmpty(); }
    const QStringList &Entries() const { return m_entries; }

    // True when a connection that counts is up; its handle is then in ConnHandle.
    bool FindConnection();
    // Returns when the connection is up or taken as up; raises ERASError or ETimedOutError.
    void Dial();
    void HangUp();
    QString StatusText(quint16 state) const;
    void MinimizeDialogWindow();
    void ResetDialState();
    // Every message of the hidden notify window.
    void NotifyWndProc(TMessage &message);

    ras::HRasConn ConnHandle() const { return m_connHandle; }
    bool Connected() const { return m_connected; }
    bool DialedHere() const { return m_dialedHere; }
    quint32 LastError() const { return m_lastError; }
    unsigned DialEventMessage() const { return m_dialEventMessage; }
    QObject *notifyWindow() const;

signals:
    void OnStatusChange(const QString &RASStatusStr);
    void OnDisconnected();

private:
    void raiseError(quint32 errorCode) const;

    QStringList m_entries;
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
    std::shared_ptr<ras::Library> m_rasLibrary;
    bool m_forceService = true;
    quint32 m_lastError = 0;
    std::unique_ptr<TTimeCounter> m_timeCounter;
    bool m_connected = false;
};
