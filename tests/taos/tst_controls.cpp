// The test controls: reset, injected faults, the call journal and live handle counts, the real
// client's waits and delayed calls; and the C interface's answer to null, foreign and released
// handles.
#include "TaosTestSupport.h"

#include <QtCore/QObject>

#include <QtCore/QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace {

using Args = std::vector<std::optional<std::string>>;

// Wraps a text in the optional form that journal arguments and results have, so both sides of a
// comparison have one type. The text must not be null, because std::string cannot be built from a
// null pointer; a null argument is written std::nullopt instead.
std::optional<std::string> s(const char *text) { return std::string(text); }

// One of each handle, ready for a call: a connection, a result with a row, a configuration,
// a topic list, a subscribed consumer and a consumed message.
struct Handles {
    TAOS *conn = nullptr;
    TAOS_RES *res = nullptr;
    tmq_conf_t *conf = nullptr;
    tmq_list_t *list = nullptr;
    tmq_t *tmq = nullptr;
    TAOS_RES *msg = nullptr;

    // Builds the set in dependency order and checks nothing on the way, so callers test complete()
    // first. The IF NOT EXISTS forms let two sets live side by side in one test, as badHandles
    // needs.
    Handles()
    {
        conn = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
        ::run(conn, "CREATE DATABASE IF NOT EXISTS d KEEP 36500");
        ::run(conn, "CREATE TABLE IF NOT EXISTS d.t (ts TIMESTAMP, v INT)");
        ::run(conn, "CREATE TOPIC IF NOT EXISTS tp AS DATABASE d"); // its messages name their tables
        conf = tmq_conf_new();
        // A group of its own: another live set's consumer would hold half of the vgroups.
        static int groups = 0;
        // The counter lives as long as the process and a reset does not touch it, so the sets get
        // g1, g2, g3 and so on across all tests.
        tmq_conf_set(conf, "group.id", ("g" + std::to_string(++groups)).c_str());
        list = tmq_list_new();
        tmq_list_append(list, "tp");
        // Comes after the group is set: a configuration without group.id gives no consumer, as
        // journalOutputBuffers shows.
        tmq = tmq_consumer_new(conf, nullptr, 0);
        // Subscribing comes before the INSERT below. The configuration names no auto.offset.reset,
        // so the consumer starts at the latest position; a row written earlier would lie behind it
        // and msg would stay null.
        tmq_subscribe(tmq, list);
        ::run(conn, "INSERT INTO d.t VALUES (1, 1)");
        msg = tmq_consumer_poll(tmq, 1000);
        // Queried after the INSERT, so that the result holds a row.
        res = taos_query(conn, "SELECT * FROM d.t");
    }
    // Also runs after a test has reset everything. Each pointer is then a released handle, which
    // these functions refuse without touching newer handles. The message is released like a query
    // result, and before the consumer it came from.
    ~Handles()
    {
        taos_free_result(msg);
        taos_free_result(res);
        tmq_consumer_close(tmq);
        tmq_list_destroy(list);
        tmq_conf_destroy(conf);
        taos_close(conn);
    }
    // A test that expects an injected failure has to check this first: a null member would make
    // its probe fail too and look like the fault.
    bool complete() const { return conn && res && conf && list && tmq && msg; }
};

// Calls a function on the fixture's handles; true when it returned its failure value.
using Probe = std::function<bool(Handles &)>;

