// The public header comes first: it must compile in a host that includes nothing before it.
#include "Halvern.h"

#include "TestSupport.h"

#include <QtCore/QDebug>
#include <QtCore/QMetaObject>

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A reason the test gives for every failed statement, in place of the library's.
struct ReasonOverride
{
    // Guards active and text together: LibraryReason writes both under it and taos_errstr reads
    // both under it, on whichever thread a statement fails.
    std::mutex mutex;
    bool active = false;
    QByteArray text;
};

ReasonOverride &reasonOverride()
{
    // A function-local static is built on first use, and C++11 makes that one construction
    // thread-safe, so the first call may come from any thread.
    static ReasonOverride instance;
    return instance;
}

// Gives the library's reason text for as long as it lives.
class LibraryReason
{
public:
    // Overrides do not nest: there is one shared slot, so a second object replaces the first one's
    // text, and the end of either turns the override off for both. Keep one alive at a time.
    explicit LibraryReason(const QByteArray &text)
    {
        std::lock_guard<std::mutex> lock(reasonOverride().mutex);
        reasonOverride().active = true;
        reasonOverride().text = text;
    }
    ~LibraryReason()
    {
        // Only the flag is cleared. The bytes of text stay where they are, so a pointer that
        // taos_errstr has already returned remains valid until another LibraryReason assigns text.
        std::lock_guard<std::mutex> lock(reasonOverride().mutex);
        reasonOverride().active = false;
    }
};

// A QString as the debug stream prints it: quoted, with its escapes.
QString debugQuoted(const QString &text)
{
    QString out;
    // The stream writes a space after the item, which trimmed() takes off. Blanks at the ends of
    // the text itself survive, because they stand inside the quotes: "a " comes back as "\"a \"".
    QDebug(&out) << text;
    return out.trimmed();
}

} // namespace

// This definition takes the place of the library's for the module too (the executable comes
// first in symbol lookup); it answers with the library's own text unless a test gave one.
extern "C" __attribute__((visibility("default"))) const char *taos_errstr(TAOS_RES *res)
{
    {
        // The inner scope ends the lock before the library is called, so the lock is held only for
        // the look at the override.
        ReasonOverride &given = reasonOverride();
        std::lock_guard<std::mutex> lock(given.mutex);
        if (given.active)
            return given.text.constData();
    }
    using Function = const char *(*)(TAOS_RES *);
    // RTLD_NEXT asks for the definition that follows this one in lookup order, the library's.
    // Calling taos_errstr by name here would come straight back to this function. The static keeps
    // the address, so the lookup happens once.
    static const Function library = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "taos_errstr"));
    return library(res);
}

// The client object: settings and defaults, the SQL connection and statements.
class ClientTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around every test function, and around every row of those that
    // have a _data slot, so no row sees the log of the one before.
    void init();
    void cleanup();

    void defaultsReachConnect();
    void setupValuesReachConnect_data();
    void setupValuesReachConnect();
    void connectsToExistingDatabase();
    void failedConnection_data();
    void failedConnection();
    void portOutOfRangeMakesNoAttempt_data();
    void portOutOfRangeMakesNoAttempt();
    void repeatedStartChangesNothing();
    void startAfterFailedConnectionConnects();

    void execBeforeStartSendsNothing();
    void failingStatement_data();
    void failingStatement();
    void statementTextReachesLibraryAsUtf8_data();
    void statementTextReachesLibraryAsUtf8();
    void connectionSurvivesFailure();
    void execFromSeveralThreads();
    void execWhileStarting();
    void passwordsAreMaskedInLines_data();
    void passwordsAreMaskedInLines();
    void passwordsAreMaskedWithLibraryReasons_data();
    void passwordsAreMaskedWithLibraryReasons();
    void setupPasswordNeverLogged();

    void destructionClosesConnection();
    void destructionWithoutStartClosesNull();
    void metaObject();

private:
    // Made by init and handed to endServerCase by cleanup; the test bodies only read it. Counts
    // taken from it therefore start at zero in each row.
    std::unique_ptr<LogCapture> log;
};

void ClientTest::init()
{
    log = beginServerCase();
}

void ClientTest::cleanup()
{
    endServerCase(log);
}

void ClientTest::defaultsReachConnect()
{
    // No Setup call here, so the arguments seen below are the client's own defaults. No database
    // is made either: the test looks only at what was passed to taos_connect, not at whether the
    // connection came about.
    Halvern client;
    client.start();

    const auto connects = callsOf("taos_connect");
    QCOMPARE(int(connects.size()), 1);
    // The journal keeps arguments as text, so the port is compared as "0". The order is that of
    // taos_connect: host, user, password, database, port.
    const std::vector<Arg> expected{"localhost", "root", "", "taosdata", "0"};
    QCOMPARE(connects[0].args, expected);
}

void ClientTest::setupValuesReachConnect_data()
{
    // A flat list, three entries for each Setup call. Six entries make two calls, both with the
    // row's single port.
    QTest::addColumn<QByteArrayList>("setups"); // host, user, password per Setup, "<null>" for null
    QTest::addColumn<uint>("port");
    QTest::addColumn<QByteArrayList>("sent");   // host, user, password as taos_connect got them

    QTest::newRow("plain") << QByteArrayList{"127.0.0.1", "alice", "pw"} << 6030u
                           << QByteArrayList{"127.0.0.1", "alice", "pw"};
    // An empty string and a null pointer are different values in the journal, so this row shows
    // that the library receives a pointer to an empty string where Setup was given null.
    QTest::newRow("null values sent as empty")
        << QByteArrayList{"<null>", "<null>", "<null>"} << 0u << QByteArrayList{"", "", ""};
    QTest::newRow("empty values") << QByteArrayList{"", "", ""} << 0u << QByteArrayList{"", "", ""};
    // Two Setup calls, the second with nulls throughout. The empty result shows that null replaces
    // the earlier "h", "u" and "p" and does not leave them in force.
    QTest::newRow("null after a value")
        << QByteArrayList{"h", "u", "p", "<null>", "<null>", "<null>"} << 0u
        << QByteArrayList{"", "", ""};
    QTest::newRow("non-ascii")
        << QByteArrayList{"h\xc3\xb4st", "us\xc3\xa9r", "p\xc3\xa4ss\xe2\x82\xac"} << 0u
        << QByteArrayList{"h\xc3\xb4st", "us\xc3\xa9r", "p\xc3\xa4ss\xe2\x82\xac"};
    // Invalid sequences are replaced when stored; what is sent is valid UTF-8.
    QTest::newRow("invalid utf-8")
        << QByteArrayList{"a\xff" "b", "\xc3", "x\xed\xa0\x80y"} << 0u
        << QByteArrayList{"a\xef\xbf\xbd" "b", "\xef\xbf\xbd",
                          "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdy"};
}

