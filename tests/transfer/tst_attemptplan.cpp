// The plan of one attempt: every way an attempt resumes, goes whole and why, and what it clears away.
#include "transfer/attemptplan.h"

#include <QFileInfo>
#include <QTest>

// Checks the planning functions of the transfer code as plain tables: facts about one attempt go
// in, and the returned values are compared with what the row expects. No server or disk is
// touched; sizes, times and leftovers are numbers and names given by the rows. plan() works out
// the temporary name with attemptTarget() first, puts it in place of the placeholder in the row,
// and only then calls planAttempt(). The other tests cover judgeUnchanged(), tooYoung() and the
// length limit of temporary names. The rows share the constants below, so a changed size or time
// there has to be followed in the expected values.
Q_DECLARE_METATYPE(FinalCopy)
Q_DECLARE_METATYPE(UnchangedVerdict)

namespace {

// The size is also the default of Expected::expectedSize and the literal passed in unchanged();
// the three have to stay equal.
const SourceIdentity Source{.path = QStringLiteral("/in/f.bin"), .size = 4096, .modified = QStringLiteral("20270104010203")};
// Same path, other size and time, so only the identity tells the two apart.
const SourceIdentity Changed{.path = Source.path, .size = 5000, .modified = QStringLiteral("20270104020304")};
// A row can't spell the real name, because it holds a tag computed from the identity. plan()
// replaces this text in the leftovers, in the last attempt's target and in the expected removals.
const QString Target = QStringLiteral("$target"); // stands for the attempt's own target in a row

// What the plan should say; Target in removed stands for the attempt's target.
struct Expected
{
    // The defaults describe a new binary download of Source: from byte 0 into the temporary name,
    // nothing cleared away. A row therefore names only what departs from that.
    qint64 offset = 0;
    // Bytes before the offset that a resumed download covers again; the rows expect it to stay 0
    // for uploads.
    qint64 overlap = 0;
    // Empty also when the attempt starts at 0 without a reason worth telling, as with an empty
    // partial file.
    QString whyWhole = {};
    bool toFinal = false; // the data goes to the final name
    bool arrived = false;
    // -1 where no size can be expected: the source's size is unknown, or the transfer is text.
    qint64 expectedSize = 4096;
    // Local paths, compared with plan.removeLocal as a list, so order would count if a row had
    // several.
    QStringList removed = {};
    // A name on the server, compared with plan.deleteRemote.
    QString deleted = {};
};

// Takes the facts by value so that a row can pass a braced initializer and still get the final
// name filled in. The name is a full local path here, but a bare name in upload().
PlanFacts download(PlanFacts facts)
{
    facts.finalName = QStringLiteral("/dl/f.bin");
    return facts;
}

PlanFacts upload(PlanFacts facts)
{
    facts.upload = true;
    facts.finalName = QStringLiteral("f.bin");
    return facts;
}

// Given Changed while the row's facts hold Source, the identities disagree, which is what brings
// out "the source changed".
Attempt before(const SourceIdentity &identity, const QString &target)
{
    return Attempt{.identity = identity, .target = target};
}

// An attempt at the same source that found it changed once it moved it.
Attempt changedAsItMoved(const QString &target)
{
    return Attempt{.identity = Source, .target = target, .sourceChanged = true};
}

} // namespace

// These two stand after the namespace closes because the macro specializes a Qt template and must
// be used at global scope; Expected also has to be complete by then. QFETCH and addColumn need
// both types registered.
Q_DECLARE_METATYPE(PlanFacts)
Q_DECLARE_METATYPE(Expected)

class tst_AttemptPlan : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: X_data() fills the table, then X() runs once for each row.
    // Renaming one without the other leaves the test without its rows.
    void unchanged_data();
    void unchanged();
    void minAge_data();
    void minAge();
    void plan_data();
    void plan();
    void longNames_data();
    void longNames();
};

