// One control connection: the login, and commands and replies in order.
#include "ftpsession.h"

#include "ftplisting.h"
#include "ftptransfer.h"
#include "socketerrors.h"

#include "platform/agenterror.h"
#include "platform/application.h"
#include "platform/pumpwait.h"

#include <QScopeGuard>
#include <algorithm>

namespace {

// How long a command waits for the replies passed over ahead of it.
constexpr int PassedOverWaitMs = 2000;

} // namespace

ReplyClass classOf(int code)
{
    static constexpr ReplyClass byDigit[] = {ReplyClass::Unknown, ReplyClass::Wait, ReplyClass::Done,
                                             ReplyClass::More, ReplyClass::Fail, ReplyClass::Fail};
    return code >= 100 && code < 600 ? byDigit[code / 100] : ReplyClass::Unknown;
}

QByteArray commandArgument(const QString &value, const QString &what)
{
    for (const QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.isNull())
            throw Exception(QStringLiteral("Invalid character in ") + what);
    }
    return value.toUtf8();
}

FtpSession::FtpSession(FtpClient *q)
    : q(q)
    , m_control(new FtpControl(q))
{
    QObject::connect(m_control, &FtpControl::connected, q, [this] { touch(); });
    QObject::connect(m_control, &FtpControl::lineReceived, q, [this](const QByteArray &line, bool first) {
        Application::deliver([&] { onLine(line, first); });
    });
    QObject::connect(m_control, &FtpControl::replyReceived, q, [this](const FtpReply &reply) { onReply(reply); });
    QObject::connect(m_control, &FtpControl::protocolError, q, [this](const QString &message) {
        Application::deliver([&] {
            report(message);
            closeControl();
        });
    });
    QObject::connect(m_control, &FtpControl::closed, q, [this] {
        Application::deliver([&] { closeControl(); });
    });
    QObject::connect(m_control, &FtpControl::failed, q, [this](QAbstractSocket::SocketError error) {
        Application::deliver([&] { onControlError(error); });
    });
    QObject::connect(m_control, &FtpControl::tlsRefused, q, [this](const QString &why) { m_tlsRefusal = why; });
    m_progressClock.start();
}

FtpSession::~FtpSession()
{
    QObject::disconnect(m_control, nullptr, q, nullptr);
    m_control->abort();
}

// Every status text goes out here, as sent or received; what the status handler throws is ignored.
void FtpSession::report(const QString &status)
{
    if (m_settings.reportLevel < 1)
        return;
    try {
        emit q->statusText(status);
    } catch (...) {
    }
}

// False when the time-out passed without progress: a connection made, data moved. Lines on the
// control connection are no progress, so a reply that keeps coming without ending ends by the
// time-out as a silent server does.
bool FtpSession::waitFor(const std::function<bool()> &done)
{
    touch();
    for (;;) {
        const qint64 left = m_settings.timeout - m_progressClock.elapsed();
        if (left <= 0)
            return done();
        if (pumpUntil(done, int(left)))
            return true;
        if (Application::terminated())
            throw Exception(QStringLiteral("Operation aborted"));
    }
}

void FtpSession::open()
{
    if (m_connected)
        return;
    checkTarget();
    takeCharset();
    const bool oneAtATime = m_oneAtATime;
    try {
        connectAndLogIn();
    } catch (const Exception &) {
        // A login that lost a command written behind another goes again at once, one at a time.
        if (m_oneAtATime == oneAtATime)
            throw;
        connectAndLogIn();
    }
}

void FtpSession::connectAndLogIn()
{
    connectControl();
    auto closeOnFailure = qScopeGuard([this] { quietly([this] { closeControl(); }); });
    login();
    closeOnFailure.dismiss();
}

void FtpSession::quit()
{
    if (!m_connected) {
        m_control->abort();
        return;
    }
    auto closeOnFailure = qScopeGuard([this] { quietly([this] { closeControl(); }); });
    if (!std::exchange(m_quitSent, false))
        sendCommand("QUIT");
    waitFor([this] { return !m_replies.isEmpty() || !m_connected; });
    closeOnFailure.dismiss();
    closeControl();
}

void FtpSession::quitAhead()
{
    if (!m_connected || m_quitSent)
        return;
    sendCommand("QUIT");
    m_quitSent = true;
}

