// Consumer groups: how a group divides a topic's vgroups among its members and divides them
// again as members come and go, where a member starts in a vgroup (committed offset or
// auto.offset.reset), what commits record, and the assignment and offset calls.
#include "TaosTestSupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <memory>
#include <vector>

namespace {

using Settings = Consumer::Settings;

QByteArray insert(const QByteArray &table, int ts, int v)
{
    return "INSERT INTO " + table + " VALUES (" + QByteArray::number(ts) + ", " + QByteArray::number(v) + ")";
}

// Every row of every message a consumer gets now, as "table:value", with each message's vgroup.
struct Drained {
    QStringList rows;
    QSet<int> vgroups;
};

Drained drainRows(tmq_t *tmq)
{
    Drained d;
    while (TAOS_RES *msg = tmq_consumer_poll(tmq, 50)) {
        d.vgroups << tmq_get_vgroup_id(msg);
        while (TAOS_ROW row = taos_fetch_row(msg))
            d.rows << QString::fromUtf8(tmq_get_table_name(msg)) + QLatin1Char(':') + QString::number(*static_cast<int *>(row[1]));
        taos_free_result(msg);
    }
    return d;
}

QList<int> values(const Drained &d)
{
    QList<int> out;
    for (const QString &r : d.rows) out << r.section(QLatin1Char(':'), 1).toInt();
    return out;
}

} // namespace

class TestGroups : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { conn.reset(); }
    void cleanupTestCase() { taosctl_reset(); }

    void division_data();
    void division();
    void rebalanceMovesFew();
    void eachTableToOneMemberInWriteOrder();
    void startingOffset_data();
    void startingOffset();
    void leavingMembersProgress_data();
    void leavingMembersProgress();
    void autoCommit();
    void autoCommitKeepsUpWithPosition_data();
    void autoCommitKeepsUpWithPosition();
    void commitAsync();
    void commitErrors();
    void assignmentAndSeek();

private:
    // Consumers of group g in d, subscribed to topic.
    std::unique_ptr<Consumer> member(const char *topic, Settings extra = {});

    std::unique_ptr<Connection> conn;
};

// A database of four vgroups with sixteen tables of one super table and a topic over it; a
// database of one vgroup with one table and its topic.
void TestGroups::init()
{
    taosctl_reset();
    conn = std::make_unique<Connection>();
    conn->ok("CREATE DATABASE d KEEP 36500 VGROUPS 4");
    conn->ok("USE d");
    conn->ok("CREATE STABLE st (ts TIMESTAMP, v INT) TAGS (k INT)");
    for (int k = 0; k < 16; ++k)
        conn->ok("CREATE TABLE t" + QByteArray::number(k) + " USING st TAGS (" + QByteArray::number(k) + ")");
    conn->ok("CREATE TOPIC tp AS STABLE st");
    conn->ok("CREATE DATABASE one KEEP 36500 VGROUPS 1");
    conn->ok("CREATE TABLE one.t (ts TIMESTAMP, v INT)");
    conn->ok("CREATE TOPIC one_tp AS SELECT * FROM one.t");
}

std::unique_ptr<Consumer> TestGroups::member(const char *topic, Settings extra)
{
    Consumer::Settings all{{"group.id", "g"}, {"enable.auto.commit", "false"}};
    all.insert(all.end(), extra.begin(), extra.end());
    auto c = std::make_unique<Consumer>(all, nullptr, nullptr);
    if (c->subscribe({topic}) != 0) qFatal("subscribe to %s failed", topic);
    return c;
}

void TestGroups::division_data()
{
    QTest::addColumn<int>("vgroups");
    QTest::addColumn<int>("members");
    for (int n : {1, 2, 4, 5}) {
        for (int m : {1, 2, 3, 6}) {
            QTest::addRow("%d vgroups, %d members", n, m) << n << m;
        }
    }
}