// The keys are the C function names handed to taosctl_fail, and each becomes one data row of
// fault(). A probe runs twice on the same handles, first with the fault and then without, so it
// must reach the named function, release what it made and leave the fixture usable for the second
// run.
const std::map<QByteArray, Probe> &probes()
{
    static const std::map<QByteArray, Probe> m = {
        {"taos_connect", [](Handles &) {
             // The second run does connect, so the new connection is closed here; its pointer is
             // afterwards just compared with null.
             TAOS *c = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
             if (c) taos_close(c);
             return c == nullptr;
         }},
        {"taos_query", [](Handles &h) {
             // A failing query still returns a result, one that carries the error code. So failure
             // is read with taos_errno, and the result is released in both cases.
             TAOS_RES *r = taos_query(h.conn, "SHOW DATABASES");
             const bool failed = taos_errno(r) != 0;
             taos_free_result(r);
             return failed;
         }},
        {"taos_errno", [](Handles &h) { return taos_errno(h.res) != 0; }},
        {"taos_errstr", [](Handles &h) { return taos_errstr(h.res) == nullptr; }},
        {"taos_affected_rows", [](Handles &h) { return taos_affected_rows(h.res) < 0; }},
        {"taos_fetch_row", [](Handles &h) { return taos_fetch_row(h.msg) == nullptr; }},
        {"taos_fetch_fields", [](Handles &h) { return taos_fetch_fields(h.res) == nullptr; }},
        {"taos_field_count", [](Handles &h) { return taos_field_count(h.res) < 0; }},
        {"taos_fetch_lengths", [](Handles &h) { return taos_fetch_lengths(h.res) == nullptr; }},
        {"taos_print_row", [](Handles &) {
             int32_t v = 7;
             void *row[] = {&v};
             TAOS_FIELD f = {};
             f.type = TSDB_DATA_TYPE_INT;
             char buf[16];
             // The failing call must return a negative length and also leave an empty string.
             // Without a fault the text is "7", so both halves are false.
             return taos_print_row(buf, row, &f, 1) < 0 && buf[0] == '\0';
         }},
        {"taos_query_with_reqid", [](Handles &h) {
             TAOS_RES *r = taos_query_with_reqid(h.conn, "SHOW DATABASES", 7);
             const bool failed = taos_errno(r) != 0;
             taos_free_result(r);
             return failed;
         }},
        {"taos_affected_rows64", [](Handles &h) { return taos_affected_rows64(h.res) < 0; }},
        {"taos_num_fields", [](Handles &h) { return taos_num_fields(h.res) < 0; }},
        {"taos_result_precision", [](Handles &h) { return taos_result_precision(h.res) < 0; }},
        {"taos_select_db", [](Handles &h) { return taos_select_db(h.conn, "d") != 0; }},
        {"taos_get_server_info", [](Handles &h) { return taos_get_server_info(h.conn) == nullptr; }},
        {"taos_get_client_info", [](Handles &) { return taos_get_client_info() == nullptr; }},
        {"taos_init", [](Handles &) { return taos_init() != 0; }},
        {"taos_options", [](Handles &) { return taos_options(TSDB_OPTION_TIMEZONE, "UTC") != 0; }},
        {"taos_options_connection", [](Handles &h) {
             return taos_options_connection(h.conn, TSDB_OPTION_CONNECTION_USER_APP, "app") != 0;
         }},
        {"taos_print_row_with_size", [](Handles &) {
             int32_t v = 7;
             void *row[] = {&v};
             TAOS_FIELD f = {};
             f.type = TSDB_DATA_TYPE_INT;
             // Filled beforehand, so that a failing call which left the buffer alone would be
             // noticed: buf[0] would still be 'x'.
             char buf[16] = "x";
             return taos_print_row_with_size(buf, sizeof buf, row, &f, 1) < 0 && buf[0] == '\0';
         }},
        {"tmq_conf_new", [](Handles &) {
             tmq_conf_t *c = tmq_conf_new();
             tmq_conf_destroy(c);
             return c == nullptr;
         }},
        {"tmq_conf_set", [](Handles &h) { return tmq_conf_set(h.conf, "client.id", "x") == TMQ_CONF_INVALID; }},
        {"tmq_list_new", [](Handles &) {
             tmq_list_t *l = tmq_list_new();
             tmq_list_destroy(l);
             return l == nullptr;
         }},
        {"tmq_list_append", [](Handles &h) { return tmq_list_append(h.list, "tp") != 0; }},
        {"tmq_list_get_size", [](Handles &h) { return tmq_list_get_size(h.list) < 0; }},
        {"tmq_consumer_new", [](Handles &h) {
             char errstr[64] = {};
             tmq_t *t = tmq_consumer_new(h.conf, errstr, sizeof errstr);
             if (t) tmq_consumer_close(t);
             // The failure has to arrive in two ways, as a null consumer and as text in the
             // caller's buffer. The buffer starts zeroed, so text found in it was written by this
             // call.
             return t == nullptr && QByteArray(errstr) == "Injected failure";
         }},
        {"tmq_subscribe", [](Handles &h) { return tmq_subscribe(h.tmq, h.list) != 0; }},
        {"tmq_unsubscribe", [](Handles &h) {
             const bool failed = tmq_unsubscribe(h.tmq) != 0;
             // Puts the subscription back, so that the second run again unsubscribes a consumer
             // that has one.
             tmq_subscribe(h.tmq, h.list);
             return failed;
         }},
        {"tmq_consumer_poll", [](Handles &h) {
             ::run(h.conn, "INSERT INTO d.t VALUES (now, 2)");
             // The row inserted just before gives the poll something to deliver. Without it, null
             // could simply mean that 1000 ms passed with no data.
             TAOS_RES *m = tmq_consumer_poll(h.tmq, 1000);
             taos_free_result(m);
             return m == nullptr;
         }},
        {"tmq_consumer_close", [](Handles &h) {
             // Closes a consumer of its own, since the fixture's must survive for the second run
             // and for the destructor.
             tmq_t *t = tmq_consumer_new(h.conf, nullptr, 0);
             const bool failed = tmq_consumer_close(t) != 0;
             // Failing or not, the consumer is closed and released.
             return failed && taosctl_live_handles("tmq") == 1;
         }},
        {"tmq_commit_sync", [](Handles &h) { return tmq_commit_sync(h.tmq, h.msg) != 0; }},
        {"tmq_get_topic_name", [](Handles &h) { return tmq_get_topic_name(h.msg) == nullptr; }},
        {"tmq_get_db_name", [](Handles &h) { return tmq_get_db_name(h.msg) == nullptr; }},
        {"tmq_get_table_name", [](Handles &h) {
             // A message names a table once a row of it was fetched.
             if (taos_field_count(h.msg) == 0) taos_fetch_row(h.msg);
             return tmq_get_table_name(h.msg) == nullptr;
         }},
        {"tmq_get_vgroup_id", [](Handles &h) { return tmq_get_vgroup_id(h.msg) < 0; }},
        {"tmq_get_res_type", [](Handles &h) { return tmq_get_res_type(h.msg) == TMQ_RES_INVALID; }},
        {"tmq_get_topic_assignment", [](Handles &h) {
             tmq_topic_assignment *a = nullptr;
             int32_t n = 0;
             const int rc = tmq_get_topic_assignment(h.tmq, "tp", &a, &n);
             tmq_free_assignment(a);
             // A failing call must leave the output pointer null as well as return an error. The
             // array was freed above, so the pointer is tested here but not followed.
             return rc != 0 && !a;
         }},
        {"tmq_offset_seek", [](Handles &h) {
             const int vg = tmq_get_vgroup_id(h.msg);
             // Seeks to the place the consumer already holds, so a successful call moves nothing.
             return tmq_offset_seek(h.tmq, "tp", vg, tmq_position(h.tmq, "tp", vg)) != 0;
         }},
        {"tmq_position", [](Handles &h) { return tmq_position(h.tmq, "tp", tmq_get_vgroup_id(h.msg)) < 0; }},
        {"tmq_committed", [](Handles &h) {
             // Commits first, so that the group has an offset to report. Otherwise a negative
             // answer could mean that nothing was committed yet, rather than the fault.
             tmq_commit_sync(h.tmq, nullptr);
             return tmq_committed(h.tmq, "tp", tmq_get_vgroup_id(h.msg)) < 0;
         }},
        {"tmq_commit_async", [](Handles &h) {
             // Starts at 1, which counts as failure, so a callback that never ran would show in
             // the second run, which has to succeed. The variable is local and read right after
             // the call, so the probe relies on the callback having run before tmq_commit_async
             // returns.
             int code = 1;
             tmq_commit_async(h.tmq, h.msg, [](tmq_t *, int32_t c, void *p) { *static_cast<int *>(p) = c; }, &code);
             return code != 0;
         }},
        {"tmq_subscription", [](Handles &h) {
             tmq_list_t *l = nullptr;
             const int rc = tmq_subscription(h.tmq, &l);
             tmq_list_destroy(l);
             // As with the assignment, an error must come with an untouched output pointer. On
             // success the list belongs to the caller, hence the destroy above.
             return rc != 0 && !l;
         }},
        {"tmq_list_to_c_array", [](Handles &h) { return tmq_list_to_c_array(h.list) == nullptr; }},
        {"tmq_err2str", [](Handles &) { return tmq_err2str(-5) == nullptr; }},
    };
    return m;
}

// Walks a copy of the journal from its end and returns the newest entry for the function. With no
// such entry it returns an empty call whose result is unset, so a caller that dereferences the
// result must know that the call was made while the journal was on.
TaosCtlCall lastCall(const char *function)
{
    const auto j = taosctl_journal();
    for (auto it = j.rbegin(); it != j.rend(); ++it) {
        if (it->function == function) return *it;
    }
    return {};
}

} // namespace

// QtTest runs each private slot as a test and calls a slot named with _data first to get its rows.
// The controls are state of the whole process, shared by these tests, so each one starts from the
// reset in init() and may leave faults, waits, delays or handles behind.
class TestControls : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and every data row. The journal is switched off separately because a
    // reset empties it but leaves it recording, which resetRestoresInitialState checks.
    void init()
    {
        taosctl_journal_enable(false);
        taosctl_reset();
    }
    // Runs once after the last test. init() cleans up before a test, so nothing else would clear
    // what the last one left.
    void cleanupTestCase()
    {
        taosctl_journal_enable(false);
        taosctl_reset();
    }

    void resetRestoresInitialState();
    void restartKeepsEverything();
    void fault_data();
    void fault();
    void faultOnNthCall();
    void faultsStackAndClear();
    void faultCountingAcrossThreads();
    void failedQueryRunsNothing();
    void journalOffByDefault();
    void journalArguments();
    void journalHandles();
    void journalOutputBuffers();
    void journalFromOtherThreads();
    void liveHandles();
    void badHandles_data();
    void badHandles();
    void releasedHandlesStayDead_data();
    void releasedHandlesStayDead();
    void lengthsOfAResultOnceReleased_data();
    void lengthsOfAResultOnceReleased();
    void consumerWaits_data();
    void consumerWaits();
    void lateAssignmentSkipsEarlyRows();
    void seekPlacesALateConsumerAtOnce();
    void lateAssignmentWithCommittedOffset();
    void delayedCalls();
};