void ClientTest::setupValuesReachConnect()
{
    QFETCH(QByteArrayList, setups);
    QFETCH(uint, port);
    QFETCH(QByteArrayList, sent);

    // The pointers lead into setups, which outlives every Setup call below. An empty QByteArray
    // yields a non-null pointer to "", so the row of empty values stays distinct from the row of
    // nulls.
    auto pick = [](const QByteArray &v) { return v == "<null>" ? nullptr : v.constData(); };
    Halvern client;
    for (int i = 0; i < setups.size(); i += 3)
        client.Setup(pick(setups[i]), pick(setups[i + 1]), pick(setups[i + 2]), port);
    client.start();

    const auto connects = callsOf("taos_connect");
    QCOMPARE(int(connects.size()), 1);
    const std::vector<Arg> expected{sent[0].toStdString(), sent[1].toStdString(),
                                    sent[2].toStdString(), "taosdata", std::to_string(port)};
    QCOMPARE(connects[0].args, expected);
}

void ClientTest::connectsToExistingDatabase()
{
    createDefaultDatabase();
    // Cleared after the database is made, so that calls made for the preparation are not in the
    // journal when the client starts.
    taosctl_journal_clear();

    auto client = connectedClient();
    QCOMPARE(log->count(), 0);
    // Checked before the AdminConnection below exists, since that one would count as a live
    // connection as well.
    QCOMPARE(taosctl_live_handles("conn"), 1);

    client->exec(QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    client->exec(QStringLiteral("INSERT INTO t VALUES (1000, 7)"));
    QCOMPARE(log->count(), 0);
    // The row is read back over a second connection, so it must have reached the server and not
    // merely been accepted by the client.
    AdminConnection admin("taosdata");
    QCOMPARE(admin.rows("SELECT * FROM t"), QStringList{QStringLiteral("1000 7")});
}

void ClientTest::failedConnection_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<uint>("port");
    // False only for the missing database; the other rows create it, so that the one thing wrong
    // in them is what the row is named for.
    QTest::addColumn<bool>("createDatabase");
    QTest::addColumn<bool>("injectFailure");
    QTest::addColumn<QString>("reason"); // the library's, on the line after "td conn err."

    QTest::newRow("wrong password") << QByteArray("localhost") << QByteArray("nope") << 0u << true
                                    << false << QStringLiteral("Authentication failure");
    QTest::newRow("remote host") << QByteArray("db.example.invalid") << QByteArray("taosdata") << 0u
                                 << true << false << QStringLiteral("Unable to establish connection");
    // 6031 is one above the server's own 6030; host, user and password are right.
    QTest::newRow("wrong port") << QByteArray("localhost") << QByteArray("taosdata") << 6031u << true
                                << false << QStringLiteral("Unable to establish connection");
    // The credentials are valid, so the refusal can only come from the missing database. Port 0
    // reaches the server here, or the reason would be the one for a failed connection.
    QTest::newRow("no such database") << QByteArray("localhost") << QByteArray("taosdata") << 0u
                                      << false << false << QStringLiteral("Database not exist");
    QTest::newRow("library refuses") << QByteArray("localhost") << QByteArray("taosdata") << 0u
                                     << true << true << QStringLiteral("Injected failure");
}

void ClientTest::failedConnection()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, password);
    QFETCH(uint, port);
    QFETCH(bool, createDatabase);
    QFETCH(bool, injectFailure);
    QFETCH(QString, reason);

    if (createDatabase)
        createDefaultDatabase();
    // The failure is set up after the database is made, because it is spent on a call to
    // taos_connect and has to meet the client's own.
    if (injectFailure)
        taosctl_fail("taos_connect");
    taosctl_journal_clear();

    Halvern client;
    client.Setup(host.constData(), "root", password.constData(), port);
    client.start();

    QCOMPARE(countCalls("taos_connect"), 1);
    // A failed start writes exactly two lines, a fixed one and then one with the reason. Both the
    // order and the count are part of what is checked.
    QCOMPARE(log->count(), 2);
    COMPARE_LINE(log->lines().at(0), QStringLiteral("td conn err."));
    COMPARE_LINE(log->lines().at(1), QStringLiteral("connection failed, reason: ") + reason);

    // Unconnected: no loop was launched and statements go nowhere, said at the first of them.
    client.exec(QStringLiteral("SHOW DATABASES"));
    // The second statement is dropped in silence: the count goes from 2 to 3 below, not to 4.
    client.exec(QStringLiteral("SHOW DATABASES"));
    QCOMPARE(countCalls("taos_query"), 0);
    QCOMPARE(countCalls("tmq_conf_new"), 0);
    QCOMPARE(log->count(), 3);
    COMPARE_LINE(log->lines().at(2), QStringLiteral("statement dropped, reason: the client is not "
                                                    "connected (start failed or was not called)"));
}

void ClientTest::portOutOfRangeMakesNoAttempt_data()
{
    QTest::addColumn<uint>("port");
    // The smallest value out of range. Cut to 16 bits it would be 0, a port with which the client
    // does reach the server, so an unchecked conversion would connect.
    QTest::newRow("65536") << 65536u;
    // Its low 16 bits are the server's own port: connecting there would reach a server nobody named.
    QTest::newRow("65536 + 6030") << 65536u + 6030u;
    // 4294967295. The expected line prints the port in full, so a message built from a signed or a
    // narrowed value would differ.
    QTest::newRow("max") << 0xFFFFFFFFu;
}

