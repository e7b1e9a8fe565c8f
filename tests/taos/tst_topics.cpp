// Topics and consumers: settings, the forms of CREATE TOPIC, what a message holds and how the
// library steps through it, how many writes a message takes, and dropping a topic in use.
#include "TaosTestSupport.h"

#include <QtCore/QByteArrayList>
#include <QtCore/QMap>
#include <QtCore/QObject>

#include <atomic>
#include <cstring>
#include <memory>

class TestTopics : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { conn.reset(); }
    void cleanupTestCase() { taosctl_reset(); }

    void confSet_data();
    void confSet();
    void groupIdEmptyOrLong();
    void consumerNew_data();
    void consumerNew();
    void errstrBuffer();
    void subscribeRules();
    void subscriptionAndNames();
    void topicStatements();
    void topicForms_data();
    void topicForms();
    void messageBlocks();
    void messageBound_data();
    void messageBound();
    void withoutTableName();
    void writtenColumns_data();
    void writtenColumns();
    void vgroupPlacement();
    void logVersions_data();
    void logVersions();
    void nullConsumerPoll_data();
    void nullConsumerPoll();
    void dropTopicInUse();

private:
    std::unique_ptr<Connection> conn;
};

// One vgroup, so that every write of the tests below is in one log and messages can be predicted.
void TestTopics::init()
{
    taosctl_reset();
    conn = std::make_unique<Connection>();
    conn->ok("CREATE DATABASE d KEEP 36500 VGROUPS 1");
    conn->ok("USE d");
    conn->ok("CREATE STABLE meters (ts TIMESTAMP, current FLOAT, voltage INT) TAGS (location VARCHAR(16), groupid INT)");
    conn->ok("CREATE TABLE m1 USING meters TAGS ('north', 1)");
    conn->ok("CREATE TABLE m2 USING meters TAGS ('south', 2)");
    conn->ok("CREATE TABLE plain (ts TIMESTAMP, v INT)");
    conn->ok("CREATE TOPIC all_meters AS SELECT * FROM meters");
    conn->ok("CREATE TOPIC plain_topic AS SELECT * FROM plain");
}

void TestTopics::confSet_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("before"); // "key=value" set first, or empty
    QTest::addColumn<int>("result");

    const int ok = TMQ_CONF_OK, invalid = TMQ_CONF_INVALID, unknown = TMQ_CONF_UNKNOWN;
    const auto row = [](const char *name, const char *key, const char *value, int result, const char *before = "") {
        QTest::newRow(name) << QByteArray(key) << QByteArray(value) << QByteArray(before) << result;
    };
    row("group.id", "group.id", "g1", ok);
    row("group.id empty is accepted", "group.id", "", ok);
    row("keys in any case", "GROUP.Id", "g1", ok);
    row("client.id", "client.id", "c1", ok);
    row("ip", "td.connect.ip", "localhost", ok);
    row("user", "td.connect.user", "root", ok);
    row("pass", "td.connect.pass", "taosdata", ok);
    row("db is accepted", "td.connect.db", "d", ok);
    row("port", "td.connect.port", "6030", ok);
    row("port 1", "td.connect.port", "1", ok);
    row("port 65535", "td.connect.port", "65535", ok);
    row("port 0", "td.connect.port", "0", invalid);
    row("port 65536", "td.connect.port", "65536", invalid);
    row("port negative", "td.connect.port", "-1", invalid);
    row("port not a number", "td.connect.port", "60x", invalid);
    row("port empty", "td.connect.port", "", invalid);
    row("auto commit true", "enable.auto.commit", "true", ok);
    row("auto commit FALSE", "enable.auto.commit", "FALSE", ok);
    row("auto commit yes", "enable.auto.commit", "yes", invalid);
    row("auto commit 1", "enable.auto.commit", "1", invalid);
    row("interval 0", "auto.commit.interval.ms", "0", ok);
    row("interval", "auto.commit.interval.ms", "1000", ok);
    row("interval negative", "auto.commit.interval.ms", "-1", invalid);
    row("interval text", "auto.commit.interval.ms", "soon", invalid);
    row("earliest", "auto.offset.reset", "earliest", ok);
    row("Latest", "auto.offset.reset", "Latest", ok);
    row("NONE", "auto.offset.reset", "NONE", ok);
    row("reset smallest", "auto.offset.reset", "smallest", invalid);
    row("table name true", "msg.with.table.name", "true", ok);
    row("table name 1", "msg.with.table.name", "1", invalid);
    row("snapshot", "experimental.snapshot.enable", "False", ok);
    row("snapshot other", "experimental.snapshot.enable", "off", invalid);
    row("replay", "enable.replay", "true", ok);
    row("replay other", "enable.replay", "on", invalid);
    row("session 6000", "session.timeout.ms", "6000", ok);
    row("session 1800000", "session.timeout.ms", "1800000", ok);
    row("session 5999", "session.timeout.ms", "5999", invalid);
    row("session 1800001", "session.timeout.ms", "1800001", invalid);
    row("heartbeat 1000", "heartbeat.interval.ms", "1000", ok);
    row("heartbeat 999", "heartbeat.interval.ms", "999", invalid);
    row("heartbeat below the default session", "heartbeat.interval.ms", "11999", ok);
    row("heartbeat at the default session", "heartbeat.interval.ms", "12000", invalid);
    row("heartbeat below a session set", "heartbeat.interval.ms", "5999", ok, "session.timeout.ms=6000");
    row("heartbeat at a session set", "heartbeat.interval.ms", "6000", invalid, "session.timeout.ms=6000");
    row("max poll 1000", "max.poll.interval.ms", "1000", ok);
    row("max poll 999", "max.poll.interval.ms", "999", invalid);
    row("unknown key", "td.connect.database", "d", unknown);
    row("empty key", "", "x", unknown);
}

