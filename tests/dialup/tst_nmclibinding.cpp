// The dial-up component over the NetworkManager binding, with a stand-in nmcli first on PATH.
#include "dialup/dialupconnection.h"
#include "dialup/nmclibinding.h"
#include "tests/support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Drives the dial-up component against a scripted nmcli: the phone book and active connections are
// described in a JSON state file, and the script records how it was run in a second file. A test
// changes m_state, calls writeState(), uses a DialupConnection, then reads the record back through
// calls() or argvs(). init() resets both files before each test function and data row, so no test
// sees another's changes. The started processes learn where the files are from environment
// variables set once in initTestCase().
class tst_NmcliBinding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void constructionStartsNothing();
    void callsKeepEventsFlowing();
    void serviceMissing_data();
    void serviceMissing();
    void phoneBook_data();
    void phoneBook();
    void findConnection_data();
    void findConnection();
    void dialWithGivenPassword();
    void dialWithStoredPassword();
    void dialFailure();
    void errorTexts_data();
    void errorTexts();

private:
    void writeState();
    QList<QJsonObject> calls() const;
    QList<QStringList> argvs() const;

    QTemporaryDir m_dir;
    // PATH as it was before the tests, without the bin directory; needed to rebuild the test PATH
    // as well as to restore the first one.
    QByteArray m_path;
    // A change here reaches nmcli only after writeState().
    QJsonObject m_state;
};

namespace {

// An empty password means the profile stores none, which decides whether a dial has to hand one
// over.
QJsonObject profile(const QString &name, const QString &uuid, const QString &type, const QString &password = QString())
{
    return QJsonObject{{"name", name}, {"uuid", uuid}, {"type", type}, {"username", "user"}, {"password", password},
                       {"number", "*99#"}};
}

QJsonObject active(const QString &uuid, const QString &device)
{
    return QJsonObject{{"uuid", uuid}, {"device", device}, {"state", "activated"}};
}

// The returned function defers loadNmcliRas() until the component calls it, so passing the loader
// to a constructor runs no process by itself.
ras::Loader nmcliLoader()
{
    return [] { return loadNmcliRas(); };
}

} // namespace

void tst_NmcliBinding::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir(m_dir.path()).mkdir(QStringLiteral("bin"));
    const QString standIn = m_dir.filePath(QStringLiteral("bin/nmcli"));
    QVERIFY(QFile::copy(testsDir() + QStringLiteral("/dialup/nmcli-stand-in.py"), standIn));
    // The copy can be started as a program only with execute permission. The call replaces the
    // whole mode, so read and write are listed too.
    QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_path = qgetenv("PATH");
    // The directory goes in front so that this nmcli is found before an installed one; the rest of
    // PATH stays searchable.
    qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + m_path);
    qputenv("NMCLI_STATE", QFile::encodeName(m_dir.filePath(QStringLiteral("state.json"))));
    qputenv("NMCLI_CALLS", QFile::encodeName(m_dir.filePath(QStringLiteral("calls.json"))));
}

void tst_NmcliBinding::cleanupTestCase()
{
    qputenv("PATH", m_path);
}

void tst_NmcliBinding::init()
{
    // A phone book of three dial-up profiles among others; a wired connection is up.
    m_state = QJsonObject{
        {"running", true},
        {"profiles", QJsonArray{profile("Wired", "u-eth", "802-3-ethernet"), profile("Mobile", "u-gsm", "gsm"),
                                profile("DSL:Home", "u-dsl", "pppoe", "stored-secret"), profile("Cafe", "u-wifi", "802-11-wireless"),
                                profile("Phone DUN", "u-bt", "bluetooth")}},
        {"active", QJsonArray{active("u-eth", "eth0")}},
        {"addresses", QJsonObject{{"eth0", "192.168.1.5/24"}, {"ttyUSB0", "10.64.1.2/32"}}},
        {"up", QJsonObject{}},
    };
    writeState();
    // Without this, the calls of the previous test or data row would be counted in the next one.
    QFile::remove(m_dir.filePath(QStringLiteral("calls.json")));
}