void ClientTest::portOutOfRangeMakesNoAttempt()
{
    QFETCH(uint, port);
    // The database and the credentials are good, so a port cut to 16 bits would lead to a
    // connection that works, and the checks below would notice it.
    createDefaultDatabase();
    taosctl_journal_clear();

    Halvern client;
    client.Setup("localhost", "root", "taosdata", port);
    client.start();

    QCOMPARE(countCalls("taos_connect"), 0);
    QCOMPARE(log->count(), 2);
    COMPARE_LINE(log->lines().at(0), QStringLiteral("td conn err."));
    COMPARE_LINE(log->lines().at(1), QStringLiteral("connection failed, reason: port %1 is above "
                                                    "65535; no connection attempted")
                                         .arg(port));
    client.exec(QStringLiteral("SHOW DATABASES"));
    QCOMPARE(countCalls("taos_query"), 0);
    // Counts handles and not calls, so a connection opened by any route would show up here.
    QCOMPARE(taosctl_live_handles("conn"), 0);
}

void ClientTest::repeatedStartChangesNothing()
{
    createDefaultDatabase({"CREATE TABLE t0 (ts TIMESTAMP, v INT)",
                           "CREATE TOPIC topic_t AS SELECT * FROM t0"});

    auto client = rootClient();
    // The topic is registered before the first start, so that there is a consumer to count. The
    // callback does nothing, as this test never looks at rows.
    client->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) {});
    client->start();
    // Read without waiting: start has to have created its consumer by the time it returns.
    QCOMPARE(countCalls("tmq_consumer_new"), 1);
    client->start();
    client->start();

    QCOMPARE(countCalls("taos_connect"), 1);
    QCOMPARE(taosctl_live_handles("conn"), 1);
    // No second loop: one consumer, and a poll of only one consumer in the journal.
    QTRY_VERIFY(countCalls("tmq_consumer_poll") >= 2);
    // Looked at again only after two polls have been seen. By then a loop launched by one of the
    // extra starts has had time to create a consumer of its own, which the check straight after
    // the first start could not show.
    QCOMPARE(countCalls("tmq_consumer_new"), 1);
    QCOMPARE(log->count(), 0);

    // The one connection still serves statements.
    client->exec(QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    QCOMPARE(log->count(), 0);
}

// A start whose connection failed leaves the client unconnected; the next start tries again,
// connects and starts the loop.
void ClientTest::startAfterFailedConnectionConnects()
{
    createDefaultDatabase({"CREATE TABLE t (ts TIMESTAMP, v INT)",
                           "CREATE TOPIC topic_t AS SELECT * FROM t"});
    auto client = rootClient();
    client->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) {});
    // Set just before the first start. It fails one call only, which is why the second start gets
    // through with nothing reset in between.
    taosctl_fail("taos_connect");
    client->start();
    QCOMPARE(log->count(), 2);
    COMPARE_LINE(log->lines().at(0), QStringLiteral("td conn err."));
    COMPARE_LINE(log->lines().at(1), QStringLiteral("connection failed, reason: Injected failure"));
    // A failed connection must end start before the consumer is made, or the loop would run on a
    // client that has no connection.
    QCOMPARE(countCalls("tmq_consumer_new"), 0);

    client->start();
    // Counts both attempts, the refused one included, while only the second leaves a live handle.
    QCOMPARE(countCalls("taos_connect"), 2);
    QCOMPARE(taosctl_live_handles("conn"), 1);
    QCOMPARE(countCalls("tmq_subscribe"), 1);
    client->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1)"));
    // Still the two lines of the first start: neither the second start nor the INSERT added any.
    QCOMPARE(log->count(), 2);
    AdminConnection admin("taosdata");
    QCOMPARE(admin.rows("SELECT * FROM t"), QStringList{QStringLiteral("1000 1")});
}