void TestControls::resetRestoresInitialState()
{
    Handles h;
    QVERIFY(h.complete());
    ::run(h.conn, "CREATE USER u PASS 'User0001'");
    // Armed for the fifth query and not reached before the reset. The loop of six queries further
    // down would run into it if it had survived.
    taosctl_fail("taos_query", 5);
    taosctl_journal_enable(true);
    // Gives the journal an entry, so that finding it empty after the reset means something.
    QCOMPARE(tmq_list_get_size(h.list), 1);
    QVERIFY(!taosctl_journal().empty());

    taosctl_reset();
    for (const char *kind : {"conn", "res", "conf", "list", "tmq"}) QCOMPARE(taosctl_live_handles(kind), 0);
    // Checked before any further call of the C interface, because recording is still on and such a
    // call would add an entry. The taosctl functions used in between add none.
    QVERIFY(taosctl_journal().empty());
    // Old handles are released: error values, not crashes.
    QVERIFY(taos_query(h.conn, "SHOW DATABASES") != nullptr);
    QVERIFY(taos_errno(h.res) < 0);
    QVERIFY(!tmq_consumer_poll(h.tmq, 0));
    QVERIFY(tmq_list_get_size(h.list) < 0);
    QVERIFY(!taosctl_journal().empty()); // still enabled
    taosctl_journal_clear();

    Connection c;
    QVERIFY(c.get());
    QCOMPARE(c.run("SHOW DATABASES").rows, withSystemDatabases());
    QCOMPARE(c.run("SHOW TOPICS").rows, QStringList());
    QVERIFY(!taos_connect(nullptr, "u", "p", nullptr, 0));
    for (int i = 0; i < 6; ++i) QCOMPARE(c.run("SHOW DATABASES").code, 0); // the fault was dropped
    // A new group starts from scratch: no position survives a reset.
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, v INT)");
    c.ok("CREATE TOPIC tp AS SELECT * FROM d.t");
    c.ok("INSERT INTO d.t VALUES (1, 1)");
    // Uses earliest, so a group without a committed offset begins at the first row. That row
    // coming through shows that nothing of the time before the reset is held against the new
    // topic.
    Consumer again({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(again.subscribe({"tp"}), 0);
    QCOMPARE(again.drain(), QStringList{QStringLiteral("tp (null): 1 1")});
    // reset pointers of the fixture are stale now; let it release them harmlessly
}

// A restart, unlike a reset: while the server is down every call that reaches it fails with
// 0x8000000B and a waiting poll returns; then the same connection and consumer go on, with the
// data, the topic and the consumer's place kept.
void TestControls::restartKeepsEverything()
{
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, v INT)");
    c.ok("CREATE TOPIC tp AS SELECT * FROM d.t");
    Consumer consumer({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    c.ok("INSERT INTO d.t VALUES (1, 1)");
    // Takes the one row there is, so that the poll below finds nothing and has to wait.
    QCOMPARE(consumer.drain(), QStringList{QStringLiteral("tp (null): 1 1")});

    // A poll waiting when the server goes down returns at once.
    std::atomic<qint64> waited{-1};
    std::atomic<int> pollError{0};
    Worker poller([&] {
        QElapsedTimer timer;
        timer.start();
        TAOS_RES *msg = tmq_consumer_poll(consumer.get(), 5000);
        // With null, taos_errno gives the last error of the calling thread. It therefore has to be
        // read in the worker, right after the poll, and not in the test's main thread.
        pollError = taos_errno(nullptr);
        waited = timer.elapsed();
        taos_free_result(msg);
    });
    // Waits until the poll is really blocked. If the restart came first, the poll would meet a
    // server already down and the early wake-up would go untested.
    QTRY_COMPARE(taosctl_waiting_polls(), 1);
    // The server stays down for 300 ms, and the call returns while it is down. The checks from
    // here to the last 0x8000000B have to run inside that time.
    taosctl_restart(300);
    poller.join();
    // The poll was allowed 5000 ms, so one that merely ran out would exceed this bound by far. The
    // bound itself is wide to tolerate a slow machine.
    QVERIFY2(waited.load() < 2000, qPrintable(QString::number(waited.load())));
    // The literal does not fit a signed int, so it is unsigned. The cast gives the negative value
    // -2147483637, which is how the interface returns its codes and why other tests check for a
    // value below 0.
    QCOMPARE(pollError.load(), int(0x8000000B));

    const Outcome down = c.run("SELECT * FROM d.t");
    QCOMPARE(down.code, int(0x8000000B));
    QCOMPARE(down.error, QStringLiteral("Unable to establish connection"));
    QVERIFY(!taos_connect(nullptr, "root", "taosdata", nullptr, 0));
    QVERIFY(!tmq_consumer_poll(consumer.get(), 0));
    QCOMPARE(taos_errno(nullptr), int(0x8000000B));

    // Then the same connection and consumer go on where they were.
    QTRY_COMPARE(c.run("SELECT * FROM d.t").code, 0);
    QCOMPARE(c.ok("SELECT * FROM d.t"), QStringList{QStringLiteral("1 1")});
    QCOMPARE(c.ok("SHOW TOPICS").size(), 1);
    c.ok("INSERT INTO d.t VALUES (2, 2)");
    // Row 2 alone: the consumer goes on after row 1, which it read before the restart. A lost
    // place would have shown as row 1 again or as nothing.
    QCOMPARE(consumer.drain(), QStringList{QStringLiteral("tp (null): 2 2")});
    Connection fresh;
    QVERIFY(fresh.get());
}

// Makes one row per entry of probes(), named after the function, so a function added there is
// tested without any change here.
void TestControls::fault_data()
{
    QTest::addColumn<QByteArray>("function");
    for (const auto &p : probes()) QTest::newRow(p.first.constData()) << p.first;
}

void TestControls::fault()
{
    QFETCH(QByteArray, function);
    Handles h;
    QVERIFY(h.complete());
    const Probe &probe = probes().at(function);
    // Armed after the fixture is complete. Earlier, the constructor's own calls, such as
    // taos_connect or tmq_subscribe, would have used the fault up. Without a count, the next call
    // is the one that fails.
    taosctl_fail(function.constData());
    QVERIFY2(probe(h), "the call did not fail");
    // The same probe must now succeed, which shows that a fault strikes once and that the failed
    // call left the handles working.
    QVERIFY2(!probe(h), "the call after it failed too");
}

void TestControls::faultOnNthCall()
{
    Handles h;
    // Counting starts when the fault is armed: calls 1 and 2 work, call 3 fails, and call 4 works
    // again because the fault is used up.
    taosctl_fail("tmq_list_get_size", 3);
    QCOMPARE(tmq_list_get_size(h.list), 1);
    QCOMPARE(tmq_list_get_size(h.list), 1);
    QVERIFY(tmq_list_get_size(h.list) < 0);
    QCOMPARE(tmq_list_get_size(h.list), 1);
    // Pointer results set the thread's last error.
    taosctl_fail("tmq_get_topic_name");
    QVERIFY(!tmq_get_topic_name(h.msg));
    QCOMPARE(QByteArray(taos_errstr(nullptr)), QByteArray("Injected failure"));
    QVERIFY(taos_errno(nullptr) < 0);
    QCOMPARE(QByteArray(tmq_get_topic_name(h.msg)), QByteArray("tp"));
}

void TestControls::faultsStackAndClear()
{
    Handles h;
    taosctl_fail("tmq_list_append", 1);
    // Both faults count the same calls from here on, so calls 1 and 2, the appends of "a" and "b",
    // fail and the third works. If the second fault began to count after the first had struck, "b"
    // would go through and "c" would fail.
    taosctl_fail("tmq_list_append", 2);
    taosctl_fail("tmq_conf_set", 2);
    QVERIFY(tmq_list_append(h.list, "a") != 0);
    QCOMPARE(tmq_conf_set(h.conf, "client.id", "x"), TMQ_CONF_OK);
    QVERIFY(tmq_list_append(h.list, "b") != 0);
    // Faults of different functions are counted apart: this is the second tmq_conf_set, whatever
    // number of appends lies between.
    QCOMPARE(tmq_conf_set(h.conf, "client.id", "x"), TMQ_CONF_INVALID);
    QCOMPARE(tmq_list_append(h.list, "c"), 0);
    // The two are the fixture's "tp" and "c"; the appends that failed added nothing.
    QCOMPARE(tmq_list_get_size(h.list), 2);

    taosctl_fail("tmq_list_append", 1);
    taosctl_clear_faults();
    QCOMPARE(tmq_list_append(h.list, "d"), 0);
    taosctl_fail("no_such_function"); // harmless
    QCOMPARE(tmq_list_append(h.list, "e"), 0);
}

void TestControls::faultCountingAcrossThreads()
{
    // The 150th call overall fails, whichever thread makes it: exactly one failure.
    taosctl_fail("tmq_list_new", 150);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                tmq_list_t *l = tmq_list_new();
                if (!l) ++failures;
                tmq_list_destroy(l);
            }
        });
    }
    for (auto &t : threads) t.join();
    QCOMPARE(failures.load(), 1);
    // Also shows that the failing call did not leave a list counted as live.
    QCOMPARE(taosctl_live_handles("list"), 0);
}

