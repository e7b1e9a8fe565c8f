// A host's first minutes on a server: a client constructed, subscribed to a topic created a
// moment before, started, and rows written at once after start returns, round after round on
// fresh topics, half of the rounds with every CPU of the machine busy. Every row must arrive.
//
// It runs on the embedded library and on a real server alike. The server is the client
// library's configured one (its taos.cfg, TAOS_FIRST_EP/TAOS_SERVER_PORT), or, when
// HALVERN_TEST_PORT names a port, that port on localhost given to Setup and to the test's own
// connection, so that a consumer must reach it with no client configuration at all.
// HALVERN_STARTUP_ROUNDS sets the number of rounds (default 20).
#include "Halvern.h"
#include "taos.h"

#if __has_include("taos_control.h")
#include "taos_control.h"
#define HALVERN_HAVE_TEST_CONTROLS 1
#endif

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kTables = 4;          // over both vgroups of the database
constexpr int kRowWaitMs = 15000;   // how long a round waits for its rows

int settingOr(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// One statement on the test's own connection; the library's text when it fails.
QString run(TAOS *conn, const QByteArray &sql)
{
    TAOS_RES *res = taos_query(conn, sql.constData());
    const QString error = taos_errno(res) == 0 ? QString() : QString::fromUtf8(taos_errstr(res));
    taos_free_result(res);
    return error;
}

// Every CPU busy, and one thread more, until the load is destroyed.
class CpuLoad
{
public:
    CpuLoad()
    {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency()) + 1;
        for (unsigned i = 0; i < n; ++i)
            threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~CpuLoad()
    {
        stop = true;
        for (std::thread &t : threads)
            t.join();
    }
    int size() const { return int(threads.size()); }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

// The rows a client's callback received, as the value of their second column.
class Received
{
public:
    Halvern::RowCallback callback()
    {
        return [this](const char *, const char *row) {
            const QByteArrayList values = QByteArray(row).split(' ');
            std::lock_guard<std::mutex> lock(mutex);
            if (values.size() >= 2)
                seen.insert(values[1].toInt());
        };
    }
    std::set<int> values() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    mutable std::mutex mutex;
    std::set<int> seen;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyRowWrittenAfterStartArrives();

private:
    const QByteArray password = QByteArrayLiteral("taosdata");
    const unsigned port = unsigned(settingOr("HALVERN_TEST_PORT", 0));
    const QByteArray db = "startup_" + QByteArray::number(qint64(getpid()));
    TAOS *conn = nullptr;
};

void StartupTest::initTestCase()
{
#ifdef HALVERN_HAVE_TEST_CONTROLS
    // As a real server does: a consumer is placed on its vgroups, and its `latest` fixed, some
    // time after its subscription returned.
    TaosCtlWaits waits;
    waits.subscribeMs = 50;
    waits.assignMs = 300;
    taosctl_set_waits(waits);
#endif
    conn = taos_connect("localhost", "root", password.constData(), nullptr, uint16_t(port));
    QVERIFY2(conn, taos_errstr(nullptr));
    QCOMPARE(run(conn, "CREATE DATABASE IF NOT EXISTS taosdata"), QString());
    QCOMPARE(run(conn, "DROP DATABASE IF EXISTS " + db), QString());
    QCOMPARE(run(conn, "CREATE DATABASE " + db + " VGROUPS 2"), QString());
    QCOMPARE(run(conn, "CREATE STABLE " + db + ".st (ts TIMESTAMP, v INT) TAGS (k INT)"), QString());
    for (int k = 0; k < kTables; ++k)
        QCOMPARE(run(conn, "CREATE TABLE " + db + ".t" + QByteArray::number(k) + " USING " + db + ".st TAGS ("
                               + QByteArray::number(k) + ")"),
                 QString());
}

void StartupTest::cleanupTestCase()
{
    if (!conn)
        return;
    // The database goes once no topic reads it.
    for (int tries = 0; tries < 50 && !run(conn, "DROP DATABASE IF EXISTS " + db).isEmpty(); ++tries)
        QTest::qWait(200);
    taos_close(conn);
    conn = nullptr;
}

void StartupTest::everyRowWrittenAfterStartArrives()
{
    const int rounds = settingOr("HALVERN_STARTUP_ROUNDS", 20);
    QStringList failures;
    std::vector<double> starts, closes;
    int loaded = 0, loadThreads = 0, complete = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray topic = db + "_" + QByteArray::number(round);
        QCOMPARE(run(conn, "CREATE TOPIC " + topic + " AS STABLE " + db + ".st"), QString());
        std::unique_ptr<CpuLoad> load;
        if (round % 2 == 1) {
            load = std::make_unique<CpuLoad>();
            loadThreads = load->size();
            ++loaded;
        }

        Received received;
        QElapsedTimer clock;
        {
            Halvern client;
            client.Setup("localhost", "root", password.constData(), port);
            client.subscribe(QString::fromUtf8(topic), received.callback());
            clock.start();
            client.start();
            starts.push_back(clock.elapsed() / 1000.0);
            // Written at once, one row to each table, as a host does once start has returned.
            for (int k = 0; k < kTables; ++k)
                client.exec(QStringLiteral("INSERT INTO %1.t%2 VALUES (now, %3)")
                                .arg(QString::fromUtf8(db)).arg(k).arg(round * kTables + k));
            QElapsedTimer waited;
            waited.start();
            while (int(received.values().size()) < kTables && waited.elapsed() < kRowWaitMs)
                QTest::qWait(20);
            clock.restart();
        }
        closes.push_back(clock.elapsed() / 1000.0);
        load.reset();

        const std::set<int> got = received.values();
        QStringList missing;
        for (int k = 0; k < kTables; ++k)
            if (!got.count(round * kTables + k))
                missing << QStringLiteral("t%1").arg(k);
        if (missing.isEmpty())
            ++complete;
        else
            failures << QStringLiteral("round %1%2: no row of %3 within %4 s")
                            .arg(round)
                            .arg(round % 2 == 1 ? QStringLiteral(" (CPUs loaded)") : QString())
                            .arg(missing.join(QStringLiteral(", ")))
                            .arg(kRowWaitMs / 1000);
        // The topic goes once the server has let the consumer go.
        QString dropped;
        for (int tries = 0; tries < 50; ++tries) {
            dropped = run(conn, "DROP TOPIC IF EXISTS " + topic);
            if (dropped.isEmpty())
                break;
            QTest::qWait(200);
        }
        QCOMPARE(dropped, QString());
    }
    qInfo("start-write-receive: %d of %d rounds received all %d rows (%d rounds with %d busy threads); "
          "start median %.2f s, longest %.2f s; destroying the client median %.2f s, longest %.2f s",
          complete, rounds, kTables, loaded, loadThreads, median(starts),
          starts.empty() ? 0.0 : *std::max_element(starts.begin(), starts.end()), median(closes),
          closes.empty() ? 0.0 : *std::max_element(closes.begin(), closes.end()));
    for (const QString &f : failures)
        qInfo("%s", qPrintable(f));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
