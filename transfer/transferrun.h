// One transfer run: builds the items from the job's [Files] entries, transfers them one by one
// with retries, re-dial and resumption, removes sources and writes the completion mark.
#pragma once

#include <QString>

class IniDocument;
class AgentWindow;
class TransferLists;
struct AgentState;

class TransferRun
{
public:
    TransferRun(AgentWindow &window, const IniDocument &job, TransferLists &lists, bool removeSource);

    void run();

private:
    void buildLists();
    void addDownloadEntry(const QString &file, const QString &dest, const QString &typeText);
    bool transferItem(int index); // true when the file arrived
    void firstAttempt(int index);
    void retryAttempt(int index, int attempt);
    void removeSource(int index);

    void reconnect();
    void enterRemoteDir(const QString &dir);
    void changeDirectory(const QString &argument);
    void setTransferType(int index);
    void log(const QString &line);

    AgentWindow &m_window;
    AgentState &m_state;
    const IniDocument &m_job;
    TransferLists &m_lists;
    const bool m_removeSource;
    bool m_upload = false;
    QString m_listDir;   // directory reached by the entries so far, while the lists are built
    QString m_remoteCwd; // the server's working directory: absolute, or relative to the login one
    bool m_redialGiveUp = false;
};
