// Topics, consumers and groups: configuration, subscription, messages and group positions.
#include "TaosTestSupport.h"

#include <QtCore/QObject>
#include <QtCore/QSet>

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
    void consumerNew_data();
    void consumerNew();
    void errstrBuffer();
    void subscribeRules();
    void topicStatements();
    void messagePerInsertPerTablePerTopic();
    void messageAccessors();
    void withoutTableName();
    void groupsShareAndSplit();
    void earliestAndLatest();
    void commitRecordsPosition_data();
    void commitRecordsPosition();
    void commitErrors();
    void offsetResetNone();
    void dropTopicWhileSubscribed();

private:
    std::unique_ptr<Connection> conn;
};

void TestTopics::init()
{
    taosctl_reset();
    conn = std::make_unique<Connection>();
    conn->ok("CREATE DATABASE d");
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
    QTest::addColumn<int>("result");

    const int ok = TMQ_CONF_OK, invalid = TMQ_CONF_INVALID, unknown = TMQ_CONF_UNKNOWN;
    QTest::newRow("group.id") << QByteArray("group.id") << QByteArray("g1") << ok;
    QTest::newRow("empty group.id") << QByteArray("group.id") << QByteArray("") << invalid;
    QTest::newRow("client.id") << QByteArray("client.id") << QByteArray("c1") << ok;
    QTest::newRow("ip") << QByteArray("td.connect.ip") << QByteArray("localhost") << ok;
    QTest::newRow("user") << QByteArray("td.connect.user") << QByteArray("root") << ok;
    QTest::newRow("pass") << QByteArray("td.connect.pass") << QByteArray("taosdata") << ok;
    QTest::newRow("port") << QByteArray("td.connect.port") << QByteArray("6030") << ok;
    QTest::newRow("port 0") << QByteArray("td.connect.port") << QByteArray("0") << ok;
    QTest::newRow("port not a number") << QByteArray("td.connect.port") << QByteArray("60x") << invalid;
    QTest::newRow("port too large") << QByteArray("td.connect.port") << QByteArray("65536") << invalid;
    QTest::newRow("port negative") << QByteArray("td.connect.port") << QByteArray("-1") << invalid;
    QTest::newRow("port empty") << QByteArray("td.connect.port") << QByteArray("") << invalid;
    QTest::newRow("auto commit true") << QByteArray("enable.auto.commit") << QByteArray("true") << ok;
    QTest::newRow("auto commit false") << QByteArray("enable.auto.commit") << QByteArray("false") << ok;
    QTest::newRow("auto commit yes") << QByteArray("enable.auto.commit") << QByteArray("yes") << invalid;
    QTest::newRow("interval") << QByteArray("auto.commit.interval.ms") << QByteArray("1000") << ok;
    QTest::newRow("interval negative") << QByteArray("auto.commit.interval.ms") << QByteArray("-5") << invalid;
    QTest::newRow("interval text") << QByteArray("auto.commit.interval.ms") << QByteArray("soon") << invalid;
    QTest::newRow("earliest") << QByteArray("auto.offset.reset") << QByteArray("earliest") << ok;
    QTest::newRow("latest") << QByteArray("auto.offset.reset") << QByteArray("latest") << ok;
    QTest::newRow("none") << QByteArray("auto.offset.reset") << QByteArray("none") << ok;
    QTest::newRow("reset other") << QByteArray("auto.offset.reset") << QByteArray("smallest") << invalid;
    QTest::newRow("table name true") << QByteArray("msg.with.table.name") << QByteArray("true") << ok;
    QTest::newRow("table name other") << QByteArray("msg.with.table.name") << QByteArray("1") << invalid;
    QTest::newRow("unknown key") << QByteArray("td.connect.db") << QByteArray("d") << unknown;
    QTest::newRow("key case matters") << QByteArray("Group.Id") << QByteArray("g") << unknown;
}

void TestTopics::confSet()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(int, result);
    tmq_conf_t *conf = tmq_conf_new();
    QVERIFY(conf);
    QCOMPARE(int(tmq_conf_set(conf, key.constData(), value.constData())), result);
    QCOMPARE(int(tmq_conf_set(conf, key.constData(), nullptr)), int(TMQ_CONF_INVALID));
    QCOMPARE(int(tmq_conf_set(conf, nullptr, value.constData())), int(TMQ_CONF_INVALID));
    tmq_conf_destroy(conf);
}

