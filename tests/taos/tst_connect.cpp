// Connection rules and user accounts of the embedded server.
#include "TaosTestSupport.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QObject>
#include <thread>
#include <unistd.h>

// Checks who may connect and what a connected user may do, starting each test from a reset server
// with one database, "present". Tests that need users create them, and the ownership tests share
// ownersFixture(). Where a call gives no connection, the reason is read from the thread's last
// error, so it has to be read before the next client call on that thread.
class TestConnect : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each row of test data, so a changed root password or a
    // dropped user does not reach the next one.
    void init()
    {
        taosctl_reset();
        // Local to init(), so it is closed before the test starts. connect() needs that: it counts
        // live connections and expects its own to be the only one.
        Connection root;
        root.ok("CREATE DATABASE present KEEP 36500");
    }
    void cleanupTestCase() { taosctl_reset(); }

    void connect_data();
    void connect();
    void hostName();
    void connectAuth_data();
    void connectAuth();
    void currentDatabaseFromConnect();
    void userAccounts();
    void onlyRootManagesUsers();
    void droppedUserLosesConnection();
    void privileges_data();
    void privileges();
    void subscribePrivileges_data();
    void subscribePrivileges();
    void setUpAndOptions();
    void selectDb();
    void serverAndClientInfo();
    void resultFunctions_data();
    void resultFunctions();
    void lastErrorIsPerThread();
};

void TestConnect::connect_data()
{
    // The host has a separate flag for null because an empty host is tested as a case of its own.
    // For the database, a null QByteArray means that none is given and an empty one that an empty
    // name is passed.
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("nullHost");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("pass");
    QTest::addColumn<QByteArray>("db");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error"); // empty: connects

    QTest::newRow("null host, default port") << QByteArray() << true << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QString();
    QTest::newRow("empty host") << QByteArray("") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QString();
    QTest::newRow("localhost, 6030") << QByteArray("localhost") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 6030 << QString();
    // Host names are compared without regard to case; user names are not, as the "Root" row below
    // shows.
    QTest::newRow("LOCALHOST in capitals") << QByteArray("LOCALHOST") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QString();
    QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QString();
    QTest::newRow("::1") << QByteArray("::1") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QString();
    QTest::newRow("existing db") << QByteArray("localhost") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray("present") << 0 << QString();
    QTest::newRow("empty db means none") << QByteArray("localhost") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray("") << 0 << QString();
    // host:port, as the real client reads it: the port after the colon unless the argument gives one.
    QTest::newRow("localhost:6030") << QByteArray("localhost:6030") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QString();
    QTest::newRow("127.0.0.1:6030") << QByteArray("127.0.0.1:6030") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QString();
    QTest::newRow("localhost: means the default port") << QByteArray("localhost:") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QString();
    // A port argument other than 0 wins, so 6030 connects although the host says 7000. The next
    // row passes 0, which lets the 7000 count, and fails.
    QTest::newRow("port argument over the host's") << QByteArray("localhost:7000") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 6030 << QString();
    QTest::newRow("host's other port") << QByteArray("localhost:7000") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QStringLiteral("Unable to establish connection");
    QTest::newRow("remote host:6030") << QByteArray("10.1.2.3:6030") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QStringLiteral("Unable to establish connection");
    // An empty host connects, but a colon with nothing before it does not stand for the local
    // host.
    QTest::newRow("no host before the colon") << QByteArray(":6030") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QStringLiteral("Unable to establish connection");

    QTest::newRow("remote host") << QByteArray("10.1.2.3") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QStringLiteral("Unable to establish connection");
    QTest::newRow("other name") << QByteArray("db.example.com") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 0 << QStringLiteral("Unable to establish connection");
    QTest::newRow("other port") << QByteArray("localhost") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray() << 6041 << QStringLiteral("Unable to establish connection");
    QTest::newRow("wrong password") << QByteArray("localhost") << false << QByteArray("root") << QByteArray("taosdatA") << QByteArray() << 0 << QStringLiteral("Authentication failure");
    QTest::newRow("empty password") << QByteArray("localhost") << false << QByteArray("root") << QByteArray("") << QByteArray() << 0 << QStringLiteral("Authentication failure");
    QTest::newRow("unknown user") << QByteArray("localhost") << false << QByteArray("nobody") << QByteArray("taosdata") << QByteArray() << 0 << QStringLiteral("Invalid user");
    QTest::newRow("user names are exact") << QByteArray("localhost") << false << QByteArray("Root") << QByteArray("taosdata") << QByteArray() << 0 << QStringLiteral("Invalid user");
    // The user and password are right here, so the missing database alone refuses the connection.
    QTest::newRow("missing db") << QByteArray("localhost") << false << QByteArray("root") << QByteArray("taosdata") << QByteArray("absent") << 0 << QStringLiteral("Database not exist");
    // The host is checked before the password, so a remote attempt never learns whether it was right.
    QTest::newRow("remote and wrong password") << QByteArray("10.1.2.3") << false << QByteArray("root") << QByteArray("x") << QByteArray() << 0 << QStringLiteral("Unable to establish connection");
}