void TestTopics::confSet()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, before);
    QFETCH(int, result);
    tmq_conf_t *conf = tmq_conf_new();
    QVERIFY(conf);
    if (!before.isEmpty()) {
        const QList<QByteArray> kv = before.split('=');
        QCOMPARE(int(tmq_conf_set(conf, kv[0].constData(), kv[1].constData())), int(TMQ_CONF_OK));
    }
    QCOMPARE(int(tmq_conf_set(conf, key.constData(), value.constData())), result);
    QCOMPARE(int(tmq_conf_set(conf, key.constData(), nullptr)), int(TMQ_CONF_INVALID));
    QCOMPARE(int(tmq_conf_set(conf, nullptr, value.constData())), int(TMQ_CONF_INVALID));
    tmq_conf_destroy(conf);
}

void TestTopics::groupIdEmptyOrLong()
{
    // An empty group id is set, and the consumer is then refused.
    for (bool set : {true, false}) {
        tmq_conf_t *conf = tmq_conf_new();
        if (set) QCOMPARE(tmq_conf_set(conf, "group.id", ""), TMQ_CONF_OK);
        char errstr[128] = {};
        QVERIFY(!tmq_consumer_new(conf, errstr, sizeof errstr));
        QCOMPARE(QByteArray(errstr), QByteArray("malloc tmq element failed or group is empty"));
        tmq_conf_destroy(conf);
    }

    // Ids are cut to 192 characters: two that differ only after that are one group, which
    // divides the topic's single vgroup; two that differ within it are two groups.
    const QByteArray base(191, 'g');
    const QByteArray idA = base + "xA", idB = base + "xB", idC = base + "y";
    Consumer a({{"group.id", idA.constData()}}), b({{"group.id", idB.constData()}});
    Consumer c({{"group.id", idC.constData()}});
    QCOMPARE(a.subscribe({"plain_topic"}), 0);
    QCOMPARE(b.subscribe({"plain_topic"}), 0);
    QCOMPARE(c.subscribe({"plain_topic"}), 0);
    QCOMPARE(vgroupsHeld(a.get(), "plain_topic").size() + vgroupsHeld(b.get(), "plain_topic").size(), 1);
    QCOMPARE(vgroupsHeld(c.get(), "plain_topic").size(), 1);
}

void TestTopics::consumerNew_data()
{
    QTest::addColumn<QByteArray>("key");   // one setting on top of group.id (empty: none)
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("error");    // empty: the consumer is made

    QTest::newRow("defaults") << QByteArray() << QByteArray() << QString();
    QTest::newRow("local ip") << QByteArray("td.connect.ip") << QByteArray("127.0.0.1") << QString();
    // A failed connection: errstr says only that, the reason is the thread's last error.
    QTest::newRow("remote ip") << QByteArray("td.connect.ip") << QByteArray("192.0.2.1") << QStringLiteral("init tscObj failed");
    QTest::newRow("other port") << QByteArray("td.connect.port") << QByteArray("6041") << QStringLiteral("init tscObj failed");
    QTest::newRow("wrong password") << QByteArray("td.connect.pass") << QByteArray("guess") << QStringLiteral("init tscObj failed");
    QTest::newRow("unknown user") << QByteArray("td.connect.user") << QByteArray("mallory") << QStringLiteral("init tscObj failed");
}

void TestTopics::consumerNew()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QString, error);
    tmq_conf_t *conf = tmq_conf_new();
    QCOMPARE(tmq_conf_set(conf, "group.id", "g"), TMQ_CONF_OK);
    if (!key.isEmpty()) QCOMPARE(tmq_conf_set(conf, key.constData(), value.constData()), TMQ_CONF_OK);
    char errstr[128];
    std::memset(errstr, 'x', sizeof errstr);
    tmq_t *tmq = tmq_consumer_new(conf, errstr, sizeof errstr);
    tmq_conf_destroy(conf);
    if (error.isEmpty()) {
        QVERIFY(tmq);
        QCOMPARE(taosctl_live_handles("tmq"), 1);
        QCOMPARE(tmq_consumer_close(tmq), 0);
    } else {
        QVERIFY(!tmq);
        QVERIFY2(QString::fromUtf8(errstr).startsWith(error), errstr);
        QCOMPARE(taosctl_live_handles("tmq"), 0);
    }
}