// Must run before the component call that should see the change. The file is closed on return, so
// a process started afterwards reads complete JSON. A failed open is recorded as a test failure
// but leaves only this helper, not its caller.
void tst_NmcliBinding::writeState()
{
    QFile file(m_dir.filePath(QStringLiteral("state.json")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(m_state).toJson());
}

// The record holds one JSON object per line. A file that cannot be opened gives an empty list,
// which is how a test sees that nmcli has not run since init().
QList<QJsonObject> tst_NmcliBinding::calls() const
{
    QList<QJsonObject> result;
    QFile file(m_dir.filePath(QStringLiteral("calls.json")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            result << QJsonDocument::fromJson(line).object();
    }
    return result;
}

// Skips records without an argument list, keeping the rest in the order they were written.
QList<QStringList> tst_NmcliBinding::argvs() const
{
    QList<QStringList> result;
    for (const QJsonObject &call : calls()) {
        if (call.contains(QStringLiteral("argv")))
            result << call.value(QStringLiteral("argv")).toVariant().toStringList();
    }
    return result;
}

void tst_NmcliBinding::constructionStartsNothing()
{
    // Building and destroying components, as a window does, runs no nmcli.
    {
        DialupConnection viaPath;
        DialupConnection ras(nmcliLoader());
        ras.setForceService(false);
        ras.setTimeOut(30);
    }
    // The inner scope has ended, so the destructors of both components are covered too.
    QCOMPARE(calls(), QList<QJsonObject>());

    // The first use loads the binding and reads the phone book.
    DialupConnection ras(nmcliLoader());
    // The wired and wireless profiles are left out and the order of the state file is kept. The
    // colon in DSL:Home matters because terse nmcli output also separates its fields with colons.
    QCOMPARE(ras.entries(), (QStringList{"Mobile", "DSL:Home", "Phone DUN"}));
    QCOMPARE(argvs(), (QList<QStringList>{{"-t", "-f", "RUNNING", "general"},
                                          {"-t", "-f", "NAME,UUID,TYPE", "connection", "show"}}));
}

void tst_NmcliBinding::callsKeepEventsFlowing()
{
    // Each nmcli call takes a while; the event loop runs meanwhile.
    m_state["callDelay"] = 0.4;
    writeState();
    DialupConnection ras(nmcliLoader());
    bool fired = false;
    QTimer::singleShot(100, this, [&fired] { fired = true; });
    QCOMPARE(ras.entries(), (QStringList{"Mobile", "DSL:Home", "Phone DUN"}));
    // Nothing but entries() could have run the event loop since the timer was started, so a
    // blocking wait would leave this false.
    QVERIFY(fired);
}

void tst_NmcliBinding::serviceMissing_data()
{
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<bool>("running");
    QTest::newRow("no-nmcli") << false << true;
    QTest::newRow("networkmanager-not-running") << true << false;
}

void tst_NmcliBinding::serviceMissing()
{
    QFETCH(bool, onPath);
    QFETCH(bool, running);

    m_state["running"] = running;
    writeState();
    // PATH is replaced, not extended, so an nmcli installed on the machine is not found either.
    if (!onPath)
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("nothing-here"))));
    // A failing check returns early from the test; the guard still puts PATH back, or later tests
    // would find no nmcli.
    const auto restorePath = qScopeGuard([this] {
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + m_path);
    });
    QVERIFY(!loadNmcliRas());

    // The component then behaves as without a remote-access library.
    DialupConnection ras;
    QVERIFY(!ras.hasEntries());
    ras.setService(QStringLiteral("Mobile"));
    // With no phone book the name is not taken over, and the service stays empty.
    QCOMPARE(ras.service(), QString());
    ras.setForceService(false);
    QVERIFY(!ras.findConnection());
    // With no service forced, dial() returns without throwing and the component counts as
    // connected, although findConnection() has just found nothing.
    ras.dial();
    QVERIFY(ras.connected());
    // The same code has a text once the binding loads, as dialFailure() shows.
    QCOMPARE(DialupError(691).message(), QString());
}