void tst_AttemptPlan::plan_data()
{
    QTest::addColumn<PlanFacts>("facts");
    QTest::addColumn<Expected>("expected");

    // Carries a tag other than the one of Source, so it passes for the leftover of a different
    // source.
    const QString another = QStringLiteral("/dl/.f.bin.0badc0de.part");
    const QString lastTemp = QStringLiteral(".f.bin.11111111.part");
    QTest::newRow("download-new") << download({.identity = Source}) << Expected{};
    // The overlap is the smaller of the offset and 64 KiB, so with 1000 bytes there it is all
    // 1000.
    QTest::newRow("download-resume") << download({.identity = Source, .there = 1000}) << Expected{.offset = 1000, .overlap = 1000};
    QTest::newRow("download-resume-all-of-it")
        << download({.identity = Source, .there = 4096}) << Expected{.offset = 4096, .overlap = 4096};
    // 200000 bytes are there, more than 64 * 1024 = 65536, so the overlap stops at 65536 while the
    // offset stays 200000.
    QTest::newRow("download-resume-overlap-at-most-64-KiB")
        << download({.identity = {.path = Source.path, .size = 1 << 20}, .there = 200000})
        << Expected{.offset = 200000, .overlap = 65536, .expectedSize = 1 << 20};
    // With no size to compare against, 1000 bytes can't be called too long, so the download
    // resumes.
    QTest::newRow("download-resume-size-unknown")
        << download({.identity = {.path = Source.path, .size = -1}, .there = 1000})
        << Expected{.offset = 1000, .overlap = 1000, .expectedSize = -1};
    QTest::newRow("download-leftover-of-this-source")
        << download({.identity = Source, .leftovers = {Target}, .there = 1000}) << Expected{.offset = 1000, .overlap = 1000};
    QTest::newRow("download-partial-differs")
        << download({.identity = Source, .there = 1000, .partialDiffers = true})
        << Expected{.whyWhole = "the partial file differs from the source", .removed = {Target}};
    // Nothing to resume from, so the file is cleared away but no reason is given: whyWhole stays
    // empty.
    QTest::newRow("download-empty-partial") << download({.identity = Source, .there = 0}) << Expected{.removed = {Target}};
    // 5000 bytes can't be the start of a 4096-byte source.
    QTest::newRow("download-partial-longer")
        << download({.identity = Source, .there = 5000})
        << Expected{.whyWhole = "the partial file belongs to another source", .removed = {Target}};
    // For a download, -1 means that something other than a file has the name. In the temp-upload
    // rows the same value goes with nothing to resume and gives no reason.
    QTest::newRow("download-not-a-file")
        << download({.identity = Source, .there = -1})
        << Expected{.whyWhole = "the partial file belongs to another source", .removed = {Target}};
    QTest::newRow("download-leftover-of-another-source")
        << download({.identity = Source, .leftovers = {another}})
        << Expected{.whyWhole = "the partial file belongs to another source", .removed = {another}};
    QTest::newRow("download-restart-refused")
        << download({.identity = Source, .there = 1000, .restartRefused = true})
        << Expected{.whyWhole = "restart refused", .removed = {Target}};
    // What goes is the earlier attempt's file, whose name differs from this attempt's target.
    QTest::newRow("download-source-changed")
        << download({.identity = Source, .last = before(Changed, "/dl/" + lastTemp)})
        << Expected{.whyWhole = "the source changed", .removed = {"/dl/" + lastTemp}};
    // The last attempt's target was the final name itself, so the list of removals must stay
    // empty: a finished file is not a leftover.
    QTest::newRow("download-source-changed-after-skips-look")
        << download({.identity = Source, .last = before(Changed, "/dl/f.bin")})
        << Expected{.whyWhole = "the source changed"};
    // The identity agrees and all 4096 bytes are there, yet the mark from the last attempt still
    // forces a whole transfer.
    QTest::newRow("download-changed-as-it-moved")
        << download({.identity = Source, .last = changedAsItMoved(Target), .there = 4096})
        << Expected{.whyWhole = "the source changed", .removed = {Target}};
    QTest::newRow("download-hash-mismatch")
        << download({.identity = Source, .there = 1000, .hashMismatch = true})
        << Expected{.whyWhole = "the hash did not match", .removed = {Target}};
    // Offsets in text don't match the source's bytes, so a partial file is dropped rather than
    // resumed, and no size is expected.
    QTest::newRow("download-text-partial")
        << download({.binary = false, .identity = Source, .there = 1000})
        << Expected{.expectedSize = -1, .removed = {Target}};

    QTest::newRow("upload-new") << upload({.identity = Source}) << Expected{.toFinal = true};
    // 2000 bytes at the final name are no more than the 3000 this job wrote, so they count as its
    // own and the upload goes on at 2000.
    QTest::newRow("upload-resume")
        << upload({.identity = Source, .atFinal = 2000, .written = 3000}) << Expected{.offset = 2000, .toFinal = true};
    // 2000 there against 1000 written: part of it came from elsewhere, so the upload starts at 0,
    // without a reason.
    QTest::newRow("upload-more-there-than-written")
        << upload({.identity = Source, .atFinal = 2000, .written = 1000}) << Expected{.toFinal = true};
    QTest::newRow("upload-nothing-written")
        << upload({.identity = Source, .atFinal = 2000}) << Expected{.toFinal = true};
    QTest::newRow("upload-restart-refused")
        << upload({.identity = Source, .atFinal = 2000, .written = 3000, .restartRefused = true})
        << Expected{.whyWhole = "restart refused", .toFinal = true};
    QTest::newRow("upload-source-changed")
        << upload({.identity = Source, .last = before(Changed, "f.bin"), .atFinal = 2000, .written = 3000})
        << Expected{.whyWhole = "the source changed", .toFinal = true};
    QTest::newRow("upload-partial-differs")
        << upload({.identity = Source, .atFinal = 2000, .written = 3000, .partialDiffers = true})
        << Expected{.whyWhole = "the partial file differs from the source", .toFinal = true};
    QTest::newRow("upload-changed-as-it-moved")
        << upload({.identity = Source, .last = changedAsItMoved("f.bin"), .atFinal = 2000, .written = 3000})
        << Expected{.whyWhole = "the source changed", .toFinal = true};
    QTest::newRow("upload-text")
        << upload({.binary = false, .identity = Source, .atFinal = 2000, .written = 3000})
        << Expected{.toFinal = true, .expectedSize = -1};
    QTest::newRow("upload-hash-mismatch")
        << upload({.identity = Source, .atFinal = 2000, .written = 3000, .hashMismatch = true})
        << Expected{.whyWhole = "the hash did not match", .toFinal = true};

    QTest::newRow("temp-upload-new") << upload({.tempUpload = true, .identity = Source, .there = -1}) << Expected{};
    QTest::newRow("temp-upload-resume")
        << upload({.tempUpload = true, .identity = Source, .there = 1000}) << Expected{.offset = 1000};
    QTest::newRow("temp-upload-partial-longer")
        << upload({.tempUpload = true, .identity = Source, .there = 5000})
        << Expected{.whyWhole = "the partial file belongs to another source"};
    QTest::newRow("temp-upload-restart-refused")
        << upload({.tempUpload = true, .identity = Source, .there = 1000, .restartRefused = true})
        << Expected{.whyWhole = "restart refused"};
    // The temporary file is gone, a rename was sent and the final name has the full 4096 bytes:
    // the file has arrived, and the target becomes the final name.
    QTest::newRow("temp-upload-rename-reply-lost")
        << upload({.tempUpload = true, .identity = Source, .there = -1, .atFinal = 4096, .renameSent = true})
        << Expected{.toFinal = true, .arrived = true};
    // A final file of 100 bytes isn't the 4096 sent, so a sent rename alone proves nothing.
    QTest::newRow("temp-upload-renamed-another")
        << upload({.tempUpload = true, .identity = Source, .there = -1, .atFinal = 100, .renameSent = true}) << Expected{};
    // The size alone proves nothing either: without a rename sent, the 4096 bytes may be an older
    // copy.
    QTest::newRow("temp-upload-final-without-rename")
        << upload({.tempUpload = true, .identity = Source, .there = -1, .atFinal = 4096}) << Expected{};
    // The old temporary file is on the server, so it is named in deleteRemote and removeLocal
    // stays empty.
    QTest::newRow("temp-upload-source-changed")
        << upload({.tempUpload = true, .identity = Source, .last = before(Changed, lastTemp)})
        << Expected{.whyWhole = "the source changed", .deleted = lastTemp};
    QTest::newRow("temp-upload-changed-as-it-moved")
        << upload({.tempUpload = true, .identity = Source, .last = changedAsItMoved(lastTemp), .there = 1000})
        << Expected{.whyWhole = "the source changed", .deleted = lastTemp};
    QTest::newRow("temp-upload-partial-differs")
        << upload({.tempUpload = true, .identity = Source, .there = 1000, .partialDiffers = true})
        << Expected{.whyWhole = "the partial file differs from the source"};
    QTest::newRow("temp-upload-hash-mismatch")
        << upload({.tempUpload = true, .identity = Source, .there = 1000, .hashMismatch = true})
        << Expected{.whyWhole = "the hash did not match"};
}

