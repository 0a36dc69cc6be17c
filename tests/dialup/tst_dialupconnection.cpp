// The dial-up component against a simulated remote-access service.
#include "dialup/dialupconnection.h"
#include "platform/application.h"
#include "platform/pumpwait.h"
#include "simulatedras.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

// Each test scripts m_ras, builds a DialupConnection on its loader, drives it and then compares
// the component's state, its signals and the calls the simulation recorded. Qt Test runs init()
// and cleanup() around every test function and every data row, so no script or recorded call
// carries over. Message boxes go to a presenter that collects their texts in m_boxes, so nothing
// waits for a user. Dials run in real time on short scripts, which is why several tests check
// elapsed time with generous limits.
class tst_DialupConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void construction();
    void readEntries_data();
    void readEntries();
    void assignService_data();
    void assignService();
    void findConnection_data();
    void findConnection();
    void findConnectionErrors_data();
    void findConnectionErrors();
    void libraryMissing();

    void dialEmptyService();
    void dialFindsConnection();
    void dialSuccess();
    void dialPasswords_data();
    void dialPasswords();
    void dialFailure_data();
    void dialFailure();
    void dialTimeOut();
    void dialEndsInSamePassAsTimeOut_data();
    void dialEndsInSamePassAsTimeOut();
    void dialEndsWhenTerminating();
    void dialEntryPointMissing_data();
    void dialEntryPointMissing();
    void errorAfterConnecting();
    void minimizeAtConnect();
    void destructionKeepsConnection();

    void statusText_data();
    void statusText();
    void errorMessage_data();
    void errorMessage();

private:
    // A phone book with "Work" and "Home", nothing connected.
    void usualPhoneBook();

    SimulatedRas m_ras;
    QStringList m_boxes;
};

void tst_DialupConnection::init()
{
    // A fresh value is assigned to the same member, so its address stays the same for the loaders
    // that point to it.
    m_ras = SimulatedRas();
    m_boxes.clear();
    // The presenter answers Ok at once; a box therefore shows up as a text in m_boxes instead of
    // blocking the run.
    Application::setMessagePresenter([this](const QString &text, MessageIcon icon, MessageButtons buttons) {
        m_boxes << text;
        // A failing QCOMPARE leaves its function with a plain return, which would not compile in a
        // lambda that must return a MessageResult. The inner lambda takes that return.
        [&] {
            QCOMPARE(icon, MessageIcon::Error);
            QCOMPARE(buttons, MessageButtons::Ok);
        }();
        return MessageResult::Ok;
    });
}

void tst_DialupConnection::cleanup()
{
    // The presenter captures this test object, so it must not stay installed after the test.
    Application::setMessagePresenter(nullptr);
}

void tst_DialupConnection::usualPhoneBook()
{
    m_ras.entries = {{QStringLiteral("Work"), QString()}, {QStringLiteral("Home"), QString()}};
    // Codes left out here, such as 623 and 12345, have no system text; tests use them to reach the
    // "RAS error no" wording.
    m_ras.errorTexts = {{603, QStringLiteral("The buffer is too small.")},
                        {678, QStringLiteral("There was no answer.")},
                        {691, QStringLiteral("Access denied.")},
                        {628, QStringLiteral("The connection was closed.")}};
}

void tst_DialupConnection::construction()
{
    usualPhoneBook();
    QObject owner;
    DialupConnection ras(m_ras.loader(), &owner);
    // The owner is declared before the component, so the component is destroyed first and leaves
    // its parent without a double delete.
    QCOMPARE(ras.parent(), &owner);
    // Loading waits for the first use.
    QCOMPARE(m_ras.loads, 0);
    QVERIFY(m_ras.calls.isEmpty());
    // This first use loads the library and reads the phone book, in the order the service lists
    // the names.
    QCOMPARE(ras.entries(), (QStringList{QStringLiteral("Work"), QStringLiteral("Home")}));
    QCOMPARE(ras.service(), QString());
    QCOMPARE(ras.forceService(), true);
    QCOMPARE(ras.minimizeAtConnect(), false);
    QCOMPARE(ras.removePassword(), true);
    QCOMPARE(ras.timeOut(), 120);
    QCOMPARE(ras.connHandle(), ras::NoConnection);
    QCOMPARE(ras.connected(), false);
    // The timer's own default of 60 seconds differs from the component's time-out of 120.
    QCOMPARE(DialTimer().seconds(), 60);

    // The registered message is one per process; published properties are reachable by name.
    DialupConnection other(m_ras.loader());
    QCOMPARE(other.dialEventMessage(), ras.dialEventMessage());
    // setProperty returns true only for a property declared in the class; for an undeclared name
    // it would add a dynamic property and return false.
    QVERIFY(ras.setProperty("TimeOut", 7));
    QCOMPARE(ras.timeOut(), 7);
}

