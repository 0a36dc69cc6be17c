// The transfer run: builds the items from the job's [Files] entries and transfers them one by one.
#include "transferrun.h"

#include "app/agentwindow.h"
#include "dialup/dialupconnection.h"
#include "platform/application.h"
#include "platform/inifile.h"
#include "platform/strconv.h"
#include "platform/ui/progressbar.h"
#include "transferlists.h"

#include <QFile>
#include <QLineEdit>
#include <QStatusBar>

namespace {

const QString FilesSection = QStringLiteral("Files");

QString messageOf(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const Exception *>(&e))
        return error->message();
    return QString::fromLocal8Bit(e.what());
}

// The directory reached by entering argument from base; both absolute or relative to the login one.
QString joinRemoteDir(const QString &base, const QString &argument)
{
    if (base.isEmpty() || argument.startsWith(QLatin1Char('/')))
        return argument;
    return base.endsWith(QLatin1Char('/')) ? base + argument : base + QLatin1Char('/') + argument;
}

bool isPattern(const QString &name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

} // namespace

void AgentWindow::runTransfer()
{
    TransferRun(*this, m_job, *m_lists, m_removeSource).run();
}

TransferRun::TransferRun(AgentWindow &window, const IniDocument &job, TransferLists &lists, bool removeSource)
    : m_window(window)
    , m_state(window.state())
    , m_job(job)
    , m_lists(lists)
    , m_removeSource(removeSource)
{
}

void TransferRun::run()
{
    buildLists();
    m_remoteCwd = m_listDir;

    // The mark says that every item arrived: a file given up or a closing program leaves it out.
    bool allArrived = true;
    for (int i = 0; i < m_lists.count(); ++i) {
        if (Application::terminated() || !transferItem(i)) {
            allArrived = false;
            break;
        }
    }
    if (allArrived)
        IniFile(m_state.jobFileName).writeString(QStringLiteral("FTP"), QStringLiteral("Finished"), QStringLiteral("1"));
}

void TransferRun::buildLists()
{
    const qint32 type = m_job.readInteger(FilesSection, QStringLiteral("Type"), 0);
    if (type < 0 || type > 255)
        throw RangeError();
    m_upload = type != 0;
    const qint32 entryCount = m_job.readInteger(FilesSection, QStringLiteral("Num"), 0);

    for (qint32 n = 1; n <= entryCount; ++n) {
        const QString number = QString::number(n);
        const bool textType = m_job.readBool(FilesSection, QStringLiteral("TransType") + number, false);
        const QString file = m_job.readString(FilesSection, QStringLiteral("File") + number, QString());
        const QString dest = m_job.readString(FilesSection, QStringLiteral("Dest") + number, QString());
        const QString typeText = textType ? QStringLiteral("1") : QStringLiteral("0");

        if (!m_upload) {
            addDownloadEntry(file, dest, typeText);
        } else if (isPattern(file)) {
            if (!dest.isEmpty())
                changeDirectory(dest);
            m_lists.collectLocalFiles(file, dest, textType, m_listDir, [this](const QString &line) { log(line); });
        } else {
            const QString size = QString::number(localFileSize(file));
            m_lists.appendUpload(typeText, file, size, extractAnyFileName(file),
                                 dest.isEmpty() ? m_listDir : joinRemoteDir(m_listDir, dest));
            if (!dest.isEmpty())
                changeDirectory(dest);
        }
    }
}

void TransferRun::addDownloadEntry(const QString &file, const QString &dest, const QString &typeText)
{
    const RemoteEntry entry = splitRemoteEntry(file);
    if (entry.hasDirectory)
        changeDirectory(entry.directory);
    const QString &name = entry.name;
    m_window.m_ftp->listRemoteFiles(name);
    const QStringList names = m_window.m_ftp->listedNames();
    const QStringList sizes = m_window.m_ftp->listedSizes();

    const auto logFound = [&](const QString &listed, const QString &size) {
        log(QStringLiteral("Debug: ") + listed + QStringLiteral(" (") + size + QStringLiteral(")  ") + dest
            + QLatin1Char('/') + extractAnyFileName(listed));
    };
    if (isPattern(name)) {
        for (qsizetype k = 0; k < names.size(); ++k) {
            const QString size = sizes.value(k, QStringLiteral("0"));
            m_lists.appendDownload(typeText, names.at(k), dest + QLatin1Char('/') + extractAnyFileName(names.at(k)),
                                   size, m_listDir);
            logFound(names.at(k), size);
        }
    } else {
        // A name the listing does not show is still tried, with size 0; the server's reply tells why it fails.
        const QString size = names.isEmpty() ? QStringLiteral("0") : sizes.value(0, QStringLiteral("0"));
        m_lists.appendDownload(typeText, name, dest + QLatin1Char('/') + extractAnyFileName(name), size, m_listDir);
        if (!names.isEmpty())
            logFound(names.first(), size);
    }
}

