// The agent window: components and design-time settings, start, run, Cancel and close.
#include "tcarvanemain.h"

#include "Appex.h"
#include "multilang1.h"

#include "dialup/agRasCmp.h"
#include "lang/MLang.h"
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

// Runs one transfer job from a window's event loop and then closes the window. The first show
// event looks at the job and starts one of two timers: Timer1 loads the job, connects and
// transfers, while Halta closes the window. A finished run, a failed one, a missing job and Cancel
// all end by starting Halta, and closing saves the window's place and quits the application. The
// handlers share m_state, where Cancel leaves its stop request. Errors raised during the run
// become log lines and do not leave the timer's handler.
QString errorMessage(std::exception_ptr error)
{
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr. Something that is
        // neither kind of exception gives an empty text.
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
    // A destructor must not let an exception out, so an action that throws would end the program.
    ~ScopeExit() { m_action(); }
    // A copy would run the action a second time.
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

// loadMultiLang1 and restore work on components that createComponents makes, so it goes first.
// FormCreate comes after loading, so a language from the command line replaces the one that
// loading shows.
TCarvaneMain::TCarvaneMain(const QStringList &arguments, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_arguments(arguments)
{
    setObjectName(QStringLiteral("CarvaneMain"));
    setWindowTitle(QStringLiteral("FTP Transfer agent..."));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(336, 87);
    move(208, 196);

    createComponents();
    loadMultiLang1(MultiLang1);
    FormPlacement1->restore(this);

    FormCreate();
}

// FormDestroy runs while the window's members are still whole. The hook goes before QObject
// deletes the children, because it uses AppException1.
TCarvaneMain::~TCarvaneMain()
{
    FormDestroy();
    Application::setExceptionHook(nullptr);
}

void TCarvaneMain::createComponents()
{
    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(256, 43, 75, 22);
    connect(Button1, &QPushButton::clicked, this, [this] { Application::deliver([this] { Button1Click(); }); });

    FormPlacement1 = new FormPlacement(this);
    FormPlacement1->setObjectName(QStringLiteral("FormPlacement1"));
    FormPlacement1->setIniFileName(QStringLiteral("Pelworth.ini"));
    FormPlacement1->setIniSection(QStringLiteral("Agent"));

    Label1 = rightAlignedLabel(this, "Label1", QStringLiteral("Host:"), 9);
    Label2 = rightAlignedLabel(this, "Label2", QStringLiteral("File transferred:"), 29);
    Label3 = rightAlignedLabel(this, "Label3", QStringLiteral("Progress:"), 48);

    Panel1 = new Panel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(277, 0, 38, 39);
    Panel1->setBevelWidth(3);

    Animate1 = new Animation(Panel1);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setGeometry(3, 4, 32, 32);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(81, 5, 167, 21);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(81, 27, 167, 21);

    // Both timers are only set up here; FormShow decides which one starts.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(40);
    connect(Timer1, &QTimer::timeout, this, [this] { Application::deliver([this] { Timer1Timer(); }); });

    sBar = new QStatusBar(this);
    sBar->setObjectName(QStringLiteral("sBar"));
    sBar->setSizeGripEnabled(false);
    sBar->setGeometry(0, 87 - 19, 336, 19);

    Halta = new QTimer(this);
    Halta->setObjectName(QStringLiteral("Halta"));
    Halta->setInterval(100);
    connect(Halta, &QTimer::timeout, this, [this] { Application::deliver([this] { HaltaTimer(); }); });

    prBar = new ProgressBar(this);
    prBar->setObjectName(QStringLiteral("prBar"));
    prBar->setGeometry(81, 48, 167, 19);

    FTP = new FtpClient(this);
    FTP->setObjectName(QStringLiteral("FTP"));
    FTP->setPort(21);
    FTP->setReportLevel(0);
    FTP->setPassive(false);
    FTP->setProxyPort(0);
    bindFtpEvents();

    MultiLang1 = new TMultiLang(this);
    MultiLang1->setObjectName(QStringLiteral("MultiLang1"));

    RxTrayIcon1 = new TrayIcon(this);
    RxTrayIcon1->setObjectName(QStringLiteral("RxTrayIcon1"));
    RxTrayIcon1->setHint(QStringLiteral("FTP Backgroun transfer agent..."));
    RxTrayIcon1->setIcon(TrayIcon::stillIcon());
    RxTrayIcon1->setIcons(TrayIcon::animationFrames());
    RxTrayIcon1->setActive(true);

    AppException1 = new TAppException(this);
    AppException1->setObjectName(QStringLiteral("AppException1"));
    AppException1->setShowExcep(false);

    Dialup = new TagRas(this);
    Dialup->setObjectName(QStringLiteral("Dialup"));
    Dialup->setForceService(false);
}

std::optional<quint8> TCarvaneMain::languageArgument(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return std::nullopt;
    const QString &text = arguments.at(1);
    // Requiring a digit from 1 to 9 in front turns away signs, blanks and a leading zero before
    // the number is parsed, so "0" counts as no language given.
    if (text.isEmpty() || text.at(0) < QLatin1Char('1') || text.at(0) > QLatin1Char('9'))
        return std::nullopt;
    const std::optional<qint32> number = parseInt32(text);
    // Checked before narrowing, since 256 would otherwise wrap round to language 0.
    if (!number || *number < 0 || *number > 255)
        return std::nullopt;
    return quint8(*number);
}

void TCarvaneMain::FormCreate()
{
    TAppException *logger = AppException1;
    Application::setExceptionHook([this, logger](const Exception &e) { logger->LogException(this, e); });
    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    m_state.JobFileName = m_arguments.value(0);
    try {
        if (const std::optional<quint8> language = languageArgument(m_arguments))
            MultiLang1->setActiveLanguage(*language);
    } catch (...) {
        // A language the table cannot show keeps the current one.
    }
}

void TCarvaneMain::FormShow()
{
    m_state.StopRequested = false;
    // Read ahead of the rest of the job, because the window has to be out of sight before Timer1
    // starts the loading.
    if (!m_state.JobFileName.isEmpty())
        m_state.HideForm = IniFile(m_state.JobFileName).readBool(QStringLiteral("FTP"), QStringLiteral("HideForm"), false);
    if (m_state.HideForm) {
        move(-5000, y());
        QEvent minimize(AgentMinimizeEvent);
        QCoreApplication::sendEvent(this, &minimize);
    }
    m_lists = std::make_unique<TransferLists>();
    // Starting a timer lets the show event finish before the work begins. Without a job file the
    // window closes after Halta's 100 milliseconds.
    if (!m_arguments.isEmpty() && QFileInfo(m_state.JobFileName).isFile())
        Timer1->start();
    else
        Halta->start();
}

void TCarvaneMain::Timer1Timer()
{
    // The timer repeats every 40 milliseconds. Stopped first, it cannot start the job again if
    // events are handled during the run.
    Timer1->stop();
    // Set up before anything can fail, so that the window gets closed whichever way the handler
    // ends.
    const ScopeExit armHalta([this] { Halta->start(); });
    try {
        LoadJob();
        WriteLog(nowText() + QStringLiteral(" [TRANSFER]: Connected to ") + FTP->Host());
        // A failed transfer is caught separately from a failed connect: it gets its own log text,
        // and the connection is still closed below.
        try {
            RunTransfer();
        } catch (...) {
            WriteLog(nowText() + QStringLiteral(" [TRANSFER]: Transfer error: ") + errorMessage(std::current_exception()));
        }
        // Lowered for the disconnect, even after a Cancel, and raised again afterwards. The inner
        // handler swallows a failing disconnect, so the flag ends up set either way.
        m_state.StopRequested = false;
        try {
            FTP->CloseConnection();
        } catch (...) {
            // The final disconnect may fail; there is nothing left to do about it.
        }
        m_state.StopRequested = true;
    } catch (...) {
        WriteLog(nowText() + QStringLiteral(" [TRANSFER]: Connect error: ") + errorMessage(std::current_exception()));
    }
}

void TCarvaneMain::Button1Click()
{
    // Set before the abort, so code that wakes up because of it already finds the request.
    m_state.StopRequested = true;
    WriteLog(QStringLiteral("       [TRANSFER]: Transfer canceled by user !"));
    try {
        if (FTP->IsConnected())
            FTP->AbortTransfer();
    } catch (...) {
        // The run learns of the abort from its own transfer call.
    }
    // When the run ends after this it starts Halta too; starting a running QTimer only begins its
    // interval anew.
    Halta->start();
}

void TCarvaneMain::HaltaTimer()
{
    // Stopped before closing, because the timer would otherwise fire again every 100 milliseconds.
    Halta->stop();
    close();
}

// Called from the destructor, so nothing may escape. Each step has its own handler, and a failure
// to release the lists does not keep the client from being deleted.
void TCarvaneMain::FormDestroy()
{
    try {
        m_lists.reset();
    } catch (...) {
    }
    try {
        if (FTP) {
            // Cuts the client's signals to the window first, so that deleting it cannot call back
            // into an object being destroyed.
            FTP->disconnect(this);
            delete FTP;
            FTP = nullptr;
        }
    } catch (...) {
    }
}

// Waits while events go on being handled, so Cancel and the timers can act in the meantime;
// callers must expect the state to have changed on return.
void TCarvaneMain::WaitSeconds(int seconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Widened before multiplying, as 3000000 seconds make 3000000000 milliseconds, more than an
    // int holds. The limit passed below is cut to INT_MAX, and a negative count to 0.
    const qint64 wanted = qint64(seconds) * 1000;
    pumpUntil([&] { return elapsed.elapsed() >= wanted; }, int(qBound<qint64>(0, wanted, qint64(INT_MAX))));
}

bool TCarvaneMain::event(QEvent *event)
{
    if (event->type() == AgentMinimizeEvent) {
        WidgetApplication::minimize();
        return true;
    }
    return QWidget::event(event);
}

void TCarvaneMain::showEvent(QShowEvent *event)
{
    if (!m_shown) {
        // A window can be shown more than once, but the job must start only once. The flag is set
        // before FormShow, so a show event arriving during that call does not start it again.
        m_shown = true;
        Application::deliver([this] { FormShow(); });
    }
    QWidget::showEvent(event);
}

// Marks the application as terminated before anything else, and calls quit only after the position
// has been saved.
void TCarvaneMain::closeEvent(QCloseEvent *event)
{
    Application::setTerminated(true);
    FormPlacement1->save(this);
    event->accept();
    QCoreApplication::quit();
}