void tst_DialupConnection::readEntries_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<uint>("enumError");
    QTest::addColumn<int>("expected");

    QTest::newRow("empty-phone-book") << 0 << QString() << 0u << 0;
    QTest::newRow("three") << 3 << QString() << 0u << 3;
    // The component's buffer holds 25 names. With 26 the service reports a buffer that is too
    // small and writes nothing, so the expected result is an empty list, not the first 25.
    QTest::newRow("twenty-five-fit") << 25 << QString() << 0u << 25;
    QTest::newRow("twenty-six-too-many") << 26 << QString() << 0u << 0;
    QTest::newRow("enumeration-fails") << 3 << QString() << 5u << 0;
    QTest::newRow("entry-point-missing") << 3 << QStringLiteral("RasEnumEntriesA") << 0u << 0;
}

void tst_DialupConnection::readEntries()
{
    QFETCH(int, count);
    QFETCH(QString, missing);
    QFETCH(uint, enumError);
    QFETCH(int, expected);

    m_ras.addEntries(count);
    if (!missing.isEmpty())
        m_ras.missingEntryPoints << missing;
    DialupConnection ras(m_ras.loader());
    // Setting this after construction is early enough, because the phone book is not read until
    // the next line.
    m_ras.enumEntriesError = enumError;
    QCOMPARE(ras.readEntries().size(), expected);
    // Both ways of asking must agree: a failed reading counts as having no entries.
    QCOMPARE(ras.hasEntries(), expected > 0);
    if (expected > 0) {
        QCOMPARE(ras.entries().first(), QStringLiteral("Entry1"));
        QCOMPARE(ras.entries().last(), QStringLiteral("Entry%1").arg(expected));
    }
    // A failed reading, for whatever reason the row gives, stays silent.
    QVERIFY(m_boxes.isEmpty());
}

void tst_DialupConnection::assignService_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("emptyBook");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("box");

    QTest::newRow("exact-name") << QString() << false << false << "Work" << "Work" << false;
    // The name is matched without regard to letter case but kept as it was typed.
    QTest::newRow("other-letter-case-kept") << QString() << false << false << "wORK" << "wORK" << false;
    // An unknown name does not leave the former service in place: "Home" is lost and the box
    // appears.
    QTest::newRow("unknown-name-cleared") << "Home" << false << false << "Office" << QString() << true;
    QTest::newRow("empty-clears") << "Home" << false << false << QString() << QString() << false;
    // Clearing works even while connected, unlike setting a name in the next two rows.
    QTest::newRow("empty-clears-while-connected") << "Home" << true << false << QString() << QString() << false;
    QTest::newRow("ignored-while-connected") << "Home" << true << false << "Work" << "Home" << false;
    // While connected the name is not even checked, so the unknown one brings no box.
    QTest::newRow("unknown-ignored-while-connected") << "Home" << true << false << "Office" << "Home" << false;
    // With an empty phone book an assignment is dropped without a box.
    QTest::newRow("ignored-without-entries") << QString() << false << true << "Work" << QString() << false;
}

void tst_DialupConnection::assignService()
{
    QFETCH(QString, before);
    QFETCH(bool, connected);
    QFETCH(bool, emptyBook);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QFETCH(bool, box);

    if (!emptyBook)
        usualPhoneBook();
    DialupConnection ras(m_ras.loader());
    QCOMPARE(ras.hasEntries(), !emptyBook); // the first use reads the phone book
    // Also checks the starting point: a "Home" refused here would make the rest of the row
    // meaningless.
    ras.setService(before);
    QCOMPARE(ras.service(), before);
    if (connected) {
        // A live connection of "Home" makes the dial take the line as connected.
        m_ras.connections = {{QStringLiteral("Home"), 7, QString()}};
        ras.dial();
        QVERIFY(ras.connected());
    }
    // Forgets the calls made while setting up, so that the last check sees only what the second
    // assignment caused.
    m_ras.calls.clear();
    ras.setService(value);
    QCOMPARE(ras.service(), expected);
    QCOMPARE(m_boxes, box ? QStringList{QStringLiteral("Wrong Dial-up setting: Office does not exists!")} : QStringList());
    // A name is checked against a freshly read phone book.
    QCOMPARE(m_ras.calls.contains(QStringLiteral("RasEnumEntriesA")), !value.isEmpty() && !connected && !emptyBook);
}