void FtpSession::drop()
{
    m_control->abort();
}

void FtpSession::requireConnected() const
{
    if (!m_connected)
        throw Exception(QStringLiteral("Not Connected"));
}

// Commands are reported here only, the password never.
void FtpSession::sendCommand(const QByteArray &command, const QString &notice)
{
    requireConnected();
    requireWritable(command);
    const QString line = notice.isNull() ? text(command) : notice;
    if (m_oneAtATime && sendsBehind())
        awaitAnswers();
    if (sendsBehind()) {
        m_control->send(command);
        m_outstanding.append({.notice = line, .behind = true});
        return;
    }
    awaitPassedOver();
    m_replies.clear();
    report(line);
    requireConnected(); // the status handler may have closed the connection
    m_control->send(command);
    m_outstanding.append(Outstanding{});
    m_lastReplyCode = 0;
}

// A command with a character the server's charset has no byte for never goes out: no wrong name
// reaches the server.
void FtpSession::requireWritable(const QByteArray &command) const
{
    if (!m_charset.toServer(command))
        throw Exception(QStringLiteral("A name that cannot be written in ") + m_charset.name());
}

void FtpSession::sendBehind(const QByteArray &command, const QString &notice, bool request)
{
    requireWritable(command);
    if (m_oneAtATime)
        awaitAnswers();
    m_control->send(command);
    m_outstanding.append({.notice = notice.isNull() ? text(command) : notice, .request = request,
                          .behind = m_outstanding.size() > 0});
    // Written one at a time, it has nothing ahead of it: its line is reported now.
    if (m_oneAtATime)
        reportFront();
}

// Waits until every command written is answered; their replies wait for the caller as they would
// have behind the command.
void FtpSession::awaitAnswers()
{
    if (!waitFor([this] { return m_outstanding.isEmpty() || !m_connected; }))
        replyTimedOut();
    requireConnected();
}

void FtpSession::sendAhead(const QByteArray &command, std::function<void(const FtpReply &)> answered)
{
    sendCommand(command);
    Outstanding &ahead = m_outstanding.last();
    ahead.replyFor = Outstanding::For::Answered;
    ahead.answered = std::move(answered);
}

// While the reply to a command sent ahead is still to come, the next commands go out behind it.
bool FtpSession::sendsBehind() const
{
    return std::any_of(m_outstanding.cbegin(), m_outstanding.cend(), [](const Outstanding &command) {
        return command.replyFor == Outstanding::For::Answered;
    });
}

// One wait for all replies, so that endless 1xx replies end by the time-out too.
FtpReply FtpSession::awaitReply()
{
    std::optional<FtpReply> reply;
    const bool answered = waitFor([&] {
        while (!reply && !m_replies.isEmpty()) {
            const FtpReply next = m_replies.takeFirst();
            if (classOf(next.code) != ReplyClass::Wait)
                reply = next;
        }
        return reply || !m_connected;
    });
    if (reply)
        return *reply;
    if (!answered)
        replyTimedOut();
    return disconnectedReply();
}

// Some servers read only the first command of a packet and lose the rest (seen at USER with PASS
// behind it): each login would time out.
void FtpSession::replyTimedOut()
{
    const bool behind = std::any_of(m_outstanding.cbegin(), m_outstanding.cend(), [](const Outstanding &command) {
        return command.behind && command.replyFor != Outstanding::For::Nobody;
    });
    passOverUnanswered();
    if (behind && !m_oneAtATime) {
        m_oneAtATime = true;
        report(QStringLiteral("No reply to a command written behind another: the next connection writes one command at a time"));
    }
    throw Exception(QStringLiteral("Timed out waiting for the server's reply"));
}

std::optional<FtpReply> FtpSession::takeReply()
{
    if (m_replies.isEmpty())
        return std::nullopt;
    return m_replies.takeFirst();
}

FtpReply FtpSession::disconnectedReply()
{
    const QByteArray line = QByteArrayLiteral("421 Disconnected");
    FtpReply reply{421, line, {line}};
    report(text(reply.line) + QStringLiteral("\r\n"));
    m_lastReplyCode = reply.code;
    return reply;
}