void ClientTest::execBeforeStartSendsNothing()
{
    createDefaultDatabase();
    taosctl_journal_clear();

    Halvern client;
    client.Setup("localhost", "root", "taosdata", 0);
    client.exec(QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    // Not even valid SQL, and still no syntax error: without a connection the text never gets as
    // far as a parser.
    client.exec(QStringLiteral("this is not sql"));

    // Dropped, and said once for the client (statements were dropped without a word before).
    QCOMPARE(countCalls("taos_query"), 0);
    QCOMPARE(log->count(), 1);
    COMPARE_LINE(log->lines().at(0), QStringLiteral("statement dropped, reason: the client is not "
                                                    "connected (start failed or was not called)"));
    // Each client says it once.
    Halvern other;
    // This client has had neither Setup nor start, and gives the same line. The count of 2 below
    // shows that the "said once" state belongs to each client and is not shared by the process.
    other.exec(QStringLiteral("SHOW DATABASES"));
    QCOMPARE(log->count(), 2);
    // section() from field 2 drops the first two space-separated fields of the recorded line and
    // keeps the rest, "statement dropped, ...", which is the form COMPARE_LINE takes as its
    // expected message.
    COMPARE_LINE(log->lines().at(1), log->lines().at(0).text.section(QLatin1Char(' '), 2));
}

void ClientTest::failingStatement_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("shown"); // the statement as the second line shows it

    QTest::newRow("syntax") << QStringLiteral("SELEC * FROM t") << QStringLiteral("\"SELEC * FROM t\"");
    QTest::newRow("unknown table") << QStringLiteral("INSERT INTO nosuch VALUES (now, 1)")
                                   << QStringLiteral("\"INSERT INTO nosuch VALUES (now, 1)\"");
    // The table exists and the statement is well formed; it fails because v is an INT. In the line
    // the double quote and the backslash each gain a backslash, while the single quotes stay as
    // they are.
    QTest::newRow("quotes and backslash")
        << QStringLiteral("INSERT INTO t VALUES (now, 'a\"b\\c')")
        << QStringLiteral("\"INSERT INTO t VALUES (now, 'a\\\"b\\\\c')\"");
    QTest::newRow("control characters")
        << QStringLiteral("SELECT\t*\nFROM nosuch") << QStringLiteral("\"SELECT\\t*\\nFROM nosuch\"");
    QTest::newRow("non-ascii") << QStringLiteral("SELECT * FROM t\u00e9\u20ac")
                               << QStringLiteral("\"SELECT * FROM t\u00e9\u20ac\"");
    // Quoted as Qt 5.15's debug stream quotes, in the Qt 6 build too: characters printable only
    // since Unicode 14 (U+0870, U+1FAF0) escaped, U+1FAD0 of Unicode 13 as it is, a format
    // character beyond the BMP escaped. Qt 6.4's stream printed the first two as they are.
    QTest::newRow("characters of Unicode 13 and 14")
        << (QStringLiteral("SELECT * FROM t\u0870")
            + QString::fromUtf8("\xF0\x9F\xAB\xB0\xF0\x9F\xAB\x90\xF3\xA0\x80\x81"))
        << (QStringLiteral("\"SELECT * FROM t\\u0870\\U0001FAF0") + QString::fromUtf8("\xF0\x9F\xAB\x90")
            + QStringLiteral("\\U000E0001\""));
    // The low half comes before the high half, so the two cannot pair up and each is escaped
    // alone. In the other order, D800 DC00, they would form the single character U+10000.
    QTest::newRow("lone surrogates")
        << (QStringLiteral("SELECT * FROM t") + QChar(0xDC00) + QChar(0xD800))
        << QStringLiteral("\"SELECT * FROM t\\uDC00\\uD800\"");
    // Only the text before U+0000 reaches the library; the line shows all of it.
    QTest::newRow("U+0000") << QString::fromUtf8("SELECT * FROM nosuch\0 tail", 26)
                            << QStringLiteral("\"SELECT * FROM nosuch\\u0000 tail\"");
}

void ClientTest::failingStatement()
{
    QFETCH(QString, sql);
    QFETCH(QString, shown);
    createDefaultDatabase();
    auto client = connectedClient();
    client->exec(QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    QCOMPARE(log->count(), 0);
    // Drops the calls made by connecting and by CREATE TABLE, so the counts of taos_errstr and
    // taos_free_result below belong to the one failing statement.
    taosctl_journal_clear();

    client->exec(sql);

    // The expected reason is taken from what the library returned in this very run, so the test
    // does not depend on its wording. With no LibraryReason alive, the taos_errstr above passes
    // the call on, and it lands in the journal.
    const auto errstr = callsOf("taos_errstr");
    QCOMPARE(int(errstr.size()), 1);
    // Has to come before the dereference below: QVERIFY leaves the function when a call is
    // journaled without a result.
    QVERIFY(errstr[0].result && !errstr[0].result->empty());
    const QList<LogLine> lines = log->lines();
    QCOMPARE(lines.size(), 2);
    COMPARE_LINE(lines[0], QStringLiteral("failed to insert into tab, reason: ")
                               + QString::fromStdString(*errstr[0].result));
    COMPARE_LINE(lines[1], QStringLiteral("err sql ") + shown);
    QVERIFY(lines[0].line < lines[1].line);
    // The result was freed, failure or not.
    QCOMPARE(countCalls("taos_free_result"), 1);
    QCOMPARE(taosctl_live_handles("res"), 0);
}

void ClientTest::statementTextReachesLibraryAsUtf8_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("non-ascii") << QStringLiteral("INSERT INTO t VALUES (1000, 'h\u00e9llo \u20ac')")
                               << QByteArray("INSERT INTO t VALUES (1000, 'h\xc3\xa9llo \xe2\x82\xac')");
    // A non-ASCII character at each place of an eight-character block and of the tail.
    for (int k = 0; k < 10; ++k) {
        for (const char *after : {"", "bcdefghi"}) {
            const QByteArray literal = QByteArray(k, 'a') + "\xc3\xa9" + after;
            QTest::newRow(qPrintable(QStringLiteral("\u00e9 after %1 + %2").arg(k).arg(strlen(after))))
                << QString::fromUtf8("INSERT INTO t VALUES (1000, '" + literal + "')")
                << "INSERT INTO t VALUES (1000, '" + literal + "')";
        }
    }
    // The length must be given, since fromUtf8 would otherwise stop at the zero byte: 33
    // characters of statement, the zero, and 5 of " junk" make 39.
    QTest::newRow("U+0000 ends the text")
        << QString::fromUtf8("INSERT INTO t VALUES (1000, 'ab')\0 junk", 39)
        << QByteArray("INSERT INTO t VALUES (1000, 'ab')");
}

void ClientTest::statementTextReachesLibraryAsUtf8()
{
    QFETCH(QString, sql);
    QFETCH(QByteArray, sent);
    createDefaultDatabase();
    auto client = connectedClient();
    client->exec(QStringLiteral("CREATE TABLE t (ts TIMESTAMP, s NCHAR(20))"));
    taosctl_journal_clear();

    client->exec(sql);

    const auto queries = callsOf("taos_query");
    QCOMPARE(int(queries.size()), 1);
    // Argument 0 is the connection and argument 1 the statement. Comparing bytes here pins the
    // encoding itself; the SELECT below then shows that the server read it the same way.
    QCOMPARE(queries[0].args.at(1), Arg(sent.toStdString()));
    QCOMPARE(log->count(), 0);
    AdminConnection admin("taosdata");
    // Cuts the value out of the statement, from after the first single quote up to the next, so
    // "VALUES (1000, 'ab')" gives "ab". This works because no row has a quote inside its literal.
    const QByteArray value = sent.mid(sent.indexOf('\'') + 1);
    QCOMPARE(admin.rows("SELECT * FROM t"),
             QStringList{QStringLiteral("1000 ") + QString::fromUtf8(value.left(value.indexOf('\'')))});
}