void tst_NmcliBinding::phoneBook_data()
{
    QTest::addColumn<int>("extraProfiles");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("dial-up-types-only") << 0 << QStringList{"Mobile", "DSL:Home", "Phone DUN"};
    // The three profiles from init() count as well: 3 + 22 = 25 is the most that fits. These two
    // rows leave the names empty because only the number of entries is compared.
    QTest::newRow("twenty-five-fit") << 22 << QStringList();
    QTest::newRow("twenty-six-too-many") << 23 << QStringList();
}

void tst_NmcliBinding::phoneBook()
{
    QFETCH(int, extraProfiles);
    QFETCH(QStringList, entries);

    QJsonArray profiles = m_state["profiles"].toArray();
    for (int i = 0; i < extraProfiles; ++i)
        profiles.append(profile(QStringLiteral("Modem %1").arg(i), QStringLiteral("u-extra-%1").arg(i), "cdma"));
    m_state["profiles"] = profiles;
    writeState();

    DialupConnection ras; // the default binding: nmcli from PATH
    if (extraProfiles == 0)
        QCOMPARE(ras.entries(), entries);
    else
        QCOMPARE(ras.entries().size(), 3 + extraProfiles <= 25 ? 3 + extraProfiles : 0);
}

void tst_NmcliBinding::findConnection_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("forceService");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("found");

    QTest::newRow("service-up") << "Mobile" << true << "ttyUSB0" << true;
    // The test brings up u-gsm, which is Mobile, so a forced Phone DUN must not accept it.
    QTest::newRow("other-service-up") << "Phone DUN" << true << "ttyUSB0" << false;
    QTest::newRow("any-with-address") << QString() << false << "ttyUSB0" << true;
    // The state file lists no address for ttyACM7, and without one an active dial-up connection is
    // not found.
    QTest::newRow("any-without-address") << QString() << false << "ttyACM7" << false;
}

void tst_NmcliBinding::findConnection()
{
    QFETCH(QString, service);
    QFETCH(bool, forceService);
    QFETCH(QString, device);
    QFETCH(bool, found);

    DialupConnection ras(nmcliLoader());
    ras.setService(service);
    ras.setForceService(forceService);
    // Only the wired connection is up: it never counts.
    QVERIFY(!ras.findConnection());

    QJsonArray up = m_state["active"].toArray();
    up.append(active("u-gsm", device));
    m_state["active"] = up;
    writeState();
    // The same object is asked again, so the answer must come from a new look at nmcli and not
    // from the first result.
    QCOMPARE(ras.findConnection(), found);
    QCOMPARE(ras.connHandle() != ras::NoConnection, found);
}