void tst_DialupConnection::findConnection_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("forceService");
    QTest::addColumn<uint>("held");                 // ConnHandle before the look-up
    QTest::addColumn<QList<SimulatedRas::Connection>>("connections");
    QTest::addColumn<bool>("found");
    QTest::addColumn<uint>("handle");               // ConnHandle after the look-up
    QTest::addColumn<int>("projections");           // projection queries made

    using C = SimulatedRas::Connection;
    // The column type is uint, so the constant is copied into a variable of that type before it is
    // streamed.
    const uint none = ras::NoConnection;
    const QString ip = QStringLiteral("10.1.2.3");

    QTest::newRow("nothing-up") << "Work" << false << none << QList<C>{} << false << none << 0;
    // The first pass goes by name alone: handle 5 is taken although it has no address, and no
    // projection is asked for.
    QTest::newRow("service-up") << "Work" << true << none << QList<C>{{"Home", 4, ip}, {"Work", 5, QString()}} << true << 5u << 0;
    QTest::newRow("first-match-wins") << "Work" << true << none << QList<C>{{"Work", 5, ip}, {"Work", 6, ip}} << true << 5u << 0;
    // Unlike the phone book check, the search among live connections respects letter case, so
    // "work" does not match "Work".
    QTest::newRow("letter-case-differs") << "work" << true << none << QList<C>{{"Work", 5, ip}} << false << none << 0;
    // The name pass passes over the handle already held. Nothing else matches, so the result is
    // false, yet handle 5 is kept.
    QTest::newRow("held-handle-skipped") << "Work" << true << 5u << QList<C>{{"Work", 5, ip}} << false << 5u << 0;
    QTest::newRow("held-handle-next-one") << "Work" << true << 5u << QList<C>{{"Work", 5, ip}, {"Work", 6, ip}} << true << 6u << 0;
    // Without forceService a second pass looks for a connection with an address, and that pass
    // does accept the held handle 5.
    QTest::newRow("held-handle-by-address") << "Work" << false << 5u << QList<C>{{"Work", 5, ip}} << true << 5u << 1;
    QTest::newRow("force-no-second-pass") << "Work" << true << none << QList<C>{{"Home", 4, ip}} << false << none << 0;
    // The second pass asks handle 4, gets no address, and goes on to handle 8, which makes two
    // queries.
    QTest::newRow("any-address") << "Work" << false << none << QList<C>{{"Home", 4, QString()}, {"Other", 8, ip}} << true << 8u << 2;
    // An empty service has no name to match, so the address pass decides.
    QTest::newRow("empty-service-any-address") << QString() << false << none << QList<C>{{"Home", 4, ip}} << true << 4u << 1;
    QTest::newRow("no-address-anywhere") << "Work" << false << none << QList<C>{{"Home", 4, QString()}} << false << none << 1;
}

void tst_DialupConnection::findConnection()
{
    QFETCH(QString, service);
    QFETCH(bool, forceService);
    QFETCH(uint, held);
    QFETCH(QList<SimulatedRas::Connection>, connections);
    QFETCH(bool, found);
    QFETCH(uint, handle);
    QFETCH(int, projections);

    usualPhoneBook();
    DialupConnection ras(m_ras.loader());
    ras.setService(service);
    ras.setForceService(forceService);
    // These rows need a handle from an earlier dial, and a successful dial is the way to get one
    // here.
    if (held != ras::NoConnection) {
        // Hold the handle the way the component does: by a dial of the entry.
        m_ras.nextHandle = held;
        m_ras.scriptSuccess(10);
        ras.dial();
        QCOMPARE(ras.connHandle(), held);
    }
    // Replaces the whole list, including the connection that the dial above added, so each row
    // starts from exactly what it names.
    m_ras.connections = connections;
    m_ras.calls.clear();
    QCOMPARE(ras.findConnection(), found);
    QCOMPARE(ras.connHandle(), handle);
    QCOMPARE(m_ras.calls.filter(QStringLiteral("RasGetProjectionInfoA")).size(), projections);
    // Finding nothing is not an error, so this holds for the unsuccessful rows too.
    QCOMPARE(ras.lastError(), 0u);
}

void tst_DialupConnection::findConnectionErrors_data()
{
    QTest::addColumn<int>("connectionCount");
    QTest::addColumn<bool>("projectionFails");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("ten-fit") << 10 << false << 0 << QString();
    // The component's buffer holds ten connections. The eleventh makes the service refuse the
    // list, and the search throws instead of working with a part of it.
    QTest::newRow("eleven-too-many") << 11 << false << 603 << "The buffer is too small.";
    // The first connection's query fails; the second one, which has an address, is not tried.
    QTest::newRow("projection-fails-at-once") << 2 << true << 691 << "Access denied.";
}

