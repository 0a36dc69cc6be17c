// One item of a connection from its first attempt until it arrived or was given up: its stage,
// changed through one traced setter, and what its attempts so far leave for the plan of the next.
#pragma once

#include "arrival.h"
#include "transferitem.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ItemInTransit
{
public:
    enum class Stage {
        Planned,   // its next attempt is to be made as planned, or planned anew after a failure
        Moving,    // the attempt's data is moving
        Moved,     // all of it moved; its check is still to come
        CheckSent, // its size check went out ahead of the next item's commands
        Confirmed, // the check confirmed it: it arrives under its final name
        Placed,    // under its final name, its source to be removed with its batch once that is synced
        Arrived,   // under its final name, its source removed where the job says so
        GivenUp,   // no attempt is left
    };
    using Trace = std::function<void(const QString &line)>;

    // leftovers: temporary files of earlier runs that stand for its final path; trace hears
    // every change of stage.
    ItemInTransit(const TransferItem &item, const QStringList &leftovers, Trace trace);

    const TransferItem &item() const { return m_item; }
    // A download's source time as asked before its first attempt (Skip's look): that attempt takes it.
    void setSourceTime(const QString &modified) { m_item.modified = modified; }
    Stage stage() const { return m_stage; }
    void setStage(Stage next);

    int tries = 0;                // attempts that failed
    QStringList leftovers;        // until its first attempt is planned
    std::optional<Attempt> last;  // the attempt in progress, or the one before
    qint64 written = 0;           // bytes at the start of an upload's final name that this run put there
    bool readAsStarted = false;   // an upload's transfer read the source the attempt started with (fstat once sent)
    bool renameSent = false;      // an upload's RNFR and RNTO went out: their reply may be lost
    bool unchanged = false;       // left alone: its final name held the source's copy already
    QString sourceStays;          // the line that says why its source is not removed though the job removes sources; empty: it goes
    // A download under its final name: the file this run put there, or found there unchanged.
    std::optional<FileKey> placed;
    bool alone = false;           // a download whose source is removed on its own, not with a batch
    std::optional<qint64> told;   // the size the check ahead gave, -1: none; empty: no reply came
    std::exception_ptr failure;   // how its attempt behind the check ahead failed, still to be counted
    // The local file it holds: an upload's source, a download's temporary file; copies share it.
    std::shared_ptr<FileLock> lock = std::make_shared<FileLock>();
    QElapsedTimer since;          // started when the item was taken

private:
    TransferItem m_item;
    Trace m_trace;
    Stage m_stage = Stage::Planned;
};