// A handler of a reply passed over is not called; the commands behind it count as sent no more.
void FtpSession::passOverUnanswered()
{
    for (Outstanding &command : m_outstanding) {
        command.replyFor = Outstanding::For::Nobody;
        command.notice.clear();
        command.answered = nullptr;
    }
}

bool FtpSession::passesOver() const
{
    return std::any_of(m_outstanding.cbegin(), m_outstanding.cend(), [](const Outstanding &command) {
        return command.replyFor == Outstanding::For::Nobody;
    });
}

void FtpSession::waitLongerForPassedOver()
{
    for (Outstanding &command : m_outstanding)
        command.slow = command.replyFor == Outstanding::For::Nobody;
}

// A reply still on its way for a command that ended early must not be taken for the answer to the
// next command: that waits for it, a little; what comes later than that is taken for the answer.
void FtpSession::awaitPassedOver()
{
    if (m_outstanding.isEmpty())
        return;
    passOverUnanswered();
    const bool slow = std::any_of(m_outstanding.cbegin(), m_outstanding.cend(),
                                  [](const Outstanding &command) { return command.slow; });
    pumpUntil([this] { return !m_connected || m_outstanding.isEmpty(); },
              slow ? m_settings.timeout : qMin(m_settings.timeout, PassedOverWaitMs));
    m_outstanding.clear();
}

void FtpSession::fail(const FtpReply &reply, FtpClient::Operation operation)
{
    bool handled = false;
    emit q->failure(handled, operation);
    if (handled)
        return;
    if (operation == FtpClient::Operation::Connect)
        refuseLogin(reply);
    throw Exception(text(reply.line));
}

namespace {

QByteArray typeCommand(TransferType type)
{
    return type == TransferType::Text ? "TYPE A" : "TYPE I";
}

} // namespace

FtpReply FtpSession::exchange(const QByteArray &command, FailRange fails, FtpClient::Operation operation,
                              const QString &notice)
{
    sendCommand(command, notice);
    const FtpReply reply = awaitReply();
    if (fails.contains(reply.code))
        fail(reply, operation);
    return reply;
}

void FtpSession::exchangeSettingType(const QByteArray &command, FailRange fails, FtpClient::Operation operation,
                                     TransferType type)
{
    if (m_typeSet == type) {
        exchange(command, fails, operation);
        return;
    }
    // Not known until TYPE's reply is in.
    m_typeSet.reset();
    if (sendTogether(command, typeCommand(type), fails, operation))
        takeTypeReply(type, awaitReply());
}

bool FtpSession::sendTogether(const QByteArray &command, const QByteArray &next, FailRange fails,
                              FtpClient::Operation operation)
{
    sendCommand(command);
    sendBehind(next, QString(), false);
    const FtpReply reply = awaitReply();
    if (!fails.contains(reply.code))
        return true;
    passOverUnanswered();
    fail(reply, operation);
    return false;
}

void FtpSession::setType(TransferType type)
{
    if (m_typeSet == type)
        return;
    sendCommand(typeCommand(type));
    takeTypeReply(type, awaitReply());
}

FtpReply FtpSession::exchangeInType(const QByteArray &command, TransferType type)
{
    if (m_typeSet == type) {
        sendCommand(command);
        return awaitReply();
    }
    const TransferType back = m_textType ? TransferType::Text : TransferType::Binary;
    // Not known until the replies are in.
    m_typeSet.reset();
    sendCommand(typeCommand(type));
    sendBehind(command, QString(), false);
    if (back != type)
        sendBehind(typeCommand(back), QString(), false);
    const FtpReply set = awaitReply();
    const FtpReply reply = awaitReply();
    const std::optional<FtpReply> setBack = back != type ? std::optional(awaitReply()) : std::nullopt;
    takeTypeReply(type, set);
    if (setBack)
        takeTypeReply(back, *setBack);
    return reply;
}

// A refusal fails the type; the type counts as set only when the server confirmed it.
void FtpSession::takeTypeReply(TransferType type, const FtpReply &reply)
{
    if (CommandFails.contains(reply.code))
        fail(reply, FtpClient::Operation::TransferType);
    m_textType = type == TransferType::Text;
    if (classOf(reply.code) == ReplyClass::Done)
        m_typeSet = type;
    else
        m_typeSet.reset();
}