void tst_DialupConnection::findConnectionErrors()
{
    QFETCH(int, connectionCount);
    QFETCH(bool, projectionFails);
    QFETCH(int, code);
    QFETCH(QString, message);

    usualPhoneBook();
    // Only the second connection, handle 21, has an address. With no service set and forceService
    // off, a search that gets that far must find it.
    for (int i = 0; i < connectionCount; ++i)
        m_ras.connections.append({QStringLiteral("Other%1").arg(i), ras::HRasConn(20 + i), i == 1 ? QStringLiteral("10.0.0.1") : QString()});
    if (projectionFails)
        m_ras.connections[0].projectionError = 691;
    DialupConnection ras(m_ras.loader());
    ras.setForceService(false);
    try {
        const bool found = ras.findConnection();
        // Reached only if nothing was thrown, so a row that expects an error fails here.
        QCOMPARE(code, 0);
        QVERIFY(found);
    } catch (const DialupError &e) {
        QCOMPARE(e.errorCode(), code);
        QCOMPARE(e.message(), message);
        QCOMPARE(ras.lastError(), uint(code));
        // A failed search leaves no handle behind.
        QCOMPARE(ras.connHandle(), ras::NoConnection);
        // One query shows that the search stopped at the failing connection; none shows that it
        // failed while listing.
        QCOMPARE(m_ras.calls.filter(QStringLiteral("RasGetProjectionInfoA")).size(), projectionFails ? 1 : 0);
    }
}

void tst_DialupConnection::libraryMissing()
{
    usualPhoneBook();
    // A matching connection is up on purpose: without the library the component cannot see it.
    m_ras.connections = {{QStringLiteral("Work"), 5, QStringLiteral("10.1.2.3")}};
    m_ras.libraryPresent = false;
    DialupConnection ras(m_ras.loader());
    QSignalSpy status(&ras, &DialupConnection::statusChanged);
    QVERIFY(!ras.hasEntries());
    // There are no entries to choose from, so the assignment is dropped and the service stays
    // empty.
    ras.setService(QStringLiteral("Work"));
    QCOMPARE(ras.service(), QString());
    ras.setForceService(false);
    QVERIFY(!ras.findConnection());
    ras.dial();
    // Without the library the dial takes the line as connected, but does not claim to have dialled
    // it.
    QVERIFY(ras.connected());
    QVERIFY(!ras.dialedHere());
    ras.hangUp();
    QVERIFY(ras.connected()); // no library: the hang-up changes nothing
    // The built-in texts serve when the library's strings cannot be loaded.
    QCOMPARE(ras.statusText(ras::Connected), QStringLiteral("Successfully connected"));
    // With no library to ask, the message is empty; the "RAS error no" wording is not used.
    QCOMPARE(DialupError(678, m_ras.loader()).message(), QString());
    QVERIFY(m_ras.calls.isEmpty());
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(status.count(), 0);
}

void tst_DialupConnection::dialEmptyService()
{
    usualPhoneBook();
    // The script would lead to a connection, so any dial started by mistake would show up below.
    m_ras.scriptSuccess();
    DialupConnection ras(m_ras.loader());
    QSignalSpy status(&ras, &DialupConnection::statusChanged);
    QElapsedTimer clock;
    clock.start();
    ras.dial();
    // The default time-out is 120 seconds; returning this fast shows that nothing was waited for.
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(ras.connected());
    QVERIFY(!ras.dialedHere());
    QCOMPARE(ras.connHandle(), ras::NoConnection);
    // With no service the dial reads the phone book, looks for a live connection and stops there.
    QCOMPARE(m_ras.calls, (QStringList{QStringLiteral("RasEnumEntriesA"), QStringLiteral("RasEnumConnectionsA")}));
    // The script ends after 100 ms, so a wait of 200 would let a stray notification arrive.
    QTest::qWait(200);
    QCOMPARE(status.count(), 0);
}

void tst_DialupConnection::dialFindsConnection()
{
    usualPhoneBook();
    // The connection has no address; the matching name is enough for the dial to adopt it with its
    // handle.
    m_ras.connections = {{QStringLiteral("Work"), 9, QString()}};
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    ras.dial();
    QVERIFY(ras.connected());
    QVERIFY(!ras.dialedHere());
    QCOMPARE(ras.connHandle(), 9u);
    QVERIFY(!m_ras.calls.contains(QStringLiteral("RasDialA")));
}

