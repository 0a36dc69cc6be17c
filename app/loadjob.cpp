// Loading the job file: FTP client settings, dial-up settings, login; the job file is consumed.
#include "tcarvanemain.h"

#include "dialup/agRasCmp.h"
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
    ~JobFileRemover() { QFile::remove(m_path); }
    JobFileRemover(const JobFileRemover &) = delete;
    JobFileRemover &operator=(const JobFileRemover &) = delete;

private:
    QString m_path;
};

} // namespace

void TCarvaneMain::LoadJob()
{
    AgentState &s = m_state;
    const JobFileRemover remover(s.JobFileName);
    IniFile jobFile(s.JobFileName);
    m_job = jobFile.load();

    if (s.HideForm) {
        hide();
        FormPlacement1->setActive(false);
    }

    const QString ftp = QStringLiteral("FTP");
    Application::setTitle(m_job.readString(ftp, QStringLiteral("Name"), QString()));
    setWindowTitle(QStringLiteral("FTP Transfer - ") + m_job.readString(ftp, QStringLiteral("Name"), QString()));

    RemoveSource = m_job.readBool(ftp, QStringLiteral("Remove Source"), false);

    FTP->setHost(m_job.readString(ftp, QStringLiteral("Host"), QString()));
    WriteLog(QStringLiteral("Debug: ") + FTP->Host());
    FTP->setUserID(m_job.readString(ftp, QStringLiteral("UserID"), QString()));
    WriteLog(QStringLiteral("Debug: ") + FTP->UserID());
    FTP->setPassword(m_job.readString(ftp, QStringLiteral("Password"), QString()));
    FTP->setPort(m_job.readInteger(ftp, QStringLiteral("Port"), 21));
    WriteLog(QStringLiteral("Debug: ") + QString::number(FTP->Port()));
    FTP->setProxy(m_job.readString(ftp, QStringLiteral("Proxy"), QString()));
    FTP->setProxyPort(m_job.readInteger(ftp, QStringLiteral("ProxyPort"), 21));
    FTP->setTimeout(m_job.readInteger(ftp, QStringLiteral("TimeOut"), 60000));

    const QString dialup = QStringLiteral("DIALUP");
    s.DialService = m_job.readString(dialup, QStringLiteral("Service"), Dialup->Service());
    s.DialUser = m_job.readString(dialup, QStringLiteral("User"), Dialup->UserName());
    s.DialPassword = m_job.readString(dialup, QStringLiteral("Password"), Dialup->Password());
    const bool connectionUp = Dialup->FindConnection();
    s.DialActive = m_job.readBool(dialup, QStringLiteral("Active"), connectionUp);

    jobFile.writeString(ftp, QStringLiteral("Finished"), QStringLiteral("0"));

    FTP->setReportLevel(1);
    try {
        FTP->OpenConnection();
    } catch (const Exception &e) {
        WriteLog(nowText() + QStringLiteral(" [TRANSFER]: Connect error: ") + e.message());
        throw;
    }
}