void TestGroups::division()
{
    QFETCH(int, vgroups);
    QFETCH(int, members);
    conn->ok("CREATE DATABASE e KEEP 36500 VGROUPS " + QByteArray::number(vgroups));
    conn->ok("CREATE TABLE e.t (ts TIMESTAMP, v INT)");
    conn->ok("CREATE TOPIC e_tp AS DATABASE e");
    std::vector<std::unique_ptr<Consumer>> group;
    for (int i = 0; i < members; ++i) group.push_back(member("e_tp"));

    // Each member holds n/m vgroups, n mod m of them one more; together they hold each once.
    QList<int> sizes, all;
    for (const auto &c : group) {
        const QList<int> held = vgroupsHeld(c->get(), "e_tp");
        sizes << held.size();
        all << held;
    }
    int larger = 0;
    for (int s : sizes) {
        QVERIFY(s == vgroups / members || s == vgroups / members + 1);
        if (s > vgroups / members) ++larger;
    }
    QCOMPARE(larger, vgroups % members);
    QCOMPARE(all.size(), vgroups);
    QCOMPARE(QSet<int>(all.begin(), all.end()).size(), vgroups);
}

void TestGroups::rebalanceMovesFew()
{
    auto a = member("tp");
    const QList<int> all = vgroupsHeld(a->get(), "tp");
    QCOMPARE(all.size(), 4);
    auto b = member("tp");
    const QList<int> a2 = vgroupsHeld(a->get(), "tp"), b2 = vgroupsHeld(b->get(), "tp");
    QCOMPARE(a2.size(), 2);
    QCOMPARE(b2.size(), 2);
    auto c = member("tp");
    const QList<int> a3 = vgroupsHeld(a->get(), "tp"), b3 = vgroupsHeld(b->get(), "tp"), c3 = vgroupsHeld(c->get(), "tp");
    QCOMPARE(a3.size() + b3.size(), 3);
    QCOMPARE(c3.size(), 1);
    // A member keeps what it held and only gives up what the newcomer needs.
    for (int v : a3) QVERIFY(a2.contains(v));
    for (int v : b3) QVERIFY(b2.contains(v));

    // A member leaving (closing, unsubscribing) hands its vgroups to the others.
    QCOMPARE(a->close(), 0);
    const QList<int> b4 = vgroupsHeld(b->get(), "tp"), c4 = vgroupsHeld(c->get(), "tp");
    QCOMPARE(b4.size(), 2);
    QCOMPARE(c4.size(), 2);
    for (int v : b3) QVERIFY(b4.contains(v));
    for (int v : c3) QVERIFY(c4.contains(v));
    QCOMPARE(tmq_unsubscribe(b->get()), 0);
    QCOMPARE(vgroupsHeld(c->get(), "tp").size(), 4);
    QCOMPARE(vgroupsHeld(b->get(), "tp"), QList<int>{-1}); // no longer subscribed
}

void TestGroups::eachTableToOneMemberInWriteOrder()
{
    auto a = member("tp");
    auto b = member("tp");
    // Three rounds of one row into each table, every statement writing several tables.
    int v = 0;
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 16; k += 4) {
            QByteArray sql = "INSERT INTO";
            for (int j = k; j < k + 4; ++j)
                sql += " t" + QByteArray::number(j) + " VALUES (" + QByteArray::number(1000 + round) + ", "
                       + QByteArray::number(v++) + ")";
            conn->ok(sql);
        }
    }
    const Drained da = drainRows(a->get()), db = drainRows(b->get());
    // Each reads only its own vgroups, and each table's rows reach one of them, whole and in order.
    const QList<int> heldA = vgroupsHeld(a->get(), "tp"), heldB = vgroupsHeld(b->get(), "tp");
    QCOMPARE(da.vgroups, QSet<int>(heldA.begin(), heldA.end()));
    QCOMPARE(db.vgroups, QSet<int>(heldB.begin(), heldB.end()));
    QCOMPARE(da.rows.size() + db.rows.size(), 48);
    for (int k = 0; k < 16; ++k) {
        const QString table = QLatin1Char('t') + QString::number(k);
        QList<int> inA, inB;
        for (const QString &r : da.rows) if (r.section(QLatin1Char(':'), 0, 0) == table) inA << r.section(QLatin1Char(':'), 1).toInt();
        for (const QString &r : db.rows) if (r.section(QLatin1Char(':'), 0, 0) == table) inB << r.section(QLatin1Char(':'), 1).toInt();
        const QList<int> want{k, 16 + k, 32 + k};
        QVERIFY2((inA == want && inB.isEmpty()) || (inB == want && inA.isEmpty()), qPrintable(table));
    }
}

