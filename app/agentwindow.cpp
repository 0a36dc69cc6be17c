// The agent window: components and design-time settings, start, run, Cancel and close.
#include "agentwindow.h"

#include "exceptionlogger.h"
#include "windowlanguage.h"

#include "ftp/ftpclient.h"
#include "lang/formtranslator.h"
#include "platform/application.h"
#include "platform/inifile.h"
#include "platform/strconv.h"
#include "platform/ui/animation.h"
#include "platform/ui/formplacement.h"
#include "platform/ui/panel.h"
#include "platform/ui/progressbar.h"
#include "platform/ui/trayicon.h"
#include "platform/ui/widgetapplication.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>

namespace {

// The design grid: the label column's width, the height of a label and of a field row, the
// button's size. The column, the rows and the button grow from here as far as the texts need.
constexpr int LabelWidth = 75;
constexpr int LabelHeight = 13;
constexpr int FieldHeight = 21;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 22;

QLabel *rightAlignedLabel(QWidget *parent, const char *name, const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

// The button's width on the grid, grown as far as its caption needs beside the style's margins.
int buttonWidth(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.rect = QRect(0, 0, ButtonWidth, ButtonHeight);
    const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    return ButtonWidth + qMax(0, button->fontMetrics().horizontalAdvance(button->text()) - room);
}

} // namespace

AgentWindow::AgentWindow(const QStringList &arguments, const TransferRun::Services &services, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_arguments(arguments)
{
    setObjectName(QStringLiteral("CarvaneMain"));
    setWindowTitle(QStringLiteral("FTP Transfer agent..."));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    move(208, 196);
    // Nobody sees a window on a platform without a screen: it paints nothing.
    if (!WidgetApplication::hasDisplay())
        setUpdatesEnabled(false);

    createComponents(services);
    loadWindowLanguage(m_languageTable);
    m_placement->restore(this);

    initialize();
    layOut();
}

AgentWindow::~AgentWindow()
{
    Application::setExceptionHook(nullptr);
}

void AgentWindow::createComponents(const TransferRun::Services &services)
{
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("Button1"));
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { Application::deliver([this] { cancel(); }); });

    m_placement = new FormPlacement(this);
    m_placement->setObjectName(QStringLiteral("FormPlacement1"));
    m_placement->setIniFileName(QStringLiteral("Pelworth.ini"));
    m_placement->setIniSection(QStringLiteral("Agent"));

    m_hostLabel = rightAlignedLabel(this, "Label1", QStringLiteral("Host:"));
    m_fileLabel = rightAlignedLabel(this, "Label2", QStringLiteral("File transferred:"));
    m_progressLabel = rightAlignedLabel(this, "Label3", QStringLiteral("Progress:"));

    m_animationPanel = new Panel(this);
    m_animationPanel->setObjectName(QStringLiteral("Panel1"));
    m_animationPanel->setBevelWidth(3);

    m_animation = new Animation(m_animationPanel);
    m_animation->setObjectName(QStringLiteral("Animate1"));
    m_animation->setGeometry(3, 4, 32, 32);

    m_hostEdit = new QLineEdit(this);
    m_hostEdit->setObjectName(QStringLiteral("Edit1"));
    m_fileEdit = new QLineEdit(this);
    m_fileEdit->setObjectName(QStringLiteral("Edit2"));

    m_runTimer = new QTimer(this);
    m_runTimer->setObjectName(QStringLiteral("Timer1"));
    m_runTimer->setInterval(40);
    connect(m_runTimer, &QTimer::timeout, this, [this] { Application::deliver([this] { runJob(); }); });

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("sBar"));
    m_statusBar->setSizeGripEnabled(false);

    m_closeTimer = new QTimer(this);
    m_closeTimer->setObjectName(QStringLiteral("Halta"));
    m_closeTimer->setInterval(100);
    connect(m_closeTimer, &QTimer::timeout, this, [this] { Application::deliver([this] { closeWhenDone(); }); });

    m_progressBar = new ProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("prBar"));

    m_ftp = new FtpClient(this);
    m_ftp->setObjectName(QStringLiteral("FTP"));
    m_ftp->setProxyPort(0);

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

    m_run = std::make_unique<TransferRun>(*m_ftp, services);
    bindRun();
}