void tst_AttemptPlan::plan()
{
    QFETCH(PlanFacts, facts);
    QFETCH(Expected, expected);
    const QString target = attemptTarget(facts);
    // The QString overload replaces literally, so the "$" of the placeholder has no special
    // meaning.
    facts.leftovers.replaceInStrings(Target, target);
    if (facts.last && facts.last->target == Target)
        facts.last->target = target;
    const AttemptPlan plan = planAttempt(facts);
    const Attempt &attempt = plan.attempt;

    QCOMPARE(attempt.offset, expected.offset);
    QCOMPARE(attempt.overlap, expected.overlap);
    QCOMPARE(attempt.whyWhole, expected.whyWhole);
    QCOMPARE(attempt.arrived, expected.arrived);
    QCOMPARE(attempt.expectedSize, expected.expectedSize);
    QCOMPARE(attempt.identity, facts.identity);
    QCOMPARE(attempt.target, expected.toFinal ? facts.finalName : target);
    QCOMPARE(plan.removeLocal, expected.removed.replaceInStrings(Target, target));
    QCOMPARE(plan.deleteRemote, expected.deleted);
    // The temporary name keeps the source's tag beside the final name.
    if (!expected.toFinal)
        QVERIFY2(target.endsWith("f.bin." + facts.identity.tag() + ".part"), qPrintable(target));
}