void TestTopics::consumerNew_data()
{
    QTest::addColumn<QByteArray>("key");   // one setting on top of group.id (empty: none)
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("withGroup");
    QTest::addColumn<QString>("error");    // empty: the consumer is made

    QTest::newRow("defaults") << QByteArray() << QByteArray() << true << QString();
    QTest::newRow("no group id") << QByteArray() << QByteArray() << false << QString("Group id not set");
    QTest::newRow("local ip") << QByteArray("td.connect.ip") << QByteArray("127.0.0.1") << true << QString();
    QTest::newRow("remote ip") << QByteArray("td.connect.ip") << QByteArray("192.0.2.1") << true << QString("Unable to establish connection");
    QTest::newRow("other port") << QByteArray("td.connect.port") << QByteArray("6041") << true << QString("Unable to establish connection");
    QTest::newRow("wrong password") << QByteArray("td.connect.pass") << QByteArray("guess") << true << QString("Authentication failure");
    QTest::newRow("unknown user") << QByteArray("td.connect.user") << QByteArray("mallory") << true << QString("Authentication failure");
}

void TestTopics::consumerNew()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(bool, withGroup);
    QFETCH(QString, error);
    tmq_conf_t *conf = tmq_conf_new();
    if (withGroup) QCOMPARE(tmq_conf_set(conf, "group.id", "g"), TMQ_CONF_OK);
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
    QCOMPARE(QByteArray(small), QByteArray("Grou")); // cut to fit, always terminated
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
    QVERIFY(rc != 0);
    QCOMPARE(rc, int(0x800003E1));
    QCOMPARE(QByteArray(tmq_err2str(rc)), QByteArray("Topic not exist"));
    // The failed subscribe left the old one in place.
    conn->ok("INSERT INTO m1 VALUES (1, 1.5, 10)");
    QCOMPARE(c.next(), QString("all_meters m1: 1 1.500000 10"));

    const int nullList = tmq_subscribe(c.get(), nullptr);
    QVERIFY(nullList < 0);
    QCOMPARE(QByteArray(tmq_err2str(nullList)), QByteArray("Invalid parameters"));

    // An empty list unsubscribes.
    QCOMPARE(c.subscribe({}), 0);
    conn->ok("INSERT INTO m1 VALUES (2, 2.5, 20)");
    QCOMPARE(c.next(50), QString());

    // A list naming a topic twice delivers each message once.
    QCOMPARE(c.subscribe({"plain_topic", "plain_topic"}), 0);
    conn->ok("INSERT INTO plain VALUES (1, 1)");
    QCOMPARE(c.drain(), QStringList{"plain_topic plain: 1 1"});
}

void TestTopics::topicStatements()
{
    QCOMPARE(conn->run("SHOW TOPICS").rows,
             (QStringList{"all_meters d SELECT * FROM meters", "plain_topic d SELECT * FROM plain"}));
    QVERIFY(conn->run("CREATE TOPIC all_meters AS SELECT * FROM plain").error.contains("Topic already exists"));
    QCOMPARE(conn->run("CREATE TOPIC IF NOT EXISTS all_meters AS SELECT * FROM plain").code, 0);
    QCOMPARE(conn->run("CREATE TOPIC t2 AS SELECT * FROM nothing").error, QString("Table does not exist: nothing"));
    QCOMPARE(conn->run("CREATE TOPIC t2 AS SELECT nope FROM meters").error, QString("Invalid column name: nope"));
    QVERIFY(conn->run("DROP TOPIC t2").error.contains("Topic not exist"));
    QCOMPARE(conn->run("DROP TOPIC IF EXISTS t2").code, 0);
    QCOMPARE(conn->run("DROP TOPIC plain_topic").code, 0);
    QCOMPARE(conn->run("SHOW TOPICS").rows, QStringList{"all_meters d SELECT * FROM meters"});
}

void TestTopics::messagePerInsertPerTablePerTopic()
{
    conn->ok("CREATE TOPIC north_volts AS SELECT voltage, location, ts FROM m1");
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"all_meters", "north_volts", "plain_topic"}), 0);

    // One statement, three tables (one created by it): a message per table per topic that covers it.
    conn->ok("INSERT INTO m1 VALUES (1, 1.5, 10) (2, 2.5, 20) m3 USING meters TAGS ('east', 3) VALUES (3, 3.5, 30) "
             "plain VALUES (4, 40) m1 VALUES (5, 5.5, 50)");
    QCOMPARE(c.drain(), (QStringList{
                            "all_meters m1: 1 1.500000 10 | 2 2.500000 20 | 5 5.500000 50",
                            "north_volts m1: 10 north 1 | 20 north 2 | 50 north 5",
                            "all_meters m3: 3 3.500000 30",
                            "plain_topic plain: 4 40",
                        }));
    // A row that replaces a stored one is a message like any other; a failed INSERT is none.
    conn->ok("INSERT INTO m2 VALUES (1, 9, 90)");
    conn->ok("INSERT INTO m2 VALUES (1, 8, 80)");
    QVERIFY(conn->run("INSERT INTO m2 VALUES (2, 'bad', 1)").code < 0);
    QCOMPARE(c.drain(), (QStringList{"all_meters m2: 1 9.000000 90", "all_meters m2: 1 8.000000 80"}));
}