void TestControls::failedQueryRunsNothing()
{
    Connection c;
    taosctl_fail("taos_query");
    const Outcome o = c.run("CREATE DATABASE x");
    QVERIFY(o.code < 0);
    QCOMPARE(o.error, QStringLiteral("Injected failure"));
    // The fault was used up by the CREATE, so this query runs, and the missing x shows that the
    // failed statement never took effect.
    QCOMPARE(c.run("SHOW DATABASES").rows, withSystemDatabases());

    // A failed commit records nothing: the message comes again to the group.
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, v INT)");
    c.ok("CREATE TOPIC tp AS SELECT * FROM d.t");
    c.ok("INSERT INTO d.t VALUES (1, 1)");
    {
        // Automatic commits are off, so the offset could be recorded by nothing but the commit
        // that fails below. With them on, the group might move past the row anyway. The block ends
        // this consumer before the next one joins the group.
        Consumer first({{"group.id", "g"}, {"enable.auto.commit", "false"}, {"auto.offset.reset", "earliest"}});
        QCOMPARE(first.subscribe({"tp"}), 0);
        TAOS_RES *msg = nullptr;
        QCOMPARE(first.next(1000, &msg), QStringLiteral("tp (null): 1 1"));
        taosctl_fail("tmq_commit_sync");
        QVERIFY(tmq_commit_sync(first.get(), msg) != 0);
        taos_free_result(msg);
    }
    // earliest applies where the group has no committed offset. Row 1 arriving again therefore
    // proves that the failed commit stored none.
    Consumer again({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(again.subscribe({"tp"}), 0);
    QCOMPARE(again.drain(), QStringList{QStringLiteral("tp (null): 1 1")});
}

void TestControls::journalOffByDefault()
{
    Connection c;
    c.run("SHOW DATABASES");
    QVERIFY(taosctl_journal().empty());
    taosctl_journal_enable(true);
    c.run("SHOW DATABASES");
    taosctl_journal_enable(false);
    // The size now serves as the mark: calls made while the journal is off, and switching it on
    // again, must leave it unchanged.
    const size_t n = taosctl_journal().size();
    QVERIFY(n > 0);
    c.run("SHOW DATABASES");
    QCOMPARE(taosctl_journal().size(), n); // disabled again: nothing added, nothing cleared
    taosctl_journal_enable(true);
    QCOMPARE(taosctl_journal().size(), n); // enabling does not clear
    taosctl_journal_clear();
    QVERIFY(taosctl_journal().empty());
}

void TestControls::journalArguments()
{
    taosctl_journal_enable(true);
    // Null and empty strings are told apart; bytes are kept exactly.
    QVERIFY(!taos_connect(nullptr, "ro\xffot", "", "", 6030));
    // Connects with an empty host where the call before passed null, so the two entries must
    // differ in their first argument: "" here, std::nullopt there.
    TAOS *conn = taos_connect("", "root", "taosdata", nullptr, 0);
    QVERIFY(conn);
    const auto j = taosctl_journal();
    QCOMPARE(j.size(), size_t(2));
    QCOMPARE(j[0].function, std::string("taos_connect"));
    // The byte 0xFF never occurs in valid UTF-8, so a journal that converted its text would not
    // give it back unchanged. Numbers are kept as decimal text, as with the port.
    QCOMPARE(j[0].args, (Args{std::nullopt, s("ro\xffot"), s(""), s(""), s("6030")}));
    QVERIFY(!j[0].result.has_value());
    QCOMPARE(j[1].args, (Args{s(""), s("root"), s("taosdata"), std::nullopt, s("0")}));
    // rfind with position 0 can match nowhere but at the start, so this tests for a prefix. The
    // number after it is left open, since it depends on the handles made before.
    QVERIFY(j[1].result && j[1].result->rfind("conn#", 0) == 0);

    taosctl_journal_clear();
    // The first connect failed but the one after it succeeded, and the thread's last error is 0
    // again.
    QCOMPARE(taos_errno(nullptr), 0);
    QCOMPARE(QByteArray(tmq_err2str(0)), QByteArray("success"));
    tmq_conf_t *conf = tmq_conf_new();
    QCOMPARE(tmq_conf_set(conf, "group.id", "g"), TMQ_CONF_OK);
    tmq_conf_destroy(conf);
    taos_close(conn);
    const auto k = taosctl_journal();
    QCOMPARE(k.size(), size_t(6));
    QCOMPARE(k[0].function, std::string("taos_errno"));
    QCOMPARE(k[0].args, Args{std::nullopt});
    QCOMPARE(k[0].result, s("0"));
    QCOMPARE(k[1].args, Args{s("0")});
    QCOMPARE(k[1].result, s("success"));
    // An empty list stands for a call without parameters, which differs from the list with one
    // std::nullopt above, a call given one null.
    QCOMPARE(k[2].args, Args{});
    const std::string confText = *k[2].result;
    QVERIFY(confText.rfind("conf#", 0) == 0);
    QCOMPARE(k[3].args, (Args{confText, s("group.id"), s("g")}));
    QCOMPARE(k[3].result, s("0"));
    QCOMPARE(k[4].function, std::string("tmq_conf_destroy"));
    QCOMPARE(k[4].args, Args{confText});
    QVERIFY(!k[4].result.has_value()); // void
    QCOMPARE(k[5].function, std::string("taos_close"));
}

void TestControls::journalHandles()
{
    Connection c;
    taosctl_journal_enable(true);
    TAOS_RES *res = taos_query(c.get(), "SHOW DATABASES");
    // Keeps the handle's journal text to compare with. The text must stay the same after the
    // release, or the two releases below could not be matched to this query.
    const std::string resText = *lastCall("taos_query").result;
    QVERIFY(resText.rfind("res#", 0) == 0);
    taos_free_result(res);
    taos_free_result(res); // a double release shows as two releases of the same handle
    int local = 0;
    // The address of a local variable is no handle, so the journal has no id for it and its text
    // starts with '?'.
    taos_free_result(&local); // never handed out
    taos_free_result(nullptr);
    auto j = taosctl_journal();
    // One query and four releases. The refused ones are recorded too, since the journal shows what
    // was called and not what took effect.
    QCOMPARE(j.size(), size_t(5));
    QCOMPARE(j[1].args, Args{resText});
    QCOMPARE(j[2].args, Args{resText});
    QVERIFY(j[3].args[0] && j[3].args[0]->at(0) == '?');
    QCOMPARE(j[4].args, Args{std::nullopt});

    // Ids are unique across kinds and never reused.
    taosctl_journal_clear();
    TAOS_RES *r2 = taos_query(c.get(), "SHOW DATABASES");
    const std::string r2Text = *lastCall("taos_query").result;
    QVERIFY(r2Text != resText);
    taos_free_result(r2);
}

void TestControls::journalOutputBuffers()
{
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, v INT, s VARCHAR(4))");
    c.ok("INSERT INTO d.t VALUES (1, 2, 'ab')");
    // Result, row and fields are fetched before the journal goes on. They have to stay unreleased
    // until the row is printed, as the row and the fields belong to the result.
    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM d.t");
    TAOS_ROW row = taos_fetch_row(res);
    TAOS_FIELD *fields = taos_fetch_fields(res);
    taosctl_journal_enable(true);
    char buf[64];
    // "1 2 ab" has 1 + 1 + 1 + 1 + 2 = 6 characters; the closing zero is not counted.
    QCOMPARE(taos_print_row(buf, row, fields, 3), 6);
    auto call = lastCall("taos_print_row");
    QCOMPARE(call.args.size(), size_t(4));
    QCOMPARE(call.args[0], s("1 2 ab")); // the text written, once the call returned
    QVERIFY(call.args[1] && call.args[2] && call.args[1]->at(0) != '?');
    QCOMPARE(call.args[3], s("3"));
    QCOMPARE(call.result, s("6"));
    taos_free_result(res);

    tmq_conf_t *conf = tmq_conf_new();
    char errstr[64];
    // The configuration has no group.id, so creation fails and fills the buffer. The journal must
    // then hold the text as it was after the call, not the uninitialised bytes passed in.
    QVERIFY(!tmq_consumer_new(conf, errstr, sizeof errstr));
    call = lastCall("tmq_consumer_new");
    QCOMPARE(call.args[1], s(errstr));
    QCOMPARE(call.args[2], s("64"));
    QVERIFY(!call.result.has_value());
    QVERIFY(!tmq_consumer_new(conf, nullptr, 0));
    QCOMPARE(lastCall("tmq_consumer_new").args[1], std::optional<std::string>());
    tmq_conf_destroy(conf);
}

