// The plan of one attempt at an item.
#include "attemptplan.h"

#include <QFileInfo>

namespace {

const QString SourceChanged = QStringLiteral("the source changed");
const QString AnotherSource = QStringLiteral("the partial file belongs to another source");
const QString RestartRefused = QStringLiteral("restart refused");
const QString PartialDiffers = QStringLiteral("the partial file differs from the source");

void removeOnce(QStringList &paths, const QString &path)
{
    if (!paths.contains(path))
        paths.append(path);
}

// The source is not the one the attempt before moved: another now, or found changed once it moved.
bool sourceChanged(const PlanFacts &facts)
{
    return facts.last && (facts.last->sourceChanged || facts.last->identity != facts.identity);
}

// A download goes to its temporary file; one of this source is continued, every other one removed.
void planDownload(const PlanFacts &facts, AttemptPlan &plan)
{
    Attempt &attempt = plan.attempt;
    attempt.expectedSize = facts.binary ? facts.identity.size : -1;
    QStringList stale = facts.leftovers;
    if (sourceChanged(facts)) {
        attempt.whyWhole = SourceChanged;
        // Skip's look at the final name wrote nothing there: what lies there is not this run's to clear.
        if (facts.last->target != facts.finalName)
            stale.append(facts.last->target);
    }
    for (const QString &path : std::as_const(stale)) {
        if (path == attempt.target)
            continue;
        if (attempt.whyWhole.isEmpty())
            attempt.whyWhole = AnotherSource;
        removeOnce(plan.removeLocal, path);
    }
    if (!facts.there)
        return;
    const qint64 there = *facts.there;
    const qint64 size = facts.identity.size;
    // The attempt before wrote here what a changed source sent.
    const bool changedHere = sourceChanged(facts) && facts.last->target == attempt.target;
    if (there > 0 && facts.binary && (size < 0 || there <= size) && !changedHere) {
        if (!facts.restartRefused && !facts.partialDiffers) {
            attempt.offset = there;
            attempt.overlap = qMin(there, ResumeOverlap);
            return;
        }
        attempt.whyWhole = facts.partialDiffers ? PartialDiffers : RestartRefused;
    } else if (there != 0 && facts.binary && attempt.whyWhole.isEmpty()) {
        attempt.whyWhole = AnotherSource;
    }
    removeOnce(plan.removeLocal, attempt.target);
}

// An upload continues bytes on the server only when this source put them there: under the final
// name in this run, under the temporary name also in an earlier one.
void planUpload(const PlanFacts &facts, AttemptPlan &plan)
{
    Attempt &attempt = plan.attempt;
    const SourceIdentity &identity = facts.identity;
    attempt.expectedSize = facts.binary ? identity.size : -1;
    const bool changed = sourceChanged(facts);
    if (changed) {
        attempt.whyWhole = SourceChanged;
        if (facts.tempUpload)
            plan.deleteRemote = facts.last->target;
    }
    if (!facts.binary || changed)
        return;

    const qint64 atFinal = facts.atFinal.value_or(-1);
    if (!facts.tempUpload) {
        if (facts.written > 0 && atFinal > 0 && atFinal <= facts.written && atFinal <= identity.size)
            attempt.offset = atFinal;
    } else {
        const qint64 there = facts.there.value_or(-1);
        // No temporary file, and the final name holds the file: the rename's reply was lost.
        if (there < 0 && facts.renameSent && atFinal == identity.size) {
            attempt.target = facts.finalName;
            attempt.arrived = true;
            return;
        }
        if (there > identity.size)
            attempt.whyWhole = AnotherSource;
        else if (there > 0)
            attempt.offset = there;
    }
    if (attempt.offset > 0 && (facts.restartRefused || facts.partialDiffers)) {
        attempt.offset = 0;
        attempt.whyWhole = facts.partialDiffers ? PartialDiffers : RestartRefused;
    }
}

} // namespace

QString attemptTarget(const PlanFacts &facts)
{
    const QString tag = facts.identity.tag();
    if (facts.upload)
        return facts.tempUpload ? temporaryName(facts.finalName, tag, facts.nameMax) : facts.finalName;
    const QFileInfo final(facts.finalName);
    return final.path() + QLatin1Char('/') + temporaryName(final.fileName(), tag, facts.nameMax);
}

AttemptPlan planAttempt(const PlanFacts &facts)
{
    AttemptPlan plan;
    plan.attempt.identity = facts.identity;
    plan.attempt.target = attemptTarget(facts);
    if (facts.upload)
        planUpload(facts, plan);
    else
        planDownload(facts, plan);
    // Never resumed onto bytes that failed a hash.
    if (facts.hashMismatch) {
        if (!facts.upload)
            removeOnce(plan.removeLocal, plan.attempt.target);
        plan.attempt.arrived = false;
        plan.attempt.offset = 0;
        plan.attempt.overlap = 0;
        plan.attempt.whyWhole = QStringLiteral("the hash did not match");
    }
    return plan;
}

std::optional<qint64> tooYoung(std::optional<qint64> modifiedSeconds, qint64 nowSeconds, int minAge)
{
    if (minAge <= 0 || !modifiedSeconds)
        return std::nullopt;
    const qint64 age = nowSeconds - *modifiedSeconds;
    return age < minAge ? std::optional<qint64>(age) : std::nullopt;
}

UnchangedVerdict judgeUnchanged(bool upload, qint64 sourceSize, std::optional<qint64> sourceSeconds,
                                const FinalCopy &copy, bool removeSource)
{
    UnchangedVerdict verdict;
    if (copy.size < 0 || copy.size != sourceSize)
        return verdict;
    if (copy.sameHash)
        verdict.unchanged = *copy.sameHash;
    else
        verdict.unchanged = sourceSeconds && copy.seconds && *sourceSeconds == *copy.seconds;
    if (!verdict.unchanged || !removeSource)
        return verdict;
    verdict.removeSource = copy.sameHash || !upload;
    if (!verdict.removeSource)
        verdict.keptWhy = QStringLiteral("only size and time agree, no hash confirms the copy");
    return verdict;
}