void TestGroups::startingOffset_data()
{
    QTest::addColumn<QByteArray>("reset");
    QTest::addColumn<bool>("committed"); // the group committed after the first two rows
    QTest::addColumn<QList<int>>("rows"); // what a member then gets: -1 for a failing poll

    QTest::newRow("not set: latest") << QByteArray() << false << QList<int>{4};
    QTest::newRow("earliest, nothing committed: from the first row") << QByteArray("earliest") << false << QList<int>{1, 2, 3, 4};
    QTest::newRow("latest, nothing committed: after the last") << QByteArray("latest") << false << QList<int>{4};
    QTest::newRow("none, nothing committed: polls fail") << QByteArray("none") << false << QList<int>{-1};
    QTest::newRow("earliest, committed") << QByteArray("earliest") << true << QList<int>{3, 4};
    QTest::newRow("latest, committed") << QByteArray("latest") << true << QList<int>{3, 4};
    QTest::newRow("none, committed") << QByteArray("none") << true << QList<int>{3, 4};
}

void TestGroups::startingOffset()
{
    QFETCH(QByteArray, reset);
    QFETCH(bool, committed);
    QFETCH(QList<int>, rows);
    conn->ok(insert("one.t", 1, 1));
    conn->ok(insert("one.t", 2, 2));
    if (committed) {
        auto seed = member("one_tp", {{"auto.offset.reset", "earliest"}});
        TAOS_RES *msg = tmq_consumer_poll(seed->get(), 1000);
        QVERIFY(msg);
        QCOMPARE(tmq_commit_sync(seed->get(), msg), 0);
        taos_free_result(msg);
    }
    conn->ok(insert("one.t", 3, 3));
    auto c = reset.isEmpty() ? member("one_tp") : member("one_tp", {{"auto.offset.reset", reset.constData()}});
    conn->ok(insert("one.t", 4, 4));
    if (rows == QList<int>{-1}) {
        QVERIFY(!tmq_consumer_poll(c->get(), 1000));
        QCOMPARE(QByteArray(taos_errstr(nullptr)), QByteArray("No committed info"));
        QVERIFY(tmq_position(c->get(), "one_tp", vgroupsHeld(c->get(), "one_tp").value(0)) < 0);
        // A seek gives it a position: version 4 is the second write (the log begins with its
        // leader's entry, the table's creation, the topic's and the first write).
        QCOMPARE(tmq_offset_seek(c->get(), "one_tp", vgroupsHeld(c->get(), "one_tp").value(0), 4), 0);
        QCOMPARE(values(drainRows(c->get())), (QList<int>{2, 3, 4}));
        return;
    }
    QCOMPARE(values(drainRows(c->get())), rows);
}

void TestGroups::leavingMembersProgress_data()
{
    QTest::addColumn<QByteArray>("reset");
    QTest::addColumn<QByteArray>("autoCommit");
    QTest::addColumn<int>("commit"); // 0 none, 1 the first message, 2 everything (NULL)
    QTest::addColumn<QList<int>>("taker"); // what the member taking the vgroup over gets

    // The leaving member read rows 1 and 2 (a message each); row 3 was written before it left.
    QTest::newRow("nothing committed: all again") << QByteArray("earliest") << QByteArray("false") << 0 << QList<int>{1, 2, 3, 4};
    QTest::newRow("first message committed") << QByteArray("earliest") << QByteArray("false") << 1 << QList<int>{2, 3, 4};
    QTest::newRow("everything committed") << QByteArray("earliest") << QByteArray("false") << 2 << QList<int>{3, 4};
    QTest::newRow("auto commit at close") << QByteArray("earliest") << QByteArray("true") << 0 << QList<int>{3, 4};
    // A group that never commits and starts at latest loses what was written while the vgroup
    // moved: the taker starts after the last write.
    QTest::newRow("latest, nothing committed: row 3 lost") << QByteArray("latest") << QByteArray("false") << 0 << QList<int>{4};
}