void tst_AttemptPlan::unchanged_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<FinalCopy>("copy");
    QTest::addColumn<bool>("removeSource");
    QTest::addColumn<UnchangedVerdict>("verdict");
    // Has to equal the source time that unchanged() passes as a literal.
    const qint64 t = 1700000000;
    const UnchangedVerdict transfer{};
    const UnchangedVerdict leave{.unchanged = true};
    const UnchangedVerdict leaveAndRemove{.unchanged = true, .removeSource = true};
    const UnchangedVerdict leaveAndKeep{.unchanged = true, .keptWhy = QStringLiteral("only size and time agree, no hash confirms the copy")};
    QTest::newRow("nothing-there") << false << FinalCopy{} << false << transfer;
    QTest::newRow("other-size") << false << FinalCopy{.size = 4095, .seconds = t} << false << transfer;
    QTest::newRow("other-time") << false << FinalCopy{.size = 4096, .seconds = t + 1} << false << transfer;
    // The size agrees, but without a time or a hash that isn't enough to skip the file.
    QTest::newRow("no-time-told") << true << FinalCopy{.size = 4096} << false << transfer;
    QTest::newRow("size-and-time") << false << FinalCopy{.size = 4096, .seconds = t} << false << leave;
    // A hash that differs outweighs an agreeing size and time.
    QTest::newRow("hash-differs-time-agrees") << false << FinalCopy{.size = 4096, .seconds = t, .sameHash = false} << true << transfer;
    // The other way round, an agreeing hash outweighs a time 60 seconds off and also lets the
    // source go.
    QTest::newRow("hash-agrees-time-differs") << true << FinalCopy{.size = 4096, .seconds = t + 60, .sameHash = true} << true << leaveAndRemove;
    QTest::newRow("download-size-and-time-removes") << false << FinalCopy{.size = 4096, .seconds = t} << true << leaveAndRemove;
    // Same facts as the row above except for the direction: an upload leaves the copy alone but
    // keeps its source, and says why.
    QTest::newRow("upload-size-and-time-keeps") << true << FinalCopy{.size = 4096, .seconds = t} << true << leaveAndKeep;
}

// Skip=unchanged: what a copy under the final name must show to be left alone, and when its source
// may go with Remove Source=1.
void tst_AttemptPlan::unchanged()
{
    QFETCH(bool, upload);
    QFETCH(FinalCopy, copy);
    QFETCH(bool, removeSource);
    QFETCH(UnchangedVerdict, verdict);
    const UnchangedVerdict got = judgeUnchanged(upload, 4096, 1700000000, copy, removeSource);
    QCOMPARE(got.unchanged, verdict.unchanged);
    QCOMPARE(got.removeSource, verdict.removeSource);
    QCOMPARE(got.keptWhy, verdict.keptWhy);
}

