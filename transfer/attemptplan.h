// The plan of one attempt at an item: where its data goes, from which byte, what is cleared away
// first and why bytes already there are not continued. A pure function of the facts gathered
// before the attempt, so that every way it can go is one row of a table.
#pragma once

#include "arrival.h"

#include <QString>
#include <QStringList>
#include <optional>

// What is known as an attempt starts.
struct PlanFacts
{
    bool upload = false;
    bool binary = true;
    bool tempUpload = false;
    SourceIdentity identity = {};     // of the source now
    QString finalName = {};           // an upload's remote name; a download's local path
    std::optional<Attempt> last = {}; // this run's attempt before, at this item
    QStringList leftovers = {};       // a download's temporary files of earlier runs for its final path
    // What lies at the target: its size, -1 when it is not a plain file (download) or none is
    // there (upload); empty: nothing there, or not asked.
    std::optional<qint64> there = {};
    std::optional<qint64> atFinal = {}; // an upload's size under its final name, where asked; -1: none
    qint64 written = 0;                 // bytes at the start of an upload's final name that this run put there
    bool renameSent = false;            // an upload's RNFR and RNTO went out: their reply may be lost
    bool restartRefused = false;        // the server refused REST or APPE
    bool partialDiffers = false;        // the partial held other bytes than the source's there (overlap, ranged hash)
    bool hashMismatch = false;          // the last transfer of this item failed its hash
    int nameMax = 255;                  // the longest name the target's folder takes, in bytes
};

// A resumed download asks again for up to this many of the bytes its partial file ends with and
// compares them with the source's.
constexpr qint64 ResumeOverlap = 64 * 1024;

struct AttemptPlan
{
    Attempt attempt;
    QStringList removeLocal; // local files to remove before the attempt starts
    QString deleteRemote;    // a remote file to delete before it starts; empty: none
};

// Where the attempt's data goes: a download's temporary file beside its final path; an upload's
// final name or, with TempUpload, its temporary name beside it.
QString attemptTarget(const PlanFacts &facts);

// Bytes already at the target are continued only when they come from this very source (the tag in
// the temporary name, the identity of this run's attempt before), fit its size and the server takes
// a restart; every other partial of it is cleared away. A partial is continued only until its last
// bytes, compared with the source's (a download's overlap, an upload's ranged hash), differ.
AttemptPlan planAttempt(const PlanFacts &facts);

// What lies under an item's final name before its first attempt, for Skip=unchanged.
struct FinalCopy
{
    qint64 size = -1;                   // -1: no file there
    std::optional<qint64> seconds = {}; // its modification time; none: not told
    std::optional<bool> sameHash = {};  // the server's hash against the local file's; none: not compared
};

// What to do about a source whose final name may hold its copy already.
struct UnchangedVerdict
{
    bool unchanged = false;    // not transferred
    bool removeSource = false; // with Remove Source=1: a download's copy is synced before
    QString keptWhy = {};      // with Remove Source=1, why its source stays; empty: it goes
};

// MinAge: how many seconds before now a source modified at modifiedSeconds was changed, when that
// is less than minAge and the file is left for a later run; none when it is taken (minAge 0, or
// its time unknown). A time ahead of now is too young as well.
std::optional<qint64> tooYoung(std::optional<qint64> modifiedSeconds, qint64 nowSeconds, int minAge);

// The final name holds the source's copy when the sizes agree and, where a hash was compared, the
// hashes; elsewhere when the modification times agree to the second. Its source may then go where a
// hash confirmed the copy or, for a download, once the local copy is synced; never by size and time
// alone for an upload, whose copy the agent cannot see on disk.
UnchangedVerdict judgeUnchanged(bool upload, qint64 sourceSize, std::optional<qint64> sourceSeconds,
                                const FinalCopy &copy, bool removeSource);