void tst_NmcliBinding::dialWithGivenPassword()
{
    // The colon and the space in the password check that it survives the name:value line of the
    // password file unchanged.
    m_state["up"] = QJsonObject{{"u-gsm", QJsonObject{{"delay", 0.3}, {"password", "s3cr:et pw"}}}};
    writeState();

    DialupConnection ras(nmcliLoader());
    ras.setService(QStringLiteral("Mobile"));
    ras.setPassword(QStringLiteral("s3cr:et pw"));
    // The spies must exist before dial(), which emits its signals before it returns.
    QSignalSpy status(&ras, &DialupConnection::statusChanged);
    QSignalSpy disconnected(&ras, &DialupConnection::disconnected);
    ras.dial();
    QVERIFY(ras.connected());
    QVERIFY(ras.dialedHere());
    QCOMPARE(status.count(), 3);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Initializing..."));
    QCOMPARE(status.at(1).at(0).toString(), QStringLiteral("Dialing..."));
    QCOMPARE(status.at(2).at(0).toString(), QStringLiteral("Successfully connected"));
    QCOMPARE(disconnected.count(), 0);

    // The password went through a private file, gone once the dial ended, never a command line.
    QJsonObject secretCall;
    // The last matching record wins. If there is none, secretCall stays empty and the comparison
    // of the file's content fails.
    for (const QJsonObject &call : calls()) {
        if (call.contains(QStringLiteral("passwd-file")))
            secretCall = call;
    }
    QCOMPARE(secretCall.value("passwd-file").toString(), QStringLiteral("gsm.password:s3cr:et pw\n"));
    QCOMPARE(secretCall.value("file-mode").toInt(), 0600);
    QCOMPARE(secretCall.value("dir-mode").toInt(), 0700);
    // Polls for a while, since the file may be removed slightly after dial() returns.
    QTRY_VERIFY(!QFile::exists(secretCall.value("path").toString()));
    // Looks for the start of the password only, so a value cut at its colon or space would be
    // noticed too.
    for (const QStringList &argv : argvs())
        QVERIFY2(!argv.join(' ').contains(QStringLiteral("s3cr")), qPrintable(argv.join(' ')));

    // The dialled connection is now an active one, with its address.
    DialupConnection other(nmcliLoader());
    other.setForceService(false);
    QVERIFY(other.findConnection());
    // A component that did not dial gets the same handle, so the handle identifies the connection
    // and not the object that opened it.
    QCOMPARE(other.connHandle(), ras.connHandle());
}

void tst_NmcliBinding::dialWithStoredPassword()
{
    DialupConnection ras(nmcliLoader());
    // Differs from the profile's DSL:Home in case only; the uuid u-dsl in the call below shows
    // that it was matched.
    ras.setService(QStringLiteral("dsl:home"));
    ras.setPassword(QStringLiteral("unused"));
    ras.dial();
    QVERIFY(ras.connected());
    const QList<QStringList> all = argvs();
    // The whole argument list is compared, so an added password file option would fail here. The
    // profile's stored password takes precedence over the one set above.
    QVERIFY(all.contains(QStringList{"connection", "up", "uuid", "u-dsl"}));
    for (const QJsonObject &call : calls())
        QVERIFY(!call.contains(QStringLiteral("passwd-file")));
}

void tst_NmcliBinding::dialFailure()
{
    // This exit status and error text together have to come out as error 691.
    m_state["up"] = QJsonObject{{"u-gsm", QJsonObject{{"delay", 0.1}, {"exit", 4},
                                                      {"stderr", "Connection activation failed: (7) Secrets were required, but not provided."}}}};
    writeState();

    DialupConnection ras(nmcliLoader());
    ras.setService(QStringLiteral("Mobile"));
    ras.setPassword(QStringLiteral("wrong"));
    QSignalSpy disconnected(&ras, &DialupConnection::disconnected);
    try {
        ras.dial();
        // Reached only if dial() returns normally; it records the failure and leaves the test.
        QFAIL("the dial should fail");
    } catch (const DialupError &e) {
        QCOMPARE(e.errorCode(), 691);
        QCOMPARE(e.message(), QStringLiteral("Access was denied because the user name or password is not valid."));
    }
    QCOMPARE(disconnected.count(), 1);
    // A failed dial is followed by an explicit down for the same uuid, so no half-open activation
    // is left behind.
    QVERIFY(argvs().contains(QStringList{"-t", "connection", "down", "uuid", "u-gsm"}));
    QVERIFY(!ras.connected());
}

void tst_NmcliBinding::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("buffer-too-small") << 603 << "The buffer is too small.";
    QTest::newRow("no-answer") << 678 << "There was no answer.";
    // A code without a text of its own gets a general one with the number in it. All three rows
    // need the binding to load, because without it the message is empty.
    QTest::newRow("unknown") << 4242 << "RAS error no 4242";
}

void tst_NmcliBinding::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QCOMPARE(DialupError(code).message(), message);
}

// Child processes and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(tst_NmcliBinding)
#include "tst_nmclibinding.moc"