void TestTopics::messageAccessors()
{
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"all_meters"}), 0);
    conn->ok("INSERT INTO m2 VALUES (7, 0.25, NULL)");
    TAOS_RES *msg = tmq_consumer_poll(c.get(), 1000);
    QVERIFY(msg);
    QCOMPARE(QByteArray(tmq_get_topic_name(msg)), QByteArray("all_meters"));
    QCOMPARE(QByteArray(tmq_get_db_name(msg)), QByteArray("d"));
    QCOMPARE(QByteArray(tmq_get_table_name(msg)), QByteArray("m2"));
    QCOMPARE(taos_errno(msg), 0);
    QCOMPARE(taos_field_count(msg), 3);
    TAOS_FIELD *f = taos_fetch_fields(msg);
    QCOMPARE(QByteArray(f[2].name), QByteArray("voltage"));
    QCOMPARE(int(f[1].type), TSDB_DATA_TYPE_FLOAT);
    TAOS_ROW row = taos_fetch_row(msg);
    QVERIFY(row);
    QCOMPARE(*static_cast<float *>(row[1]), 0.25f);
    QVERIFY(!row[2]);
    QCOMPARE(taos_fetch_lengths(msg)[2], 0);
    QVERIFY(!taos_fetch_row(msg));
    QCOMPARE(taosctl_live_handles("res"), 1);
    taos_free_result(msg);
    QCOMPARE(taosctl_live_handles("res"), 0);

    // A query result is not a message.
    TAOS_RES *res = taos_query(conn->get(), "SELECT * FROM m2");
    QVERIFY(!tmq_get_topic_name(res));
    QVERIFY(!tmq_get_db_name(res));
    QVERIFY(!tmq_get_table_name(res));
    taos_free_result(res);
}

void TestTopics::withoutTableName()
{
    Consumer c({{"group.id", "g"}, {"msg.with.table.name", "false"}});
    QCOMPARE(c.subscribe({"plain_topic"}), 0);
    conn->ok("INSERT INTO plain VALUES (1, 1)");
    QCOMPARE(c.next(), QString("plain_topic (null): 1 1"));
}

void TestTopics::groupsShareAndSplit()
{
    Consumer a1({{"group.id", "a"}}), a2({{"group.id", "a"}}), b({{"group.id", "b"}});
    QCOMPARE(a1.subscribe({"plain_topic"}), 0);
    QCOMPARE(a2.subscribe({"plain_topic"}), 0);
    QCOMPARE(b.subscribe({"plain_topic"}), 0);
    for (int i = 1; i <= 20; ++i) conn->ok("INSERT INTO plain VALUES (" + QByteArray::number(i) + ", " + QByteArray::number(i) + ")");

    // Group a: every message to exactly one of its consumers, taking turns as they poll.
    QStringList got;
    for (int i = 0; i < 10; ++i) {
        got << a1.next(100);
        got << a2.next(100);
    }
    QSet<QString> unique(got.begin(), got.end());
    QCOMPARE(got.size(), 20);
    QCOMPARE(unique.size(), 20);
    QVERIFY(!unique.contains(QString()));
    QCOMPARE(a1.next(20), QString());
    QCOMPARE(a2.next(20), QString());
    // Group b sees all of them too, in order.
    const QStringList all = b.drain();
    QCOMPARE(all.size(), 20);
    QCOMPARE(all.first(), QString("plain_topic plain: 1 1"));
    QCOMPARE(all.last(), QString("plain_topic plain: 20 20"));
    QCOMPARE(QSet<QString>(all.begin(), all.end()), unique);
}

void TestTopics::earliestAndLatest()
{
    conn->ok("INSERT INTO plain VALUES (1, 1)");
    conn->ok("INSERT INTO plain VALUES (2, 2)");
    Consumer early({{"group.id", "early"}});
    Consumer late({{"group.id", "late"}, {"auto.offset.reset", "latest"}});
    QCOMPARE(early.subscribe({"plain_topic"}), 0);
    QCOMPARE(late.subscribe({"plain_topic"}), 0);
    conn->ok("INSERT INTO plain VALUES (3, 3)");
    QCOMPARE(early.drain(), (QStringList{"plain_topic plain: 1 1", "plain_topic plain: 2 2", "plain_topic plain: 3 3"}));
    QCOMPARE(late.drain(), QStringList{"plain_topic plain: 3 3"});
}