void tst_DialupConnection::dialSuccess()
{
    usualPhoneBook();
    m_ras.scriptSuccess(300);
    m_ras.nextHandle = 0x42;
    DialupConnection ras(m_ras.loader());
    // The lower-case name passes the phone book check and is later dialled as written.
    ras.setService(QStringLiteral("work"));
    QSignalSpy status(&ras, &DialupConnection::statusChanged);
    QSignalSpy disconnected(&ras, &DialupConnection::disconnected);
    QElapsedTimer clock;
    clock.start();
    ras.dial();
    // The script connects after 300 ms. The lower bound leaves some slack but still proves that
    // the dial waited for the notification.
    QVERIFY(clock.elapsed() >= 250);
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(ras.connected());
    QVERIFY(ras.dialedHere());
    QCOMPARE(ras.connHandle(), 0x42u);
    QCOMPARE(m_ras.dialedEntry, QStringLiteral("work"));
    // One status per scripted notification, at 0, 150 and 300 ms. No library strings are set, so
    // the texts are the built-in ones.
    QCOMPARE(status.count(), 3);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Initializing..."));
    QCOMPARE(status.at(1).at(0).toString(), QStringLiteral("Dialing..."));
    QCOMPARE(status.at(2).at(0).toString(), QStringLiteral("Successfully connected"));
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(m_ras.hangUps.isEmpty());
}

void tst_DialupConnection::dialPasswords_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("removePassword");
    QTest::addColumn<QString>("dialed");
    QTest::addColumn<int>("flag"); // remove-password flag written; -2: nothing written

    // A stored password wins over the one set on the component, and the phone book is not written
    // to.
    QTest::newRow("stored-left-alone") << "secret" << true << "secret" << -2;
    // With nothing stored, the given password is written before dialling. The flag for removal is
    // -1, not 1, so an exact comparison is needed.
    QTest::newRow("none-stored-remove") << QString() << true << "given" << -1;
    QTest::newRow("none-stored-keep") << QString() << false << "given" << 0;
}

void tst_DialupConnection::dialPasswords()
{
    QFETCH(QString, stored);
    QFETCH(bool, removePassword);
    QFETCH(QString, dialed);
    QFETCH(int, flag);

    usualPhoneBook();
    // usualPhoneBook() lists "Work" first, so index 0 is the entry dialled below.
    m_ras.entries[0].storedPassword = stored;
    m_ras.scriptSuccess(10);
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    ras.setUserName(QStringLiteral("ignored-user"));
    ras.setPassword(QStringLiteral("given"));
    ras.setRemovePassword(removePassword);
    ras.dial();
    QVERIFY(ras.connected());
    QCOMPARE(m_ras.dialedPassword, dialed);
    if (flag == -2) {
        QVERIFY(m_ras.setParamsCalls.isEmpty());
    } else {
        QCOMPARE(m_ras.setParamsCalls.size(), 1);
        QCOMPARE(m_ras.setParamsCalls[0].entryName, QStringLiteral("Work"));
        QCOMPARE(m_ras.setParamsCalls[0].password, QStringLiteral("given"));
        QCOMPARE(m_ras.setParamsCalls[0].removePassword, flag);
    }
}

void tst_DialupConnection::dialFailure_data()
{
    QTest::addColumn<QString>("failing");   // what fails: a dial notification or the call named
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("dialed");       // RasDialA was called, so the dial is hung up
    QTest::addColumn<int>("statuses");

    // Two statuses, because the notification that carries the error also reports its state before
    // the dial fails.
    QTest::newRow("error-notification") << "notification" << 691 << "Access denied." << true << 2;
    // The service refuses the dial but has already given out a handle, so the component hangs up
    // that handle.
    QTest::newRow("dial-refused") << "RasDialA" << 678 << "There was no answer." << true << 0;
    // No system text is set for 623, so the message is built from the number.
    QTest::newRow("preparation-fails") << "RasGetEntryDialParamsA" << 623 << "RAS error no 623" << false << 0;
}