void TestTopics::errstrBuffer()
{
    tmq_conf_t *conf = tmq_conf_new();
    char small[5];
    std::memset(small, 'x', sizeof small);
    QVERIFY(!tmq_consumer_new(conf, small, sizeof small));
    QCOMPARE(QByteArray(small), QByteArray("mall")); // cut to fit, always terminated
    QVERIFY(!tmq_consumer_new(conf, nullptr, 0));   // no buffer is fine too
    char untouched = 'u';
    QVERIFY(!tmq_consumer_new(conf, &untouched, 0));
    QCOMPARE(untouched, 'u');
    QVERIFY(!tmq_consumer_new(nullptr, small, sizeof small));
    tmq_conf_destroy(conf);
}

void TestTopics::subscribeRules()
{
    Consumer c({{"group.id", "g"}});
    QVERIFY(c.get());
    QCOMPARE(c.subscribe({"all_meters"}), 0);

    const int rc = c.subscribe({"plain_topic", "ghost"});
    QCOMPARE(rc, int(0x800003E1));
    QCOMPARE(QByteArray(tmq_err2str(rc)), QByteArray("Topic not exist"));
    // The failed subscribe left the old one in place.
    conn->ok("INSERT INTO m1 VALUES (1, 1.5, 10)");
    QCOMPARE(c.next(), QStringLiteral("all_meters (null): 1 1.5 10 north 1"));

    const int nullList = tmq_subscribe(c.get(), nullptr);
    QVERIFY(nullList < 0);
    QCOMPARE(QByteArray(tmq_err2str(nullList)), QByteArray("Invalid parameters"));

    // An empty list unsubscribes; a poll then waits and gets nothing.
    QCOMPARE(c.subscribe({}), 0);
    conn->ok("INSERT INTO m1 VALUES (2, 2.5, 20)");
    QCOMPARE(c.next(50), QString());

    // A list naming a topic twice delivers each row once.
    QCOMPARE(c.subscribe({"plain_topic", "plain_topic"}), 0);
    conn->ok("INSERT INTO plain VALUES (1, 1)");
    QCOMPARE(c.drain(), QStringList{QStringLiteral("plain_topic (null): 1 1")});
}

void TestTopics::subscriptionAndNames()
{
    Consumer c({{"group.id", "g"}});
    tmq_list_t *list = nullptr;
    QCOMPARE(tmq_subscription(c.get(), &list), 0);
    QVERIFY(list);
    QCOMPARE(tmq_list_get_size(list), 0);
    QVERIFY(!tmq_list_to_c_array(list));

    QCOMPARE(c.subscribe({"plain_topic", "all_meters"}), 0);
    QCOMPARE(tmq_subscription(c.get(), &list), 0); // appends to the list given
    QCOMPARE(tmq_list_get_size(list), 2);
    char **names = tmq_list_to_c_array(list);
    QVERIFY(names);
    QCOMPARE(QByteArray(names[0]), QByteArray("plain_topic"));
    QCOMPARE(QByteArray(names[1]), QByteArray("all_meters"));
    tmq_list_destroy(list);

    QVERIFY(tmq_subscription(c.get(), nullptr) < 0);
    tmq_list_t *released = list;
    QVERIFY(tmq_subscription(c.get(), &released) < 0);
    QVERIFY(!tmq_list_to_c_array(list));
    QCOMPARE(taosctl_live_handles("list"), 0);
}

void TestTopics::topicStatements()
{
    conn->ok("CREATE TOPIC of_stable AS STABLE meters WHERE groupid = 1");
    conn->ok("CREATE TOPIC of_db AS DATABASE d");
    QCOMPARE(conn->run("SHOW TOPICS").rows,
             (QStringList{QStringLiteral("all_meters"), QStringLiteral("of_db"), QStringLiteral("of_stable"), QStringLiteral("plain_topic")}));
    QVERIFY(conn->run("CREATE TOPIC all_meters AS SELECT * FROM plain").error.contains(QLatin1String("Topic already exists")));
    QCOMPARE(conn->run("CREATE TOPIC IF NOT EXISTS all_meters AS SELECT * FROM plain").code, 0);
    QVERIFY(conn->run("DROP TOPIC t2").error.contains(QLatin1String("Topic not exist")));
    QCOMPARE(conn->run("DROP TOPIC IF EXISTS t2").code, 0);
    QCOMPARE(conn->run("DROP TOPIC IF EXISTS FORCE t2").code, 0);
    QCOMPARE(conn->run("DROP TOPIC plain_topic").code, 0);
    QCOMPARE(conn->run("DROP TOPIC FORCE of_db").code, 0);
    QCOMPARE(conn->run("SHOW TOPICS").rows,
             (QStringList{QStringLiteral("all_meters"), QStringLiteral("of_stable")}));
    QCOMPARE(conn->run("DROP DATABASE d").error, QStringLiteral("Topic must be dropped first"));
}