void TestTopics::commitRecordsPosition_data()
{
    QTest::addColumn<QByteArray>("autoCommit");
    QTest::addColumn<int>("commit"); // 0: none, 1: commit_sync(msg of the first), 2: commit_sync(null)
    QTest::addColumn<QStringList>("second");

    QTest::newRow("manual, no commit: all again") << QByteArray("false") << 0
                                                  << QStringList{"plain_topic plain: 1 1", "plain_topic plain: 2 2", "plain_topic plain: 3 3"};
    QTest::newRow("manual, first committed") << QByteArray("false") << 1
                                             << QStringList{"plain_topic plain: 2 2", "plain_topic plain: 3 3"};
    QTest::newRow("manual, all handed out committed") << QByteArray("false") << 2
                                                      << QStringList{"plain_topic plain: 3 3"};
    QTest::newRow("auto commit at close") << QByteArray("true") << 0 << QStringList{"plain_topic plain: 3 3"};
}

void TestTopics::commitRecordsPosition()
{
    QFETCH(QByteArray, autoCommit);
    QFETCH(int, commit);
    QFETCH(QStringList, second);
    for (int i = 1; i <= 3; ++i) conn->ok("INSERT INTO plain VALUES (" + QByteArray::number(i) + ", " + QByteArray::number(i) + ")");
    {
        Consumer first({{"group.id", "g"}, {"enable.auto.commit", autoCommit.constData()}});
        QCOMPARE(first.subscribe({"plain_topic"}), 0);
        TAOS_RES *m1 = nullptr;
        QCOMPARE(first.next(1000, &m1), QString("plain_topic plain: 1 1"));
        QCOMPARE(first.next(), QString("plain_topic plain: 2 2"));
        if (commit == 1) QCOMPARE(tmq_commit_sync(first.get(), m1), 0);
        if (commit == 2) QCOMPARE(tmq_commit_sync(first.get(), nullptr), 0);
        taos_free_result(m1);
        QCOMPARE(first.close(), 0);
    }
    Consumer again({{"group.id", "g"}});
    QCOMPARE(again.subscribe({"plain_topic"}), 0);
    QCOMPARE(again.drain(), second);
}

void TestTopics::commitErrors()
{
    Consumer a({{"group.id", "a"}}), b({{"group.id", "b"}});
    QCOMPARE(a.subscribe({"plain_topic"}), 0);
    QCOMPARE(b.subscribe({"all_meters"}), 0);
    conn->ok("INSERT INTO plain VALUES (1, 1)");
    TAOS_RES *msg = nullptr;
    QVERIFY(!a.next(1000, &msg).isEmpty());
    QVERIFY(tmq_commit_sync(b.get(), msg) != 0); // another group's message
    TAOS_RES *res = taos_query(conn->get(), "SHOW TOPICS");
    QVERIFY(tmq_commit_sync(a.get(), res) != 0); // not a message at all
    taos_free_result(res);
    QVERIFY(tmq_commit_sync(a.get(), res) != 0); // released
    QCOMPARE(tmq_commit_sync(a.get(), msg), 0);
    taos_free_result(msg);
}

void TestTopics::offsetResetNone()
{
    Consumer none({{"group.id", "fresh"}, {"auto.offset.reset", "none"}});
    const int rc = none.subscribe({"plain_topic"});
    QVERIFY(rc != 0);
    QCOMPARE(QByteArray(tmq_err2str(rc)), QByteArray("No committed offset"));
    QVERIFY2(QByteArray(taos_errstr(nullptr)).contains("plain_topic"), taos_errstr(nullptr)); // the detail
    {
        Consumer seed({{"group.id", "fresh"}});
        QCOMPARE(seed.subscribe({"plain_topic"}), 0);
    }
    QCOMPARE(none.subscribe({"plain_topic"}), 0); // the group has a position now
}

void TestTopics::dropTopicWhileSubscribed()
{
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"plain_topic"}), 0);
    QVERIFY(conn->run("DROP TOPIC plain_topic").error.contains("subscribed"));
    QCOMPARE(tmq_unsubscribe(c.get()), 0);
    QCOMPARE(conn->run("DROP TOPIC plain_topic").code, 0);
    // A topic made again under the same name is a new topic: old positions do not carry over.
    conn->ok("INSERT INTO plain VALUES (1, 1)");
    conn->ok("CREATE TOPIC plain_topic AS SELECT v FROM plain");
    conn->ok("INSERT INTO plain VALUES (2, 2)");
    QCOMPARE(c.subscribe({"plain_topic"}), 0);
    QCOMPARE(c.drain(), QStringList{"plain_topic plain: 2"});
}

QTEST_GUILESS_MAIN(TestTopics)
#include "tst_topics.moc"
