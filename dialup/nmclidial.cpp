// A running dial of the NetworkManager binding.
#include "nmclidial.h"

#include "windowmessage.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// At most one dial is registered per profile UUID. The table does not own the objects: each one
// leaves it in end(), cancel() or the destructor.
QHash<QString, NmcliDial *> &runningDials()
{
    static QHash<QString, NmcliDial *> dials;
    return dials;
}

} // namespace

NmcliDial::NmcliDial(const QString &uuid, QObject *notifier)
    : m_uuid(uuid), m_notifier(notifier)
{
}

// The entry is removed only if it still points to this object. After end() the deletion is
// deferred, and a new dial of the same profile may have taken the key by then.
NmcliDial::~NmcliDial()
{
    if (runningDials().value(m_uuid) == this)
        runningDials().remove(m_uuid);
    // The process is a member and is destroyed after this body; without the disconnect, signals
    // from its teardown could call into a half-destroyed dial.
    m_process.disconnect(this);
}

void NmcliDial::start(const QString &program, const NmProfile &profile, const QString &setting,
                      const QString &password, QObject *notifier)
{
    // Redialling a profile replaces its earlier dial, which ends without a notification.
    cancel(profile.uuid);
    auto *dial = new NmcliDial(profile.uuid, notifier);
    runningDials().insert(profile.uuid, dial);
    dial->post(ras::OpenPort, 0);

    QStringList arguments{QStringLiteral("connection"), QStringLiteral("up"), QStringLiteral("uuid"), profile.uuid};
    if (!password.isEmpty()) {
        QString section = setting;
        // The secrets file names the section a password belongs to. Without a known section the
        // connection type serves, except that a bluetooth profile uses "gsm".
        if (section.isEmpty())
            section = profile.type == QLatin1String("bluetooth") ? QStringLiteral("gsm") : profile.type;
        if (!dial->writeSecrets(section, password)) {
            dial->post(ras::OpenPort, nmerr::DeviceError);
            dial->end();
            return;
        }
        // The password travels in a private file, never on the command line.
        arguments << QStringLiteral("passwd-file") << dial->m_secretFile;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    dial->m_process.setProcessEnvironment(env);
    // The handlers are connected before start(), because a failed launch may be signalled from
    // within that call.
    connect(&dial->m_process, &QProcess::started, dial, [dial] { dial->post(ras::ConnectDevice, 0); });
    connect(&dial->m_process, &QProcess::finished, dial, &NmcliDial::finish);
    connect(&dial->m_process, &QProcess::errorOccurred, dial, [dial](QProcess::ProcessError error) {
        // Other process errors are left to finish(): a crash emits finished as well, and handling
        // it here too would report it twice.
        if (error == QProcess::FailedToStart) {
            dial->post(dial->m_state, nmerr::ServiceNotRunning);
            dial->end();
        }
    });
    dial->m_process.start(program, arguments);
}

void NmcliDial::cancel(const QString &uuid)
{
    // Taken out of the table before the wait in stop(), which pumps events: code running meanwhile
    // no longer finds this dial.
    NmcliDial *dial = runningDials().take(uuid);
    if (!dial)
        return;
    // Its end is no longer news: nothing is posted for it.
    dial->m_process.disconnect(dial);
    NmcliRunner::stop(dial->m_process);
    delete dial;
}

bool NmcliDial::writeSecrets(const QString &setting, const QString &password)
{
    // QTemporaryDir creates its folder readable by its owner only.
    m_secretDir = std::make_unique<QTemporaryDir>();
    if (!m_secretDir->isValid())
        return false;
    m_secretFile = m_secretDir->filePath(QStringLiteral("secrets"));
    QFile file(m_secretFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // Builds a line such as "gsm.password:abc". Only the first line of the password is used, as a
    // line break would begin another entry in the file.
    QByteArray line = setting.toUtf8() + ".password:" + password.section(QLatin1Char('\n'), 0, 0).toUtf8() + '\n';
    const bool written = file.write(line) == line.size();
    line.fill('\0');
    file.close();
    return written;
}

// The state is remembered so that a later failure is reported at the stage reached. The event is
// queued, not delivered here, so no window code runs inside this call; a window destroyed
// meanwhile is skipped.
void NmcliDial::post(ras::Dword state, ras::Dword error)
{
    m_state = state;
    if (!m_notifier)
        return;
    const int message = registerWindowMessage(QStringLiteral("RASDIALEVENT"));
    QCoreApplication::postEvent(m_notifier, new WindowMessageEvent(message, state, qintptr(error)));
}

void NmcliDial::finish(int exitCode, QProcess::ExitStatus status)
{
    if (status == QProcess::NormalExit && exitCode == 0)
        post(ras::Connected, 0);
    else if (status != QProcess::NormalExit)
        post(m_state, nmerr::DeviceError);
    else
        post(m_state, NmcliRunner::failureCode(exitCode, QString::fromUtf8(m_process.readAllStandardError())));
    end();
}

// Removes the folder with the secrets file and unregisters the dial. Deletion is deferred because
// this runs from signals of m_process, which must not be destroyed while it is emitting.
void NmcliDial::end()
{
    m_secretDir.reset();
    if (runningDials().value(m_uuid) == this)
        runningDials().remove(m_uuid);
    deleteLater();
}
