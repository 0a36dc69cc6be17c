// The agent window: its controls and components, the timers that drive the run, Cancel,
// and the handlers of the FTP client's events.
#pragma once

#include "agentstate.h"
#include "ftp/ftpclient.h"
#include "platform/inifile.h"

#include <QEvent>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class Animation;
class FormPlacement;
class Panel;
class ProgressBar;
class TAppException;
class TMultiLang;
class TagRas;
class TrayIcon;
class TransferLists;

// Private message the window sends itself to minimise the application, and its event type.
constexpr int WM_AGENTMINIMIZE = 2494;
constexpr QEvent::Type AgentMinimizeEvent = QEvent::Type(QEvent::User + WM_AGENTMINIMIZE);

class TCarvaneMain : public QWidget
{
    Q_OBJECT

public:
    // arguments: the command line without the program name. Creates the components, loads the
    // language settings and runs FormCreate.
    explicit TCarvaneMain(const QStringList &arguments, QWidget *parent = nullptr);
    ~TCarvaneMain() override;

    // Components, in declaration order.
    QPushButton *Button1 = nullptr;
    FormPlacement *FormPlacement1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    Panel *Panel1 = nullptr;
    Animation *Animate1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QTimer *Timer1 = nullptr;
    QStatusBar *sBar = nullptr;
    QTimer *Halta = nullptr;
    ProgressBar *prBar = nullptr;
    FtpClient *FTP = nullptr;
    TMultiLang *MultiLang1 = nullptr;
    TrayIcon *RxTrayIcon1 = nullptr;
    TAppException *AppException1 = nullptr;
    TagRas *Dialup = nullptr;

    AgentState &state() { return m_state; }

    // Appends one line to the transfer log and shows it in the status bar.
    void WriteLog(const QString &line);
    // Waits whole seconds while processing events; returns early when the application terminates.
    static void WaitSeconds(int seconds);

    // The language that the command line's second argument selects, if any: it must begin with a
    // digit from 1 to 9 and be an integer from 0 to 255.
    static std::optional<quint8> languageArgument(const QStringList &arguments);

public slots:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void Timer1Timer();
    void HaltaTimer();
    void Button1Click();

    void FTPError(quint16 number, const QString &text);
    void FTPDisconnect();
    void FTPInvalidHost(bool &handled);
    void FTPStatus(const QString &text);
    void FTPTransactionStart();
    void FTPTransactionStop();
    void FTPPacketRecvd();
    void FTPPacketSent();
    void FTPAuthenticationNeeded(bool &handled);
    void FTPAuthenticationFailed(bool &handled);
    void FTPFailure(bool &handled, FtpClient::Operation operation);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void LoadJob();
    void RunTransfer();
    void bindFtpEvents();

    void createComponents();

    QStringList m_arguments;
    bool m_shown = false;
    AgentState m_state;
    bool RemoveSource = false;
    IniDocument m_job; // the job's content, taken by LoadJob for the run
    std::unique_ptr<TransferLists> m_lists;
};
