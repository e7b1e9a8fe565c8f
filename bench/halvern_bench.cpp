// Benchmark of the Halvern client against the raw client-library calls doing the same work, on
// the embedded library, in one run:
//   - delivery: a backlog of 1000-row INSERTs, read in messages of several writes each, consumed
//     through Halvern into a counting callback, and by a plain poll / fetch / print / free loop on
//     a thread of its own, with a consumer of its own group;
//   - statements: single-row INSERTs through exec() and through taos_query + taos_free_result;
//   - latency: from the call that runs an INSERT to the row reaching the application;
//   - idle cost: CPU time of the process in 2 s with a started consumer and no traffic, and
//     the same after a server reset, when every poll of the consumer fails at once;
//   - memory: the most heap a delivery holds beyond what it held at its first row, sampled in the
//     row callback, through Halvern minus the raw loop's, round by round;
//   - quitting: the time the QCoreApplication takes to go with 100 started clients;
//   - the QtSql driver against the raw calls (sql_bench.cpp).
//
//   halvern-bench [--rows N] [--rounds N] [--statements N] [--samples N] [--no-pin]
//
// Prints a table of both figures, their ratio, the goals and whether each is met. Exits
// non-zero only when a library call fails, not when a goal is missed.
#include "BenchSupport.h"
#include "Halvern.h"
#include "ConsumerBench.h"
#include "SqlBench.h"
#include "taos.h"
#include "taos_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

using bench::Clock;
using bench::cpuModel;
using bench::percentile;
using bench::secondsSince;

constexpr int kRowsPerMessage = 1000; // rows of each INSERT of the delivery backlog
constexpr int kPollTimeoutMs = 100; // as Halvern's loop polls
constexpr double kDeliveryGoal = 0.98;
constexpr double kStatementGoal = 0.95;
constexpr double kLatencyGoalMs = 1.0;
constexpr double kIdleGoalPercent = 1.0;
constexpr double kMemoryGoalKiB = 1024.0;
constexpr int kQuitClients = 100;
constexpr double kQuitGoalMs = 2.0 * kPollTimeoutMs; // "about one poll timeout"
constexpr int kIdleSeconds = 2;
constexpr auto kDeliveryTimeout = std::chrono::seconds(120);
// Time for a consume loop to block in its poll again before the next sample or measurement.
constexpr auto kSettle = std::chrono::microseconds(500);

const char kTableColumns[] = "(ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))";
constexpr long long kBaseTs = 1600000000000LL;

[[noreturn]] void fail(const std::string &what, const char *why)
{
    std::fprintf(stderr, "halvern-bench: %s: %s\n", what.c_str(), why ? why : "(no reason)");
    std::exit(1);
}

// Bytes allocated and not freed: the arenas' chunks in use and the chunks mapped on their own.
long long heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return (long long)(m.uordblks + m.hblkhd);
}

// Rows between two samples of the heap in a delivery: often enough to see what a message of up
// to 4096 rows holds, rarely enough to cost nothing measurable.
constexpr long long kHeapSampleRows = 1024;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// An administrative connection of the benchmark itself, on the database taosdata.
class Admin
{
public:
    Admin()
    {
        conn = taos_connect("localhost", "root", "taosdata", nullptr, 0);
        if (!conn)
            fail("taos_connect", taos_errstr(nullptr));
        run("CREATE DATABASE IF NOT EXISTS taosdata KEEP 36500");
        run("USE taosdata");
    }
    ~Admin() { taos_close(conn); }
    Admin(const Admin &) = delete;
    Admin &operator=(const Admin &) = delete;

    void run(const std::string &sql)
    {
        TAOS_RES *res = taos_query(conn, sql.c_str());
        if (taos_errno(res) != 0)
            fail(sql.substr(0, 80), taos_errstr(res));
        taos_free_result(res);
    }

    void tableWithTopic(const std::string &table, const std::string &topic)
    {
        run("CREATE TABLE " + table + " " + kTableColumns);
        run("CREATE TOPIC " + topic + " AS SELECT * FROM " + table);
    }

    TAOS *conn = nullptr;
};

std::string rowValues(long long ts, int i)
{
    char row[128];
    std::snprintf(row, sizeof row, "(%lld, %d, %d.25, 'sensor-%04d')", ts, i, i % 977, i % 10000);
    return row;
}

