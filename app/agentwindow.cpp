// The agent window: components and design-time settings, start, run, Cancel and close.
#include "agentwindow.h"

#include "exceptionlogger.h"
#include "windowlanguage.h"

#include "dialup/dialupconnection.h"
#include "lang/formtranslator.h"
#include "platform/application.h"
#include "platform/datetimetext.h"
#include "platform/pumpwait.h"
#include "platform/strconv.h"
#include "platform/ui/animation.h"
#include "platform/ui/formplacement.h"
#include "platform/ui/panel.h"
#include "platform/ui/progressbar.h"
#include "platform/ui/trayicon.h"
#include "platform/ui/widgetapplication.h"
#include "transfer/transferlists.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {

QString errorMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

// Runs its action when the scope ends, also by an exception.
template<typename F>
class ScopeExit
{
public:
    explicit ScopeExit(F action) : m_action(std::move(action)) {}
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F m_action;
};

QLabel *rightAlignedLabel(QWidget *parent, const char *name, const QString &caption, int top)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setGeometry(0, top, 75, 13); // right edge at x 75
    return label;
}

} // namespace

AgentWindow::AgentWindow(const QStringList &arguments, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_arguments(arguments)
{
    setObjectName(QStringLiteral("CarvaneMain"));
    setWindowTitle(QStringLiteral("FTP Transfer agent..."));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(336, 87);
    move(208, 196);

    createComponents();
    loadWindowLanguage(m_languageTable);
    m_placement->restore(this);

    initialize();
}

AgentWindow::~AgentWindow()
{
    cleanUp();
    Application::setExceptionHook(nullptr);
}

void AgentWindow::createComponents()
{
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("Button1"));
    m_cancelButton->setGeometry(256, 43, 75, 22);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { Application::deliver([this] { cancel(); }); });

    m_placement = new FormPlacement(this);
    m_placement->setObjectName(QStringLiteral("FormPlacement1"));
    m_placement->setIniFileName(QStringLiteral("Pelworth.ini"));
    m_placement->setIniSection(QStringLiteral("Agent"));

    m_hostLabel = rightAlignedLabel(this, "Label1", QStringLiteral("Host:"), 9);
    m_fileLabel = rightAlignedLabel(this, "Label2", QStringLiteral("File transferred:"), 29);
    m_progressLabel = rightAlignedLabel(this, "Label3", QStringLiteral("Progress:"), 48);

    m_animationPanel = new Panel(this);
    m_animationPanel->setObjectName(QStringLiteral("Panel1"));
    m_animationPanel->setGeometry(277, 0, 38, 39);
    m_animationPanel->setBevelWidth(3);

    m_animation = new Animation(m_animationPanel);
    m_animation->setObjectName(QStringLiteral("Animate1"));
    m_animation->setGeometry(3, 4, 32, 32);

    m_hostEdit = new QLineEdit(this);
    m_hostEdit->setObjectName(QStringLiteral("Edit1"));
    m_hostEdit->setGeometry(81, 5, 167, 21);
    m_fileEdit = new QLineEdit(this);
    m_fileEdit->setObjectName(QStringLiteral("Edit2"));
    m_fileEdit->setGeometry(81, 27, 167, 21);

    m_runTimer = new QTimer(this);
    m_runTimer->setObjectName(QStringLiteral("Timer1"));
    m_runTimer->setInterval(40);
    connect(m_runTimer, &QTimer::timeout, this, [this] { Application::deliver([this] { runJob(); }); });

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("sBar"));
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setGeometry(0, 87 - 19, 336, 19);

    m_closeTimer = new QTimer(this);
    m_closeTimer->setObjectName(QStringLiteral("Halta"));
    m_closeTimer->setInterval(100);
    connect(m_closeTimer, &QTimer::timeout, this, [this] { Application::deliver([this] { closeWhenDone(); }); });

    m_progressBar = new ProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("prBar"));
    m_progressBar->setGeometry(81, 48, 167, 19);

    m_ftp = new FtpClient(this);
    m_ftp->setObjectName(QStringLiteral("FTP"));
    m_ftp->setPort(21);
    m_ftp->setReportLevel(0);
    m_ftp->setPassive(false);
    m_ftp->setProxyPort(0);
    bindFtpEvents();

    m_languageTable = new FormTranslator(this);
    m_languageTable->setObjectName(QStringLiteral("MultiLang1"));

    m_trayIcon = new TrayIcon(this);
    m_trayIcon->setObjectName(QStringLiteral("RxTrayIcon1"));
    m_trayIcon->setHint(QStringLiteral("FTP Backgroun transfer agent..."));
    m_trayIcon->setIcon(TrayIcon::stillIcon());
    m_trayIcon->setIcons(TrayIcon::animationFrames());
    m_trayIcon->setActive(true);

    m_exceptionLogger = new ExceptionLogger(this);
    m_exceptionLogger->setObjectName(QStringLiteral("AppException1"));
    m_exceptionLogger->setShowExcep(false);

    m_dialup = new DialupConnection(this);
    m_dialup->setObjectName(QStringLiteral("Dialup"));
    m_dialup->setForceService(false);
}

