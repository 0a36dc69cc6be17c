// The agent window: its controls and components, the timers that drive the run, Cancel, and
// what it shows of the run.
#pragma once

#include "exitstatus.h"
#include "transfer/transferrun.h"

#include <QBasicTimer>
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
class Exception;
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

    // Closes the window as the system would, after logging the signal when a job was under way.
    void closeBySignal(const QString &signalName);
    // What the process tells its caller once the window has closed.
    ExitStatus exitStatus() const;

protected:
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;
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
    void showStatus(const QString &text);
    void showTransaction(bool active);
    // The run reports far faster than anyone can read: what it reported last reaches the status
    // bar, the fields and the progress bar at the display's pace, and not before the window can
    // be seen on a screen; the window's own steps end with it shown.
    void scheduleShow();
    void showPending();

    // Places the controls on their design grid, the label column, the rows and the window grown
    // as far as the captions and fields need in their fonts.
    void layOut();
    void reportLogFailure(const Exception &error) const;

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

    enum class JobStage {
        None,    // no job file to run
        Waiting, // the run timer is armed
        Running,
        Done,
    };

    // What the run reported and the widgets do not show yet.
    struct ItemText
    {
        QString host;
        QString file;
    };
    std::optional<ItemText> m_pendingItem;
    std::optional<int> m_pendingPercent;
    std::optional<QString> m_pendingStatus;
    QBasicTimer m_showTimer;

    QStringList m_arguments;
    QString m_jobFileName;
    JobStage m_jobStage = JobStage::None;
    bool m_jobReadable = false;
    bool m_hideForm = false;
    bool m_shown = false;
};