// Applies the consumer settings Halvern uses, with another group.
tmq_t *rawConsumer(const char *group, const char *topic)
{
    tmq_conf_t *conf = tmq_conf_new();
    if (!conf)
        fail("tmq_conf_new", "null");
    const char *settings[][2] = {
        {"td.connect.ip", "localhost"}, {"enable.auto.commit", "false"}, {"group.id", group},
        {"client.id", "raw"},           {"td.connect.user", "root"},      {"td.connect.pass", "taosdata"},
    };
    for (const auto &s : settings)
        if (tmq_conf_set(conf, s[0], s[1]) != TMQ_CONF_OK)
            fail("tmq_conf_set", s[0]);
    char errstr[256] = {};
    tmq_t *tmq = tmq_consumer_new(conf, errstr, int32_t(sizeof errstr));
    tmq_conf_destroy(conf);
    if (!tmq)
        fail("tmq_consumer_new", errstr);
    tmq_list_t *list = tmq_list_new();
    tmq_list_append(list, topic);
    const int32_t code = tmq_subscribe(tmq, list);
    tmq_list_destroy(list);
    if (code != 0)
        fail("tmq_subscribe", tmq_err2str(code));
    return tmq;
}

std::unique_ptr<Halvern> startedClient(const char *topic, Halvern::RowCallback callback)
{
    auto client = std::make_unique<Halvern>();
    client->Setup("localhost", "root", "taosdata", 0);
    if (topic)
        client->subscribe(QString::fromLatin1(topic), std::move(callback));
    client->start();
    return client;
}

// Wakes a waiting thread once a count is reached or a value is set.
struct Signal
{
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;

    void raise()
    {
        std::lock_guard<std::mutex> lock(mutex);
        set = true;
        changed.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool ok = changed.wait_for(lock, timeout, [this] { return set; });
        set = false;
        return ok;
    }
};

// ---- delivery and memory -------------------------------------------------------------------

struct Delivery
{
    double rowsPerSecond = 0;
    // The most the heap held beyond what it held at the first row, sampled every
    // kHeapSampleRows rows and at the last, in bytes.
    long long heapPeak = 0;
};

// Writes a round's rows, in 1000-row INSERTs with timestamps after the last round's.
void fillDeliveryTopic(Admin &admin, long long rows, int round)
{
    const long long base = kBaseTs + round * rows;
    for (long long first = 0; first < rows; first += kRowsPerMessage) {
        std::string sql = "INSERT INTO deliver VALUES ";
        const long long n = std::min<long long>(kRowsPerMessage, rows - first);
        for (long long i = 0; i < n; ++i)
            sql += rowValues(base + first + i, int(first + i));
        admin.run(sql);
    }
}

// One side's delivery of a round: `consume` starts a consumer subscribed to topic_deliver that
// calls `row` for every row it delivers. Its consumer starts at the latest data, as Halvern's
// does, so the round's rows are written once it has subscribed; it holds at its first row until
// they all are, and the clock and the heap figure start from there. Both sides then read the
// same backlog, in messages of several writes each.
template <typename Consume> Delivery deliveryRound(Admin &admin, long long rows, int round, Consume consume)
{
    Delivery result;
    Signal first, filled, done;
    long long seen = 0; // only the consuming thread touches it until done is raised
    Clock::time_point start, last;
    long long heapAtFirst = 0;
    auto stop = consume([&] {
        if (++seen == 1) {
            first.raise();
            filled.wait(kDeliveryTimeout);
            heapAtFirst = heapInUse();
        }
        if (seen % kHeapSampleRows == 0 || seen == rows)
            result.heapPeak = std::max(result.heapPeak, heapInUse() - heapAtFirst);
        if (seen == rows) {
            last = Clock::now();
            done.raise();
        }
    });
    fillDeliveryTopic(admin, rows, round);
    if (!first.wait(kDeliveryTimeout))
        fail("delivery", "no first row");
    start = Clock::now();
    filled.raise();
    if (!done.wait(kDeliveryTimeout))
        fail("delivery", "rows missing");
    result.rowsPerSecond = double(rows - 1) / std::chrono::duration<double>(last - start).count();
    stop();
    return result;
}

