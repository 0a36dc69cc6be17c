// The agent's command line: --help, --version, --check, --log FILE, --report FILE, --headless, --quiet and --, then the job path and language.
#include "commandline.h"

#include "transfer/exitstatus.h"
#include "transfer/jobcheck.h"
#include "transfer/jobkeys.h"
#include "transfer/transferlog.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

const char *const HelpIntro = R"(Usage: ftpagent [OPTION]... JOBFILE [LANGUAGE]
       ftpagent --check JOBFILE
Runs the FTP job described in JOBFILE, then closes.

Options:
  --log FILE     write the transfer log to FILE; "-": to standard error, LF line
                 ends (for a journal)
  --report FILE  write each file's result and the run's as JSON Lines to FILE,
                 replacing it
  --check FILE   print every problem of the job file FILE, one per line, without
                 connecting and without changing the file; exit 0 when there is
                 none, 2 otherwise
  --headless     run without a window, also where a display is available
  --quiet        no progress line on a terminal
  --help         show this help and exit
  --version      show the name and version and exit
  --             end of options, for a JOBFILE that begins with "-"

LANGUAGE: 1 shows the window in Icelandic; 0 or none keeps English.

JOBFILE is an ini file, deleted once read; [FTP] Finished=1 is written at its path
when every file arrived. Its keys, their defaults ("-": empty) and meanings; names
without regard to case, an empty value takes the default, a name or value not
understood gets a log line before the connection:
)";

// Follows directly on the output of jobKeysHelp, so its leading line break is what separates the
// key list from this part.
const char *const HelpEnd = R"(
Exit status:
  0  the job completed: every file arrived and Finished=1 was written
  1  the job was read but did not complete (connect or login failed, a file
     given up, cancelled, closed early, an error); the log says why
  2  no job to run (no JOBFILE, or it is missing or unreadable), a usage error,
     or --check found a problem

The log: transfer.log beside the executable when that folder is writable,
otherwise $XDG_STATE_HOME/ftpagent/transfer.log (by default
~/.local/state/ftpagent/transfer.log); --log FILE names it.

Without a display that can be opened (DISPLAY, WAYLAND_DISPLAY) the agent runs
headless, as with --headless: no window; messages go to standard error. There,
when standard error is a terminal, one line shows the progress (file n of m,
bytes of its size, rate, time left) and a last one how the run ended.
SIGTERM, SIGINT and SIGHUP stop the run (logged, no mark, status 1).
FTPAGENT_DEBUG=1 lets Qt's own warnings through to standard error.
)";

void print(std::FILE *stream, const QString &text)
{
    // The converted bytes are a temporary that lasts until the end of this statement, long enough
    // for fputs.
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    const auto usageError = [&result](const QString &error) {
        result.action = CommandLine::Action::UsageError;
        result.error = error;
        return result;
    };
    qsizetype i = 0;
    for (; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1String("--")))
            break;
        if (argument == QLatin1String("--")) {
            ++i;
            break;
        }
        if (argument == QLatin1String("--help")) {
            result.action = CommandLine::Action::Help;
        } else if (argument == QLatin1String("--check")) {
            if (++i == arguments.size() || arguments.at(i).isEmpty())
                return usageError(QStringLiteral("option '--check' needs a job file"));
            result.action = CommandLine::Action::Check;
            result.checkFile = arguments.at(i);
        } else if (argument == QLatin1String("--version")) {
            result.action = CommandLine::Action::Version;
        } else if (argument == QLatin1String("--headless")) {
            result.headless = true;
        } else if (argument == QLatin1String("--quiet")) {
            result.quiet = true;
        } else if (argument == QLatin1String("--report")) {
            if (++i == arguments.size() || arguments.at(i).isEmpty())
                return usageError(QStringLiteral("option '--report' needs a file name"));
            result.reportFile = arguments.at(i);
        } else if (argument == QLatin1String("--log")) {
            if (++i == arguments.size() || arguments.at(i).isEmpty())
                return usageError(QStringLiteral("option '--log' needs a file name"));
            result.logFile = arguments.at(i);
        } else if (argument.startsWith(QLatin1String("--log="))) {
            result.logFile = argument.mid(6);
            if (result.logFile.isEmpty())
                return usageError(QStringLiteral("option '--log' needs a file name"));
        } else {
            return usageError(QStringLiteral("unknown option '%1'").arg(argument));
        }
    }
    result.arguments = arguments.mid(i);
    return result;
}

// Leaves out argv[0], the program name, which the other overload does not expect.
CommandLine parseCommandLine(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parseCommandLine(arguments);
}

int reportCommandLine(const CommandLine &commandLine)
{
    switch (commandLine.action) {
    case CommandLine::Action::Run:
        break;
    case CommandLine::Action::Help:
        print(stdout, QString::fromUtf8(HelpIntro) + jobKeysHelp() + QString::fromUtf8(HelpEnd));
        break;
    case CommandLine::Action::Check: {
        // Reading a TLS CA file loads the TLS backend, which wants an application object.
        int argc = 1;
        // A writable array, because QCoreApplication takes char ** and not constant text. It keeps
        // references to argc and argv, so they are declared before it and outlive it.
        char name[] = "ftpagent";
        char *argv[] = {name, nullptr};
        const QCoreApplication application(argc, argv);
        const QStringList problems = checkJobFile(commandLine.checkFile);
        for (const QString &problem : problems)
            print(stdout, problem + QLatin1Char('\n'));
        // The number of problems does not show in the status; one is enough for NoJob.
        return problems.isEmpty() ? 0 : int(ExitStatus::NoJob);
    }
    case CommandLine::Action::Version:
        // The version macro has to be a string literal, since it is joined to its neighbours at
        // compile time.
        print(stdout, QStringLiteral("ftpagent " FTPAGENT_VERSION "\n"));
        break;
    case CommandLine::Action::UsageError:
        print(stderr, QStringLiteral("ftpagent: %1\nTry 'ftpagent --help' for more information.\n").arg(commandLine.error));
        return int(ExitStatus::NoJob);
    }
    return 0;
}

TransferRun::Services CommandLine::services(const ras::Loader &dialupService) const
{
    return {.dialupService = dialupService,
            .logPath = logPath(),
            .reportPath = reportFile.isEmpty() ? QString() : QFileInfo(reportFile).absoluteFilePath()};
}

QString CommandLine::logPath() const
{
    if (logFile == TransferLog::StandardError)
        return logFile;
    return logFile.isEmpty() ? TransferLog::defaultPath() : QFileInfo(logFile).absoluteFilePath();
}