void TestGroups::leavingMembersProgress()
{
    QFETCH(QByteArray, reset);
    QFETCH(QByteArray, autoCommit);
    QFETCH(int, commit);
    QFETCH(QList<int>, taker);
    const Settings settings{{"auto.offset.reset", reset.constData()}, {"enable.auto.commit", autoCommit.constData()}};
    auto leaving = member("one_tp", settings);
    auto staying = member("one_tp", settings); // holds nothing: the topic has one vgroup
    QCOMPARE(vgroupsHeld(staying->get(), "one_tp"), QList<int>{});

    TAOS_RES *first = nullptr;
    conn->ok(insert("one.t", 1, 1));
    QCOMPARE(leaving->next(1000, &first), QStringLiteral("one_tp (null): 1 1"));
    conn->ok(insert("one.t", 2, 2));
    QCOMPARE(leaving->next(), QStringLiteral("one_tp (null): 2 2"));
    if (commit == 1) QCOMPARE(tmq_commit_sync(leaving->get(), first), 0);
    if (commit == 2) QCOMPARE(tmq_commit_sync(leaving->get(), nullptr), 0);
    taos_free_result(first);
    conn->ok(insert("one.t", 3, 3));
    QCOMPARE(leaving->close(), 0);
    QCOMPARE(vgroupsHeld(staying->get(), "one_tp").size(), 1);
    conn->ok(insert("one.t", 4, 4));
    QCOMPARE(values(drainRows(staying->get())), taker);
}

namespace {

struct Reports {
    QList<QPair<tmq_t *, int>> calls;
    static void record(tmq_t *tmq, int32_t code, void *param)
    {
        static_cast<Reports *>(param)->calls << qMakePair(tmq, int(code));
    }
};

} // namespace

void TestGroups::autoCommit()
{
    // Interval 0: every poll first commits what the consumer was handed before.
    Reports reports;
    Consumer c(Settings{{"group.id", "g"}, {"auto.commit.interval.ms", "0"}}, &Reports::record, &reports);
    QCOMPARE(c.subscribe({"one_tp"}), 0);
    const int vg = vgroupsHeld(c.get(), "one_tp").value(0);
    const qint64 start = tmq_position(c.get(), "one_tp", vg);
    QVERIFY(start > 0);
    conn->ok(insert("one.t", 1, 1));
    conn->ok(insert("one.t", 2, 2));
    QCOMPARE(c.next(), QStringLiteral("one_tp (null): 1 1 | 2 2"));
    QCOMPARE(reports.calls, (QList<QPair<tmq_t *, int>>{{c.get(), 0}}));
    QCOMPARE(tmq_committed(c.get(), "one_tp", vg), start); // the position before that poll
    const qint64 afterFirst = tmq_position(c.get(), "one_tp", vg);
    QVERIFY(afterFirst >= start + 2);
    QCOMPARE(c.next(50), QString());
    QCOMPARE(reports.calls.size(), 2);
    QCOMPARE(tmq_committed(c.get(), "one_tp", vg), afterFirst);

    // The default interval (5 s) does not come round in this test: only closing commits.
    auto d = member("tp", {{"enable.auto.commit", "true"}});
    conn->ok("INSERT INTO t0 VALUES (1, 1)");
    QCOMPARE(drainRows(d->get()).rows, QStringList{QStringLiteral("t0:1")});
    QList<int> held = vgroupsHeld(d->get(), "tp");
    for (int v : held) QVERIFY(tmq_committed(d->get(), "tp", v) < 0);
    QCOMPARE(d->close(), 0);
    auto e = member("tp");
    int committed = 0;
    for (int v : vgroupsHeld(e->get(), "tp")) committed += tmq_committed(e->get(), "tp", v) >= 0;
    QCOMPARE(committed, 4);

    // An interval of 200 ms: a poll commits once that much has passed since the last commit,
    // not at every poll once the first interval passed.
    Reports timed;
    Consumer f(Settings{{"group.id", "g2"}, {"auto.commit.interval.ms", "200"}}, &Reports::record, &timed);
    QCOMPARE(f.subscribe({"one_tp"}), 0);
    QElapsedTimer timer;
    timer.start();
    int polls = 0;
    for (; timer.elapsed() < 1000; ++polls)
        f.next(20);
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(polls >= 20, qPrintable(QString::number(polls)));
    QVERIFY2(timed.calls.size() >= 1 && timed.calls.size() <= elapsed / 200 + 1,
             qPrintable(QStringLiteral("%1 commits in %2 polls, %3 ms").arg(timed.calls.size()).arg(polls).arg(elapsed)));
}

