// The agent window: its controls and components, Cancel, and what it shows of the job run it watches.
#pragma once

#include <QBasicTimer>
#include <QEvent>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class Animation;
class ExceptionLogger;
class FormPlacement;
class FormTranslator;
class JobRunner;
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
    // Creates the components, loads the language settings, shows language when given, and watches
    // runner, which outlives the window.
    AgentWindow(JobRunner &runner, std::optional<quint8> language, QWidget *parent = nullptr);
    ~AgentWindow() override;

protected:
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createComponents();
    void bindRun();
    void initialize(std::optional<quint8> language);
    void cancel();
    void hideForJob();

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
    QStatusBar *m_statusBar = nullptr;
    ProgressBar *m_progressBar = nullptr;
    FormTranslator *m_languageTable = nullptr;
    TrayIcon *m_trayIcon = nullptr;
    ExceptionLogger *m_exceptionLogger = nullptr;
    JobRunner &m_runner;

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

};
