// The agent window: components and design-time settings, what it shows of the run, Cancel and close.
#include "agentwindow.h"

#include "exceptionlogger.h"
#include "windowlanguage.h"
#include "windowsettings.h"

#include "lang/formtranslator.h"
#include "platform/application.h"
#include "platform/formplacement.h"
#include "platform/ui/animation.h"
#include "platform/ui/panel.h"
#include "platform/ui/progressbar.h"
#include "platform/ui/trayicon.h"
#include "platform/ui/widgetapplication.h"
#include "transfer/jobrunner.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimerEvent>

#include <algorithm>

namespace {

// The design grid: the label column's width, the height of a label and of a field row, the
// button's size. The column, the rows and the button grow from here as far as the texts need.
constexpr int LabelWidth = 75;
constexpr int LabelHeight = 13;
constexpr int FieldHeight = 21;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 22;

// Sets text and alignment only; layOut gives the label its place and size once the caption's
// language is settled.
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
    // The option carries the grid rectangle instead of the button's present one. An earlier layOut
    // may already have widened the button, and measuring that would make the result depend on the
    // previous pass.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.rect = QRect(0, 0, ButtonWidth, ButtonHeight);
    const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    // With room for 65 pixels of text, a 90 pixel caption gives 75 + 25 = 100, while a 40 pixel
    // caption leaves the width at 75.
    return ButtonWidth + qMax(0, button->fontMetrics().horizontalAdvance(button->text()) - room);
}

} // namespace

// The order of the steps matters. The language table and the placement must exist before they are
// loaded and asked for a position, and layOut comes last because it measures the captions in the
// language that initialize has chosen.
AgentWindow::AgentWindow(JobRunner &runner, std::optional<quint8> language, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_runner(runner)
{
    setObjectName(QStringLiteral("CarvaneMain"));
    setWindowTitle(QStringLiteral("FTP Transfer agent..."));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    // Nobody sees a window on a platform without a screen: it paints nothing.
    if (!WidgetApplication::hasDisplay())
        setUpdatesEnabled(false);

    createComponents();
    loadWindowLanguage(m_languageTable);
    move(m_placement->restore(WindowDesignPosition));

    initialize(language);
    bindRun();
    layOut();
}

// The hook holds a plain pointer to m_exceptionLogger, a child that QObject deletes after this
// body has run. Clearing the hook here keeps it from being called with a dangling pointer.
AgentWindow::~AgentWindow()
{
    Application::setExceptionHook(nullptr);
}

// Each component has the window, or a child of it, as parent, so Qt deletes them with the window
// and the members are plain pointers. Only the animation gets its geometry here, relative to its
// panel; layOut places the rest.
void AgentWindow::createComponents()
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

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("sBar"));
    m_statusBar->setSizeGripEnabled(false);

    m_progressBar = new ProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("prBar"));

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
    // The logger starts with its message box switched on; with it off, logException never opens a
    // dialog that would wait for an answer.
    m_exceptionLogger->setShowsMessage(false);
}

// What the window shows of the run and how it follows the run's life, in one place.
void AgentWindow::bindRun()
{
    connect(&m_runner, &JobRunner::hideRequested, this, &AgentWindow::hideForJob);
    connect(&m_runner, &JobRunner::jobLoaded, this, &AgentWindow::showJob);
    connect(&m_runner, &JobRunner::itemStarted, this, &AgentWindow::showItem);
    connect(&m_runner, &JobRunner::progressChanged, this, &AgentWindow::showProgress);
    connect(&m_runner, &JobRunner::transactionActive, this, &AgentWindow::showTransaction);
    connect(&m_runner, &JobRunner::statusText, this, &AgentWindow::showStatus);
    // The end of a run bypasses the timer, so the last reported values are put up at once.
    connect(&m_runner, &JobRunner::runEnded, this, &AgentWindow::showPending);
    // Closing this way passes through closeEvent just as the title bar's button does, so the
    // position is saved and the runner is told in both cases.
    connect(&m_runner, &JobRunner::closeRequested, this, &QWidget::close);
}