void TestConnect::connect()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, nullHost);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, pass);
    QFETCH(QByteArray, db);
    QFETCH(int, port);
    QFETCH(QString, error);

    // A port of 0 asks for the default. The cast narrows the int of the test data to what the
    // function takes.
    TAOS *conn = taos_connect(nullHost ? nullptr : host.constData(), user.constData(), pass.constData(),
                              db.isNull() ? nullptr : db.constData(), static_cast<uint16_t>(port));
    if (error.isEmpty()) {
        QVERIFY(conn);
        QCOMPARE(taos_errno(nullptr), 0);
        // The counter shows that a connection is one handle and that taos_close gives it back.
        QCOMPARE(taosctl_live_handles("conn"), 1);
        taos_close(conn);
        QCOMPARE(taosctl_live_handles("conn"), 0);
    } else {
        QVERIFY(!conn);
        QVERIFY(taos_errno(nullptr) < 0);
        // Read with a null result, which asks for this thread's last error; there is no connection
        // to ask.
        QCOMPARE(QString::fromUtf8(taos_errstr(nullptr)), error);
        // A refused attempt must leave no handle behind, since the caller has nothing to close.
        QCOMPARE(taosctl_live_handles("conn"), 0);
    }
}

void TestConnect::hostName()
{
    // The buffer starts as zeros and gethostname is told of one byte less, so the name ends in a
    // terminator even if it had to be cut. The machine's own name must then count as local.
    char name[256] = {};
    QVERIFY(gethostname(name, sizeof name - 1) == 0);
    TAOS *conn = taos_connect(name, "root", "taosdata", nullptr, 0);
    QVERIFY(conn);
    taos_close(conn);
}