// What the window shows of the run, in one place.
void AgentWindow::bindRun()
{
    connect(m_run.get(), &TransferRun::jobLoaded, this, &AgentWindow::showJob);
    connect(m_run.get(), &TransferRun::itemStarted, this, &AgentWindow::showItem);
    connect(m_run.get(), &TransferRun::progressChanged, this, &AgentWindow::showProgress);
    connect(m_run.get(), &TransferRun::transactionActive, this, &AgentWindow::showTransaction);
    connect(m_run.get(), &TransferRun::statusText, this, &AgentWindow::showStatus);
}

void AgentWindow::layOut()
{
    int labelWidth = LabelWidth;
    int labelHeight = LabelHeight;
    for (const QLabel *label : {m_hostLabel, m_fileLabel, m_progressLabel}) {
        const QFontMetrics metrics = label->fontMetrics();
        labelWidth = qMax(labelWidth, metrics.horizontalAdvance(label->text()));
        labelHeight = qMax(labelHeight, metrics.height());
    }
    const int fieldHeight = std::max({FieldHeight, m_hostEdit->minimumSizeHint().height(), m_fileEdit->minimumSizeHint().height()});
    const int button = buttonWidth(m_cancelButton);
    // What the label column, each field row and the button grow by.
    const int dx = labelWidth - LabelWidth;
    const int dy = fieldHeight - FieldHeight;
    const int buttonDx = button - ButtonWidth;

    m_hostLabel->setGeometry(0, 9, labelWidth, labelHeight);
    m_fileLabel->setGeometry(0, 29 + dy, labelWidth, labelHeight);
    m_progressLabel->setGeometry(0, 48 + 2 * dy, labelWidth, labelHeight);
    // The fields start 6 pixels right of the labels' right edge.
    m_hostEdit->setGeometry(81 + dx, 5, 167, fieldHeight);
    m_fileEdit->setGeometry(81 + dx, 27 + dy, 167, fieldHeight);
    m_progressBar->setGeometry(81 + dx, 48 + 2 * dy, 167, 19);
    m_cancelButton->setGeometry(256 + dx, 43 + 2 * dy, button, ButtonHeight);
    m_animationPanel->setGeometry(277 + dx + buttonDx, 0, 38, 39);
    m_statusBar->setGeometry(0, 68 + 2 * dy, 336 + dx + buttonDx, 19);
    setFixedSize(336 + dx + buttonDx, 87 + 2 * dy);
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
    m_jobFileName = m_arguments.value(0);
    try {
        if (const std::optional<quint8> language = languageArgument(m_arguments))
            m_languageTable->setActiveLanguage(*language);
    } catch (...) {
        // A language the table cannot show keeps the current one.
    }
}

void AgentWindow::start()
{
    if (!m_jobFileName.isEmpty())
        m_hideForm = IniFile(m_jobFileName).readBool(QStringLiteral("FTP"), QStringLiteral("HideForm"), false);
    if (m_hideForm) {
        move(-5000, y());
        QEvent minimize(AgentMinimizeEvent);
        QCoreApplication::sendEvent(this, &minimize);
    }
    const QFileInfo job(m_jobFileName);
    if (!m_arguments.isEmpty() && job.isFile()) {
        m_jobStage = JobStage::Waiting;
        m_jobReadable = job.isReadable();
        m_runTimer->start();
    } else {
        m_closeTimer->start();
    }
}