// Runs at construction and again on each layout request. Every position is worked out from the
// grid constants and none from the current geometry, so repeated passes do not add up.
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
    // Each row moves down by the growth of the rows above it. With fields 25 pixels high dy is 4:
    // the second label goes from 29 to 33, the third from 48 to 56, and the window's height from
    // 87 to 95.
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
    // The panel moves by the button's whole growth as well as the label column's, which keeps its
    // distance of 21 pixels to the window's right edge (336 - 277 - 38).
    m_animationPanel->setGeometry(277 + dx + buttonDx, 0, 38, 39);
    m_statusBar->setGeometry(0, 68 + 2 * dy, 336 + dx + buttonDx, 19);
    // The height has to match the status bar's bottom edge, 68 + 19 = 87 on the bare grid, so a
    // change to one needs the other.
    setFixedSize(336 + dx + buttonDx, 87 + 2 * dy);
}

void AgentWindow::initialize(std::optional<quint8> language)
{
    ExceptionLogger *logger = m_exceptionLogger;
    // Captures the logger rather than the window, so the hook depends on that one object's
    // lifetime; the destructor removes it in time.
    Application::setExceptionHook([logger](const Exception &e) { logger->logException(e); });
    try {
        if (language)
            m_languageTable->setActiveLanguage(*language);
    } catch (...) {
        // A language the table cannot show keeps the current one.
    }
}

// The job hides the window: off the screen and minimised.
void AgentWindow::hideForJob()
{
    move(WindowHiddenX, y());
    QEvent minimize(AgentMinimizeEvent);
    // sendEvent handles the event before it returns, so the event may live on the stack. Posting
    // it would need a heap object that the event queue then owns.
    QCoreApplication::sendEvent(this, &minimize);
}

// The runner is told first, so whatever it reports during the call is already pending when
// showPending puts it up without waiting for the timer.
void AgentWindow::cancel()
{
    m_runner.cancel();
    showPending();
}

// Hiding the window goes together with switching off its placement, because closeEvent calls save
// with the window's position whether or not it was moved off the screen.
void AgentWindow::showJob(const QString &name)
{
    if (m_runner.hideForm()) {
        hide();
        m_placement->setActive(false);
    }
    setWindowTitle(QStringLiteral("FTP Transfer - ") + name);
}

void AgentWindow::showItem(const QString &host, const QString &file)
{
    m_pendingItem = ItemText{host, file};
    // A percentage still waiting belongs to the previous file. Left in place, it would overwrite
    // the zero that showPending sets for the new one.
    m_pendingPercent.reset();
    scheduleShow();
}

void AgentWindow::showProgress(int percent)
{
    // A later report replaces one not yet shown: 41, 42 and 43 within one frame reach the bar as
    // 43 alone.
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
    // A running timer is left alone, since restarting it at every report could put the update off
    // indefinitely. While the window cannot be seen the values simply stay pending; showEvent and
    // changeEvent call here again.
    if (m_showTimer.isActive() || !WidgetApplication::hasDisplay() || !isVisible() || isMinimized())
        return;
    const qreal refreshRate = screen()->refreshRate();
    // One frame's length in milliseconds: 60 Hz gives 17 and 144 Hz gives 7. The lower bound of 1
    // covers rates whose frame would round to 0, and a screen that reports no rate gets 16.
    m_showTimer.start(refreshRate > 0 ? qMax(1, qRound(1000 / refreshRate)) : 16, this);
}

void AgentWindow::showPending()
{
    // QBasicTimer repeats until stopped, so this makes each start count for one update. It also
    // drops a scheduled update when cancel or the end of the run calls directly.
    m_showTimer.stop();
    // The item must go before the percentage, because it sets the bar back to 0; in the other
    // order a new file's first progress would be lost.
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

// Applied directly, not through the pending values, so the tray icon and the animation start and
// stop together with the transaction.
void AgentWindow::showTransaction(bool active)
{
    m_trayIcon->setAnimated(active);
    m_animation->setActive(active);
}

bool AgentWindow::event(QEvent *event)
{
    // The private event is consumed here. A layout request, by contrast, still goes on to QWidget,
    // as do the timer, show and close events that it passes to the handlers below.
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
    // Only the window's own timer is taken; QWidget gets the others.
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
    // Qt has already marked the window visible when it delivers the show event, so scheduleShow's
    // visibility test passes here.
    scheduleShow();
    QWidget::showEvent(event);
}

// Saves the position before the runner hears of the close, so nothing the runner does in response
// can affect what is stored.
void AgentWindow::closeEvent(QCloseEvent *event)
{
    m_placement->save(pos());
    event->accept();
    m_runner.close();
}