void TestControls::journalFromOtherThreads()
{
    taosctl_journal_enable(true);
    std::thread t([] {
        tmq_list_t *l = tmq_list_new();
        tmq_list_destroy(l);
    });
    // Joined before the journal is read, so that both calls are certain to be in it.
    t.join();
    const auto j = taosctl_journal();
    QCOMPARE(j.size(), size_t(2));
    QCOMPARE(j[0].function, std::string("tmq_list_new"));
    // The text returned for the new list equals the argument of its destroy, so a handle can be
    // followed through the journal from whichever thread it was used.
    QCOMPARE(j[1].args, Args{j[0].result});
}

void TestControls::liveHandles()
{
    QCOMPARE(taosctl_live_handles("conn"), 0);
    {
        Handles h;
        QVERIFY(h.complete());
        QCOMPARE(taosctl_live_handles("conn"), 1);
        QCOMPARE(taosctl_live_handles("res"), 2); // the result and the message
        QCOMPARE(taosctl_live_handles("conf"), 1);
        QCOMPARE(taosctl_live_handles("list"), 1);
        QCOMPARE(taosctl_live_handles("tmq"), 1);
        // An error result is a handle to release too.
        TAOS_RES *bad = taos_query(h.conn, "nonsense");
        QCOMPARE(taosctl_live_handles("res"), 3);
        taos_free_result(bad);
        QCOMPARE(taosctl_live_handles("res"), 2);
    }
    for (const char *kind : {"conn", "res", "conf", "list", "tmq"}) QCOMPARE(taosctl_live_handles(kind), 0);
    // A kind that does not exist, or no kind at all, counts as 0 rather than failing.
    QCOMPARE(taosctl_live_handles("other"), 0);
    QCOMPARE(taosctl_live_handles(nullptr), 0);
}

// The number picks the branch in badHandles. 0 takes none of them, which leaves all five pointers
// null.
void TestControls::badHandles_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("null") << 0;
    QTest::newRow("released") << 1;
    QTest::newRow("foreign") << 2;
    QTest::newRow("wrong kind") << 3;
}