// What open() refuses before it connects: a port beyond the range (it would wrap around), and
// names that would end the login's command lines early.
void FtpSession::checkTarget() const
{
    const bool viaProxy = !m_settings.proxy.isEmpty();
    const int targetPort = viaProxy ? m_settings.proxyPort : m_settings.port;
    if (targetPort < 1 || targetPort > 65535)
        throw Exception((viaProxy ? QStringLiteral("Invalid proxy port ") : QStringLiteral("Invalid port "))
                        + QString::number(targetPort));
    commandArgument(m_settings.userId, QStringLiteral("user ID"));
    commandArgument(m_settings.password, QStringLiteral("password"));
    if (viaProxy)
        commandArgument(m_settings.host, QStringLiteral("host name"));
}

void FtpSession::takeCharset()
{
    const std::optional<NameCharset> charset = NameCharset::named(m_settings.charset);
    if (!charset)
        throw Exception(QStringLiteral("Unknown charset ") + m_settings.charset);
    m_charset = *charset;
    m_control->setCharset(m_charset);
}

void FtpSession::connectControl()
{
    const bool viaProxy = !m_settings.proxy.isEmpty();
    const QString target = viaProxy ? m_settings.proxy : m_settings.host;
    const int targetPort = viaProxy ? m_settings.proxyPort : m_settings.port;
    m_tls.reset();
    if (m_settings.tlsMode != FtpClient::TlsMode::None)
        m_tls.emplace(target, m_settings.tlsCaFile, m_settings.tlsFingerprint);
    m_tlsRefusal.clear();
    m_quitSent = false;
    m_server = {};
    m_typeSet.reset();
    m_connectError.reset();
    m_outstanding = {Outstanding{}}; // the greeting
    m_replies.clear();
    m_lastReplyCode = 0;
    const bool implicit = m_settings.tlsMode == FtpClient::TlsMode::Implicit;
    m_control->setKeepAlive(m_settings.keepAlive);
    m_control->connectToHost(target, quint16(targetPort), m_tls ? &*m_tls : nullptr, implicit);
    const auto ready = [this, implicit] { return implicit ? m_control->isSecured() : m_control->isConnected(); };
    const bool done = waitFor([&] { return ready() || m_connectError.has_value() || !m_tlsRefusal.isEmpty(); });
    if (ready()) {
        m_connected = true;
        emit q->controlConnected();
        return;
    }
    m_control->abort();
    if (!m_tlsRefusal.isEmpty())
        throw Exception(m_tlsRefusal);
    if (!done)
        throw Exception(socketErrorText(SocketError::TimedOut));
    if (*m_connectError == QAbstractSocket::HostNotFoundError) {
        bool handled = false;
        emit q->invalidHost(handled);
        if (!handled)
            throw Exception(QStringLiteral("Null Remote Address"));
    }
    throw Exception(socketErrorText(socketError(*m_connectError)));
}

void FtpSession::login()
{
    const FtpReply greeting = awaitReply();
    if (LoginFails.contains(greeting.code))
        refuseLogin(greeting);
    if (m_tls && !m_control->isSecured())
        startTls();
    awaitLoginGate();
    if (m_settings.userId.isEmpty() || m_settings.password.isEmpty()) {
        bool handled = false;
        emit q->authenticationNeeded(handled);
    }
    // Behind a login that succeeded with the same password, the setup goes with PASS.
    if (!sendCredentials(m_loginGate != nullptr))
        sendSetup(false);
    readSetup();
}

// Connected and secured, the login waits for the one it follows. Not bounded by the time-out: that
// login is, and it decides either way. When it failed, this connection closes without a login.
void FtpSession::awaitLoginGate()
{
    if (!m_loginGate)
        return;
    const QMetaObject::Connection wake = QObject::connect(m_loginGate, &LoginGate::decided, q, [] {}, Qt::QueuedConnection);
    const auto unwake = qScopeGuard([&wake] { QObject::disconnect(wake); });
    const auto decided = [this] { return m_loginGate->state() != LoginGate::State::Pending || !m_connected; };
    while (!waitFor(decided)) {
    }
    requireConnected();
    if (m_loginGate->state() == LoginGate::State::Open)
        return;
    // Closed by this end: no disconnect to report.
    m_connected = false;
    closeControl();
    throw Exception(QStringLiteral("Not logged in: the login before it failed"));
}