void tst_DialupConnection::dialFailure()
{
    QFETCH(QString, failing);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, dialed);
    QFETCH(int, statuses);

    usualPhoneBook();
    if (failing == QLatin1String("notification"))
        m_ras.dialScript = {{0, ras::OpenPort}, {100, ras::Authenticate, ras::Dword(code)}};
    else if (failing == QLatin1String("RasDialA"))
        m_ras.dialError = ras::Dword(code);
    else
        m_ras.getParamsError = ras::Dword(code);
    m_ras.nextHandle = 0x51;
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    QSignalSpy status(&ras, &DialupConnection::statusChanged);
    QSignalSpy disconnected(&ras, &DialupConnection::disconnected);
    try {
        ras.dial();
        QFAIL("the dial should fail");
    } catch (const DialupError &e) {
        QCOMPARE(e.errorCode(), code);
        QCOMPARE(e.message(), message);
    }
    QCOMPARE(m_ras.calls.contains(QStringLiteral("RasDialA")), dialed);
    // Only what was dialled is hung up; a failure before that has nothing to hang up.
    QCOMPARE(m_ras.hangUps, dialed ? QList<ras::HRasConn>{0x51} : QList<ras::HRasConn>{});
    QCOMPARE(disconnected.count(), dialed ? 1 : 0);
    QCOMPARE(status.count(), statuses);
    QVERIFY(!ras.connected());
    // Stays true after the failure, even where RasDialA was not reached.
    QVERIFY(ras.dialedHere());
    // The handle is dropped after a failure, in contrast to a time-out, which keeps it.
    QCOMPARE(ras.connHandle(), ras::NoConnection);
    QCOMPARE(ras.lastError(), uint(code));
}

void tst_DialupConnection::dialTimeOut()
{
    usualPhoneBook();
    m_ras.dialScript = {{0, ras::OpenPort}}; // then silence
    m_ras.nextHandle = 0x70;
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    // Zero does not mean an endless wait: the dial ends at about one second, as the limits below
    // check.
    ras.setTimeOut(0);
    QSignalSpy disconnected(&ras, &DialupConnection::disconnected);
    QElapsedTimer clock;
    clock.start();
    try {
        ras.dial();
        QFAIL("the dial should time out");
    } catch (const DialTimeoutError &e) {
        QCOMPARE(e.message(), QString());
    }
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 2500, QByteArray::number(clock.elapsed()));
    // A time-out does not hang up. The handle stays available, so the caller can still end the
    // attempt.
    QVERIFY(m_ras.hangUps.isEmpty());
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(!ras.connected());
    QVERIFY(ras.dialedHere());
    QCOMPARE(ras.connHandle(), 0x70u);

    // The next dial starts over.
    m_ras.scriptSuccess(10);
    ras.setTimeOut(5);
    ras.dial();
    QVERIFY(ras.connected());
    // The first dial used 0x70, so the simulation gives the second one 0x71.
    QCOMPARE(ras.connHandle(), 0x71u);
}

void tst_DialupConnection::dialEndsInSamePassAsTimeOut_data()
{
    QTest::addColumn<uint>("state");
    QTest::addColumn<uint>("error");
    QTest::addColumn<bool>("timedOut");

    // A time-out in the same pass wins over success: the dial throws although the line is up and
    // connected() is true.
    QTest::newRow("connected-and-expired") << uint(ras::Connected) << 0u << true;
    // An error in the same pass wins over the time-out: DialupError is thrown and the dial is hung
    // up.
    QTest::newRow("error-and-expired") << uint(ras::Authenticate) << 691u << false;
}

void tst_DialupConnection::dialEndsInSamePassAsTimeOut()
{
    // The status handler of the last notification outlasts the one-second time-out and lets the
    // counter's tick through, so the dial's end and the time-out fall in the same pass.
    QFETCH(uint, state);
    QFETCH(uint, error);
    QFETCH(bool, timedOut);

    usualPhoneBook();
    m_ras.dialScript = {{0, ras::OpenPort}, {50, state, error}};
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    ras.setTimeOut(0);
    int notifications = 0;
    // The second notification comes at about 50 ms. Sleeping 1300 ms passes the one-second limit,
    // and processEvents then delivers the overdue tick while the handler is still running.
    connect(&ras, &DialupConnection::statusChanged, this, [&notifications] {
        if (++notifications == 2) {
            QThread::msleep(1300);
            QCoreApplication::processEvents();
        }
    });
    bool raisedTimeOut = false;
    bool raisedError = false;
    try {
        ras.dial();
    } catch (const DialTimeoutError &) {
        raisedTimeOut = true;
    } catch (const DialupError &e) {
        raisedError = true;
        QCOMPARE(e.errorCode(), int(error));
    }
    QCOMPARE(notifications, 2);
    QCOMPARE(raisedTimeOut, timedOut);
    QCOMPARE(raisedError, !timedOut);
    QCOMPARE(ras.connected(), timedOut);
    // Only the error path hangs up; the time-out leaves the connection alone.
    QCOMPARE(m_ras.hangUps.size(), timedOut ? 0 : 1);
}