void TestConnect::connectAuth_data()
{
    QTest::addColumn<QByteArray>("user"); // null: none given
    QTest::addColumn<QByteArray>("auth"); // null: none given
    QTest::addColumn<int>("code");        // 0: connects
    // md5("taosdata") and md5("Pa55word!")
    const QByteArray rootAuth("dcc5bed04851fec854c035b2e40263b6");
    // Computed rather than written out. toHex() gives lower-case digits, the form that is
    // accepted; the upper-case row below is refused.
    const QByteArray userAuth = QCryptographicHash::hash("Pa55word!", QCryptographicHash::Md5).toHex();
    QTest::newRow("root by its digest") << QByteArray("root") << rootAuth << 0;
    QTest::newRow("no user is root") << QByteArray() << rootAuth << 0;
    QTest::newRow("a user by its digest") << QByteArray("u1") << userAuth << 0;
    // Two more digits follow the 32 and are ignored, so the comparison covers just the length of
    // an MD5 digest in hex.
    QTest::newRow("after the 32 digits nothing counts") << QByteArray("root") << QByteArray(rootAuth + "ff") << 0;
    QTest::newRow("another user's digest") << QByteArray("u1") << rootAuth << int(0x80000357);
    // Eight characters that are no digest are compared as they stand and refused. The password is
    // not hashed for the caller.
    QTest::newRow("the password itself") << QByteArray("root") << QByteArray("taosdata") << int(0x80000357);
    QTest::newRow("upper-case digits") << QByteArray("root") << rootAuth.toUpper() << int(0x80000357);
    // The digits are hashed once more as text, which shows that the server compares what it gets
    // and does not hash it again.
    QTest::newRow("digest of a digest") << QByteArray("root") << QCryptographicHash::hash(rootAuth, QCryptographicHash::Md5).toHex() << int(0x80000357);
    QTest::newRow("unknown user") << QByteArray("nobody") << rootAuth << int(0x80000351);
    // A missing user falls back to root, but a missing digest is an invalid argument and not a
    // failed login.
    QTest::newRow("no auth") << QByteArray("root") << QByteArray() << int(0x80000118);
}

// taos_connect_auth: the password's MD5 digest instead of the password.
void TestConnect::connectAuth()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, auth);
    QFETCH(int, code);
    Connection root;
    // Created for every row, though only those naming u1 use it.
    root.ok("CREATE USER u1 PASS 'Pa55word!'");
    TAOS *conn = taos_connect_auth("localhost", user.isNull() ? nullptr : user.constData(),
                                   auth.isNull() ? nullptr : auth.constData(), nullptr, 0);
    // Checked before run() below, which is a client call of its own and may change the last error.
    // On success it must be 0, not a leftover from earlier.
    QCOMPARE(taos_errno(nullptr), code);
    QCOMPARE(conn != nullptr, code == 0);
    if (conn) {
        // Running a statement shows that a connection made by digest is a full one.
        QCOMPARE(run(conn, "SHOW DATABASES").code, 0);
        taos_close(conn);
    }
}

void TestConnect::currentDatabaseFromConnect()
{
    Connection c("present");
    // The table name has no database in front, so it lands in the one given at connect time; the
    // next line finds it there by its full name.
    QCOMPARE(c.run("CREATE TABLE t (ts TIMESTAMP, v INT)").code, 0);
    QCOMPARE(c.run("SHOW present.TABLES").rows, QStringList{QStringLiteral("t")});

    // Connects without a database. The same kind of statement now has nowhere to put the table and
    // must fail, not fall back to "present".
    Connection none;
    const Outcome o = none.run("CREATE TABLE t2 (ts TIMESTAMP, v INT)");
    QVERIFY(o.code < 0);
    QVERIFY2(o.error.contains(QLatin1String("Database not specified")), qPrintable(o.error));
}