namespace {

// What PASS is answered with: logged in, not needed, an account wanted, or a refusal.
bool answersPassword(int code)
{
    return code == 230 || code == 202 || code == 332 || LoginFails.contains(code);
}

} // namespace

// USER, and PASS once the server asks for it. Straight to the server, PASS goes right behind USER,
// before its reply, and with setupBehind the setup behind PASS: a server that needs no password
// answers them late, and those replies are passed over. A proxy connects on USER and may not keep
// what came behind it. True when the setup went out behind PASS.
bool FtpSession::sendCredentials(bool setupBehind)
{
    QByteArray user = m_settings.userId.toUtf8();
    if (!m_settings.proxy.isEmpty())
        user += '@' + m_settings.host.toUtf8();
    const QByteArray pass = "PASS " + m_settings.password.toUtf8();
    const QString passNotice = QStringLiteral("PASS ");
    const bool behind = m_settings.proxy.isEmpty() && !m_settings.userId.isEmpty() && !m_settings.password.isEmpty();
    sendCommand("USER " + user);
    setupBehind = setupBehind && behind;
    if (behind)
        sendBehind(pass, passNotice, false);
    if (setupBehind)
        sendSetup(true);
    const FtpReply reply = awaitReply();
    if (behind && reply.code != 331)
        passOverUnanswered();
    if (LoginFails.contains(reply.code))
        fail(reply, FtpClient::Operation::Connect);
    if (reply.code != 331)
        return false;
    if (!behind)
        sendCommand(pass, passNotice);
    const FtpReply passReply = awaitReply();
    if (setupBehind && !answersPassword(passReply.code)) {
        takeReordered();
        return false;
    }
    if (LoginFails.contains(passReply.code))
        fail(passReply, FtpClient::Operation::Connect);
    return setupBehind;
}

// A reply that PASS does not give came first: the server answered the setup behind PASS ahead of
// it (pyftpdlib does while it delays a refused login), so PASS's reply is among those still to
// come. A refusal among them fails the login; else the setup goes again, to read its replies in order.
void FtpSession::takeReordered()
{
    std::optional<FtpReply> refusal;
    for (qsizetype left = m_outstanding.size(); left > 0; --left) {
        const FtpReply reply = awaitReply();
        if (!refusal && LoginFails.contains(reply.code))
            refusal = reply;
    }
    if (refusal)
        fail(*refusal, FtpClient::Operation::Connect);
}

// What follows the login, written together: with TLS, PBSZ and PROT, so that every data connection
// is encrypted as well; then FEAT, which may come at any time. behind: behind the commands written.
void FtpSession::sendSetup(bool behind)
{
    QList<QByteArray> commands;
    if (m_tls)
        commands << "PBSZ 0" << "PROT P";
    commands << "FEAT";
    for (const QByteArray &command : std::as_const(commands)) {
        if (behind)
            sendBehind(command, QString(), false);
        else
            sendCommand(command);
        behind = true;
    }
}

// The setup's replies in order: a refusal of PBSZ or PROT ends the connection; a server without
// FEAT (500, 502) offers nothing.
void FtpSession::readSetup()
{
    for (int replies = 0; m_tls && replies < 2; ++replies) {
        const FtpReply reply = awaitReply();
        if (classOf(reply.code) != ReplyClass::Done)
            refuseLogin(reply);
    }
    takeFeatures(awaitReply());
}

// Explicit TLS: the handshake follows AUTH TLS before anything else is sent. A refusal ends the
// connect; there is no falling back to plain text.
void FtpSession::startTls()
{
    sendCommand("AUTH TLS");
    const FtpReply reply = awaitReply();
    if (reply.code != 234)
        refuseLogin(reply);
    m_control->startTls();
    const bool done = waitFor([this] { return m_control->isSecured() || !m_tlsRefusal.isEmpty() || !m_connected; });
    if (m_control->isSecured())
        return;
    if (!m_tlsRefusal.isEmpty())
        throw Exception(m_tlsRefusal);
    throw Exception(done ? QStringLiteral("TLS handshake failed") : socketErrorText(SocketError::TimedOut));
}

