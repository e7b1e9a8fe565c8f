// Polls: timing out, waking on a message, and being woken by close and reset, across threads.
#include "TaosTestSupport.h"

#include <QtCore/QObject>
#include <QtCore/QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>


class TestPoll : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { conn.reset(); }
    void cleanupTestCase() { taosctl_reset(); }

    void timesOut();
    void errnoOfEmptyPoll_data();
    void errnoOfEmptyPoll();
    void wakesWhenMessageArrives_data();
    void wakesWhenMessageArrives();
    void wakesOnSubscribe();
    void wakesWhenVgroupMovesToIt();
    void closeWakesWaitingPoll();
    void resetWakesWaitingPoll();
    void concurrentWritersAndConsumers();

private:
    std::unique_ptr<Connection> conn;
};

void TestPoll::init()
{
    taosctl_reset();
    conn = std::make_unique<Connection>();
    conn->ok("CREATE DATABASE d KEEP 36500");
    conn->ok("USE d");
    conn->ok("CREATE TABLE t (ts TIMESTAMP, v INT)");
    conn->ok("CREATE TOPIC tp AS SELECT * FROM t");
}

void TestPoll::timesOut()
{
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"tp"}), 0);
    QVERIFY(!tmq_consumer_poll(c.get(), 0));
    QVERIFY(!tmq_consumer_poll(c.get(), 30));
    QCOMPARE(taosctl_waiting_polls(), 0);
    // A message that is already there comes back without waiting, even with a zero timeout.
    conn->ok("INSERT INTO t VALUES (1, 1)");
    TAOS_RES *msg = tmq_consumer_poll(c.get(), 0);
    QVERIFY(msg);
    taos_free_result(msg);
    // Not subscribed: nothing to wait for, still returns after the timeout.
    Consumer idle({{"group.id", "idle"}});
    QVERIFY(!tmq_consumer_poll(idle.get(), 20));
}

// What a poll that brings nothing leaves as the thread's last error, per version: 3.3.6 refuses
// a consumer never subscribed and one subscribed to no topic (the server dropped it) at once;
// the 3.3.2 client leaves "Out of Memory" after any poll that found nothing.
void TestPoll::errnoOfEmptyPoll_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("subscribed"); // 0: never, 1: to no topic, 2: to tp
    QTest::addColumn<uint>("code");

    QTest::newRow("3.3.6 never subscribed") << int(TaosCtlVersion::V3_3_6) << 0 << 0x80004017u;
    QTest::newRow("3.3.6 subscribed to no topic") << int(TaosCtlVersion::V3_3_6) << 1 << 0x800003E6u;
    QTest::newRow("3.3.6 nothing new") << int(TaosCtlVersion::V3_3_6) << 2 << 0u;
    QTest::newRow("3.3.2 never subscribed") << int(TaosCtlVersion::V3_3_2) << 0 << 0x80000102u;
    QTest::newRow("3.3.2 subscribed to no topic") << int(TaosCtlVersion::V3_3_2) << 1 << 0x80000102u;
    QTest::newRow("3.3.2 nothing new") << int(TaosCtlVersion::V3_3_2) << 2 << 0x80000102u;
}

void TestPoll::errnoOfEmptyPoll()
{
    QFETCH(int, version);
    QFETCH(int, subscribed);
    QFETCH(uint, code);
    taosctl_set_version(TaosCtlVersion(version));
    Consumer c({{"group.id", "g"}});
    if (subscribed == 1) QCOMPARE(c.subscribe({}), 0);
    if (subscribed == 2) QCOMPARE(c.subscribe({"tp"}), 0);
    QVERIFY(!tmq_consumer_poll(c.get(), 10));
    QCOMPARE(uint(taos_errno(nullptr)), code);
}

void TestPoll::wakesWhenMessageArrives_data()
{
    QTest::addColumn<qint64>("timeout");
    QTest::newRow("long timeout") << qint64(60000);
    QTest::newRow("negative waits until one arrives") << qint64(-1);
}

void TestPoll::wakesWhenMessageArrives()
{
    QFETCH(qint64, timeout);
    Consumer c({{"group.id", "g"}});
    QCOMPARE(c.subscribe({"tp"}), 0);
    std::atomic<bool> done{false};
    QString got;
    Worker w([&] {
        got = c.next(timeout);
        done = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), 1, 5000);
    QVERIFY(!done);
    conn->ok("INSERT INTO t VALUES (5, 50)");
    // Far sooner than the poll's own timeout: the insert woke it.
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    w.join();
    QCOMPARE(got, QStringLiteral("tp (null): 5 50"));
    QCOMPARE(taosctl_waiting_polls(), 0);
}