void tst_DialupConnection::dialEndsWhenTerminating()
{
    // The application closing mid-dial ends the wait as a dial that did not complete.
    usualPhoneBook();
    m_ras.dialScript = {{0, ras::OpenPort}}; // then silence
    m_ras.nextHandle = 0x75;
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    // The first status, at 0 ms, sets the flag, so the application terminates while the dial is
    // already waiting.
    connect(&ras, &DialupConnection::statusChanged, this, [] { Application::setTerminated(true); });
    // The flag is global. The guard resets it even when a failing check leaves the function early;
    // otherwise later dials would end at once.
    const auto restore = qScopeGuard([] { Application::setTerminated(false); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(DialTimeoutError, ras.dial());
    // The time-out is still at its default of 120 seconds, so a quick return can only come from
    // the termination.
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(m_ras.hangUps.isEmpty());
    QVERIFY(ras.dialedHere());
    // As after a time-out, the dial is not hung up and its handle is kept.
    QCOMPARE(ras.connHandle(), 0x75u);
}

void tst_DialupConnection::dialEntryPointMissing_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("RasGetEntryDialParamsA") << "RasGetEntryDialParamsA";
    QTest::newRow("RasSetEntryDialParamsA") << "RasSetEntryDialParamsA";
    QTest::newRow("RasDialA") << "RasDialA";
}

void tst_DialupConnection::dialEntryPointMissing()
{
    QFETCH(QString, missing);
    usualPhoneBook();
    m_ras.missingEntryPoints << missing;
    m_ras.scriptSuccess(10);
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    ras.dial();
    QVERIFY(!ras.connected());
    QVERIFY(!ras.dialedHere());
    // The same calls are expected whichever entry point is missing: two phone book readings, for
    // the first use and for the assignment, and one search. None of the three dialling calls may
    // appear, so a missing RasDialA must be noticed before the parameters are read.
    QCOMPARE(m_ras.calls, (QStringList{QStringLiteral("RasEnumEntriesA"), QStringLiteral("RasEnumEntriesA"), QStringLiteral("RasEnumConnectionsA")}));

    // Hang-up without its entry point changes nothing either.
    m_ras.missingEntryPoints = {QStringLiteral("RasHangUpA")};
    DialupConnection other(m_ras.loader());
    // No service is set, so this dial connects without calling RasDialA and gives the hang-up a
    // connected state to work on.
    other.dial();
    QVERIFY(other.connected());
    other.hangUp();
    QVERIFY(other.connected());
}

void tst_DialupConnection::errorAfterConnecting()
{
    usualPhoneBook();
    // The dial returns at the first Connected; the error 628 comes 300 ms later, when no dial is
    // waiting for it.
    m_ras.dialScript = {{0, ras::Connected}, {300, ras::Connected, 628}};
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    ras.dial();
    QVERIFY(ras.connected());

    // The error leaves through the pump that delivers the notification.
    QElapsedTimer clock;
    clock.start();
    try {
        // The condition is never true, so the pump runs until the error is thrown or 3000 ms have
        // passed.
        pumpUntil([] { return false; }, 3000);
        QFAIL("the pump should raise the dial error");
    } catch (const DialupError &e) {
        QCOMPARE(e.errorCode(), 628);
        QCOMPARE(e.message(), QStringLiteral("The connection was closed."));
    }
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(ras.lastError(), 628u);
    // A late error is recorded and thrown, but it neither ends the connected state nor hangs up.
    QVERIFY(ras.connected());
    QVERIFY(m_ras.hangUps.isEmpty());
}

void tst_DialupConnection::minimizeAtConnect()
{
    usualPhoneBook();
    m_ras.scriptSuccess(10);
    DialupConnection ras(m_ras.loader());
    ras.setService(QStringLiteral("Work"));
    ras.setMinimizeAtConnect(true);
    // No dialog to minimise: the dial connects as without the setting.
    ras.dial();
    QVERIFY(ras.connected());
    QVERIFY(ras.dialedHere());
}

void tst_DialupConnection::destructionKeepsConnection()
{
    usualPhoneBook();
    m_ras.scriptSuccess(10);
    m_ras.nextHandle = 0x90;
    {
        // The component lives only in this block, so its destructor has run before the checks
        // below.
        DialupConnection ras(m_ras.loader());
        ras.setService(QStringLiteral("Work"));
        ras.dial();
        QVERIFY(ras.dialedHere());
    }
    QVERIFY(m_ras.hangUps.isEmpty());
    // The simulation removes a connection only on hang-up, so finding 0x90 shows that the line
    // outlived the component.
    QVERIFY(m_ras.connection(0x90));
}

void tst_DialupConnection::statusText_data()
{
    QTest::addColumn<uint>("state");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("fromLibrary"); // with the library's strings present

    QTest::newRow("open-port") << 0u << "Initializing..." << "lib-120";
    // This state keeps its built-in text even though the test supplies a string 121.
    QTest::newRow("port-opened") << 1u << "Dialing..." << "Dialing...";
    // The next three states share one library string, 122.
    QTest::newRow("connect-device") << 2u << "Dialing..." << "lib-122";
    QTest::newRow("device-connected") << 3u << "Dialing..." << "lib-122";
    QTest::newRow("all-devices") << 4u << "Dialing..." << "lib-122";
    QTest::newRow("authenticate") << 5u << "Verifying user name and password" << "lib-124";
    QTest::newRow("authenticated") << 14u << "User name and password verified" << "lib-131";
    QTest::newRow("start-authentication") << 19u << "Verifying user name and password" << "lib-124";
    QTest::newRow("logon-network") << 21u << "Logging on to Network" << "lib-128";
    QTest::newRow("connected") << 8192u << "Successfully connected" << "lib-129";
    // A state without a text gives an empty string, with or without the library's strings.
    QTest::newRow("outside-6") << 6u << QString() << QString();
    QTest::newRow("outside-disconnected") << 8193u << QString() << QString();
    // Cutting 0x10000 to 16 bits leaves 0, so it reads as the first row.
    QTest::newRow("outside-high-bits") << 0x10000u << "Initializing..." << "lib-120"; // taken as 16 bits
}

void tst_DialupConnection::statusText()
{
    QFETCH(uint, state);
    QFETCH(QString, fallback);
    QFETCH(QString, fromLibrary);

    DialupConnection plain(m_ras.loader());
    // No strings are set yet, so the library returns length 0 and the built-in text must be used.
    QCOMPARE(plain.statusText(quint16(state)), fallback);

    for (unsigned id : {120u, 121u, 122u, 124u, 128u, 129u, 131u, 200u})
        m_ras.strings.insert(id, QStringLiteral("lib-%1").arg(id));
    // A new component, so that nothing the first one may have kept from before the strings existed
    // can affect the result.
    DialupConnection withStrings(m_ras.loader());
    QCOMPARE(withStrings.statusText(quint16(state)), fromLibrary);

    // The notification hands the state over as 16 bits too.
    QSignalSpy status(&withStrings, &DialupConnection::statusChanged);
    // Here the state is posted at its full width, so the cut to 16 bits has to happen inside the
    // component.
    QCoreApplication::postEvent(withStrings.notifyWindow(),
                                new WindowMessageEvent(int(withStrings.dialEventMessage()), state, 0));
    // Delivers the posted event at once, without an event loop or a dial.
    QCoreApplication::sendPostedEvents(withStrings.notifyWindow());
    // The signal is sent even for states whose text is empty.
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), fromLibrary);
}