void AgentWindow::runJob()
{
    m_runTimer->stop();
    const auto armCloseTimer = qScopeGuard([this] { m_closeTimer->start(); });
    m_jobStage = JobStage::Running;
    const auto done = qScopeGuard([this] {
        m_jobStage = JobStage::Done;
        showPending();
    });
    try {
        m_run->run(m_jobFileName);
    } catch (const InOutError &e) {
        // Only the log's own failure leaves the run: tell it, then fail as before.
        reportLogFailure(e);
        throw;
    }
}

void AgentWindow::closeBySignal(const QString &signalName)
{
    if (m_jobStage == JobStage::Waiting || m_jobStage == JobStage::Running) {
        m_runTimer->stop();
        try {
            m_run->stopBySignal(signalName);
        } catch (const Exception &e) {
            reportLogFailure(e);
        }
    }
    close();
}

ExitStatus AgentWindow::exitStatus() const
{
    if (m_jobStage == JobStage::None || !m_jobReadable)
        return ExitStatus::NoJob;
    return m_run->completed() ? ExitStatus::Completed : ExitStatus::NotCompleted;
}

void AgentWindow::reportLogFailure(const Exception &error) const
{
    std::fprintf(stderr, "ftpagent: cannot write the log %s: %s\n", qPrintable(m_run->logPath()), qPrintable(error.message()));
}

void AgentWindow::cancel()
{
    m_run->cancel();
    showPending();
    m_closeTimer->start();
}

void AgentWindow::closeWhenDone()
{
    m_closeTimer->stop();
    close();
}

void AgentWindow::showJob(const QString &name)
{
    if (m_hideForm) {
        hide();
        m_placement->setActive(false);
    }
    setWindowTitle(QStringLiteral("FTP Transfer - ") + name);
}

void AgentWindow::showItem(const QString &host, const QString &file)
{
    m_pendingItem = ItemText{host, file};
    m_pendingPercent.reset();
    scheduleShow();
}

void AgentWindow::showProgress(int percent)
{
    m_pendingPercent = percent;
    scheduleShow();
}

void AgentWindow::showStatus(const QString &text)
{
    m_pendingStatus = text;
    scheduleShow();
}

void AgentWindow::scheduleShow()
{
    if (!m_pendingItem && !m_pendingPercent && !m_pendingStatus)
        return;
    if (m_showTimer.isActive() || !WidgetApplication::hasDisplay() || !isVisible() || isMinimized())
        return;
    const qreal refreshRate = screen()->refreshRate();
    m_showTimer.start(refreshRate > 0 ? qMax(1, qRound(1000 / refreshRate)) : 16, this);
}

void AgentWindow::showPending()
{
    m_showTimer.stop();
    if (m_pendingItem) {
        m_hostEdit->setText(m_pendingItem->host);
        m_fileEdit->setText(m_pendingItem->file);
        m_progressBar->setMinValue(0);
        m_progressBar->setMaxValue(100);
        m_progressBar->setPosition(0);
        m_pendingItem.reset();
    }
    if (m_pendingPercent) {
        m_progressBar->setPosition(*m_pendingPercent);
        m_pendingPercent.reset();
    }
    if (m_pendingStatus) {
        m_statusBar->showMessage(*m_pendingStatus);
        m_pendingStatus.reset();
    }
}

void AgentWindow::showTransaction(bool active)
{
    m_trayIcon->setAnimated(active);
    m_animation->setActive(active);
}

bool AgentWindow::event(QEvent *event)
{
    if (event->type() == AgentMinimizeEvent) {
        WidgetApplication::minimize();
        return true;
    }
    // Posted when a child's size hint changed, such as a caption in another language.
    if (event->type() == QEvent::LayoutRequest)
        layOut();
    return QWidget::event(event);
}

void AgentWindow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_showTimer.timerId()) {
        showPending();
        return;
    }
    QWidget::timerEvent(event);
}

// No longer minimised: what is pending goes up with the next frame, as after being shown.
void AgentWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        scheduleShow();
    QWidget::changeEvent(event);
}

void AgentWindow::showEvent(QShowEvent *event)
{
    scheduleShow();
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