// The automatic commit keeps up with the position, as on real 3.3.6 and 3.3.2.0 servers: it
// comes due while a poll waits, and it is no entry of the vgroup's log (an entry would move the
// position on past what was committed). longPoll: one poll waits through the whole time.
void TestGroups::autoCommitKeepsUpWithPosition_data()
{
    QTest::addColumn<bool>("longPoll");
    QTest::newRow("polls of 300 ms") << false;
    QTest::newRow("one poll of 1200 ms") << true;
}

void TestGroups::autoCommitKeepsUpWithPosition()
{
    QFETCH(bool, longPoll);
    Consumer c(Settings{{"group.id", "ga"}, {"auto.commit.interval.ms", "200"}, {"auto.offset.reset", "earliest"}},
               nullptr, nullptr);
    QCOMPARE(c.subscribe({"one_tp"}), 0);
    for (int i = 1; i <= 5; ++i) conn->ok(insert("one.t", i, i));
    QCOMPARE(drainRows(c.get()).rows.size(), 5);
    const int vg = vgroupsHeld(c.get(), "one_tp").value(0);
    const qint64 position = tmq_position(c.get(), "one_tp", vg);
    auto logEnd = [&] {
        tmq_topic_assignment *a = nullptr;
        int32_t n = 0;
        if (tmq_get_topic_assignment(c.get(), "one_tp", &a, &n) != 0 || n != 1) return qint64(-1);
        const qint64 end = a[0].end;
        tmq_free_assignment(a);
        return end;
    };
    const qint64 end = logEnd();
    if (longPoll) {
        QCOMPARE(c.next(1200), QString());
    } else {
        for (int i = 0; i < 4; ++i) QCOMPARE(c.next(300), QString());
    }
    QCOMPARE(tmq_position(c.get(), "one_tp", vg), position);
    QCOMPARE(tmq_committed(c.get(), "one_tp", vg), position);
    QCOMPARE(logEnd(), end);
}

void TestGroups::commitAsync()
{
    auto c = member("one_tp");
    const int vg = vgroupsHeld(c->get(), "one_tp").value(0);
    conn->ok(insert("one.t", 1, 1));
    TAOS_RES *msg = nullptr;
    QVERIFY(!c->next(1000, &msg).isEmpty());
    const qint64 after = tmq_position(c->get(), "one_tp", vg);
    Reports reports;
    tmq_commit_async(c->get(), msg, &Reports::record, &reports);
    QCOMPARE(reports.calls, (QList<QPair<tmq_t *, int>>{{c->get(), 0}}));
    QCOMPARE(tmq_committed(c->get(), "one_tp", vg), after);
    // A failure is reported the same way; no callback is fine too.
    TAOS_RES *res = taos_query(conn->get(), "SHOW TOPICS");
    tmq_commit_async(c->get(), res, &Reports::record, &reports);
    QCOMPARE(reports.calls.size(), 2);
    QVERIFY(reports.calls[1].second < 0);
    taos_free_result(res);
    tmq_commit_async(c->get(), msg, nullptr, nullptr);
    taos_free_result(msg);
}

void TestGroups::commitErrors()
{
    auto a = member("tp");
    auto b = member("tp");
    Consumer other({{"group.id", "other"}});
    QCOMPARE(other.subscribe({"tp"}), 0);
    for (int k = 0; k < 16; ++k) conn->ok("INSERT INTO t" + QByteArray::number(k) + " VALUES (1, 1)");
    TAOS_RES *msg = tmq_consumer_poll(a->get(), 1000);
    QVERIFY(msg);
    QCOMPARE(tmq_commit_sync(b->get(), msg), int(0x8000FF0A));     // another member's message
    QCOMPARE(tmq_commit_sync(other.get(), msg), int(0x8000FF0A));  // another group's
    TAOS_RES *res = taos_query(conn->get(), "SHOW TOPICS");
    QVERIFY(tmq_commit_sync(a->get(), res) != 0);                  // not a message at all
    taos_free_result(res);
    QVERIFY(tmq_commit_sync(a->get(), res) != 0);                  // released
    taos_free_result(msg);

    // Once its vgroup went to another member, a message can no longer be committed: the new
    // holder reads it again from the committed offset.
    auto holder = member("one_tp");
    auto next = member("one_tp", {{"auto.offset.reset", "earliest"}});
    conn->ok(insert("one.t", 1, 1));
    TAOS_RES *kept = tmq_consumer_poll(holder->get(), 1000);
    QVERIFY(kept);
    QCOMPARE(tmq_unsubscribe(holder->get()), 0);
    QCOMPARE(tmq_commit_sync(holder->get(), kept), int(0x80004008));
    taos_free_result(kept);
    QCOMPARE(values(drainRows(next->get())), QList<int>{1});
}