void TestControls::badHandles()
{
    QFETCH(int, which);
    // Pointers for every handle kind that are not live handles of that kind.
    int foreign[16] = {};
    void *conn = nullptr, *res = nullptr, *conf = nullptr, *list = nullptr, *tmq = nullptr;
    // Gives the good half of the mixed calls below and, for the wrong kind, the handles to misuse.
    // At the end its counts show whether a refused call did any damage.
    Handles live;
    if (which == 1) {
        // This second set dies with the block, so the copied pointers then refer to released
        // handles.
        Handles h;
        conn = h.conn;
        res = h.msg;
        conf = h.conf;
        list = h.list;
        tmq = h.tmq;
    } else if (which == 2) {
        conn = res = conf = list = tmq = foreign;
    } else if (which == 3) {
        // Each pointer is a live handle, but of another kind than the function expects. A check
        // that asked just whether a handle is live would accept it, and a release would destroy
        // part of the live set.
        conn = live.res;
        res = live.conn;
        conf = live.list;
        list = live.conf;
        tmq = live.conn;
    }
    QVERIFY(taos_query(static_cast<TAOS *>(conn), "SHOW DATABASES"));
    // Three: the live set's result and message, and the error result of the query just above,
    // which is not released. That is why the count is 3 at the end again.
    QCOMPARE(taosctl_live_handles("res"), 3);
    TAOS_RES *err = nullptr;
    {
        // The error result of a bad connection is a result like any other.
        err = taos_query(static_cast<TAOS *>(conn), "SHOW DATABASES");
        QVERIFY(taos_errno(err) < 0);
        // (no connection at all: "Disconnected from service", as the real client says)
        QVERIFY(QByteArray(taos_errstr(err)).contains(which == 0 ? "Disconnected from service" : "Invalid handle"));
        taos_free_result(err);
    }
    taos_close(static_cast<TAOS *>(conn));
    if (which != 0) {
        // Left out for null, because taos_errno and taos_errstr then report the thread's last
        // error and not that of a result.
        QVERIFY(taos_errno(res) < 0);
        QVERIFY(taos_errstr(res));
    }
    // No result at all has no rows and no fields, as with the real client.
    QVERIFY(which == 0 ? taos_affected_rows(res) == 0 : taos_affected_rows(res) < 0);
    QVERIFY(!taos_fetch_row(res));
    QVERIFY(!taos_fetch_fields(res));
    QVERIFY(which == 0 ? taos_field_count(res) == 0 : taos_field_count(res) < 0);
    QVERIFY(!taos_fetch_lengths(res));
    taos_free_result(res);
    QCOMPARE(tmq_conf_set(static_cast<tmq_conf_t *>(conf), "group.id", "g"), TMQ_CONF_INVALID);
    tmq_conf_destroy(static_cast<tmq_conf_t *>(conf));
    QVERIFY(tmq_list_append(static_cast<tmq_list_t *>(list), "tp") != 0);
    QVERIFY(tmq_list_get_size(static_cast<tmq_list_t *>(list)) < 0);
    tmq_list_destroy(static_cast<tmq_list_t *>(list));
    char errstr[64];
    QVERIFY(!tmq_consumer_new(static_cast<tmq_conf_t *>(conf), errstr, sizeof errstr));
    QVERIFY(QByteArray(errstr).contains("Invalid handle"));
    // Spoils one argument at a time: first a bad consumer with a good list, then a good consumer
    // with a bad list, so each of the two has to be checked.
    QVERIFY(tmq_subscribe(static_cast<tmq_t *>(tmq), live.list) != 0);
    QVERIFY(tmq_subscribe(live.tmq, static_cast<tmq_list_t *>(list)) != 0);
    QVERIFY(tmq_unsubscribe(static_cast<tmq_t *>(tmq)) != 0);
    QVERIFY(!tmq_consumer_poll(static_cast<tmq_t *>(tmq), 0));
    QVERIFY(tmq_commit_sync(static_cast<tmq_t *>(tmq), live.msg) != 0);
    // Left out for null, since a null message is a valid request: commit everything the consumer
    // has read.
    if (which != 0) QVERIFY(tmq_commit_sync(live.tmq, res) != 0);
    QVERIFY(tmq_consumer_close(static_cast<tmq_t *>(tmq)) != 0);
    QVERIFY(!tmq_get_topic_name(res));
    QVERIFY(!tmq_get_db_name(res));
    QVERIFY(!tmq_get_table_name(res));
    QVERIFY(tmq_err2str(-123456)); // unknown codes still get a text
    QVERIFY(tmq_err2str(taos_errno(nullptr)));
    // The live handles were not disturbed by any of it.
    QCOMPARE(taosctl_live_handles("res"), 3);
    // In the wrong-kind case live.conn went to taos_free_result and to tmq_consumer_close, and
    // live.res to taos_close. The unchanged counts show that none of these released it.
    QCOMPARE(taosctl_live_handles("conn"), 1);
    QCOMPARE(taosctl_live_handles("tmq"), 1);
    // Still the fixture's "tp" alone, so no refused append reached this list.
    QCOMPARE(tmq_list_get_size(live.list), 1);
}

namespace {

// How to make, release and probe a handle of one kind; refused() is true when the call on h was
// refused as an invalid handle.
struct KindOps {
    // The connection is used for making a result; the other kinds ignore it. All three functions
    // pass handles as void *, so each entry casts back to its own type.
    std::function<void *(TAOS *conn)> make;
    std::function<void(void *)> release;
    std::function<bool(void *)> refused;
};

// The keys are also the kind names that taosctl_live_handles takes, so one string selects both the
// operations and the counter.
const std::map<QByteArray, KindOps> &kindOps()
{
    // Comparing with this exact code, negative as an int, tells a refused handle from a call that
    // failed for another reason. tmq_conf_set returns an enum without such a code, so the "conf"
    // entry passes a valid key and value, leaving the handle as the cause of TMQ_CONF_INVALID.
    constexpr int invalidHandle = int(0x8000FF01);
    static const std::map<QByteArray, KindOps> m = {
        {"conn",
         {[](TAOS *) -> void * { return taos_connect(nullptr, "root", "taosdata", nullptr, 0); },
          [](void *h) { taos_close(h); },
          [](void *h) { return run(static_cast<TAOS *>(h), "SHOW DATABASES").code == invalidHandle; }}},
        {"res",
         {[](TAOS *conn) -> void * { return taos_query(conn, "SHOW DATABASES"); },
          [](void *h) { taos_free_result(h); },
          [](void *h) { return taos_errno(h) == invalidHandle && taos_field_count(h) == invalidHandle; }}},
        {"conf",
         {[](TAOS *) -> void * { return tmq_conf_new(); },
          [](void *h) { tmq_conf_destroy(static_cast<tmq_conf_t *>(h)); },
          [](void *h) { return tmq_conf_set(static_cast<tmq_conf_t *>(h), "group.id", "g") == TMQ_CONF_INVALID; }}},
        {"list",
         {[](TAOS *) -> void * { return tmq_list_new(); },
          [](void *h) { tmq_list_destroy(static_cast<tmq_list_t *>(h)); },
          [](void *h) { return tmq_list_get_size(static_cast<tmq_list_t *>(h)) == invalidHandle; }}},
        {"tmq",
         {[](TAOS *) -> void * {
              // The configuration is needed just for creating the consumer. Destroying it at once
              // shows that the consumer does not depend on it and leaves no "conf" handle behind.
              tmq_conf_t *conf = tmq_conf_new();
              tmq_conf_set(conf, "group.id", "g");
              tmq_t *t = tmq_consumer_new(conf, nullptr, 0);
              tmq_conf_destroy(conf);
              return t;
          },
          [](void *h) { tmq_consumer_close(static_cast<tmq_t *>(h)); },
          [](void *h) { return tmq_unsubscribe(static_cast<tmq_t *>(h)) == invalidHandle; }}},
    };
    return m;
}

} // namespace

void TestControls::lengthsOfAResultOnceReleased_data()
{
    QTest::addColumn<bool>("byReset");
    QTest::newRow("freed") << false;
    QTest::newRow("after a reset") << true;
}

