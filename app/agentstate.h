// Agent-level state shared by the run and the handlers nested inside its waits.
#pragma once

#include <QString>

struct AgentState
{
    QString jobFileName;
    bool hideForm = false;
    bool stopRequested = false;
    bool connectionLost = false;

    // Progress of the file in transit.
    qint64 fileTotalBytes = 0;
    qint64 fileBaseBytes = 0;
    qint64 fileDoneBytes = 0;

    // Dial-up settings of the job.
    QString dialService;
    QString dialUser;
    QString dialPassword;
    bool dialActive = false;
};