void TestGroups::assignmentAndSeek()
{
    auto c = member("one_tp");
    conn->ok(insert("one.t", 1, 1));
    conn->ok(insert("one.t", 2, 2));
    const char *topic = "one_tp";
    // Seeking needs an assignment or a poll first.
    tmq_topic_assignment *a = nullptr;
    int32_t n = -1;
    QCOMPARE(tmq_offset_seek(c->get(), topic, 2, 0), int(0x8000FF0B));
    QCOMPARE(tmq_get_topic_assignment(c->get(), topic, &a, &n), 0);
    QCOMPARE(n, 1);
    const int vg = a[0].vgId;
    // One past the last version: the vgroup leader's entry, the table's creation, the topic's
    // (it reads a normal table), the member's placement and the two writes.
    QCOMPARE(a[0].begin, qint64(0));
    QCOMPARE(a[0].end, qint64(6));
    QCOMPARE(a[0].currentOffset, qint64(4)); // latest when it was placed: the first write
    tmq_free_assignment(a);
    tmq_free_assignment(nullptr);

    QCOMPARE(values(drainRows(c->get())), (QList<int>{1, 2}));
    QCOMPARE(tmq_position(c->get(), topic, vg), qint64(6));
    QCOMPARE(tmq_committed(c->get(), topic, vg), qint64(int32_t(0x80004011)));
    QCOMPARE(tmq_commit_sync(c->get(), nullptr), 0);
    QCOMPARE(tmq_committed(c->get(), topic, vg), qint64(6));

    // Back to the second write, and to the end (the commit took version 6); outside the log is
    // refused.
    QCOMPARE(tmq_offset_seek(c->get(), topic, vg, 5), 0);
    QCOMPARE(tmq_position(c->get(), topic, vg), qint64(5));
    QCOMPARE(values(drainRows(c->get())), QList<int>{2});
    QCOMPARE(tmq_offset_seek(c->get(), topic, vg, 7), 0);
    QCOMPARE(tmq_offset_seek(c->get(), topic, vg, 8), int(0x80004007));
    QCOMPARE(tmq_offset_seek(c->get(), topic, vg, -1), int(0x80004007));
    QCOMPARE(tmq_offset_seek(c->get(), topic, vg, 0), 0);
    QCOMPARE(tmq_get_topic_assignment(c->get(), topic, &a, &n), 0);
    QCOMPARE(a[0].currentOffset, qint64(0));
    tmq_free_assignment(a);

    // A vgroup it does not hold, a topic it is not subscribed to, missing arguments.
    QCOMPARE(tmq_offset_seek(c->get(), topic, vg + 100, 0), int(0x80004008));
    QCOMPARE(tmq_position(c->get(), topic, vg + 100), qint64(int32_t(0x80004008)));
    QCOMPARE(tmq_offset_seek(c->get(), "tp", vg, 0), int(0x80004009));
    QCOMPARE(tmq_get_topic_assignment(c->get(), "tp", &a, &n), int(0x80004009));
    QVERIFY(tmq_get_topic_assignment(c->get(), topic, nullptr, &n) < 0);
    QVERIFY(tmq_offset_seek(c->get(), nullptr, vg, 0) < 0);
    // A member holding nothing of the topic gets an empty assignment.
    auto idle = member("one_tp");
    a = reinterpret_cast<tmq_topic_assignment *>(1);
    QCOMPARE(tmq_get_topic_assignment(idle->get(), topic, &a, &n), 0);
    QCOMPARE(n, 0);
    QVERIFY(!a);
}

QTEST_GUILESS_MAIN(TestGroups)
#include "tst_groups.moc"