// A poll without a subscription waits as 3.3.2's does (the 3.3.6 line refuses it at once).
void TestPoll::wakesOnSubscribe()
{
    taosctl_set_version(TaosCtlVersion::V3_3_2);
    conn->ok("INSERT INTO t VALUES (1, 1)");
    Consumer c({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    std::atomic<bool> done{false};
    QString got;
    Worker w([&] {
        got = c.next(-1);
        done = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), 1, 5000);
    QCOMPARE(c.subscribe({"tp"}), 0); // the waiting poll now has a message from the start of the log
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    w.join();
    QCOMPARE(got, QStringLiteral("tp (null): 1 1"));
}

void TestPoll::wakesWhenVgroupMovesToIt()
{
    conn->ok("CREATE DATABASE one KEEP 36500 VGROUPS 1");
    conn->ok("CREATE TABLE one.t (ts TIMESTAMP, v INT)");
    conn->ok("CREATE TOPIC one_tp AS SELECT * FROM one.t");
    Consumer holder({{"group.id", "g"}}), waiter({{"group.id", "g"}});
    QCOMPARE(holder.subscribe({"one_tp"}), 0);
    QCOMPARE(waiter.subscribe({"one_tp"}), 0); // the only vgroup stays with the holder
    conn->ok("INSERT INTO one.t VALUES (1, 1)");
    std::atomic<bool> done{false};
    QString got;
    Worker w([&] {
        got = waiter.next(-1);
        done = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), 1, 5000);
    QVERIFY(!done);
    QCOMPARE(holder.close(), 0); // its vgroup moves to the waiting member, which reads it from the start
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    w.join();
    QCOMPARE(got, QStringLiteral("one_tp (null): 1 1"));
}

void TestPoll::closeWakesWaitingPoll()
{
    tmq_conf_t *conf = tmq_conf_new();
    tmq_conf_set(conf, "group.id", "g");
    tmq_t *tmq = tmq_consumer_new(conf, nullptr, 0);
    tmq_conf_destroy(conf);
    tmq_list_t *list = tmq_list_new();
    tmq_list_append(list, "tp");
    QCOMPARE(tmq_subscribe(tmq, list), 0);
    tmq_list_destroy(list);

    std::atomic<bool> done{false};
    TAOS_RES *got = reinterpret_cast<TAOS_RES *>(1);
    Worker w([&] {
        got = tmq_consumer_poll(tmq, -1);
        done = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), 1, 5000);
    QCOMPARE(tmq_consumer_close(tmq), 0);
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    w.join();
    QVERIFY(!got);
    QCOMPARE(taosctl_live_handles("tmq"), 0);
    QVERIFY(tmq_consumer_close(tmq) != 0); // released: an error, not a crash
}

void TestPoll::resetWakesWaitingPoll()
{
    taosctl_set_version(TaosCtlVersion::V3_3_2); // b's poll without a subscription waits, as on 3.3.2
    Consumer a({{"group.id", "a"}}), b({{"group.id", "b"}});
    QCOMPARE(a.subscribe({"tp"}), 0);
    std::atomic<int> done{0};
    QString gotA = QStringLiteral("unset"), gotB = QStringLiteral("unset");
    Worker wa([&] {
        gotA = a.next(-1);
        ++done;
    });
    Worker wb([&] {
        gotB = b.next(60000); // not even subscribed
        ++done;
    });
    QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), 2, 5000);
    taosctl_reset();
    QTRY_COMPARE_WITH_TIMEOUT(done.load(), 2, 5000);
    wa.join();
    wb.join();
    QCOMPARE(gotA, QString());
    QCOMPARE(gotB, QString());
    QCOMPARE(taosctl_live_handles("tmq"), 0);
}

void TestPoll::concurrentWritersAndConsumers()
{
    // Three writers and, in group g, three consumers; group h has one. Each group gets every
    // row exactly once, its members having subscribed before the first write.
    constexpr int kWriters = 3, kInserts = 40;
    for (int w = 0; w < kWriters; ++w) conn->ok("CREATE TABLE w" + QByteArray::number(w) + " (ts TIMESTAMP, v INT)");
    for (int w = 0; w < kWriters; ++w)
        conn->ok("CREATE TOPIC tw" + QByteArray::number(w) + " AS SELECT * FROM w" + QByteArray::number(w));
    const QStringList topics{QStringLiteral("tw0"), QStringLiteral("tw1"), QStringLiteral("tw2")};

    std::mutex mutex; // std::mutex: the sanitizer sees it, unlike the futex-based QMutex
    QStringList inG, inH;
    std::atomic<bool> stop{false};
    auto consume = [&](const char *group, QStringList *into) {
        return [&, group, into] {
            Consumer c({{"group.id", group}});
            c.subscribe(topics);
            while (!stop) {
                TAOS_RES *msg = tmq_consumer_poll(c.get(), 20);
                if (!msg) continue;
                const QStringList rows = fetchAll(msg);
                taos_free_result(msg);
                std::lock_guard<std::mutex> lock(mutex);
                *into << rows;
            }
        };
    };
    std::vector<std::unique_ptr<Worker>> workers;
    // Declared after the workers, so it runs first: consumers stop even when a check fails.
    struct StopFirst {
        std::atomic<bool> &stop;
        ~StopFirst() { stop = true; }
    } stopFirst{stop};
    for (int i = 0; i < 3; ++i) workers.push_back(std::make_unique<Worker>(consume("g", &inG)));
    workers.push_back(std::make_unique<Worker>(consume("h", &inH)));
    QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), 4, 5000);
    for (int w = 0; w < kWriters; ++w) {
        workers.push_back(std::make_unique<Worker>([w] {
            Connection c("d");
            for (int i = 0; i < kInserts; ++i)
                c.run("INSERT INTO w" + QByteArray::number(w) + " VALUES (" + QByteArray::number(i) + ", "
                      + QByteArray::number(w * 1000 + i) + ")");
        }));
    }
    auto count = [&](const QStringList &l) {
        std::lock_guard<std::mutex> lock(mutex);
        return l.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(count(inG), kWriters * kInserts, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(count(inH), kWriters * kInserts, 10000);
    stop = true;
    for (auto &w : workers) w->join();
    workers.clear();
    QCOMPARE(QSet<QString>(inG.begin(), inG.end()).size(), kWriters * kInserts);
    QCOMPARE(QSet<QString>(inG.begin(), inG.end()), QSet<QString>(inH.begin(), inH.end()));
}

QTEST_GUILESS_MAIN(TestPoll)
#include "tst_poll.moc"