// taos_fetch_lengths answers a row's lengths without the registry's lock, from what the thread
// looked up last: a result asked for on this thread and then released is refused all the same,
// and two results asked for in turn each give their own lengths.
void TestControls::lengthsOfAResultOnceReleased()
{
    QFETCH(bool, byReset);
    TAOS *conn = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
    QVERIFY(conn);
    ::run(conn, "CREATE DATABASE d KEEP 36500");
    ::run(conn, "CREATE TABLE d.t (ts TIMESTAMP, s BINARY(8))");
    ::run(conn, "INSERT INTO d.t VALUES (1000, 'abc') (2000, 'abcdefg')");
    TAOS_RES *first = taos_query(conn, "SELECT s FROM d.t WHERE ts = 1000");
    TAOS_RES *second = taos_query(conn, "SELECT s FROM d.t WHERE ts = 2000");
    // The lengths are those of the row fetched last, so each result needs a row first. The texts
    // have 3 and 7 characters, so an answer taken from the wrong result would show.
    QVERIFY(taos_fetch_row(first));
    QVERIFY(taos_fetch_row(second));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(taos_fetch_lengths(first));
        // Asked twice in a row for the first and then for the second, so the loop covers both a
        // repeated look-up and a change of result.
        QCOMPARE(taos_fetch_lengths(first)[0], 3);
        QCOMPARE(taos_fetch_lengths(second)[0], 7);
    }
    // Makes the first result the one this thread remembers at the moment it is released, which is
    // the case where a stale answer would be possible.
    QCOMPARE(taos_fetch_lengths(first)[0], 3); // the last look-up on this thread
    if (byReset) {
        taosctl_reset();
    } else {
        taos_free_result(first);
    }
    QVERIFY(!taos_fetch_lengths(first));
    QVERIFY(QByteArray(taos_errstr(nullptr)).contains("Invalid handle"));
    if (byReset) {
        QVERIFY(!taos_fetch_lengths(second));
    } else {
        // Releasing one result must not take the other with it. After a reset, by contrast, both
        // are gone, and so is the connection, which is why that branch closes nothing.
        QCOMPARE(taos_fetch_lengths(second)[0], 7);
        taos_free_result(second);
        QVERIFY(!taos_fetch_lengths(second));
        taos_close(conn);
    }
}

void TestControls::releasedHandlesStayDead_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<bool>("byReset");
    for (const auto &k : kindOps()) {
        QTest::newRow(QByteArray(k.first + ", released").constData()) << k.first << false;
        QTest::newRow(QByteArray(k.first + ", after a reset").constData()) << k.first << true;
    }
}

// A released handle never answers again, even once new handles of its kind exist (which used to
// get the released object's memory, and so its value: a second taos_close closed the new
// connection).
void TestControls::releasedHandlesStayDead()
{
    QFETCH(QByteArray, kind);
    QFETCH(bool, byReset);
    const KindOps &ops = kindOps().at(kind);
    TAOS *conn = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
    void *old = ops.make(conn);
    QVERIFY(old);
    if (byReset) {
        taosctl_reset();
        taos_close(conn); // released by the reset as well: refused, harmlessly
        conn = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
    } else {
        ops.release(old);
    }
    // For the kind "conn" this is 1, the connection made above; for the other kinds it is 0. The
    // checks below compare with it instead of with a fixed number.
    const int before = taosctl_live_handles(kind.constData());
    std::vector<void *> fresh;
    // Memory just freed is readily handed out again, so 64 new handles give the old address ample
    // chance to come back if it were reused.
    for (int i = 0; i < 64; ++i) {
        fresh.push_back(ops.make(conn));
        QVERIFY(fresh.back());
        QVERIFY(fresh.back() != old);
    }
    QVERIFY(ops.refused(old));
    ops.release(old); // a second release releases nothing
    // Had the second release hit one of the new handles, the count would be one short: for "conn",
    // 64 instead of 1 + 64 = 65.
    QCOMPARE(taosctl_live_handles(kind.constData()), before + 64);
    for (void *h : fresh) QVERIFY(!ops.refused(h));
    for (void *h : fresh) ops.release(h);
    taos_close(conn);
    // The connection is closed before this check because it counts as a "conn" handle itself.
    QCOMPARE(taosctl_live_handles(kind.constData()), 0);
}

namespace {

// A database of two vgroups with one table each, and a topic over both.
void twoVgroupTopic(const Connection &c)
{
    c.ok("CREATE DATABASE d KEEP 36500 VGROUPS 2");
    c.ok("CREATE STABLE d.st (ts TIMESTAMP, v INT) TAGS (k INT)");
    c.ok("CREATE TABLE d.a USING d.st TAGS (1)");
    c.ok("CREATE TABLE d.b USING d.st TAGS (2)");
    c.ok("CREATE TOPIC tp AS STABLE d.st");
}

// The values of every row a consumer gets until a poll of timeoutMs brings nothing.
QList<int> valuesUntilQuiet(tmq_t *tmq, int64_t timeoutMs)
{
    QList<int> out;
    while (TAOS_RES *msg = tmq_consumer_poll(tmq, timeoutMs)) {
        while (TAOS_ROW row = taos_fetch_row(msg)) out << *static_cast<int *>(row[1]);
        taos_free_result(msg);
    }
    // Rows of different vgroups come in no fixed order, so the values are sorted to be comparable
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// Measures with a timer and not the wall clock, so that a change of the system time cannot disturb
// the result. It returns whole milliseconds.
qint64 elapsedMs(const std::function<void()> &call)
{
    QElapsedTimer timer;
    timer.start();
    call();
    return timer.elapsed();
}

} // namespace

void TestControls::consumerWaits_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<bool>("subscribed");
    QTest::addColumn<bool>("waits");
    // Each wait is 300 ms and the others are set to a longer one, so that only the one meant
    // can make the call take 300 ms.
    QTest::newRow("subscribe") << QByteArray("subscribe") << false << true;
    QTest::newRow("close, subscribed") << QByteArray("close") << true << true;
    QTest::newRow("close, not subscribed") << QByteArray("close") << false << false;
    QTest::newRow("unsubscribe, subscribed") << QByteArray("unsubscribe") << true << true;
    QTest::newRow("unsubscribe, not subscribed") << QByteArray("unsubscribe") << false << false;
}