void ClientTest::connectionSurvivesFailure()
{
    createDefaultDatabase();
    auto client = connectedClient();
    client->exec(QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));

    client->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1)"));
    // Fails because v is an INT, and accounts for both lines counted below. The insert after it
    // goes over the same connection with no new start.
    client->exec(QStringLiteral("INSERT INTO t VALUES (2000, 'not a number')"));
    client->exec(QStringLiteral("INSERT INTO t VALUES (3000, 3)"));

    QCOMPARE(log->count(), 2);
    AdminConnection admin("taosdata");
    QCOMPARE(admin.rows("SELECT * FROM t"), (QStringList{QStringLiteral("1000 1"), QStringLiteral("3000 3")}));
    QCOMPARE(taosctl_live_handles("res"), 0);
}

// Several threads run statements on one client at once, each of its own length: every row
// is stored, and each holds exactly what its own thread wrote. A statement buffer kept between
// calls once mixed the threads' statements up and lost rows.
void ClientTest::execFromSeveralThreads()
{
    // NCHAR(200) leaves room for the longest text built below, 150 characters.
    createDefaultDatabase({"CREATE TABLE t (ts TIMESTAMP, th INT, seq INT, s NCHAR(200))"});
    auto client = connectedClient();
    const int threads = 4;
    const int perThread = 1500;
    auto text = [](int th, int seq) {
        // Lengths vary from statement to statement; some are not ASCII.
        const QString unit = (seq % 3 == 0) ? QStringLiteral("\u00e9") : QString(QLatin1Char(char('a' + th)));
        // Gives 1 to 150 repeats. For th = 1 and seq = 2 the unit is "b" and the length 1 + (14 +
        // 13) % 150 = 28. The same function builds the expected rows later, so it must depend on
        // th and seq alone.
        return unit.repeated(1 + (seq * 7 + th * 13) % 150);
    };
    std::vector<std::thread> workers;
    for (int th = 0; th < threads; ++th) {
        // th is captured by value because the loop changes it while the workers run. The rest is
        // captured by reference and outlives the workers, which are joined before the function
        // goes on.
        workers.emplace_back([&, th] {
            for (int seq = 0; seq < perThread; ++seq)
                client->exec(QStringLiteral("INSERT INTO t VALUES (%1, %2, %3, '%4')")
                                 .arg(1000 + th * perThread + seq)
                                 .arg(th)
                                 .arg(seq)
                                 .arg(text(th, seq)));
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    QCOMPARE(log->count(), 0);
    AdminConnection admin("taosdata");
    const QStringList rows = admin.rows("SELECT * FROM t");
    QCOMPARE(rows.size(), threads * perThread);
    // Timestamps are 1000 + th * 1500 + seq: thread 0 has 1000 to 2499, thread 1 starts at 2500,
    // and thread 3 ends at 6999. No two rows share one, and this nesting lists them in rising
    // order, the order in which the SELECT returns them.
    QStringList expected;
    for (int th = 0; th < threads; ++th)
        for (int seq = 0; seq < perThread; ++seq)
            expected << QStringLiteral("%1 %2 %3 %4").arg(1000 + th * perThread + seq).arg(th).arg(seq).arg(text(th, seq));
    QCOMPARE(rows, expected);
}

// A worker runs statements while the host's thread starts the client (its connection slowed
// down): exec reads the connection start writes, so each statement either waits for the
// connection or, made before start began, is dropped with the one line; every statement made
// after start returned is stored. Under ThreadSanitizer the connection handle was a data race.
void ClientTest::execWhileStarting()
{
    createDefaultDatabase({"CREATE TABLE t (ts TIMESTAMP, seq INT)"});
    // Set after the database is made, so that only the client's connection is held up. The delay
    // widens the time in which the worker's statements meet a start that is still under way.
    taosctl_delay("taos_connect", 100);
    auto client = rootClient();
    std::atomic<bool> starting{false};
    std::atomic<bool> started{false};
    std::atomic<int> afterStart{0};
    std::thread worker([&] {
        // Holds the worker back until the host's thread is about to call start, so that its first
        // statements fall close to the connection being made.
        while (!starting.load())
            std::this_thread::yield();
        // Runs until 20 statements have been issued after start returned. There is no fixed total,
        // since nobody can say how many fit in before that.
        for (int seq = 0; afterStart.load() < 20; ++seq) {
            // Read before the statement is issued. Read afterwards, it could turn true while exec
            // was running, and a statement made too early and dropped would count among those that
            // must be stored.
            const bool late = started.load();
            client->exec(QStringLiteral("INSERT INTO t VALUES (%1, %2)").arg(1000 + seq).arg(seq));
            if (late)
                ++afterStart;
        }
    });
    starting = true;
    client->start();
    started = true;
    worker.join();
    // Lifted before the AdminConnection below, which would otherwise be delayed like the client.
    taosctl_clear_delays();

    for (const LogLine &line : log->lines())
        COMPARE_LINE(line, QStringLiteral("statement dropped, reason: the client is not connected (start failed or "
                                          "was not called)"));
    // Any number of early statements may have been dropped, but a client says so once.
    QVERIFY(log->count() <= 1);
    AdminConnection admin("taosdata");
    // A lower bound, because statements that waited for the connection are stored as well as the
    // 20 late ones.
    QVERIFY(admin.rows("SELECT * FROM t").size() >= 20);
}

void ClientTest::passwordsAreMaskedInLines_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("shown");         // the statement as the second line shows it
    QTest::addColumn<QString>("libraryReason"); // the library's reason for the failure
    QTest::addColumn<QString>("shownReason");   // the reason as the first line shows it

    // The reason as the real library words a syntax error: it quotes the statement from the
    // offending token to its end.
    auto near = [](const QString &sql, const QString &from) {
        // Quotes the statement from the first place where "from" occurs, so that text has to occur
        // in it. For CREATE USER bob PASS S3cret and "S3cret" the result is: syntax error near
        // "S3cret".
        return QStringLiteral("syntax error near \"%1\"").arg(sql.mid(sql.indexOf(from)));
    };
    // What is left of such a reason for a user statement: the wording stays and the quoted part
    // goes, password and all.
    const QString cut = QStringLiteral("syntax error near");
    auto user = [&](const char *name, const QString &sql, const QString &shown, const QString &from) {
        QTest::newRow(name) << sql << shown << near(sql, from) << cut;
    };

    // A masked literal is shown in single quotes whatever quotes it was written with; an unquoted
    // value becomes a bare ***.
    user("double-quoted literal", QStringLiteral("CREATE USER bob PASS \"S3cret\""),
         QStringLiteral("CREATE USER bob PASS '***'"), QStringLiteral("\"S3cret"));
    // Comments are left out of the shown statement, and the line break after this one shrinks to a
    // single space.
    user("line comment before the literal", QStringLiteral("ALTER USER root PASS -- note\n 'S3cret'"),
         QStringLiteral("ALTER USER root PASS '***'"), QStringLiteral("'S3cret"));
    user("block comment before the literal", QStringLiteral("ALTER USER root PASS/*c*/'S3cret'"),
         QStringLiteral("ALTER USER root PASS '***'"), QStringLiteral("'S3cret"));
    // A word the masker does not know is hidden as well, since it might itself be the password;
    // only known keywords and the user's name are left readable.
    user("PASSWORD is no keyword", QStringLiteral("CREATE USER bob PASSWORD 'S3cret'"),
         QStringLiteral("CREATE USER bob *** '***'"), QStringLiteral("PASSWORD"));
    user("no keyword before the literal", QStringLiteral("CREATE USER carol 'S3cret'"),
         QStringLiteral("CREATE USER carol '***'"), QStringLiteral("'S3cret"));
    user("unquoted password", QStringLiteral("CREATE USER bob PASS S3cret"),
         QStringLiteral("CREATE USER bob PASS ***"), QStringLiteral("S3cret"));
    user("two literals", QStringLiteral("ALTER USER root PASS 'S3cret' 'S3cret'"),
         QStringLiteral("ALTER USER root PASS '***' '***'"), QStringLiteral("'S3cret' 'S3cret'"));
    // The library's quote begins in the middle of the literal, at "s S3cret'". Taken alone, that
    // piece no longer shows where the literal opened, so masking has to work from the whole
    // statement.
    user("doubled quote in the literal", QStringLiteral("ALTER USER root PASS 'it''s S3cret'"),
         QStringLiteral("ALTER USER root PASS '***'"), QStringLiteral("s S3cret"));
    user("backslash quote in the literal", QStringLiteral("ALTER USER root PASS 'it\\'s S3cret'"),
         QStringLiteral("ALTER USER root PASS '***'"), QStringLiteral("s S3cret"));
    // The INSERT is shown untouched, although its literal has the word pass right before a quote.
    // Masking applies to the user statement after the semicolon only.
    user("after a statement and a semicolon",
         QStringLiteral("INSERT INTO d1 VALUES (now, 1, 'pass '); ALTER USER nobody PASS 'S3cret'"),
         QStringLiteral("INSERT INTO d1 VALUES (now, 1, 'pass '); ALTER USER nobody PASS '***'"),
         QStringLiteral("'S3cret"));
    user("before another statement", QStringLiteral("ALTER USER nobody PASS 'S3cret' ; SELECT 1"),
         QStringLiteral("ALTER USER nobody PASS '***'; SELECT 1"), QStringLiteral("'S3cret"));
    // Keywords match in any case and are shown as typed, while each run of tabs, line breaks and
    // spaces becomes one space.
    user("any case and spacing", QStringLiteral("alter\tUser  nobody\n pass   'S3cret'"),
         QStringLiteral("alter User nobody pass '***'"), QStringLiteral("'S3cret"));
    user("comment after the literal", QStringLiteral("ALTER USER nobody PASS 'x' -- S3cret"),
         QStringLiteral("ALTER USER nobody PASS '***'"), QStringLiteral("'x"));
    // Option names are kept and their values hidden.
    user("options after the password", QStringLiteral("CREATE USER bob PASS 'S3cret' SYSINFO 0 createdb 1"),
         QStringLiteral("CREATE USER bob PASS '***' SYSINFO *** createdb ***"), QStringLiteral("SYSINFO"));
    user("IF NOT EXISTS", QStringLiteral("CREATE USER IF NOT EXISTS bob PASS 'S3cret'"),
         QStringLiteral("CREATE USER IF NOT EXISTS bob PASS '***'"), QStringLiteral("'S3cret"));
    // In the place of the password even a known keyword is masked; the row below has ENABLE in its
    // own place, where it stays readable.
    user("keyword as the password", QStringLiteral("ALTER USER bob PASS enable S3cret"),
         QStringLiteral("ALTER USER bob PASS *** ***"), QStringLiteral("S3cret"));
    user("ENABLE kept", QStringLiteral("ALTER USER bob ENABLE 0 PASS 'S3cret'"),
         QStringLiteral("ALTER USER bob ENABLE *** PASS '***'"), QStringLiteral("'S3cret"));
    user("back-quoted user name shown as written", QStringLiteral("CREATE USER `Bob` PASS 'S3cret'"),
         QStringLiteral("CREATE USER `Bob` PASS '***'"), QStringLiteral("'S3cret"));
    // The name is normally shown, but here it equals the password, so showing it would give the
    // password away. The next row has the same rule ignoring case.
    user("user named as the password", QStringLiteral("CREATE USER S3cret PASS 'S3cret'"),
         QStringLiteral("CREATE USER *** PASS '***'"), QStringLiteral("'S3cret"));
    user("user named as the password in another case", QStringLiteral("CREATE USER s3cret PASS 'S3cret'"),
         QStringLiteral("CREATE USER *** PASS '***'"), QStringLiteral("'S3cret"));

    // Where the masker cannot tell for certain where every literal, name and comment ends, only
    // the text before the first of CREATE, ALTER and USER is shown, and the reason is withheld
    // (the library's reason here quotes the whole statement, as it does when the first word is
    // no keyword for it).
    auto doubt = [&](const char *name, const QString &sql, const QString &before) {
        // The whole statement is given as the "from" text, so the library's reason quotes all of
        // it. Nothing of that reason may remain, not even its opening words.
        QTest::newRow(name) << sql << before + QStringLiteral("***") << near(sql, sql) << QStringLiteral("***");
    };
    doubt("unterminated literal", QStringLiteral("CREATE USER root PASS 'S3cret"), QString());
    doubt("unclosed back-quoted name", QStringLiteral("CREATE USER `bob PASS 'S3cret1'"), QString());
    doubt("doubled backtick in a name", QStringLiteral("CREATE USER `bob`` PASS 'S3cret'"), QString());
    // Characters that are invisible when printed. Stuck to a keyword they leave it looking intact
    // to a reader although the text differs, so each is tried before the statement, after a
    // semicolon and between the words.
    for (const ushort code : {0x200B, 0x2060, 0x00AD, 0x200E, 0xFEFF}) {
        const QString ch(QChar{code});
        // Names the row after the character, padded to four digits: 0x00AD gives "U+00AD".
        const QString u = QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
        doubt(qPrintable(QStringLiteral("%1 before the statement").arg(u)),
              ch + QStringLiteral("CREATE USER bob PASS 'S3cret2'"), ch);
        doubt(qPrintable(QStringLiteral("%1 after a semicolon").arg(u)),
              QStringLiteral("SELECT 1;") + ch + QStringLiteral("ALTER USER bob PASS 'S3cret2'"),
              QStringLiteral("SELECT 1;") + ch);
        doubt(qPrintable(QStringLiteral("%1 between the words").arg(u)),
              QStringLiteral("CREATE") + ch + QStringLiteral("USER bob PASS 'S3cret2'"), QString());
    }
    // Whether the backslash escapes the quote decides where the first literal ends, and with it
    // whether CREATE USER is a statement or text. The INSERT is still shown, as it lies before the
    // first of the three words.
    doubt("backslash before a closing quote earlier",
          QStringLiteral("INSERT INTO t VALUES ('C:\\'); CREATE USER bob PASS 'S3cret3'"),
          QStringLiteral("INSERT INTO t VALUES ('C:\\'); "));
    doubt("unclosed double quote earlier", QStringLiteral("SELECT \"a; CREATE USER bob PASS 'S3cret'"),
          QStringLiteral("SELECT \"a; "));
    doubt("unclosed comment earlier", QStringLiteral("SELECT 1 /* ; CREATE USER bob PASS 'S3cret'"),
          QStringLiteral("SELECT 1 /* ; "));
    doubt("words in a text the masker cannot split", QStringLiteral("SELECT 'a; ALTER USER bob PASS S3cret"),
          QStringLiteral("SELECT 'a; "));

    // A reason that names the password without quoting it is withheld.
    QTest::newRow("reason naming the password")
        << QStringLiteral("ALTER USER bob PASS 'S3cret'") << QStringLiteral("ALTER USER bob PASS '***'")
        << QStringLiteral("invalid password S3cret, too short") << QStringLiteral("***");
    // The counterpart: a reason that contains neither the statement nor the password is passed on
    // in full.
    QTest::newRow("reason without the statement")
        << QStringLiteral("ALTER USER bob PASS 'S3cret'") << QStringLiteral("ALTER USER bob PASS '***'")
        << QStringLiteral("User not exist") << QStringLiteral("User not exist");

    // Statements that create or alter no user are shown whole, with the library's reason.
    auto whole = [&](const char *name, const QString &sql, const QString &from) {
        // Statement and reason are both expected unchanged, S3cret included, so these rows fail if
        // masking reaches too far.
        QTest::newRow(name) << sql << sql << near(sql, from) << near(sql, from);
    };
    whole("text of an INSERT", QStringLiteral("INSERT INTO t VALUES (now, 'S3cret')"), QStringLiteral("'S3cret"));
    // USER counts only as a whole word, so user_log does not set the masking off.
    whole("a table named user_log", QStringLiteral("INSERT INTO user_log VALUES (now, 'S3cret')"),
          QStringLiteral("'S3cret"));
    // The literal is closed, so the words in it are known to be data. In the doubtful rows above,
    // an open quote takes that certainty away.
    whole("CREATE USER in a literal", QStringLiteral("INSERT INTO t VALUES (now, 'CREATE USER x PASS S3cret')"),
          QStringLiteral("'CREATE"));
    whole("CREATE USER in a comment", QStringLiteral("SELECT 1 /* ALTER USER x PASS 'S3cret' */ FROM t"),
          QStringLiteral("FROM"));
    whole("PASS outside a user statement", QStringLiteral("SELECT pass FROM nosuch WHERE pass = 'S3cret'"),
          QStringLiteral("'S3cret"));
    // The statement has USER but carries no password; S3cret is just the user's name here.
    whole("DROP USER", QStringLiteral("DROP USER S3cret"), QStringLiteral("S3cret"));
}

// The failing statement, with the library's reason replaced by the one of the row (the real
// library's wording, which the embedded one does not share).
void ClientTest::passwordsAreMaskedInLines()
{
    QFETCH(QString, sql);
    QFETCH(QString, shown);
    QFETCH(QString, libraryReason);
    QFETCH(QString, shownReason);
    createDefaultDatabase();
    auto client = connectedClient();
    // Set after the client has connected. It makes the statement fail whether or not the server
    // would have taken it, so valid statements can be rows too.
    taosctl_fail("taos_query");
    // Never used by name: it matters for its lifetime, which has to span the exec below so that
    // taos_errstr answers with the row's reason.
    const LibraryReason reason(libraryReason.toUtf8());

    client->exec(sql);

    const QList<LogLine> lines = log->lines();
    QCOMPARE(lines.size(), 2);
    COMPARE_LINE(lines[0], QStringLiteral("failed to insert into tab, reason: ") + shownReason);
    // Quoting is applied to the masked text, so the escapes in the line belong to what is shown
    // and not to the statement as sent.
    COMPARE_LINE(lines[1], QStringLiteral("err sql ") + debugQuoted(shown));
    // Rows that expect S3cret in the shown statement are the ones displayed whole; for the others
    // neither of the two lines may contain it.
    if (!shown.contains(QLatin1String("S3cret")))
        for (const LogLine &line : lines)
            QVERIFY2(!line.text.contains(QLatin1String("S3cret")), qPrintable(line.text));
}

void ClientTest::passwordsAreMaskedWithLibraryReasons_data()
{
    // Shares the rows, so a statement added there is tried in both ways. The two reason columns go
    // unread here, because the wording is up to the embedded library.
    passwordsAreMaskedInLines_data();
}

// The same statements failing for the embedded library's own reasons: a statement it runs
// gives no line, one it refuses shows no password.
void ClientTest::passwordsAreMaskedWithLibraryReasons()
{
    QFETCH(QString, sql);
    QFETCH(QString, shown);
    createDefaultDatabase();
    auto client = connectedClient();

    client->exec(sql);

    const QList<LogLine> lines = log->lines();
    QVERIFY(lines.isEmpty() || lines.size() == 2);
    // The library accepted the statement, so there is nothing to compare.
    if (lines.isEmpty())
        return;
    // The first line is checked only for the password, below, as its reason is not known in
    // advance.
    COMPARE_LINE(lines[1], QStringLiteral("err sql ") + debugQuoted(shown));
    if (!shown.contains(QLatin1String("S3cret")))
        for (const LogLine &line : lines)
            QVERIFY2(!line.text.contains(QLatin1String("S3cret")), qPrintable(line.text));
}

void ClientTest::setupPasswordNeverLogged()
{
    const char *secret = "s3cret-Setup-pw";
    {
        // Refused by the server, which covers the lines of a failed connection. It runs in a block
        // of its own, so whatever its destruction might log is in the log before the check.
        Halvern refused;
        refused.Setup("localhost", "root", secret, 0);
        refused.start();
    }
    createDefaultDatabase();
    AdminConnection admin;
    // Run by the admin connection and not by a client, so the statement that holds the password
    // never passes through the client's logging.
    RUN_OK(admin, QByteArray("CREATE USER keeper PASS '") + secret + "'");
    {
        Halvern client;
        client.Setup("localhost", "keeper", secret, 0);
        client.start();
        client.exec(QStringLiteral("SELECT * FROM nosuch"));
        // No such user exists, so the statement fails and its text, password included, goes
        // through the masker.
        client.exec(QStringLiteral("ALTER USER nobody PASS '%1'").arg(QLatin1String(secret)));
    }
    // Each of the three failures writes two lines, 6 in all, and two of them would give only 4.
    // Asking for 5 makes sure that all three took place, so the search below is not run over a log
    // that lacks one.
    QVERIFY(log->count() >= 5);
    for (const LogLine &line : log->lines())
        QVERIFY2(!line.text.contains(QLatin1String(secret)), qPrintable(line.text));
}

void ClientTest::destructionClosesConnection()
{
    createDefaultDatabase();
    taosctl_journal_clear();

    auto client = connectedClient();
    const auto connects = callsOf("taos_connect");
    QCOMPARE(int(connects.size()), 1);
    // Without this, a journal entry with no result would match a taos_close that was given null,
    // and the comparison below would pass for nothing.
    QVERIFY(connects[0].result);
    client.reset();

    const auto closes = callsOf("taos_close");
    QCOMPARE(int(closes.size()), 1);
    // The handle closed is the very one that taos_connect returned.
    QCOMPARE(closes[0].args.at(0), connects[0].result);
    QCOMPARE(taosctl_live_handles("conn"), 0);
}

void ClientTest::destructionWithoutStartClosesNull()
{
    {
        Halvern client;
        client.Setup("localhost", "root", "taosdata", 0);
    }
    // The whole journal is examined, not just one function: constructing, setting up and
    // destroying a client that was never started calls the library once.
    const auto journal = taosctl_journal();
    QCOMPARE(int(journal.size()), 1);
    QCOMPARE(journal[0].function, std::string("taos_close"));
    // std::nullopt is how the journal records a null pointer, as opposed to an empty string.
    QCOMPARE(journal[0].args, std::vector<Arg>{std::nullopt});
    QCOMPARE(log->count(), 0);
}

void ClientTest::metaObject()
{
    Halvern client;
    QCOMPARE(client.qt_metacast("Halvern"), static_cast<void *>(&client));
    QCOMPARE(client.qt_metacast("QObject"), static_cast<void *>(static_cast<QObject *>(&client)));
    QCOMPARE(client.qt_metacast(nullptr), static_cast<void *>(nullptr));
    // The lookup by name is case-sensitive.
    QCOMPARE(client.qt_metacast("halvern"), static_cast<void *>(nullptr));

    const QMetaObject *meta = client.metaObject();
    QCOMPARE(meta, &Halvern::staticMetaObject);
    QCOMPARE(meta->className(), "Halvern");
    QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
    // Equal counts mean that Halvern adds no signal, slot or invokable method to QObject's. Adding
    // one, or a property, makes this test fail, so the numbers have to be changed along with it.
    QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
    QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    QCOMPARE(meta->enumeratorCount(), 0);
    QCOMPARE(meta->classInfoCount(), 0);
    QCOMPARE(meta->constructorCount(), 0);

    QObject parent;
    // Not deleted here: the parent owns it and destroys it at the end of the function.
    auto *child = new Halvern(&parent);
    QCOMPARE(child->parent(), &parent);
    // Starts from a plain QObject pointer, so the cast succeeds only through the class's own
    // meta-object.
    QCOMPARE(qobject_cast<Halvern *>(static_cast<QObject *>(child)), child);
}

// Supplies a main() with a QCoreApplication and no GUI. The moc file included after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ClientTest)
#include "tst_client.moc"