void TestConnect::userAccounts()
{
    Connection root;
    QCOMPARE(root.run("CREATE USER alice PASS 'Secret01'").code, 0);
    // The second CREATE USER is refused and must not replace the password: the login below still
    // uses the first one.
    QCOMPARE(root.run("CREATE USER alice PASS 'Other001'").error, QStringLiteral("User already exists"));

    TAOS *a = taos_connect("localhost", "alice", "Secret01", nullptr, 0);
    QVERIFY(a);
    QVERIFY(!taos_connect("localhost", "alice", "Secret02", nullptr, 0));
    QCOMPARE(QString::fromUtf8(taos_errstr(nullptr)), QStringLiteral("Authentication failure"));

    // A user changes their own password; the open connection stays usable.
    QCOMPARE(run(a, "ALTER USER alice PASS 'Secret02'").code, 0);
    // Password checks concern new logins. The connection a, opened with the old password, still
    // answers after the change.
    QCOMPARE(run(a, "SHOW DATABASES").rows, withSystemDatabases(QStringList{QStringLiteral("present")}));
    QVERIFY(!taos_connect("localhost", "alice", "Secret01", nullptr, 0));
    TAOS *a2 = taos_connect("localhost", "alice", "Secret02", nullptr, 0);
    QVERIFY(a2);
    taos_close(a2);
    taos_close(a);

    // Changes the password of the account that this very connection uses; root goes on working for
    // the statements below.
    QCOMPARE(root.run("ALTER USER root PASS 'Changed1'").code, 0);
    QVERIFY(!taos_connect(nullptr, "root", "taosdata", nullptr, 0));
    TAOS *r2 = taos_connect(nullptr, "root", "Changed1", nullptr, 0);
    QVERIFY(r2);
    taos_close(r2);

    // Changing and dropping an unknown user give the same error as logging in as one.
    QCOMPARE(root.run("ALTER USER bob PASS 'Nobody01'").error, QStringLiteral("Invalid user"));
    QCOMPARE(root.run("DROP USER bob").error, QStringLiteral("Invalid user"));
    QVERIFY(root.run("CREATE USER carol PASS ''").code < 0); // an empty password is refused
    // Alice's connections were closed above. What happens to one that is still open is tested in
    // droppedUserLosesConnection.
    QCOMPARE(root.run("DROP USER alice").code, 0);
    QVERIFY(!taos_connect(nullptr, "alice", "Secret02", nullptr, 0));

    // Reset brings back root/taosdata only.
    taosctl_reset();
    QVERIFY(!taos_connect(nullptr, "root", "Changed1", nullptr, 0));
    TAOS *r3 = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
    QVERIFY(r3);
    taos_close(r3);
}

// As the community server: any user creates and drops users, nobody drops root; a password is
// changed by its user or by root.
void TestConnect::onlyRootManagesUsers()
{
    Connection root;
    root.ok("CREATE USER alice PASS 'Alice001'");
    root.ok("CREATE USER bob PASS 'Bob00001'");
    TAOS *a = taos_connect(nullptr, "alice", "Alice001", nullptr, 0);
    QVERIFY(a);
    // The refusal for changing someone else's password. Dropping root fails with another message,
    // because it is the target that is protected and not the user who lacks a right.
    const QString refused = QStringLiteral("Insufficient privilege for operation");
    QCOMPARE(run(a, "CREATE USER eve PASS 'Eve00001'").error, QStringLiteral("success"));
    QCOMPARE(run(a, "ALTER USER bob PASS 'Taken001'").error, refused);
    QCOMPARE(run(a, "ALTER USER root PASS 'Taken001'").error, refused);
    QCOMPARE(run(a, "DROP USER eve").error, QStringLiteral("success"));
    QCOMPARE(run(a, "DROP USER root").error, QStringLiteral("Permission denied or target object not exist"));
    // Not even root can drop root, and it gets a code of its own.
    QCOMPARE(root.run("DROP USER root").code, int(0x80002644));
    taos_close(a);
    // Logs in with Bob's first password, which shows that the refused ALTER USER changed nothing.
    TAOS *b = taos_connect(nullptr, "bob", "Bob00001", nullptr, 0);
    QVERIFY(b);
    taos_close(b);
}

void TestConnect::droppedUserLosesConnection()
{
    Connection root;
    root.ok("CREATE USER alice PASS 'Alice001'");
    TAOS *a = taos_connect(nullptr, "alice", "Alice001", nullptr, 0);
    QVERIFY(a);
    root.ok("DROP USER alice");
    // The user is looked up again when a statement runs, so an open connection stops working as
    // soon as its user is gone. The failure comes with the statement, not with the DROP USER.
    const Outcome o = run(a, "SHOW DATABASES");
    QVERIFY2(o.error.contains(QLatin1String("Authentication failure")), qPrintable(o.error));
    // The handle outlives its user and still has to be closed by whoever opened it.
    taos_close(a);
}