std::optional<quint8> AgentWindow::languageArgument(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return std::nullopt;
    const QString &text = arguments.at(1);
    if (text.isEmpty() || text.at(0) < QLatin1Char('1') || text.at(0) > QLatin1Char('9'))
        return std::nullopt;
    const std::optional<qint32> number = parseInt32(text);
    if (!number || *number < 0 || *number > 255)
        return std::nullopt;
    return quint8(*number);
}

void AgentWindow::initialize()
{
    ExceptionLogger *logger = m_exceptionLogger;
    Application::setExceptionHook([this, logger](const Exception &e) { logger->logException(this, e); });
    m_state.jobFileName = m_arguments.value(0);
    try {
        if (const std::optional<quint8> language = languageArgument(m_arguments))
            m_languageTable->setActiveLanguage(*language);
    } catch (...) {
        // A language the table cannot show keeps the current one.
    }
}

void AgentWindow::start()
{
    m_state.stopRequested = false;
    if (!m_state.jobFileName.isEmpty())
        m_state.hideForm = IniFile(m_state.jobFileName).readBool(QStringLiteral("FTP"), QStringLiteral("HideForm"), false);
    if (m_state.hideForm) {
        move(-5000, y());
        QEvent minimize(AgentMinimizeEvent);
        QCoreApplication::sendEvent(this, &minimize);
    }
    m_lists = std::make_unique<TransferLists>();
    if (!m_arguments.isEmpty() && QFileInfo(m_state.jobFileName).isFile())
        m_runTimer->start();
    else
        m_closeTimer->start();
}

void AgentWindow::runJob()
{
    m_runTimer->stop();
    const ScopeExit armHalta([this] { m_closeTimer->start(); });
    try {
        loadJob();
        writeLog(nowText() + QStringLiteral(" [TRANSFER]: Connected to ") + m_ftp->host());
        try {
            runTransfer();
        } catch (...) {
            writeLog(nowText() + QStringLiteral(" [TRANSFER]: Transfer error: ") + errorMessage(std::current_exception()));
        }
        m_state.stopRequested = false;
        try {
            m_ftp->closeConnection();
        } catch (...) {
            // The final disconnect may fail; there is nothing left to do about it.
        }
        m_state.stopRequested = true;
    } catch (...) {
        writeLog(nowText() + QStringLiteral(" [TRANSFER]: Connect error: ") + errorMessage(std::current_exception()));
    }
}

void AgentWindow::cancel()
{
    m_state.stopRequested = true;
    writeLog(QStringLiteral("       [TRANSFER]: Transfer canceled by user !"));
    try {
        if (m_ftp->isConnected())
            m_ftp->abortTransfer();
    } catch (...) {
        // The run learns of the abort from its own transfer call.
    }
    m_closeTimer->start();
}

void AgentWindow::closeWhenDone()
{
    m_closeTimer->stop();
    close();
}

void AgentWindow::cleanUp()
{
    try {
        m_lists.reset();
    } catch (...) {
    }
    try {
        if (m_ftp) {
            m_ftp->disconnect(this);
            delete m_ftp;
            m_ftp = nullptr;
        }
    } catch (...) {
    }
}

void AgentWindow::waitSeconds(int seconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 wanted = qint64(seconds) * 1000;
    pumpUntil([&] { return elapsed.elapsed() >= wanted; }, int(qBound<qint64>(0, wanted, qint64(INT_MAX))));
}

bool AgentWindow::event(QEvent *event)
{
    if (event->type() == AgentMinimizeEvent) {
        WidgetApplication::minimize();
        return true;
    }
    return QWidget::event(event);
}

void AgentWindow::showEvent(QShowEvent *event)
{
    if (!m_shown) {
        m_shown = true;
        Application::deliver([this] { start(); });
    }
    QWidget::showEvent(event);
}

void AgentWindow::closeEvent(QCloseEvent *event)
{
    Application::setTerminated(true);
    m_placement->save(this);
    event->accept();
    QCoreApplication::quit();
}