Delivery rawDelivery(Admin &admin, long long rows, int round)
{
    return deliveryRound(admin, rows, round, [](std::function<void()> row) {
        auto running = std::make_shared<std::atomic<bool>>(true);
        tmq_t *tmq = rawConsumer("raw_delivery", "topic_deliver");
        auto thread = std::make_shared<std::thread>([tmq, running, row] {
            std::vector<char> text(4096);
            while (running->load()) {
                TAOS_RES *msg = tmq_consumer_poll(tmq, kPollTimeoutMs);
                if (!msg)
                    continue;
                while (TAOS_ROW r = taos_fetch_row(msg)) {
                    taos_print_row(text.data(), r, taos_fetch_fields(msg), taos_field_count(msg));
                    row();
                }
                taos_free_result(msg);
            }
            tmq_consumer_close(tmq);
        });
        return [running, thread] {
            running->store(false);
            thread->join();
        };
    });
}

Delivery halvernDelivery(Admin &admin, long long rows, int round)
{
    return deliveryRound(admin, rows, round, [](std::function<void()> row) {
        std::shared_ptr<Halvern> client =
            startedClient("topic_deliver", [row](const char *, const char *) { row(); });
        return [client]() mutable { client.reset(); };
    });
}

// ---- statements ----------------------------------------------------------------------------

struct Statements
{
    double raw = 0;     // statements per second
    double halvern = 0;
};

Statements statements(Admin &admin, int count)
{
    admin.run(std::string("CREATE TABLE stmt_raw ") + kTableColumns);
    admin.run(std::string("CREATE TABLE stmt_lib ") + kTableColumns);
    // The statement text is ready before the clocks start, as a host holds it.
    std::vector<std::string> rawSql;
    QVector<QString> libSql;
    rawSql.reserve(size_t(count));
    libSql.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::string values = rowValues(kBaseTs + i, i);
        rawSql.push_back("INSERT INTO stmt_raw VALUES " + values);
        libSql.push_back(QString::fromStdString("INSERT INTO stmt_lib VALUES " + values));
    }

    auto client = startedClient(nullptr, {});
    // Alternating chunks, so that both sides meet the same table sizes and the same moments of
    // the machine; the best chunk of each side is the one least disturbed by other load.
    constexpr int kChunks = 20;
    Statements best;
    for (int c = 0; c < kChunks; ++c) {
        const int begin = int((long long)count * c / kChunks);
        const int end = int((long long)count * (c + 1) / kChunks);
        if (end == begin)
            continue;
        auto start = Clock::now();
        for (int i = begin; i < end; ++i) {
            TAOS_RES *res = taos_query(admin.conn, rawSql[size_t(i)].c_str());
            // exec() checks every result too.
            if (taos_errno(res) != 0)
                fail("raw INSERT", taos_errstr(res));
            taos_free_result(res);
        }
        best.raw = std::max(best.raw, (end - begin) / secondsSince(start));
        start = Clock::now();
        for (int i = begin; i < end; ++i)
            client->exec(libSql[i]);
        best.halvern = std::max(best.halvern, (end - begin) / secondsSince(start));
    }
    client.reset();

    // exec() reports failures only on the debug stream: check that every row was written.
    TAOS_RES *res = taos_query(admin.conn, "SELECT * FROM stmt_lib");
    int written = 0;
    while (taos_fetch_row(res))
        ++written;
    taos_free_result(res);
    if (written != count)
        fail("Halvern exec", "not every INSERT was written");
    return best;
}

// ---- latency -------------------------------------------------------------------------------