void TestConnect::lastErrorIsPerThread()
{
    // Leaves "Unable to establish connection" on this thread. The second thread then fails for
    // another reason, a wrong password, so the two errors can be told apart.
    QVERIFY(!taos_connect("10.0.0.1", "root", "taosdata", nullptr, 0));
    const int mine = taos_errno(nullptr);
    int other = 1;
    std::thread t([&] {
        TAOS *c = taos_connect(nullptr, "root", "nope", nullptr, 0);
        other = taos_errno(nullptr);
        if (c) taos_close(c);
    });
    // other is a plain int written by the thread. Joining first makes it readable here without a
    // lock.
    t.join();
    QVERIFY(other < 0);
    QVERIFY(mine != other);
    // Unchanged after the other thread's failure. With one shared error, both this and the text
    // below would be those of the wrong password.
    QCOMPARE(taos_errno(nullptr), mine);
    QCOMPARE(QString::fromUtf8(taos_errstr(nullptr)), QStringLiteral("Unable to establish connection"));
}

namespace {

// root owns database rootdb and topic root_topic over it; alice owns alicedb, and alicedata with
// alice_topic over it; bob owns nothing.
void ownersFixture()
{
    // Ownership comes from who runs the CREATE, so Alice's databases and topic are made over her
    // own connection and not by root. rootdb and alicedata each have a topic over their table;
    // rootdb2 and alicedb have none and are the ones the privilege tests drop.
    Connection root;
    root.ok("CREATE USER alice PASS 'Alice001'");
    root.ok("CREATE USER bob PASS 'Bob00001'");
    root.ok("CREATE DATABASE rootdb KEEP 36500");
    root.ok("CREATE DATABASE rootdb2 KEEP 36500");
    root.ok("CREATE TABLE rootdb.t (ts TIMESTAMP, v INT)");
    root.ok("CREATE TOPIC root_topic AS SELECT * FROM rootdb.t");
    TAOS *a = taos_connect(nullptr, "alice", "Alice001", nullptr, 0);
    QVERIFY(a);
    for (const char *sql : {"CREATE DATABASE alicedb KEEP 36500", "CREATE DATABASE alicedata KEEP 36500",
                            "CREATE TABLE alicedata.t (ts TIMESTAMP, v INT)",
                            "CREATE TOPIC alice_topic AS SELECT * FROM alicedata.t"})
        QCOMPARE(run(a, sql).error, QStringLiteral("success"));
    taos_close(a);
}

// Knows the users of ownersFixture(); any other name gets root's password, so a user added to the
// test data needs an entry here.
const char *passwordOf(const QByteArray &user)
{
    return user == "alice" ? "Alice001" : user == "bob" ? "Bob00001" : "taosdata";
}

// A picture of what exists, databases first and then topics. Root takes it, so it does not depend
// on the rights of the user under test.
QStringList databasesAndTopics()
{
    Connection root;
    return root.run("SHOW DATABASES").rows + root.run("SHOW TOPICS").rows;
}

} // namespace

