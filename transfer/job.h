// The one reader of a job file: the ini document to one value (name, window, connection settings,
// options, entries and the problems found), and the writer of its completion mark.
#pragma once

#include "ftp/ftpclient.h"
#include "ftp/transfertype.h"
#include "jobkeys.h"
#include "rateschedule.h"

#include <QList>
#include <QString>
#include <optional>

class IniDocument;

// [FTP] Verify=: whether a binary file must also match the server's hash of it.
enum class Verify {
    Auto,     // where the server offers a hash
    Off,      // never asked
    Required, // a server without a hash ends the job before its first transfer
};

// [FTP] Skip=: whether a file already at its destination is transferred again.
enum class Skip {
    Never,
    Unchanged, // not when the destination holds the same size and hash, else size and time
};

// What a job says beyond the connection settings and its [Files] entries.
struct Job
{
    bool removeSource = false;
    // [DIALUP]: the run takes the dial-up component's own for those the job leaves out.
    QString dialService;
    QString dialUser;
    QString dialPassword;
    bool dialActive = false; // re-dial before a retry
    int maxTries = 0;        // attempts of one item before it is given up; 0: no limit
    Verify verify = Verify::Auto;
    bool tempUpload = false; // an upload goes to a temporary name, renamed once it arrived
    bool keepTime = false;   // the copy gets the source's modification time
    Skip skip = Skip::Never;
    int minAge = 0;          // seconds a source must be unmodified before it is taken; 0: off
    int connections = 1;     // logged-in control connections that take the items in turn, 1 to 8
    std::optional<RateSchedule> rateLimit; // the bandwidth of the run's data connections; none: no limit
};

// The [DIALUP] keys the job gives; absent ones default to the dial-up component's settings, Active
// to whether a usable connection is up.
struct DialSettings
{
    std::optional<QString> service;
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<bool> active;
};

// One [Files] entry n: File<n>, Dest<n>, TransType<n>.
struct JobEntry
{
    qint32 number = 0;
    QString file;
    QString dest;
    TransferType type = TransferType::Binary;
};

struct JobFile
{
    QString name;
    bool hideForm = false;
    // How each of the job's control connections reaches and logs in to the server; the port as the
    // file has it (the client refuses one out of range when it connects), the report level left 0.
    FtpClient::Settings connection;
    Job options;
    DialSettings dial;
    // [Files] Type: 0 downloads, 1 to 255 uploads; none when out of that range.
    std::optional<bool> upload = false;
    QList<JobEntry> entries;
    // In file order: the key table's, then what the values say together.
    QList<JobProblem> problems;

    // The first problem that ends the job before it connects; null when none does.
    const JobProblem *endingProblem() const;
};

JobFile readJob(const IniDocument &document);
// The file's content as readJob reads it; an empty document when it cannot be read.
JobFile readJobFile(const QString &path);
// Writes [FTP] Finished=value into the job file at path; raises IniFileException when it cannot.
void writeJobMark(const QString &path, const QString &value);