void tst_DialupConnection::errorMessage_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("withEntryPoint");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("system-text") << true << true << 678 << "There was no answer.";
    // The service knows no text for this number and returns an error, which leads to the numbered
    // wording.
    QTest::newRow("no-system-text") << true << true << 12345 << "RAS error no 12345";
    // The entry point takes an unsigned number, but the message must show the code with its sign.
    QTest::newRow("negative-number") << true << true << -5 << "RAS error no -5";
    // If the service cannot be asked at all, the message stays empty; the numbered wording is for
    // a service that has no text.
    QTest::newRow("entry-point-missing") << true << false << 678 << QString();
    QTest::newRow("library-missing") << false << true << 678 << QString();
}

void tst_DialupConnection::errorMessage()
{
    QFETCH(bool, present);
    QFETCH(bool, withEntryPoint);
    QFETCH(int, code);
    QFETCH(QString, message);

    usualPhoneBook();
    m_ras.libraryPresent = present;
    if (!withEntryPoint)
        m_ras.missingEntryPoints << QStringLiteral("RasGetErrorStringA");
    const DialupError e(code, m_ras.loader());
    QCOMPARE(e.errorCode(), code);
    QCOMPARE(e.message(), message);
    // The error loads a library for itself, without any component. The count stays 0 when the
    // library is missing, because the loader returns before counting.
    QCOMPARE(m_ras.loads, present ? 1 : 0); // loaded afresh, on its own
}

// Creates a QCoreApplication without a GUI, which is enough for the timers and posted events that
// the dials depend on.
QTEST_GUILESS_MAIN(tst_DialupConnection)
#include "tst_dialupconnection.moc"