void tst_AttemptPlan::minAge_data()
{
    QTest::addColumn<std::optional<qint64>>("modified");
    QTest::addColumn<int>("minAge");
    QTest::addColumn<std::optional<qint64>>("left"); // the age it was left at; none: taken
    const qint64 now = 1700000000;
    const std::optional<qint64> taken;
    QTest::newRow("off") << std::optional<qint64>(now) << 0 << taken;
    // Age 59 is below 60, so the source is left; the next row shows that exactly 60 is taken.
    QTest::newRow("younger") << std::optional<qint64>(now - 59) << 60 << std::optional<qint64>(59);
    QTest::newRow("just-old-enough") << std::optional<qint64>(now - 60) << 60 << taken;
    QTest::newRow("older") << std::optional<qint64>(now - 3600) << 60 << taken;
    // A time 5 seconds ahead gives age -5, which is below 60 and so counts as too young.
    QTest::newRow("ahead-of-the-clock") << std::optional<qint64>(now + 5) << 60 << std::optional<qint64>(-5);
    // The empty optional serves as the unknown time here, and as the expected result.
    QTest::newRow("time-unknown") << taken << 60 << taken;
}

// MinAge: which sources are left for a later run, by their time against the run's clock.
void tst_AttemptPlan::minAge()
{
    QFETCH(std::optional<qint64>, modified);
    QFETCH(int, minAge);
    QFETCH(std::optional<qint64>, left);
    QCOMPARE(tooYoung(modified, 1700000000, minAge), left);
}

void tst_AttemptPlan::longNames_data()
{
    QTest::addColumn<PlanFacts>("facts");
    QTest::addColumn<QString>("name");

    // 246 + 4 = 250 bytes; the two dots and "part" around the tag bring it to 257 before the tag
    // is counted.
    const QString ascii = QString(246, QLatin1Char('n')) + QStringLiteral(".bin");
    // Only 127 characters, so a limit counted in characters instead of bytes would let it through.
    const QString accented = QString(123, QChar(0xe9)) + QStringLiteral(".bin"); // 250 bytes in UTF-8
    QTest::newRow("download-ascii") << download({.identity = Source}) << ascii;
    QTest::newRow("download-utf8") << download({.identity = Source}) << accented;
    QTest::newRow("temp-upload-ascii") << upload({.tempUpload = true, .identity = Source}) << ascii;
    QTest::newRow("download-short-name-max") << download({.identity = Source, .nameMax = 40}) << QStringLiteral("report.pdf");
}

// A temporary name that would not fit its file system's NAME_MAX keeps the tag and the name's
// start, and is the same for the same source every time.
void tst_AttemptPlan::longNames()
{
    QFETCH(PlanFacts, facts);
    QFETCH(QString, name);
    facts.finalName = facts.upload ? name : QStringLiteral("/dl/") + name;
    // The limit holds for one name, not for a path, so the directory is taken off first.
    const QString target = QFileInfo(attemptTarget(facts)).fileName();
    const QByteArray bytes = target.toUtf8();
    QVERIFY2(bytes.size() <= facts.nameMax, bytes.constData());
    QVERIFY2(target.endsWith(Source.tag() + ".part") && target.startsWith('.' + name.left(3)), qPrintable(target));
    // Only where the full name doesn't fit must a "~" mark the cut. A UTF-8 character has at most
    // 4 bytes, so cutting between characters wastes at most 3; a shorter result would mean more
    // was cut than needed.
    if (QByteArray("." + name.toUtf8() + "." + Source.tag().toLatin1() + ".part").size() > facts.nameMax)
        QVERIFY2(target.endsWith('~' + Source.tag() + ".part") && bytes.size() >= facts.nameMax - 3, qPrintable(target));
    QCOMPARE(attemptTarget(facts), attemptTarget(facts));
}

// No application object is created; the functions tested here are called directly and wait for no
// events.
QTEST_APPLESS_MAIN(tst_AttemptPlan)
#include "tst_attemptplan.moc"
