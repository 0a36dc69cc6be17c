// The agent's command line: options first, then the job path and the language.
#pragma once

#include "transfer/transferrun.h"

#include <QString>
#include <QStringList>

struct CommandLine
{
    enum class Action {
        Run,
        Help,
        Version,
        Check,
        UsageError,
    };

    Action action = Action::Run;
    QStringList arguments; // the job path and the language, as the window takes them
    QString logFile;       // --log FILE; empty for the default place
    QString reportFile;    // --report FILE; empty for none
    bool headless = false; // --headless: the run alone, without a window
    bool quiet = false;    // --quiet: no progress line on a terminal
    QString checkFile;     // --check JOBFILE
    QString error;         // what was wrong, for UsageError

    // The transfer log's file: --log FILE made absolute ("-" stays: standard error), else the default place.
    QString logPath() const;
    // What the run takes from the command line: the log's and the report's files.
    TransferRun::Services services(const ras::Loader &dialupService) const;
};

// Reads the arguments that follow the program name.
CommandLine parseCommandLine(const QStringList &arguments);
// The same for main's arguments, decoded as the locale encodes them.
CommandLine parseCommandLine(int argc, const char *const *argv);

// Prints what Help, Version, Check and UsageError ask for (usage errors on standard error); returns
// the exit status: 0, or 2 for a usage error or a job file with problems.
int reportCommandLine(const CommandLine &commandLine);