void FtpSession::takeFeatures(const FtpReply &reply)
{
    if (reply.code != 211)
        return;
    m_server.hashOffer = parseFeatures(reply.lines);
    m_server.machineListing = offersFeature(reply.lines, "MLST");
    m_server.machineLook = m_server.machineListing;
    m_server.hashRange = offersFeature(reply.lines, "RANG");
    m_server.timeSetting = offersFeature(reply.lines, "MFMT");
    // Some servers send names in UTF-8 only once told; the reply, whatever it is, changes nothing.
    if (m_charset.isUtf8() && offersFeature(reply.lines, "UTF8"))
        sendAhead("OPTS UTF8 ON", [](const FtpReply &) {});
}

namespace {

bool notUnderstood(const FtpReply &reply)
{
    return reply.code == 500 || reply.code == 502;
}

} // namespace

void FtpSession::noteEpsvReply(const FtpReply &reply)
{
    m_server.epsvUnknown = notUnderstood(reply);
}

void FtpSession::noteMdtmReply(const FtpReply &reply)
{
    m_server.mdtmUnknown = notUnderstood(reply);
}

void FtpSession::noteMlstReply(const FtpReply &reply)
{
    if (notUnderstood(reply))
        m_server.machineLook = false;
}

void FtpSession::noteMlsdReply(const FtpReply &reply)
{
    if (notUnderstood(reply) || reply.code == 504)
        m_server.machineListing = false;
}

// No restart on this connection once REST or APPE was answered as a command the server does not take.
void FtpSession::noteRestartReply(const FtpReply &reply)
{
    if (notUnderstood(reply) || reply.code == 501 || reply.code == 504)
        m_server.restartRefused = true;
}

void FtpSession::refuseLogin(const FtpReply &reply)
{
    closeControl();
    report(QStringLiteral("Disconnected"));
    throw Exception(text(reply.line));
}

void FtpSession::closeControl()
{
    if (!m_connected && !m_control->isActive())
        return;
    const bool wasConnected = m_connected;
    m_connected = false;
    report(QStringLiteral("Request Close Socket"));
    m_control->abort();
    if (wasConnected)
        emit q->disconnected();
}

void FtpSession::onLine(const QByteArray &line, bool first)
{
    report(text(line));
    // The code becomes visible only after its line was reported.
    if (first)
        m_lastReplyCode = FtpReplyReader::leadingCode(line);
}

// The data phase begins with the server's 1xx, before any later line of the same read (a small
// file's 226 often arrives together with its 150). Each final reply answers the first command
// outstanding; one that comes with none outstanding is the caller's. A command written behind
// counts as sent once the reply ahead of it is in.
void FtpSession::onReply(const FtpReply &reply)
{
    const bool final = classOf(reply.code) != ReplyClass::Wait;
    Outstanding command;
    if (!m_outstanding.isEmpty())
        command = final ? m_outstanding.takeFirst() : m_outstanding.first();
    switch (command.replyFor) {
    case Outstanding::For::Caller:
        m_replies.append(reply);
        if (!final && transfer)
            Application::deliver([&] { transfer->accepted(); });
        break;
    case Outstanding::For::Answered:
        if (final)
            Application::deliver([&] { command.answered(reply); });
        break;
    case Outstanding::For::Nobody:
        break;
    }
    if (final)
        reportFront();
}

// The first command outstanding, written behind the replies now in, counts as sent.
void FtpSession::reportFront()
{
    if (m_outstanding.isEmpty() || m_outstanding.first().notice.isNull())
        return;
    Outstanding &front = m_outstanding.first();
    const QString notice = std::exchange(front.notice, QString());
    const bool request = front.request;
    Application::deliver([&] {
        if (request && transfer)
            transfer->requested();
        report(notice);
        m_lastReplyCode = 0;
    });
}

void FtpSession::onControlError(QAbstractSocket::SocketError error)
{
    if (!m_connected) {
        m_connectError = error;
        if (error == QAbstractSocket::HostNotFoundError)
            return;
    }
    emit q->socketError(socketError(error));
    if (m_connected && !m_control->isConnected())
        closeControl();
}
