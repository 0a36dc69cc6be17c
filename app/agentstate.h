// Agent-level state shared by the run and the handlers nested inside its waits.
#pragma once

#include <QString>

struct AgentState
{
    QString JobFileName;
    bool HideForm = false;
    bool StopRequested = false;
    bool ConnectionLost = false;

    // Progress of the file in transit.
    qint64 FileTotalBytes = 0;
    qint64 FileBaseBytes = 0;
    qint64 FileDoneBytes = 0;

    // Dial-up settings of the job.
    QString DialService;
    QString DialUser;
    QString DialPassword;
    bool DialActive = false;
};