void TestConnect::privileges_data()
{
    // Each case pairs a user with one statement on something that is the user's own, root's or
    // another user's. refused is false throughout, so it is the success branch of privileges()
    // that runs.
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<bool>("refused");

    QTest::newRow("owner drops its database") << QByteArray("alice") << QByteArray("DROP DATABASE alicedb") << false;
    QTest::newRow("root drops another's database") << QByteArray("root") << QByteArray("DROP DATABASE alicedb") << false;
    QTest::newRow("user drops root's database") << QByteArray("alice") << QByteArray("DROP DATABASE rootdb2") << false;
    QTest::newRow("user drops another user's database") << QByteArray("bob") << QByteArray("DROP DATABASE alicedb") << false;
    QTest::newRow("IF EXISTS of another's database") << QByteArray("bob") << QByteArray("DROP DATABASE IF EXISTS alicedb") << false;
    // IF EXISTS turns the missing database into a success; without it the statement would have
    // nothing to drop.
    QTest::newRow("IF EXISTS of a missing database") << QByteArray("bob") << QByteArray("DROP DATABASE IF EXISTS nodb") << false;
    QTest::newRow("owner drops its topic") << QByteArray("alice") << QByteArray("DROP TOPIC alice_topic") << false;
    QTest::newRow("root drops another's topic") << QByteArray("root") << QByteArray("DROP TOPIC alice_topic") << false;
    QTest::newRow("user drops root's topic") << QByteArray("alice") << QByteArray("DROP TOPIC root_topic") << false;
    QTest::newRow("user drops another user's topic") << QByteArray("bob") << QByteArray("DROP TOPIC IF EXISTS alice_topic") << false;
    QTest::newRow("user creates a database") << QByteArray("bob") << QByteArray("CREATE DATABASE bobdb") << false;
    QTest::newRow("user drops another user") << QByteArray("alice") << QByteArray("DROP USER bob") << false;
}

// Who may drop a database or topic: anyone, as on the community server (the refusal stays for
// a case that comes back).
void TestConnect::privileges()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, sql);
    QFETCH(bool, refused);
    // The fixture has to come first: it creates the users that log in below and the objects whose
    // list is kept in before.
    ownersFixture();
    const QStringList before = databasesAndTopics();
    TAOS *conn = taos_connect(nullptr, user.constData(), passwordOf(user), nullptr, 0);
    QVERIFY(conn);
    const Outcome o = run(conn, sql);
    // Closed before the checks, because a failed QCOMPARE returns from the function at once and
    // would leave the connection open.
    taos_close(conn);
    if (refused) {
        QCOMPARE(o.code, int(0x80000303));
        QCOMPARE(o.error, QStringLiteral("Insufficient privilege for operation"));
        // A refusal must also have changed nothing, which the error code alone would not show.
        QCOMPARE(databasesAndTopics(), before);
    } else {
        QCOMPARE(o.error, QStringLiteral("success"));
        QCOMPARE(o.code, 0);
    }
}

void TestConnect::subscribePrivileges_data()
{
    QTest::addColumn<QByteArray>("user");
    // A list, because one subscription may name several topics; the mixed cases pair a topic of
    // the user's own with one of somebody else.
    QTest::addColumn<QStringList>("topics");
    QTest::addColumn<bool>("refused");

    QTest::newRow("own topic") << QByteArray("alice") << QStringList{QStringLiteral("alice_topic")} << false;
    QTest::newRow("root, another's topic") << QByteArray("root") << QStringList{QStringLiteral("alice_topic"), QStringLiteral("root_topic")} << false;
    QTest::newRow("root's topic") << QByteArray("alice") << QStringList{QStringLiteral("root_topic")} << false;
    QTest::newRow("another user's topic") << QByteArray("bob") << QStringList{QStringLiteral("alice_topic")} << false;
    QTest::newRow("own and another's") << QByteArray("alice") << QStringList{QStringLiteral("alice_topic"), QStringLiteral("root_topic")} << false;
}

// Subscribing to another user's topic is allowed, as on the community server; a refused
// subscription would deliver nothing.
void TestConnect::subscribePrivileges()
{
    QFETCH(QByteArray, user);
    QFETCH(QStringList, topics);
    QFETCH(bool, refused);
    ownersFixture();
    // The consumer makes its own connection, so the user under test is given in its configuration
    // and not through a Connection.
    Consumer c({{"group.id", "g"}, {"td.connect.user", user.constData()}, {"td.connect.pass", passwordOf(user)}});
    QVERIFY(c.get());
    const int rc = c.subscribe(topics);
    Connection root;
    // Inserted after subscribing, so the rows are new to the consumer. Root writes one row under
    // each topic, whoever the subscriber is.
    root.ok("INSERT INTO rootdb.t VALUES (1, 1)");
    root.ok("INSERT INTO alicedata.t VALUES (2, 2)");
    if (refused) {
        QCOMPARE(rc, int(0x80000303));
        QCOMPARE(QByteArray(tmq_err2str(rc)), QByteArray("Insufficient privilege for operation"));
        QCOMPARE(c.drain(), QStringList());
    } else {
        QCOMPARE(rc, 0);
        // One row per topic, so the rows received equal the topics subscribed to: two for root's
        // pair, one for a single topic. A row of a topic not asked for would make it too many.
        QCOMPARE(c.drain().size(), topics.size());
    }
}