bool TransferRun::transferItem(int index)
{
    const QString &remote = m_lists.remoteFiles().at(index);
    const QString &local = m_lists.localFiles().at(index);
    const QString &size = m_upload ? m_lists.localSizes().at(index) : m_lists.remoteSizes().at(index);

    m_state.fileTotalBytes = strToInt64(size);
    m_window.m_hostEdit->setText(m_window.m_ftp->host());
    m_window.m_fileEdit->setText(m_upload ? local : remote);
    m_window.m_progressBar->setMinValue(0);
    m_window.m_progressBar->setMaxValue(100);
    m_window.m_progressBar->setPosition(0);

    enterRemoteDir(m_lists.remoteDirs().at(index));
    if (m_upload) {
        log(QStringLiteral("Upload [TRANSFER]: ") + local + QStringLiteral(" -> ") + remote + QStringLiteral(" (")
            + size + QStringLiteral(" bytes)"));
        setTransferType(index);
    } else {
        setTransferType(index);
        log(QStringLiteral("Download [TRANSFER]: ") + remote + QStringLiteral(" -> ") + local + QStringLiteral(" (")
            + size + QStringLiteral(" bytes)"));
    }

    m_state.stopRequested = false;
    bool done = false;
    int attempt = 0;
    m_redialGiveUp = false;
    do {
        Application::processMessages();
        try {
            if (attempt == 0)
                firstAttempt(index);
            else
                retryAttempt(index, attempt);
            if (m_redialGiveUp)
                break;
            done = true;
        } catch (const std::exception &e) {
            log((m_upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: "))
                + QStringLiteral("*** Failed  ") + messageOf(e));
            done = false;
        }
        ++attempt;
        // A closing program fails every attempt at once: give the file up instead of spinning.
    } while (!done && !m_state.stopRequested && !Application::terminated());

    if (done && m_removeSource)
        removeSource(index);
    return done;
}

void TransferRun::firstAttempt(int index)
{
    const QString &remote = m_lists.remoteFiles().at(index);
    const QString &local = m_lists.localFiles().at(index);
    m_state.connectionLost = false;
    m_state.fileBaseBytes = 0;
    m_state.fileTotalBytes = strToInt64Def(m_upload ? m_lists.localSizes().at(index) : m_lists.remoteSizes().at(index), 1);
    if (m_upload)
        m_window.m_ftp->uploadFile(local, remote);
    else
        m_window.m_ftp->downloadFile(remote, local);
    if (m_state.connectionLost)
        throw Exception(QStringLiteral("Socket closed... "));
}

void TransferRun::retryAttempt(int index, int attempt)
{
    const QString &remote = m_lists.remoteFiles().at(index);
    const QString &local = m_lists.localFiles().at(index);
    const QString &size = m_upload ? m_lists.localSizes().at(index) : m_lists.remoteSizes().at(index);

    m_window.m_statusBar->showMessage(QStringLiteral("Retrying in 10 seconds..."));
    AgentWindow::waitSeconds(10);
    m_window.m_statusBar->showMessage(QStringLiteral("..."));
    m_state.fileBaseBytes = m_state.fileDoneBytes;

    if (m_state.dialActive) {
        if (trimControls(m_state.dialService).isEmpty()) {
            log(QStringLiteral("Re-Dial [TRANSFER]: Could not dial - No dialup information provided !"));
            m_redialGiveUp = true;
            return;
        }
        m_window.m_dialup->setService(m_state.dialService);
        m_window.m_dialup->setUserName(m_state.dialUser);
        m_window.m_dialup->setPassword(m_state.dialPassword);
        if (!m_window.m_dialup->findConnection()) {
            m_window.m_dialup->dial();
            log(QStringLiteral("Re-Dial [TRANSFER]: Try nr. ") + QString::number(attempt) + QStringLiteral("  ") + remote);
        }
    }

    log((m_upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: "))
        + QStringLiteral("Try nr. ") + QString::number(attempt) + QStringLiteral("  ") + remote);

    m_state.connectionLost = false;
    reconnect();
    // Entered again after every reconnection; a relative one only when the server is elsewhere.
    const QString &dir = m_lists.remoteDirs().at(index);
    if (dir.startsWith(QLatin1Char('/')))
        m_remoteCwd.clear();
    enterRemoteDir(dir);
    if (!m_upload) {
        setTransferType(index);
        m_state.fileTotalBytes = strToInt64Def(size, 1);
        // Without a local file the client fetches it whole.
        m_window.m_ftp->resumeDownload(remote, local);
    } else {
        m_state.fileTotalBytes = strToInt64Def(size, 1);
        qint64 offset = 0;
        // A refused listing counts as an empty one: the file is sent again from the start.
        try {
            m_window.m_ftp->listRemoteFiles(remote);
            const QStringList sizes = m_window.m_ftp->listedSizes();
            if (!sizes.isEmpty())
                offset = strToInt64Def(sizes.first(), 0);
        } catch (const Exception &) {
            offset = 0;
        }
        setTransferType(index);
        if (offset == 0)
            m_window.m_ftp->uploadFile(local, remote);
        else
            m_window.m_ftp->resumeUpload(local, remote, offset);
    }
    if (m_state.connectionLost)
        throw Exception(QStringLiteral("Socket closed... "));
}

void TransferRun::removeSource(int index)
{
    if (m_upload) {
        const QString &local = m_lists.localFiles().at(index);
        log(QStringLiteral("Remove local source file [TRANSFER]: ") + local);
        if (!QFile::remove(local))
            log(QStringLiteral("Unable to remove file [TRANSFER]: ") + local);
        return;
    }
    const QString &remote = m_lists.remoteFiles().at(index);
    log(QStringLiteral("Remove remote source file [TRANSFER]: ") + remote);
    try {
        m_window.m_ftp->deleteRemoteFile(remote);
    } catch (const std::exception &) {
        log(QStringLiteral("Unable to remove file [TRANSFER]: ") + remote);
    }
}

// Logs in again when the connection is gone; a new login starts in the login directory.
void TransferRun::reconnect()
{
    const bool wasConnected = m_window.m_ftp->isConnected();
    m_window.m_ftp->openConnection();
    if (!wasConnected)
        m_remoteCwd.clear();
}

// Makes dir the working directory of the server, entering it only when it is not current.
void TransferRun::enterRemoteDir(const QString &dir)
{
    if (dir == m_remoteCwd)
        return;
    if (!dir.isEmpty() && (dir.startsWith(QLatin1Char('/')) || m_remoteCwd.isEmpty())) {
        m_window.m_ftp->enterDirectory(dir);
        m_remoteCwd = dir;
        return;
    }
    const QString below = m_remoteCwd.endsWith(QLatin1Char('/')) ? m_remoteCwd : m_remoteCwd + QLatin1Char('/');
    if (!dir.isEmpty() && dir.startsWith(below)) {
        m_window.m_ftp->enterDirectory(dir.mid(below.size()));
        m_remoteCwd = dir;
        return;
    }
    // A directory relative to the login one, while the server is elsewhere: only a new login gets back.
    const bool stopRequested = m_state.stopRequested;
    m_state.stopRequested = true; // an expected disconnect
    m_window.m_ftp->closeConnection();
    m_state.stopRequested = stopRequested;
    m_window.m_ftp->openConnection();
    m_remoteCwd.clear();
    if (!dir.isEmpty()) {
        m_window.m_ftp->enterDirectory(dir);
        m_remoteCwd = dir;
    }
}

// Enters argument while the lists are built; later items of the run are taken from there.
void TransferRun::changeDirectory(const QString &argument)
{
    m_window.m_ftp->enterDirectory(argument);
    m_listDir = joinRemoteDir(m_listDir, argument);
}

void TransferRun::setTransferType(int index)
{
    m_window.m_ftp->setTransferType(m_lists.transferTypes().at(index) == QLatin1String("1") ? 1 : 2);
}

void TransferRun::log(const QString &line)
{
    m_window.writeLog(line);
}
