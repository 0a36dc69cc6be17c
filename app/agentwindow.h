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
class ExceptionLogger;
class FormTranslator;
class DialupConnection;
class TrayIcon;
class TransferLists;

// Private message the window sends itself to minimise the application, and its event type.
constexpr int AgentMinimizeMessage = 2494;
constexpr QEvent::Type AgentMinimizeEvent = QEvent::Type(QEvent::User + AgentMinimizeMessage);

class AgentWindow : public QWidget
{
    Q_OBJECT

public:
    // arguments: the command line without the program name. Creates the components, loads the
    // language settings and runs initialize.
    explicit AgentWindow(const QStringList &arguments, QWidget *parent = nullptr);
    ~AgentWindow() override;

    // Components, in declaration order.
    QPushButton *m_cancelButton = nullptr;
    FormPlacement *m_placement = nullptr;
    QLabel *m_hostLabel = nullptr;
    QLabel *m_fileLabel = nullptr;
    QLabel *m_progressLabel = nullptr;
    Panel *m_animationPanel = nullptr;
    Animation *m_animation = nullptr;
    QLineEdit *m_hostEdit = nullptr;
    QLineEdit *m_fileEdit = nullptr;
    QTimer *m_runTimer = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QTimer *m_closeTimer = nullptr;
    ProgressBar *m_progressBar = nullptr;
    FtpClient *m_ftp = nullptr;
    FormTranslator *m_languageTable = nullptr;
    TrayIcon *m_trayIcon = nullptr;
    ExceptionLogger *m_exceptionLogger = nullptr;
    DialupConnection *m_dialup = nullptr;

    AgentState &state() { return m_state; }

    // Appends one line to the transfer log and shows it in the status bar.
    void writeLog(const QString &line);
    // Waits whole seconds while processing events; returns early when the application terminates.
    static void waitSeconds(int seconds);

    // The language that the command line's second argument selects, if any: it must begin with a
    // digit from 1 to 9 and be an integer from 0 to 255.
    static std::optional<quint8> languageArgument(const QStringList &arguments);

public slots:
    void initialize();
    void start();
    void cleanUp();
    void runJob();
    void closeWhenDone();
    void cancel();

    void onError(quint16 number, const QString &text);
    void onDisconnect();
    void onInvalidHost(bool &handled);
    void onStatus(const QString &text);
    void onTransactionStart();
    void onTransactionStop();
    void onPacketReceived();
    void onPacketSent();
    void onAuthenticationNeeded(bool &handled);
    void onAuthenticationFailed(bool &handled);
    void onFailure(bool &handled, FtpClient::Operation operation);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void loadJob();
    void runTransfer();
    void bindFtpEvents();

    void createComponents();

    QStringList m_arguments;
    bool m_shown = false;
    AgentState m_state;
    bool m_removeSource = false;
    IniDocument m_job; // the job's content, taken by loadJob for the run
    std::unique_ptr<TransferLists> m_lists;
};
