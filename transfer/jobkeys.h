// The job file's known sections and keys: what each holds, its default and meaning. The loading's
// warnings, --check and --help all read this one table.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class IniDocument;

// One problem of a job file: where it is and what is wrong there.
struct JobProblem
{
    QString section = {};
    QString key = {};                   // empty: the section as a whole
    std::optional<QString> value = {};  // as the file has it (a password masked); none: the key is absent
    QString text = {};                  // "unknown key, ignored"
    bool endsJob = false;          // the job ends before it connects

    // "[FTP] TSL=explicit: unknown key, ignored"
    QString line() const;
    bool operator==(const JobProblem &other) const = default;
};

struct JobKey
{
    enum class Kind {
        Text,
        Boolean, // 0 or 1
        Number,  // an integer from min to max, written as the ini reader reads it
        Choice,  // one of choices, without regard to case; "" stands for an empty value
        Fingerprint, // a SHA-256 fingerprint: 64 hex digits, colons optional
        Rate,        // KiB/s, or a timetable of HH:MM,KiB/s pairs
    };

    const char *section;
    const char *name;      // numbered keys: the name before the number ("File" of File1, File2, ...)
    Kind kind;
    bool numbered = false; // [Files] entry keys, numbered 1 to Num
    const char *defaultValue = "";
    const char *meaning = "";
    qint32 min = 0;
    qint32 max = 0;
    QStringList choices = {};
    bool endsJob = false; // a value not understood ends the job before it connects
};

const QList<JobKey> &jobKeys();

// The sections in the order the table names them.
QStringList jobSections();

// What a writer of the job file should hear about names and values the agent does not understand,
// in file order: unknown sections and keys, repeated ones (only the first counts), numbered keys
// beyond Num, booleans not 0 or 1, numbers that are none or out of range, values out of their set.
// An empty value takes the default.
QList<JobProblem> jobKeyProblems(const IniDocument &document);

// The table as --help shows it: a heading per section, then a line per key with its default.
QString jobKeysHelp();