// taos_init, taos_options and taos_options_connection accept what the client library takes and
// change nothing; taos_cleanup leaves the library usable.
void TestConnect::setUpAndOptions()
{
    QCOMPARE(taos_init(), 0);
    QCOMPARE(taos_init(), 0); // again: still fine
    QCOMPARE(taos_options(TSDB_OPTION_TIMEZONE, "UTC-8"), 0);
    QCOMPARE(taos_options(TSDB_OPTION_LOCALE, "en_US.UTF-8"), 0);
    QCOMPARE(taos_options(TSDB_OPTION_CHARSET, "UTF-8"), 0);
    QCOMPARE(taos_options(TSDB_OPTION_CONFIGDIR, "/nonexistent"), 0);
    // TSDB_MAX_OPTIONS marks the end of the options and is none itself, so it is refused as an
    // invalid argument. The connection's options have a marker of their own, checked below.
    QCOMPARE(taos_options(TSDB_MAX_OPTIONS, "x"), int(0x80000118));
    Connection c;
    QCOMPARE(taos_options_connection(c.get(), TSDB_OPTION_CONNECTION_TIMEZONE, "UTC"), 0);
    QCOMPARE(taos_options_connection(c.get(), TSDB_OPTION_CONNECTION_USER_APP, "app"), 0);
    // Clearing takes no value, so a null pointer is accepted here.
    QCOMPARE(taos_options_connection(c.get(), TSDB_OPTION_CONNECTION_CLEAR, nullptr), 0);
    QCOMPARE(taos_options_connection(c.get(), TSDB_MAX_OPTIONS_CONNECTION, "x"), int(0x80000118));
    // The option and value are good, so the code is that of the missing connection.
    QCOMPARE(taos_options_connection(nullptr, TSDB_OPTION_CONNECTION_CHARSET, "UTF-8"), int(0x80000213));
    taos_cleanup();
    // c was opened before taos_cleanup() and still works after it, with the database from init()
    // in place.
    QCOMPARE(c.run("SHOW DATABASES").rows, withSystemDatabases(QStringList{QStringLiteral("present")}));
}

// taos_select_db makes a database current, as USE does; a missing one leaves the current one.
void TestConnect::selectDb()
{
    Connection root;
    root.ok("CREATE DATABASE other KEEP 36500");
    Connection c;
    QCOMPARE(taos_select_db(c.get(), "present"), 0);
    c.ok("CREATE TABLE t (ts TIMESTAMP, v INT)");
    // Fails and leaves "present" current. The table u created next proves it: it is found beside t
    // in "present".
    QCOMPARE(taos_select_db(c.get(), "nowhere"), int(0x80000388));
    QCOMPARE(QByteArray(taos_errstr(nullptr)), QByteArray("Database not exist"));
    c.ok("CREATE TABLE u (ts TIMESTAMP, v INT)");
    // Checked over a second connection with full names, so the answer does not depend on the
    // current database of c.
    QCOMPARE(root.run("SHOW present.TABLES").rows, (QStringList{QStringLiteral("t"), QStringLiteral("u")}));
    QCOMPARE(taos_select_db(c.get(), "other"), 0);
    c.ok("CREATE TABLE w (ts TIMESTAMP, v INT)");
    QCOMPARE(root.run("SHOW other.TABLES").rows, QStringList{QStringLiteral("w")});
    // A missing name and a missing connection have different codes, and neither is the one for an
    // unknown database.
    QCOMPARE(taos_select_db(c.get(), nullptr), int(0x80000229)); // the client's "invalid input"
    QCOMPARE(taos_select_db(nullptr, "present"), int(0x80000213)); // "Disconnected from service"
}