void TestTopics::topicForms_data()
{
    QTest::addColumn<QByteArray>("as");       // the statement after CREATE TOPIC t AS
    QTest::addColumn<QString>("error");       // empty: created
    QTest::addColumn<QStringList>("messages"); // what a consumer of t gets of the write below

    const auto row = [](const char *name, const char *as, std::initializer_list<const char *> messages,
                        const char *error = "") {
        QStringList texts;
        for (const char *m : messages) texts << QString::fromUtf8(m);
        QTest::newRow(name) << QByteArray(as) << QString::fromUtf8(error) << texts;
    };
    // A SELECT topic's messages name no table (the real server sends none for them).
    row("* of a super table: columns, then tags", "SELECT * FROM meters",
        {"t (null): 1 1.5 10 north 1 | 4 4.5 40 north 1 | 2 2.5 20 south 2"});
    row("columns and tags of a super table", "SELECT voltage, location, ts FROM meters",
        {"t (null): 10 north 1 | 40 north 4 | 20 south 2"});
    row("* of a child table: its columns", "SELECT * FROM m1", {"t (null): 1 1.5 10 | 4 4.5 40"});
    row("a normal table", "SELECT v FROM plain", {"t (null): 30"});
    row("a condition on a column", "SELECT * FROM meters WHERE voltage > 15",
        {"t (null): 4 4.5 40 north 1 | 2 2.5 20 south 2"});
    row("a condition on a tag", "SELECT ts, voltage FROM meters WHERE location = 'south'", {"t (null): 2 20"});
    row("a condition on tbname", "SELECT ts FROM meters WHERE tbname = 'm1'", {"t (null): 1 | 4"});
    row("a condition on a child table's tag", "SELECT ts FROM m2 WHERE groupid = 2", {"t (null): 2"});
    row("a condition no row meets", "SELECT * FROM plain WHERE v < 0", {});
    // tbname as a column, as TDengine's own consumer example reads it: each row's table.
    row("tbname of a super table", "SELECT ts, voltage, tbname FROM meters WHERE voltage > 15",
        {"t (null): 4 40 m1 | 2 20 m2"});
    row("tbname first, aliased, of a normal table", "SELECT tbname AS t, v FROM plain", {"t (null): plain 30"});
    row("tbname in the timestamp's place", "SELECT tbname, current, voltage FROM m1",
        {"t (null): m1 1.5 10 | m1 4.5 40"});
    row("a super table's data columns", "STABLE meters", {"t m1: 1 1.5 10 | 4 4.5 40; m2: 2 2.5 20"});
    row("a super table with a tag condition", "STABLE meters WHERE groupid = 2", {"t m2: 2 2.5 20"});
    row("a super table with tbname", "STABLE meters WHERE tbname IN ('m1')", {"t m1: 1 1.5 10 | 4 4.5 40"});
    row("a database: every table with its columns", "DATABASE d",
        {"t m1: 1 1.5 10 | 4 4.5 40; m2: 2 2.5 20; plain: 3 30"});

    row("a super table's condition names a column", "STABLE meters WHERE voltage > 1", {}, "Invalid column name: voltage");
    row("a normal table as a super table", "STABLE plain", {}, "STable not exist");
    row("no such super table", "STABLE nothing", {}, "STable not exist");
    row("no such database", "DATABASE nothing", {}, "Database not exist");
    row("no such table", "SELECT * FROM nothing", {}, "Fail to get table info, error: Table does not exist");
    row("no such column", "SELECT nope FROM meters", {}, "Invalid column name: nope");
    row("LIMIT", "SELECT * FROM meters LIMIT 1", {}, "Invalid topic query");
}

void TestTopics::topicForms()
{
    QFETCH(QByteArray, as);
    QFETCH(QString, error);
    QFETCH(QStringList, messages);
    const Outcome created = conn->run("CREATE TOPIC t AS " + as);
    if (!error.isEmpty()) {
        QVERIFY2(created.error.contains(error), qPrintable(created.error));
        return;
    }
    QCOMPARE(created.error, QStringLiteral("success"));
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"t"}), 0);
    // One statement, one write of the database's only vgroup: one message, a block per table.
    conn->ok("INSERT INTO m1 VALUES (1, 1.5, 10) m2 VALUES (2, 2.5, 20) plain VALUES (3, 30) m1 VALUES (4, 4.5, 40)");
    QCOMPARE(c.drain(), messages);
}