struct Latency
{
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

// Each sample runs from the call that runs the INSERT to the row reaching the application: a
// row may well arrive before that call returns.
Latency summarize(const std::vector<Clock::time_point> &called,
                  const std::vector<Clock::time_point> &arrived)
{
    Latency result;
    std::vector<double> ms(called.size());
    for (size_t i = 0; i < ms.size(); ++i)
        ms[i] = std::chrono::duration<double, std::milli>(arrived[i] - called[i]).count();
    std::sort(ms.begin(), ms.end());
    result.medianMs = percentile(ms, 50);
    result.p99Ms = percentile(ms, 99);
    result.maxMs = ms.back();
    return result;
}

std::string latencyInsert(const char *table, int i)
{
    return std::string("INSERT INTO ") + table + " VALUES " + rowValues(kBaseTs + i, i);
}

Latency rawLatency(Admin &admin, int samples)
{
    admin.tableWithTopic("lat_raw", "topic_lat_raw");
    tmq_t *tmq = rawConsumer("raw_latency", "topic_lat_raw");
    std::vector<Clock::time_point> called(static_cast<size_t>(samples));
    std::vector<Clock::time_point> arrived(static_cast<size_t>(samples));
    Signal got;
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        std::vector<char> text(4096);
        int i = 0;
        while (!stop.load()) {
            TAOS_RES *msg = tmq_consumer_poll(tmq, kPollTimeoutMs);
            if (!msg)
                continue;
            while (TAOS_ROW row = taos_fetch_row(msg)) {
                taos_print_row(text.data(), row, taos_fetch_fields(msg), taos_field_count(msg));
                // The point where a raw host hands the row text to its own code.
                if (i < samples)
                    arrived[size_t(i++)] = Clock::now();
                got.raise();
            }
            taos_free_result(msg);
        }
    });
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(kSettle);
        const std::string sql = latencyInsert("lat_raw", i);
        called[size_t(i)] = Clock::now();
        TAOS_RES *res = taos_query(admin.conn, sql.c_str());
        if (taos_errno(res) != 0)
            fail("latency INSERT", taos_errstr(res));
        taos_free_result(res);
        if (!got.wait(std::chrono::seconds(10)))
            fail("raw latency", "a row did not arrive within 10 s");
    }
    stop.store(true);
    consumer.join();
    tmq_consumer_close(tmq);
    return summarize(called, arrived);
}

Latency halvernLatency(Admin &admin, int samples)
{
    admin.tableWithTopic("lat_lib", "topic_lat_lib");
    std::vector<Clock::time_point> called(static_cast<size_t>(samples));
    std::vector<Clock::time_point> arrived(static_cast<size_t>(samples));
    Signal got;
    int i = 0; // the consume loop's thread only
    auto client = startedClient("topic_lat_lib", [&](const char *, const char *) {
        const auto now = Clock::now();
        if (i < samples)
            arrived[size_t(i++)] = now;
        got.raise();
    });
    // One row first, so that the loop's start-up (connection, consumer) is not a sample.
    client->exec(QString::fromStdString(latencyInsert("lat_lib", -1)));
    if (!got.wait(std::chrono::seconds(10)))
        fail("Halvern latency", "the consume loop did not start within 10 s");
    i = 0;
    std::vector<QString> sqls;
    for (int k = 0; k < samples; ++k)
        sqls.push_back(QString::fromStdString(latencyInsert("lat_lib", k)));
    for (int k = 0; k < samples; ++k) {
        std::this_thread::sleep_for(kSettle);
        called[size_t(k)] = Clock::now();
        client->exec(sqls[size_t(k)]);
        if (!got.wait(std::chrono::seconds(10)))
            fail("Halvern latency", "a row did not arrive within 10 s");
    }
    client.reset();
    return summarize(called, arrived);
}

// ---- idle cost -----------------------------------------------------------------------------

double idlePercent(const std::function<void()> &during)
{
    const double before = cpuSeconds();
    const auto start = Clock::now();
    during();
    return 100.0 * (cpuSeconds() - before) / secondsSince(start);
}

double rawIdle(Admin &admin)
{
    admin.tableWithTopic("idle_raw", "topic_idle_raw");
    tmq_t *tmq = rawConsumer("raw_idle", "topic_idle_raw");
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop.load())
            if (TAOS_RES *msg = tmq_consumer_poll(tmq, kPollTimeoutMs))
                taos_free_result(msg);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double percent =
        idlePercent([] { std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds)); });
    stop.store(true);
    consumer.join();
    tmq_consumer_close(tmq);
    return percent;
}

double halvernIdle(Admin &admin)
{
    admin.tableWithTopic("idle_lib", "topic_idle_lib");
    auto client = startedClient("topic_idle_lib", [](const char *, const char *) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double percent =
        idlePercent([] { std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds)); });
    client.reset();
    return percent;
}

// A started client whose server was reset under it: every poll of its consumer fails at once.
double halvernIdleAfterReset(Admin &admin)
{
    admin.tableWithTopic("idle_reset", "topic_idle_reset");
    auto client = startedClient("topic_idle_reset", [](const char *, const char *) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    taosctl_reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double percent =
        idlePercent([] { std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds)); });
    client.reset();
    return percent;
}