void TestControls::consumerWaits()
{
    QFETCH(QByteArray, call);
    QFETCH(bool, subscribed);
    QFETCH(bool, waits);
    Connection c;
    twoVgroupTopic(c);
    Consumer consumer({{"group.id", "g"}});
    // Done before the waits are set, so that this preparation takes no time and the call measured
    // below is the one that waits.
    if (subscribed) QCOMPARE(consumer.subscribe({"tp"}), 0);

    const int wait = 300, other = 5000;
    TaosCtlWaits w;
    w.subscribeMs = call == "subscribe" ? wait : 0;
    w.closeMs = call == "close" ? wait : other;
    w.unsubscribeMs = call == "unsubscribe" ? wait : other;
    taosctl_set_waits(w);
    QCOMPARE(taosctl_waits().closeMs, w.closeMs);

    // Starts at a failure value, so a call that set nothing could not pass for a success.
    int rc = -1;
    const qint64 took = elapsedMs([&] {
        if (call == "subscribe") rc = consumer.subscribe({"tp"});
        else if (call == "close") rc = consumer.close();
        else rc = tmq_unsubscribe(consumer.get());
    });
    QCOMPARE(rc, 0);
    if (waits) QVERIFY2(took >= wait, qPrintable(QString::number(took)));
    else QVERIFY2(took < wait, qPrintable(QString::number(took)));
    // Cleared for the tidy-up: with closeMs at 5000, as in the subscribe and unsubscribe cases,
    // closing a subscribed consumer would hold up the test for five seconds.
    taosctl_set_waits(TaosCtlWaits{});
    consumer.close();
    // Set once more, so that the reset has something to drop. closeMs is 300 or 5000 in every row,
    // never 0 already.
    taosctl_set_waits(w);
    taosctl_reset();
    QCOMPARE(taosctl_waits().closeMs, 0);
}

void TestControls::lateAssignmentSkipsEarlyRows()
{
    Connection c;
    twoVgroupTopic(c);
    TaosCtlWaits w;
    // The consumer gets its place 500 ms after subscribing. The writes and checks up to the short
    // poll have to be done within that time.
    w.assignMs = 500;
    taosctl_set_waits(w);
    Consumer consumer({{"group.id", "g"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    // Written before the consumer is placed: its `latest` lies after them.
    c.ok("INSERT INTO d.a VALUES (1, 1)");
    c.ok("INSERT INTO d.b VALUES (1, 2)");
    // Its vgroups are known meanwhile, the position not fixed: it would start after the writes.
    tmq_topic_assignment *a = nullptr;
    int32_t n = 0;
    QCOMPARE(tmq_get_topic_assignment(consumer.get(), "tp", &a, &n), 0);
    QCOMPARE(n, 2);
    // Position and end are equal, so no row lies ahead of the consumer in either vgroup, although
    // one was just written to each.
    for (int32_t i = 0; i < n; ++i) QCOMPARE(a[i].currentOffset, a[i].end);
    tmq_free_assignment(a);
    QVERIFY(!tmq_consumer_poll(consumer.get(), 50));
    // Placed at its moment, it reads what comes after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(w.assignMs));
    c.ok("INSERT INTO d.a VALUES (2, 3)");
    c.ok("INSERT INTO d.b VALUES (2, 4)");
    // 1 and 2 are missing because they were written before the placing; 3 and 4 came after it.
    QCOMPARE(valuesUntilQuiet(consumer.get(), 200), (QList<int>{3, 4}));
}

void TestControls::seekPlacesALateConsumerAtOnce()
{
    Connection c;
    twoVgroupTopic(c);
    TaosCtlWaits w;
    // Longer than the 1000 ms poll below, so a message arriving in that poll cannot be due to the
    // ordinary placing.
    w.assignMs = 2000;
    taosctl_set_waits(w);
    Consumer consumer({{"group.id", "g"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    tmq_topic_assignment *a = nullptr;
    int32_t n = 0;
    QCOMPARE(tmq_get_topic_assignment(consumer.get(), "tp", &a, &n), 0);
    QCOMPARE(n, 2);
    // Nothing has been written yet, so the end is where the first row will go. The seek fixes the
    // position there at once, ahead of the wait.
    QCOMPARE(tmq_offset_seek(consumer.get(), "tp", a[0].vgId, a[0].end), 0);
    QCOMPARE(tmq_position(consumer.get(), "tp", a[0].vgId), a[0].end);
    // Copied out because the array is freed on the next line, while the id is needed after the
    // poll.
    const int32_t sought = a[0].vgId;
    tmq_free_assignment(a);
    // One row goes to each vgroup, since the test does not know which table lies in the vgroup it
    // sought.
    c.ok("INSERT INTO d.a VALUES (1, 1)");
    c.ok("INSERT INTO d.b VALUES (1, 2)");
    // The vgroup sought is read at once; the other is placed at its moment, after its row.
    TAOS_RES *msg = tmq_consumer_poll(consumer.get(), 1000);
    QVERIFY(msg);
    QCOMPARE(tmq_get_vgroup_id(msg), sought);
    taos_free_result(msg);
    QCOMPARE(valuesUntilQuiet(consumer.get(), 50), QList<int>());
}

void TestControls::lateAssignmentWithCommittedOffset()
{
    Connection c;
    twoVgroupTopic(c);
    {
        Consumer first({{"group.id", "g"}});
        QCOMPARE(first.subscribe({"tp"}), 0);
        c.ok("INSERT INTO d.a VALUES (1, 1)");
        c.ok("INSERT INTO d.b VALUES (1, 2)");
        QCOMPARE(valuesUntilQuiet(first.get(), 50), (QList<int>{1, 2}));
        // A null message commits all that the consumer has read, here the rows 1 and 2 in their
        // two vgroups.
        QCOMPARE(tmq_commit_sync(first.get(), nullptr), 0);
    }
    // Row 3 is written while the group has no member, and row 4 below after the subscription but
    // before the placing. Starting at the latest position would miss both, so finding them shows
    // that the committed offsets were used.
    c.ok("INSERT INTO d.a VALUES (2, 3)");
    TaosCtlWaits w;
    w.assignMs = 200;
    taosctl_set_waits(w);
    Consumer next({{"group.id", "g"}});
    QCOMPARE(next.subscribe({"tp"}), 0);
    c.ok("INSERT INTO d.b VALUES (2, 4)");
    // Placed late, a member still starts at what its group committed.
    QCOMPARE(valuesUntilQuiet(next.get(), 500), (QList<int>{3, 4}));
}

void TestControls::delayedCalls()
{
    const int delay = 200;
    taosctl_delay("taos_get_client_info", delay);
    taosctl_delay("tmq_list_new", delay);
    QVERIFY(elapsedMs([] { taos_get_client_info(); }) >= delay);
    // A delay of 0 removes the delay of this one function. The next two checks show that the list
    // call is quick again while the other call is still slow.
    taosctl_delay("tmq_list_new", 0);
    QVERIFY(elapsedMs([] { tmq_list_destroy(tmq_list_new()); }) < delay);
    QVERIFY(elapsedMs([] { taos_get_client_info(); }) >= delay);
    // A delayed call still runs as it would have, its fault too.
    taosctl_fail("taos_get_client_info");
    // The fault and the delay were set separately and both apply to the same call; the fault is
    // used up here, the delay stays.
    QVERIFY(!taos_get_client_info());
    taosctl_clear_delays();
    QVERIFY(elapsedMs([] { taos_get_client_info(); }) < delay);
    // Set again, so that the reset below has a delay to remove.
    taosctl_delay("taos_get_client_info", delay);
    taosctl_reset();
    QVERIFY(elapsedMs([] { taos_get_client_info(); }) < delay);
}

// Makes a main() with a QCoreApplication, which needs no display. The .moc file has to be included
// here because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestControls)
#include "tst_controls.moc"