void TestTopics::messageBlocks()
{
    conn->ok("CREATE TOPIC everything AS DATABASE d");
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"everything"}), 0);
    conn->ok("INSERT INTO m1 VALUES (1, 1.5, 10)");
    conn->ok("INSERT INTO plain VALUES (2, 20)");
    conn->ok("INSERT INTO plain VALUES (3, 30)");
    conn->ok("INSERT INTO m1 VALUES (4, 4.5, 40) m2 VALUES (5, NULL, 50)");

    TAOS_RES *msg = tmq_consumer_poll(c.get(), 1000);
    QVERIFY(msg);
    QCOMPARE(int(tmq_get_res_type(msg)), int(TMQ_RES_DATA));
    QCOMPARE(QList<int>{tmq_get_vgroup_id(msg)}, vgroupsHeld(c.get(), "everything"));
    QCOMPARE(QByteArray(tmq_get_topic_name(msg)), QByteArray("everything"));
    QCOMPARE(QByteArray(tmq_get_db_name(msg)), QByteArray("d"));
    QCOMPARE(taos_errno(msg), 0);
    // Before the first row there is no block yet.
    QVERIFY(!tmq_get_table_name(msg));
    QCOMPARE(taos_field_count(msg), 0);
    QCOMPARE(taos_num_fields(msg), 0);
    QVERIFY(!taos_fetch_fields(msg));

    // Every write of the vgroup in order, consecutive rows of a table in one block; the fields,
    // their count, the lengths and the table name follow the block of the current row.
    struct Expected {
        const char *table;
        int fields;
        const char *second; // the name of the second field
        int secondLength;   // taos_fetch_lengths of it
        const char *text;
    };
    const Expected expected[] = {
        {"m1", 3, "current", 4, "1 1.5 10"}, {"plain", 2, "v", 4, "2 20"}, {"plain", 2, "v", 4, "3 30"},
        {"m1", 3, "current", 4, "4 4.5 40"}, {"m2", 3, "current", 0, "5 NULL 50"},
    };
    for (const Expected &e : expected) {
        TAOS_ROW row = taos_fetch_row(msg);
        QVERIFY(row);
        QCOMPARE(QByteArray(tmq_get_table_name(msg)), QByteArray(e.table));
        QCOMPARE(taos_field_count(msg), e.fields);
        QCOMPARE(taos_num_fields(msg), e.fields);
        QCOMPARE(QByteArray(taos_fetch_fields(msg)[1].name), QByteArray(e.second));
        QCOMPARE(taos_fetch_lengths(msg)[1], e.secondLength);
        QCOMPARE(printRow(msg, row), QString::fromUtf8(e.text));
    }
    QVERIFY(!taos_fetch_row(msg));
    taos_free_result(msg);
    QCOMPARE(c.next(50), QString()); // all of it came in that one message

    // A query result is no message.
    TAOS_RES *res = taos_query(conn->get(), "SELECT * FROM m2");
    QCOMPARE(int(tmq_get_res_type(res)), int(TMQ_RES_INVALID));
    QVERIFY(tmq_get_vgroup_id(res) < 0);
    QVERIFY(!tmq_get_topic_name(res));
    QVERIFY(!tmq_get_db_name(res));
    QVERIFY(!tmq_get_table_name(res));
    taos_free_result(res);
}

void TestTopics::messageBound_data()
{
    QTest::addColumn<QList<int>>("writes");   // rows of each INSERT, in order
    QTest::addColumn<int>("text");            // bytes of the text column of each row
    QTest::addColumn<QList<int>>("messages"); // rows of each message a consumer then gets

    QTest::newRow("writes that fit share a message") << QList<int>{1000, 1000, 1000, 1000, 1000} << 1
                                                     << QList<int>{4000, 1000};
    QTest::newRow("exactly 4096 rows") << QList<int>{4096, 1} << 1 << QList<int>{4096, 1};
    QTest::newRow("writes that fill it exactly") << QList<int>{4000, 96, 1} << 1 << QList<int>{4096, 1};
    QTest::newRow("a larger write comes alone") << QList<int>{10, 5000, 10} << 1 << QList<int>{10, 5000, 10};
    QTest::newRow("small rows") << QList<int>{60, 60, 60, 60, 60, 60, 60, 60, 60} << 1 << QList<int>{540};
    // 60 rows of 16,000 bytes are 120,180 words; eight of them fit in 1 Mi words (8 MiB), nine do not.
    QTest::newRow("8 MiB of row data") << QList<int>{60, 60, 60, 60, 60, 60, 60, 60, 60} << 16000
                                       << QList<int>{480, 60};
}