// ---- quitting ------------------------------------------------------------------------------

// Starts clients parented to the application, each polling, and returns how long destroying
// the application takes: every loop must stop first.
double quitWithClients(std::unique_ptr<QCoreApplication> &app, int clients)
{
    Admin admin;
    admin.tableWithTopic("quit", "topic_quit");
    for (int i = 0; i < clients; ++i) {
        auto *client = new Halvern(app.get());
        client->Setup("localhost", "root", "taosdata", 0);
        client->subscribe(QStringLiteral("topic_quit"), [](const char *, const char *) {});
        client->start();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    app.reset();
    return 1000.0 * secondsSince(start);
}

// ---- report --------------------------------------------------------------------------------

const char usage[] =
    "usage: halvern-bench [--rows N] [--rounds N] [--statements N] [--samples N] [--sql-rows N]\n"
    "                     [--batch-rows N] [--sql-rounds N] [--no-pin]\n"
    "\n"
    "Runs Halvern against the raw client-library calls doing the same work, on the embedded\n"
    "library, and prints both figures, their ratio, the goals and whether each is met\n"
    "(docs/benchmarks.md).\n"
    "\n"
    "  --rows N        rows delivered per round (default 1000000)\n"
    "  --rounds N      delivery rounds of each side, alternating (default 15)\n"
    "  --statements N  single-row INSERTs through each side (default 100000)\n"
    "  --samples N     latency samples (default 10000)\n"
    "  --sql-rows N    rows of the QtSql driver's SELECT (default 1000000)\n"
    "  --batch-rows N  rows the QtSql driver's execBatch writes, in batches of 1000 (default 100000)\n"
    "  --sql-rounds N  rounds of each side of the QtSql driver's figures (default 7)\n"
    "  --consumer-rows N    rows of each HalvernConsumer delivery round (default 1000000)\n"
    "  --consumer-rounds N  rounds of each side of HalvernConsumer's delivery (default 5)\n"
    "  --memory-rows N      rows behind HalvernConsumer's slow slot (default 1000000)\n"
    "  --consumer-only      HalvernConsumer's figures alone\n"
    "  --memory-run N       one memory run alone: 1 a slot that does not wait, 2 one that\n"
    "                       spends 1 ms a batch (the figures run each in a process of its own)\n"
    "  --no-pin        let the threads spread over the CPUs (default: all on one)\n"
    "  -h, --help      this text\n";

const char *met(bool ok)
{
    return ok ? "yes" : "NO";
}

// Puts the whole process on the CPU it runs on, before any thread exists, so that every thread
// made later (the pool's, the raw consumer's) inherits it. On a machine of several caches the
// rows' speed otherwise depends mostly on which core each side's thread happens to land on.
// Returns the CPU, or -1 when it could not pin.
int pinToOneCpu()
{
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int rows = 1000000;
    int statementCount = 100000;
    int samples = 10000;
    int rounds = 15;
    int sqlRows = 1000000;
    int batchRows = 100000;
    int sqlRounds = 7;
    int consumerRows = 1000000;
    int consumerRounds = 5;
    int memoryRows = 1000000;
    int memoryRun = 0;
    bool noPin = false;
    bool consumerOnly = false;
    bench::parseOptions(argc, argv, usage,
                        {{"--rows", &rows},
                         {"--statements", &statementCount},
                         {"--samples", &samples},
                         {"--rounds", &rounds},
                         {"--sql-rows", &sqlRows},
                         {"--batch-rows", &batchRows},
                         {"--sql-rounds", &sqlRounds},
                         {"--consumer-rows", &consumerRows},
                         {"--consumer-rounds", &consumerRounds},
                         {"--memory-rows", &memoryRows},
                         {"--memory-run", &memoryRun}},
                        {{"--no-pin", &noPin}, {"--consumer-only", &consumerOnly}});
    const bool pin = !noPin;
    const int pinnedCpu = pin ? pinToOneCpu() : -1;
    auto app = std::make_unique<QCoreApplication>(argc, argv);

    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    // Other load on the machine disturbs the figures; the load average shows how much there was.
    double load = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    std::printf("halvern-bench %s; %u hardware threads, %s; load %.1f; build %s, Qt %s\n", date,
                std::thread::hardware_concurrency(), cpuModel().c_str(), load,
                *HALVERN_BENCH_BUILD_TYPE ? HALVERN_BENCH_BUILD_TYPE : "default flags", qVersion());
    if (pinnedCpu >= 0)
        std::printf("all threads on CPU %d (--no-pin lets them spread)\n", pinnedCpu);
    if (std::strcmp(HALVERN_BENCH_BUILD_TYPE, "Debug") == 0)
        std::printf("warning: not an optimised build; the figures are not comparable\n");
    std::fflush(stdout);

    if (memoryRun > 0)
        return runConsumerMemory(memoryRows, memoryRun == 2 ? 1 : 0);
    if (consumerOnly) {
        taosctl_reset();
        runConsumerBench(consumerRows, consumerRounds, samples, memoryRows);
        return 0;
    }
    // Each phase starts from an empty server; no client outlives its phase.
    taosctl_reset();
    std::vector<Delivery> rawRounds, libRounds;
    {
        Admin admin;
        admin.tableWithTopic("deliver", "topic_deliver");
        // Each side in its own group, on rows written for it; the order alternates between rounds.
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                rawRounds.push_back(rawDelivery(admin, rows, 2 * r));
                libRounds.push_back(halvernDelivery(admin, rows, 2 * r + 1));
            } else {
                libRounds.push_back(halvernDelivery(admin, rows, 2 * r));
                rawRounds.push_back(rawDelivery(admin, rows, 2 * r + 1));
            }
        }
    }
    taosctl_reset();
    Statements st;
    {
        Admin admin;
        st = statements(admin, statementCount);
    }
    taosctl_reset();
    Latency rawL, libL;
    {
        Admin admin;
        rawL = rawLatency(admin, samples);
        libL = halvernLatency(admin, samples);
    }
    taosctl_reset();
    double rawIdleCpu = 0, libIdleCpu = 0;
    {
        Admin admin;
        rawIdleCpu = rawIdle(admin);
        libIdleCpu = halvernIdle(admin);
    }
    taosctl_reset();
    double resetIdleCpu = 0;
    {
        Admin admin;
        resetIdleCpu = halvernIdleAfterReset(admin);
    }
    taosctl_reset();
    // Last: the application goes with the clients' loops.
    const double quitMs = quitWithClients(app, kQuitClients);

    // The median round of each side: a single round disturbed by other load on the machine, or
    // one that found the caches warmer, moves it least.
    auto medianRate = [](const std::vector<Delivery> &rounds) {
        std::vector<double> rates;
        for (const Delivery &d : rounds)
            rates.push_back(d.rowsPerSecond);
        std::sort(rates.begin(), rates.end());
        return rates[rates.size() / 2];
    };
    const double rawRate = medianRate(rawRounds);
    const double libRate = medianRate(libRounds);
    auto faster = [](const Delivery &a, const Delivery &b) { return a.rowsPerSecond < b.rowsPerSecond; };
    const double rawBest = std::max_element(rawRounds.begin(), rawRounds.end(), faster)->rowsPerSecond;
    const double libBest = std::max_element(libRounds.begin(), libRounds.end(), faster)->rowsPerSecond;

    // Rounds of both sides fall into groups of different speed on one machine, so the ratio of
    // the two medians can pair a slow round of one side with a fast one of the other: the figure
    // is the median of the ratios of the rounds run back to back.
    std::vector<double> pairRatios;
    for (size_t r = 0; r < libRounds.size(); ++r)
        pairRatios.push_back(libRounds[r].rowsPerSecond / rawRounds[r].rowsPerSecond);
    std::sort(pairRatios.begin(), pairRatios.end());
    const double deliveryRatio = pairRatios[pairRatios.size() / 2];
    const double statementRatio = st.halvern / st.raw;
    // What Halvern's delivery holds beyond the raw loop's at their peaks, round by round: the
    // server's own memory, in the same process, moves alike on both sides. The median pairing
    // leaves out a round disturbed by something else; a cost per row or per message that is not
    // given back grows with the rows and shows in every round.
    std::vector<double> addedPeaks;
    for (size_t r = 0; r < libRounds.size(); ++r)
        addedPeaks.push_back(double(libRounds[r].heapPeak - rawRounds[r].heapPeak) / 1024.0);
    std::sort(addedPeaks.begin(), addedPeaks.end());
    const double addedKiB = addedPeaks[addedPeaks.size() / 2];
    auto medianPeak = [](const std::vector<Delivery> &rounds) {
        std::vector<long long> peaks;
        for (const Delivery &d : rounds)
            peaks.push_back(d.heapPeak);
        std::sort(peaks.begin(), peaks.end());
        return double(peaks[peaks.size() / 2]) / 1024.0;
    };

    std::printf("\n%-34s %12s %12s %9s  %-18s %s\n", "figure", "raw calls", "Halvern", "ratio",
                "goal", "met");
    std::printf("%-34s %12.0f %12.0f %9.3f  %-18s %s\n", "delivery, rows/s (median round)", rawRate,
                libRate, libRate / rawRate, "", "");
    std::printf("%-34s %12s %12s %9.3f  %-18s %s\n", "delivery, median of paired ratios", "", "",
                deliveryRatio, "ratio >= 0.98", met(deliveryRatio >= kDeliveryGoal));
    std::printf("%-34s %12.0f %12.0f %9.3f\n", "delivery, rows/s (best round)", rawBest, libBest,
                libBest / rawBest);
    std::printf("%-34s %12.0f %12.0f %9.3f  %-18s %s\n", "statements, INSERTs/s (best chunk)", st.raw,
                st.halvern, statementRatio, "ratio >= 0.95", met(statementRatio >= kStatementGoal));
    std::printf("%-34s %12.3f %12.3f %9s  %-18s\n", "latency median, ms", rawL.medianMs,
                libL.medianMs, "", "");
    std::printf("%-34s %12.3f %12.3f %9s  %-18s %s\n", "latency p99, ms", rawL.p99Ms, libL.p99Ms,
                "", "Halvern < 1 ms", met(libL.p99Ms < kLatencyGoalMs));
    std::printf("%-34s %12.3f %12.3f %9s  %-18s %s\n", "idle CPU, % of one core", rawIdleCpu,
                libIdleCpu, "", "Halvern < 1 %", met(libIdleCpu < kIdleGoalPercent));
    std::printf("%-34s %12s %12.3f %9s  %-18s %s\n", "idle CPU after a reset, % of a core", "",
                resetIdleCpu, "", "Halvern < 1 %", met(resetIdleCpu < kIdleGoalPercent));
    std::printf("%-34s %12s %12.1f %9s  %-18s %s\n", "quit with 100 loops, ms", "", quitMs, "",
                "<= 2 poll timeouts", met(quitMs <= kQuitGoalMs));
    std::printf("%-34s %12.1f %12.1f %+9.1f  %-18s %s\n", "delivery peak heap, KiB (median)",
                medianPeak(rawRounds), medianPeak(libRounds), addedKiB, "added < 1024 KiB",
                met(addedKiB < kMemoryGoalKiB));
    std::printf("\ndelivery rounds, rows/s raw / Halvern, ratio, peak heap KiB raw / Halvern:\n");
    for (size_t r = 0; r < rawRounds.size(); ++r)
        std::printf("  %zu: %9.0f / %9.0f  %.3f  %7.1f / %7.1f\n", r + 1, rawRounds[r].rowsPerSecond,
                    libRounds[r].rowsPerSecond, libRounds[r].rowsPerSecond / rawRounds[r].rowsPerSecond,
                    rawRounds[r].heapPeak / 1024.0, libRounds[r].heapPeak / 1024.0);
    std::printf("(%d rows in %d-row INSERTs, read in messages of up to 4096 rows; %d single-row "
                "INSERTs; %d latency samples from the INSERT call, max %.3f / %.3f ms; %d clients "
                "quitting)\n",
                rows, kRowsPerMessage, statementCount, samples, rawL.maxMs, libL.maxMs, kQuitClients);
    std::fflush(stdout);

    app = std::make_unique<QCoreApplication>(argc, argv);
    taosctl_reset();
    runSqlBench(sqlRows, batchRows, sqlRounds);
    taosctl_reset();
    runConsumerBench(consumerRows, consumerRounds, samples, memoryRows);
    return 0;
}
