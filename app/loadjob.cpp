// Loading the job file: FTP client settings, dial-up settings, login; the job file is consumed.
#include "agentwindow.h"

#include "dialup/dialupconnection.h"
#include "platform/application.h"
#include "platform/datetimetext.h"
#include "platform/ui/formplacement.h"

#include <QFile>

namespace {

// Deletes the job file when loading ends, whether it succeeded or raised.
class JobFileRemover
{
public:
    explicit JobFileRemover(const QString &path) : m_path(path) {}
    // QFile::remove reports failure by its return value and does not throw, so this may run while
    // an exception is already on its way. A file that is gone already does no harm.
    ~JobFileRemover() { QFile::remove(m_path); }
    JobFileRemover(const JobFileRemover &) = delete;
    JobFileRemover &operator=(const JobFileRemover &) = delete;

private:
    QString m_path;
};

} // namespace

// Expects the job's path and hideForm in m_state. On return the client is connected; a failure to
// connect leaves as an exception.
void AgentWindow::loadJob()
{
    AgentState &s = m_state;
    // Declared before jobFile and so destroyed after it: the file is deleted only when the IniFile
    // object is gone.
    const JobFileRemover remover(s.jobFileName);
    IniFile jobFile(s.jobFileName);
    // The settings are read into m_job at once, which keeps them available to the run after the
    // file has been deleted.
    m_job = jobFile.load();

    if (s.hideForm) {
        hide();
        m_placement->setActive(false);
    }

    const QString ftp = QStringLiteral("FTP");
    Application::setTitle(m_job.readString(ftp, QStringLiteral("Name"), QString()));
    setWindowTitle(QStringLiteral("FTP Transfer - ") + m_job.readString(ftp, QStringLiteral("Name"), QString()));

    m_removeSource = m_job.readBool(ftp, QStringLiteral("Remove Source"), false);

    m_ftp->setHost(m_job.readString(ftp, QStringLiteral("Host"), QString()));
    writeLog(QStringLiteral("Debug: ") + m_ftp->host());
    m_ftp->setUserId(m_job.readString(ftp, QStringLiteral("UserID"), QString()));
    writeLog(QStringLiteral("Debug: ") + m_ftp->userId());
    m_ftp->setPassword(m_job.readString(ftp, QStringLiteral("Password"), QString()));
    m_ftp->setPort(m_job.readInteger(ftp, QStringLiteral("Port"), 21));
    writeLog(QStringLiteral("Debug: ") + QString::number(m_ftp->port()));
    m_ftp->setProxy(m_job.readString(ftp, QStringLiteral("Proxy"), QString()));
    m_ftp->setProxyPort(m_job.readInteger(ftp, QStringLiteral("ProxyPort"), 21));
    m_ftp->setTimeout(m_job.readInteger(ftp, QStringLiteral("TimeOut"), 60000));

    const QString dialup = QStringLiteral("DIALUP");
    // The dial-up component's own values serve as defaults, so a job without these keys keeps what
    // is set there.
    s.dialService = m_job.readString(dialup, QStringLiteral("Service"), m_dialup->service());
    s.dialUser = m_job.readString(dialup, QStringLiteral("User"), m_dialup->userName());
    s.dialPassword = m_job.readString(dialup, QStringLiteral("Password"), m_dialup->password());
    const bool connectionUp = m_dialup->findConnection();
    // An Active key in the job wins over what findConnection saw; without one, an existing
    // connection counts as active.
    s.dialActive = m_job.readBool(dialup, QStringLiteral("Active"), connectionUp);

    jobFile.writeString(ftp, QStringLiteral("Finished"), QStringLiteral("0"));

    m_ftp->setReportLevel(1);
    try {
        m_ftp->openConnection();
    } catch (const Exception &e) {
        writeLog(nowText() + QStringLiteral(" [TRANSFER]: Connect error: ") + e.message());
        // Rethrows the same exception after logging it, so the caller still sees its type. Other
        // exception types pass through without this log line.
        throw;
    }
}