void TestTopics::messageBound()
{
    QFETCH(QList<int>, writes);
    QFETCH(int, text);
    QFETCH(QList<int>, messages);
    conn->ok("CREATE TABLE big (ts TIMESTAMP, s VARCHAR(16000))");
    conn->ok("CREATE TOPIC big_topic AS SELECT * FROM big");
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"big_topic"}), 0);
    const QByteArray value = "'" + QByteArray(text, 'x') + "'";
    qint64 ts = 1;
    for (int rows : writes) {
        QByteArray sql = "INSERT INTO big VALUES";
        for (int i = 0; i < rows; ++i) sql += " (" + QByteArray::number(ts++) + ", " + value + ")";
        QCOMPARE(conn->run(sql).affected, rows);
    }
    QList<int> got;
    while (TAOS_RES *msg = tmq_consumer_poll(c.get(), 50)) {
        int rows = 0;
        while (taos_fetch_row(msg)) ++rows;
        got << rows;
        taos_free_result(msg);
    }
    QCOMPARE(got, messages);
}

void TestTopics::withoutTableName()
{
    // msg.with.table.name false changes nothing: the real server names the tables of an AS
    // STABLE or AS DATABASE topic whatever the consumer asked, and those of a query topic never.
    conn->ok("CREATE TOPIC st_topic AS STABLE meters");
    Consumer c({{"group.id", "g"}, {"msg.with.table.name", "false"}});
    QCOMPARE(c.subscribe({"st_topic", "plain_topic"}), 0);
    conn->ok("INSERT INTO m1 VALUES (1, 1.5, 1) m2 VALUES (2, 2.5, 2)");
    conn->ok("INSERT INTO plain VALUES (1, 1)");
    QStringList got = c.drain();
    got.sort();
    QCOMPARE(got, (QStringList{QStringLiteral("plain_topic (null): 1 1"), QStringLiteral("st_topic m1: 1 1.5 1; m2: 2 2.5 2")}));
}

namespace {

// A message's blocks as "table(field,field): row | row", a new block wherever the table or the
// fields change, as a reader of the rows sees them.
QStringList blocksOf(TAOS_RES *msg)
{
    QStringList out;
    QString last;
    QStringList rows;
    auto flush = [&] {
        if (!last.isEmpty()) out << last + QLatin1String(": ") + rows.join(QLatin1String(" | "));
        rows.clear();
    };
    while (TAOS_ROW row = taos_fetch_row(msg)) {
        QStringList names;
        TAOS_FIELD *fields = taos_fetch_fields(msg);
        for (int i = 0; i < taos_field_count(msg); ++i) names << QString::fromUtf8(fields[i].name);
        const char *table = tmq_get_table_name(msg);
        const QString head = QString::fromUtf8(table ? table : "(null)") + QLatin1Char('(') + names.join(QLatin1Char(',')) + QLatin1Char(')');
        if (head != last) {
            flush();
            last = head;
        }
        rows << printRow(msg, row);
    }
    flush();
    return out;
}

} // namespace

void TestTopics::writtenColumns_data()
{
    QTest::addColumn<QByteArray>("topic"); // what follows AS
    QTest::addColumn<QStringList>("blocks");

    // A row arrives with the columns its INSERT wrote; a change of those columns starts a block.
    const QStringList asWritten{QStringLiteral("m1(ts,voltage): 1 10 | 2 20"), QStringLiteral("m1(ts,current,voltage): 3 3.5 30"), QStringLiteral("m1(ts,current): 4 4.5"), QStringLiteral("m2(ts,voltage): 5 50"), QStringLiteral("m1(ts,current,voltage): 6 6.5 60")};
    QTest::newRow("stable") << QByteArray("STABLE meters") << asWritten;
    QTest::newRow("database") << QByteArray("DATABASE d") << asWritten;
    // A query topic's rows have the query's columns, NULL where nothing was written.
    QTest::newRow("query") << QByteArray("SELECT * FROM meters")
                           << QStringList{QStringLiteral("(null)(ts,current,voltage,location,groupid): 1 NULL 10 north 1 | 2 NULL 20 north 1 "
                                                         "| 3 3.5 30 north 1 | 4 4.5 NULL north 1 | 5 NULL 50 south 2 | 6 6.5 60 north 1")};
}

void TestTopics::writtenColumns()
{
    QFETCH(QByteArray, topic);
    QFETCH(QStringList, blocks);
    conn->ok("CREATE TOPIC cols AS " + topic);
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"cols"}), 0);
    conn->ok("INSERT INTO m1 (ts, voltage) VALUES (1, 10)");
    conn->ok("INSERT INTO m1 (voltage, ts) VALUES (20, 2)");
    conn->ok("INSERT INTO m1 VALUES (3, 3.5, 30)");
    conn->ok("INSERT INTO m1 (ts, current) VALUES (4, 4.5) m2 (ts, voltage) VALUES (5, 50)");
    conn->ok("INSERT INTO m1 (ts, current, voltage) VALUES (6, 6.5, 60)");
    TAOS_RES *msg = tmq_consumer_poll(c.get(), 1000);
    QVERIFY(msg);
    QCOMPARE(blocksOf(msg), blocks);
    taos_free_result(msg);
    // What the table keeps has every column.
    QCOMPARE(conn->run("SELECT * FROM m1 WHERE ts = 1").rows, QStringList{QStringLiteral("1 NULL 10")});
}