void TestConnect::serverAndClientInfo()
{
    const QByteArray client(taos_get_client_info());
    // Tests the start of the version alone, so another 3.3 release passes. The exact text is used
    // again below, where the server has to report the same version.
    QVERIFY2(client.startsWith("3.3."), client.constData());
    TAOS *conn = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
    QVERIFY(conn);
    QCOMPARE(QByteArray(taos_get_server_info(conn)), "ver:" + client + "\nbuild:Halvern embedded library");
    taos_close(conn);
    QVERIFY(!taos_get_server_info(conn)); // a closed connection has no server
}

void TestConnect::resultFunctions_data()
{
    QTest::addColumn<QByteArray>("precision");
    QTest::addColumn<int>("code");
    // The codes of taos_result_precision: 0 for milliseconds, 1 for microseconds, 2 for
    // nanoseconds.
    QTest::newRow("ms") << QByteArray("ms") << 0;
    QTest::newRow("us") << QByteArray("us") << 1;
    QTest::newRow("ns") << QByteArray("ns") << 2;
}

// taos_query_with_reqid runs the statement as taos_query does; taos_num_fields and
// taos_affected_rows64 agree with taos_field_count and taos_affected_rows; the precision is the
// database's.
void TestConnect::resultFunctions()
{
    QFETCH(QByteArray, precision);
    QFETCH(int, code);
    Connection c;
    // The precision is fixed when the database is created; the table and the query name none and
    // take it from there.
    c.ok("CREATE DATABASE p KEEP 36500 PRECISION '" + precision + "'");
    c.ok("CREATE TABLE p.t (ts TIMESTAMP, v INT, s VARCHAR(4))");
    // The last argument is the caller's request id. The timestamps 1 and 2 are plain numbers in
    // the database's own unit, so the rows read back look the same at each precision.
    TAOS_RES *res = taos_query_with_reqid(c.get(), "INSERT INTO p.t VALUES (1, 1, 'a') (2, 2, 'b')", 42);
    QCOMPARE(taos_errno(res), 0);
    // Two rows in one statement count as 2, in the 64-bit form as in the 32-bit one.
    QCOMPARE(taos_affected_rows64(res), int64_t(2));
    QCOMPARE(taos_affected_rows(res), 2);
    taos_free_result(res);
    res = taos_query_with_reqid(c.get(), "SELECT * FROM p.t", 43);
    QCOMPARE(taos_num_fields(res), 3);
    QCOMPARE(taos_field_count(res), 3);
    QCOMPARE(taos_result_precision(res), code);
    // Reads the result to its end, so it comes after the calls that describe the columns and
    // before the free.
    QCOMPARE(fetchAll(res), (QStringList{QStringLiteral("1 1 a"), QStringLiteral("2 2 b")}));
    taos_free_result(res);
    res = taos_query_with_reqid(c.get(), "SELECT * FROM p.nosuch", 44);
    // A failed statement still gives a result. It holds the error text and is freed like any
    // other.
    QCOMPARE(QByteArray(taos_errstr(res)), QByteArray("Fail to get table info, error: Table does not exist"));
    taos_free_result(res);
    QCOMPARE(taos_num_fields(res), int(0x8000FF01));
    QCOMPARE(taos_result_precision(res), int(0x8000FF01));
    QCOMPARE(taos_affected_rows64(res), int64_t(int(0x8000FF01)));
}

QTEST_GUILESS_MAIN(TestConnect)
#include "tst_connect.moc"
