// The agent window: its controls and components, the timers that drive the run, Cancel, and
// what it shows of the run.
#pragma once

#include "transfer/transferrun.h"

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
class ExceptionLogger;
class FormPlacement;
class FormTranslator;
class FtpClient;
class Panel;
class ProgressBar;
class TrayIcon;

// Private message the window sends itself to minimise the application, and its event type.
constexpr int AgentMinimizeMessage = 2494;
constexpr QEvent::Type AgentMinimizeEvent = QEvent::Type(QEvent::User + AgentMinimizeMessage);

class AgentWindow : public QWidget
{
    Q_OBJECT

public:
    // arguments: the command line without the program name. Creates the components and the run
    // over services, loads the language settings and applies the command line's language.
    AgentWindow(const QStringList &arguments, const TransferRun::Services &services, QWidget *parent = nullptr);
    ~AgentWindow() override;

    // The language that the command line's second argument selects, if any: it must begin with a
    // digit from 1 to 9 and be an integer from 0 to 255.
    static std::optional<quint8> languageArgument(const QStringList &arguments);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createComponents(const TransferRun::Services &services);
    void bindRun();
    void initialize();
    void start();
    void runJob();
    void closeWhenDone();
    void cancel();

    void showJob(const QString &name);
    void showItem(const QString &host, const QString &file);
    void showProgress(int percent);
    void showTransaction(bool active);

    // Components, in creation order.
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
    // Destroyed before the components, so that no handler of the run outlives the FTP client.
    std::unique_ptr<TransferRun> m_run;

    QStringList m_arguments;
    QString m_jobFileName;
    bool m_hideForm = false;
    bool m_shown = false;
};