void TestTopics::vgroupPlacement()
{
    // Where a real 3.3.6 server put these tables of a database of four vgroups: the hash of
    // "1.phash.<name>" decides, so each name has its vgroup whatever else the database holds.
    conn->ok("CREATE DATABASE phash VGROUPS 4 KEEP 36500");
    conn->ok("CREATE STABLE phash.st (ts TIMESTAMP, v INT) TAGS (g INT)");
    QByteArray sql = "INSERT INTO";
    const QStringList names{QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d4"), QStringLiteral("d5"), QStringLiteral("d6"), QStringLiteral("d7"), QStringLiteral("meters_long_name"), QStringLiteral("Ünï")};
    for (int i = 0; i < names.size(); ++i)
        sql += " phash.`" + names[i].toUtf8() + "` USING phash.st TAGS (" + QByteArray::number(i) + ") VALUES (1, "
               + QByteArray::number(i) + ")";
    conn->ok(sql);
    conn->ok("CREATE TOPIC ph AS STABLE phash.st");
    Consumer c({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(c.subscribe({"ph"}), 0);
    // Vgroups are numbered across the server from 2 on, in the order the databases were made.
    const QList<int> ids = vgroupsHeld(c.get(), "ph");
    QCOMPARE(ids, (QList<int>{3, 4, 5, 6}));
    QMap<int, QStringList> placed;
    while (TAOS_RES *msg = tmq_consumer_poll(c.get(), 50)) {
        const int vg = ids.indexOf(tmq_get_vgroup_id(msg));
        while (taos_fetch_row(msg)) placed[vg] << QString::fromUtf8(tmq_get_table_name(msg));
        taos_free_result(msg);
    }
    // (information_schema.ins_tables there: the first of the four vgroups holds none of them)
    const QMap<int, QStringList> recorded{
        {1, {QStringLiteral("d5"), QStringLiteral("d6"), QStringLiteral("d7"), QStringLiteral("meters_long_name"),
             QStringLiteral("Ünï")}},
        {2, {QStringLiteral("d2"), QStringLiteral("d3")}},
        {3, {QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d4")}}};
    QCOMPARE(placed, recorded);
}

void TestTopics::logVersions_data()
{
    // Each statement, run in turn on a database of one vgroup, and the log's end after it, as a
    // real 3.3.6 server counted: its leader's entry and the subscription come first.
    QTest::addColumn<QByteArrayList>("statements");
    QTest::addColumn<QList<int>>("ends");
    QTest::newRow("tables and rows")
        << QByteArrayList{"CREATE TABLE pa.t (ts TIMESTAMP, v INT)", "INSERT INTO pa.t VALUES (1, 1)",
                          "INSERT INTO pa.t VALUES (2, 2) (3, 3)", "CREATE STABLE pa.st (ts TIMESTAMP, v INT) TAGS (g INT)",
                          "CREATE TABLE pa.c1 USING pa.st TAGS (1)", "INSERT INTO pa.c2 USING pa.st TAGS (2) VALUES (1, 1)",
                          "INSERT INTO pa.c2 USING pa.st TAGS (2) VALUES (2, 1)",
                          "INSERT INTO pa.c1 VALUES (1, 1) pa.t VALUES (4, 4)"}
        << QList<int>{3, 4, 5, 6, 7, 8, 9, 10};
    QTest::newRow("creates of names taken, drops")
        << QByteArrayList{"CREATE STABLE pa.st (ts TIMESTAMP, v INT) TAGS (g INT)", "CREATE TABLE pa.c1 USING pa.st TAGS (1)",
                          "CREATE TABLE pa.c1 USING pa.st TAGS (2)", "CREATE TABLE IF NOT EXISTS pa.c1 USING pa.st TAGS (2)",
                          "CREATE TABLE pa.c9 USING pa.st TAGS ('x')", "CREATE TABLE pa.c3 USING pa.st TAGS (3)",
                          "CREATE TABLE pa.c4 USING pa.st TAGS (4)", "DROP TABLE pa.c1", "DROP TABLE pa.c3, pa.c4",
                          "DROP TABLE IF EXISTS pa.nosuch", "DROP STABLE pa.st"}
        << QList<int>{3, 4, 5, 6, 6, 7, 8, 9, 10, 10, 11};
}

void TestTopics::logVersions()
{
    QFETCH(QByteArrayList, statements);
    QFETCH(QList<int>, ends);
    conn->ok("CREATE DATABASE pa VGROUPS 1 KEEP 36500");
    conn->ok("CREATE TOPIC pta AS DATABASE pa");
    Consumer c({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(c.subscribe({"pta"}), 0);
    auto end = [&] {
        tmq_topic_assignment *a = nullptr;
        int32_t n = 0;
        const int code = tmq_get_topic_assignment(c.get(), "pta", &a, &n);
        const qint64 e = code == 0 && n == 1 ? a[0].end : -1;
        tmq_free_assignment(a);
        return e;
    };
    QCOMPARE(end(), qint64(2));
    QList<int> got;
    for (const QByteArray &sql : statements) {
        conn->run(sql);
        got << int(end());
    }
    QCOMPARE(got, ends);
    // A commit of a new offset is one more, the same offset again none.
    const QStringList rows = c.drain();
    QCOMPARE(tmq_commit_sync(c.get(), nullptr), 0);
    QCOMPARE(end(), qint64(ends.last() + 1));
    QCOMPARE(tmq_commit_sync(c.get(), nullptr), 0);
    QCOMPARE(end(), qint64(ends.last() + 1));
    // A second member of the group takes the vgroup over when the first leaves: one more again.
    Consumer d({{"group.id", "g"}});
    QCOMPARE(d.subscribe({"pta"}), 0);
    QCOMPARE(c.close(), 0);
    QCOMPARE(vgroupsHeld(d.get(), "pta").size(), 1);
    tmq_topic_assignment *a = nullptr;
    int32_t n = 0;
    QCOMPARE(tmq_get_topic_assignment(d.get(), "pta", &a, &n), 0);
    QCOMPARE(a[0].end, qint64(ends.last() + 2));
    tmq_free_assignment(a);
}

void TestTopics::nullConsumerPoll_data()
{
    QTest::addColumn<bool>("v332");
    QTest::addColumn<int>("error");
    QTest::newRow("3.3.6") << false << int(0x80000118);
    QTest::newRow("3.3.2") << true << 0;
}

void TestTopics::nullConsumerPoll()
{
    QFETCH(bool, v332);
    QFETCH(int, error);
    taosctl_set_version(v332 ? TaosCtlVersion::V3_3_2 : TaosCtlVersion::V3_3_6);
    // Another error first, so that what the poll leaves shows.
    TAOS_RES *failed = taos_query(nullptr, "SELECT 1");
    QVERIFY(taos_errno(nullptr) != 0);
    taos_free_result(failed);
    QVERIFY(!tmq_consumer_poll(nullptr, 10));
    QCOMPARE(taos_errno(nullptr), error);
    taosctl_set_version(TaosCtlVersion::V3_3_6);
}

void TestTopics::dropTopicInUse()
{
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"plain_topic"}), 0);
    for (const char *sql : {"DROP TOPIC plain_topic", "DROP TOPIC IF EXISTS plain_topic"}) {
        const Outcome o = conn->run(sql);
        QCOMPARE(o.code, int(0x800003EB));
        QCOMPARE(o.error, QStringLiteral("Topic subscribed cannot be dropped"));
    }

    // FORCE drops it; the poll waiting on it and every later one fail at once.
    struct Poll {
        std::atomic<bool> done{false};
        TAOS_RES *got = reinterpret_cast<TAOS_RES *>(1);
        int error = 0;
        Worker thread;
        explicit Poll(tmq_t *tmq)
            : thread([this, tmq] {
                  got = tmq_consumer_poll(tmq, -1);
                  error = taos_errno(nullptr);
                  done = true;
              })
        {
        }
    };
    {
        Poll waiting(c.get());
        QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), 1, 5000);
        QCOMPARE(conn->run("DROP TOPIC FORCE plain_topic").code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(waiting.done, 5000);
        waiting.thread.join();
        QVERIFY(!waiting.got);
        QCOMPARE(waiting.error, int(0x800003E1));
    }
    {
        Poll later(c.get());
        QTRY_VERIFY_WITH_TIMEOUT(later.done, 5000);
        later.thread.join();
        QVERIFY(!later.got);
        QCOMPARE(later.error, int(0x800003E1));
    }
    QCOMPARE(conn->run("SHOW TOPICS").rows, QStringList{QStringLiteral("all_meters")});

    // Subscribing again, to a topic made anew under that name, works as before.
    conn->ok("CREATE TOPIC plain_topic AS SELECT v FROM plain");
    QCOMPARE(c.subscribe({"plain_topic"}), 0);
    conn->ok("INSERT INTO plain VALUES (2, 2)");
    QCOMPARE(c.drain(), QStringList{QStringLiteral("plain_topic (null): 2")});
    QCOMPARE(tmq_unsubscribe(c.get()), 0);
    QCOMPARE(conn->run("DROP TOPIC plain_topic").code, 0);
}

QTEST_GUILESS_MAIN(TestTopics)
#include "tst_topics.moc"
