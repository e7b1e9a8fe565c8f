// halvern-bench's HalvernConsumer part, on the embedded library, in paired rounds (the order
// alternating):
//   - typed delivery: a slot that reads value() of every cell of every batch, against Halvern's
//     text delivery of the same rows, and against a raw client-library loop that converts every
//     cell to the same QVariant with the module's own conversion (HalvernValues);
//   - latency: one row written to its rowsReceived slot;
//   - memory: rows behind a slot that spends 1 ms per batch, against the same rows behind a slot
//     that does not wait: peak resident memory of each.
#include "ConsumerBench.h"

#include "BenchSupport.h"
#include "Halvern.h"
#include "HalvernConsumer.h"
#include "HalvernValues.h"
#include "taos.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QVariant>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::percentile;

constexpr int kRowsPerInsert = 1000;
constexpr long long kBaseTs = 1600000000000LL;
constexpr double kTextGoal = 1.0;
constexpr double kRawGoal = 0.9;
constexpr double kLatencyGoalMs = 1.0;
constexpr double kMemoryGoalMiB = 64.0;
// While the consuming side holds at its first row and the rows are written, the consumer may
// take one message ahead: the rows timed are then read as the other sides read them.
constexpr int kHeldRows = 4096;

[[noreturn]] void fail(const std::string &what, const std::string &why)
{
    std::fprintf(stderr, "halvern-bench: %s: %s\n", what.c_str(), why.c_str());
    std::exit(1);
}

void run(TAOS *conn, const std::string &sql)
{
    TAOS_RES *res = taos_query(conn, sql.c_str());
    if (taos_errno(res) != 0)
        fail(sql.substr(0, 80), taos_errstr(res));
    taos_free_result(res);
}

struct Connection
{
    TAOS *conn = taos_connect("localhost", "root", "taosdata", "cbench", 0);
    Connection()
    {
        if (!conn)
            fail("taos_connect", taos_errstr(nullptr));
    }
    ~Connection() { taos_close(conn); }
};

// Writes rows in 1000-row INSERTs, with timestamps from `first`.
void fill(const std::string &table, long long first, long long rows)
{
    Connection c;
    for (long long done = 0; done < rows;) {
        std::string sql = "INSERT INTO " + table + " VALUES ";
        char row[128];
        for (int i = 0; i < kRowsPerInsert && done < rows; ++i, ++done) {
            std::snprintf(row, sizeof row, "(%lld, %lld, %lld.25, 'sensor-%04lld')", first + done, done, done % 977,
                          done % 10000);
            sql += row;
        }
        run(c.conn, sql);
    }
}

struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void raise()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
};

// One round of a side: the consumer is subscribed, holds at its first row until the round's rows
// are written, and is timed from there to its last row.
struct Round
{
    Gate first, filled;
    Clock::time_point start, last;
    std::atomic<long long> seen{0};
    long long rows = 0;

    // Called by the consuming side for every `n` rows it delivered; true at the last.
    bool delivered(long long n)
    {
        const long long before = seen.fetch_add(n);
        if (before == 0) {
            first.raise();
            filled.wait();
            start = Clock::now();
        }
        if (before + n >= rows) {
            last = Clock::now();
            return true;
        }
        return false;
    }
    double rate() const { return double(rows) / std::chrono::duration<double>(last - start).count(); }
};

std::thread writer(Round &round, const std::string &table, long long firstTs)
{
    return std::thread([&round, table, firstTs] {
        // One row first, for the consumer to hold at; then the round's rows.
        fill(table, firstTs, 1);
        round.first.wait();
        fill(table, firstTs + 1, round.rows - 1);
        round.filled.raise();
    });
}

double typedRound(long long rows, int index)
{
    Round round;
    round.rows = rows;
    HalvernConsumer consumer;
    consumer.setPassword(QStringLiteral("taosdata"));
    consumer.setGroupId(QStringLiteral("typed%1").arg(index));
    consumer.setTopics({QStringLiteral("topic_cbench")});
    consumer.setMaxPendingRows(kHeldRows);
    QEventLoop loop;
    double sum = 0;
    QObject::connect(&consumer, &HalvernConsumer::rowsReceived, &consumer, [&](const HalvernRowBatch &batch) {
        const int columns = batch.columnCount();
        for (int r = 0; r < batch.rowCount(); ++r)
            for (int c = 0; c < columns; ++c)
                sum += batch.value(r, c).isNull() ? 0 : 1;
        if (round.delivered(batch.rowCount()))
            loop.quit();
    });
    consumer.start();
    if (!consumer.waitForConsuming(10000))
        fail("HalvernConsumer", "not consuming within 10 s");
    std::thread w = writer(round, "cbench", kBaseTs + index * rows);
    loop.exec();
    w.join();
    if (sum < 0)
        std::puts("");
    return round.rate();
}

double textRound(long long rows, int index)
{
    Round round;
    round.rows = rows;
    Gate done;
    auto client = std::make_unique<Halvern>();
    client->Setup("localhost", "root", "taosdata", 0);
    client->subscribe(QStringLiteral("topic_cbench"), [&](const char *, const char *) {
        if (round.delivered(1))
            done.raise();
    });
    client->start();
    std::thread w = writer(round, "cbench", kBaseTs + index * rows);
    done.wait();
    w.join();
    client.reset();
    return round.rate();
}

tmq_t *rawConsumer(const std::string &group)
{
    tmq_conf_t *conf = tmq_conf_new();
    const std::pair<const char *, std::string> settings[] = {
        {"td.connect.ip", "localhost"}, {"td.connect.user", "root"}, {"td.connect.pass", "taosdata"},
        {"group.id", group},            {"enable.auto.commit", "false"}, {"msg.with.table.name", "true"},
    };
    for (const auto &s : settings)
        if (tmq_conf_set(conf, s.first, s.second.c_str()) != TMQ_CONF_OK)
            fail("tmq_conf_set", s.first);
    char errstr[256] = {};
    tmq_t *tmq = tmq_consumer_new(conf, errstr, int32_t(sizeof errstr));
    tmq_conf_destroy(conf);
    if (!tmq)
        fail("tmq_consumer_new", errstr);
    tmq_list_t *list = tmq_list_new();
    tmq_list_append(list, "topic_cbench");
    const int32_t code = tmq_subscribe(tmq, list);
    tmq_list_destroy(list);
    if (code != 0)
        fail("tmq_subscribe", tmq_err2str(code));
    return tmq;
}

// The raw loop a host writes to get the same values: every cell converted to its QVariant.
double rawRound(long long rows, int index)
{
    Round round;
    round.rows = rows;
    tmq_t *tmq = rawConsumer("raw" + std::to_string(index));
    std::atomic<bool> running{true};
    Gate done;
    std::thread consumer([&] {
        double sum = 0;
        while (running.load()) {
            TAOS_RES *msg = tmq_consumer_poll(tmq, 100);
            if (!msg)
                continue;
            const int precision = taos_result_precision(msg);
            while (TAOS_ROW row = taos_fetch_row(msg)) {
                TAOS_FIELD *fields = taos_fetch_fields(msg);
                const int columns = taos_field_count(msg);
                const int *lengths = taos_fetch_lengths(msg);
                for (int c = 0; c < columns; ++c)
                    sum += HalvernValues::valueOf(fields[c].type, row[c], lengths[c], precision).isNull() ? 0 : 1;
                if (round.delivered(1))
                    done.raise();
            }
            taos_free_result(msg);
        }
        if (sum < 0)
            std::puts("");
    });
    std::thread w = writer(round, "cbench", kBaseTs + index * rows);
    done.wait();
    w.join();
    running.store(false);
    consumer.join();
    tmq_consumer_close(tmq);
    return round.rate();
}

// One row written, from another thread, to its slot on the consumer's thread.
std::vector<double> latency(int samples)
{
    Connection writerConnection;
    run(writerConnection.conn, "CREATE TABLE clat (ts TIMESTAMP, v INT)");
    run(writerConnection.conn, "CREATE TOPIC topic_clat AS SELECT * FROM clat");
    HalvernConsumer consumer;
    consumer.setPassword(QStringLiteral("taosdata"));
    consumer.setGroupId(QStringLiteral("latency"));
    consumer.setTopics({QStringLiteral("topic_clat")});
    std::vector<Clock::time_point> called(static_cast<size_t>(samples)), arrived(static_cast<size_t>(samples));
    std::mutex mutex;
    std::condition_variable got;
    int count = 0;
    QEventLoop loop;
    QObject::connect(&consumer, &HalvernConsumer::rowsReceived, &consumer, [&](const HalvernRowBatch &batch) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        for (int r = 0; r < batch.rowCount() && count < samples; ++r)
            arrived[size_t(count++)] = now;
        got.notify_all();
        if (count == samples)
            loop.quit();
    });
    consumer.start();
    if (!consumer.waitForConsuming(10000))
        fail("HalvernConsumer", "not consuming within 10 s");
    std::thread w([&] {
        for (int i = 0; i < samples; ++i) {
            // The consumer blocks in its poll again before the next row.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const std::string sql = "INSERT INTO clat VALUES (" + std::to_string(kBaseTs + i) + ", " + std::to_string(i) + ")";
            called[size_t(i)] = Clock::now();
            run(writerConnection.conn, sql);
            std::unique_lock<std::mutex> lock(mutex);
            if (!got.wait_for(lock, std::chrono::seconds(10), [&] { return count > i; }))
                fail("latency", "a row did not arrive within 10 s");
        }
    });
    loop.exec();
    w.join();
    std::vector<double> ms(static_cast<size_t>(samples));
    for (size_t i = 0; i < ms.size(); ++i)
        ms[i] = std::chrono::duration<double, std::milli>(arrived[i] - called[i]).count();
    std::sort(ms.begin(), ms.end());
    return ms;
}

// Peak resident memory since the last reset, in KiB (Linux: VmHWM, reset through clear_refs).
long long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

// Rows written while a consumer with the default bound delivers them to a slot that spends
// msPerBatch per batch; the process's peak resident memory, in MiB.
double memoryRun(long long rows, int msPerBatch, const char *table)
{
    Connection c;
    run(c.conn, std::string("CREATE TABLE ") + table + " (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))");
    run(c.conn, std::string("CREATE TOPIC topic_") + table + " AS SELECT * FROM " + table);
    HalvernConsumer consumer;
    consumer.setPassword(QStringLiteral("taosdata"));
    consumer.setGroupId(QString::fromLatin1(table));
    consumer.setTopics({QStringLiteral("topic_") + QString::fromLatin1(table)});
    long long seen = 0;
    QEventLoop loop;
    QObject::connect(&consumer, &HalvernConsumer::rowsReceived, &consumer, [&](const HalvernRowBatch &batch) {
        seen += batch.rowCount();
        if (msPerBatch)
            QThread::msleep(ulong(msPerBatch));
        if (seen >= rows)
            loop.quit();
    });
    consumer.start();
    if (!consumer.waitForConsuming(10000))
        fail("HalvernConsumer", "not consuming within 10 s");
    std::thread w([rows, table] { fill(table, kBaseTs, rows); });
    loop.exec();
    w.join();
    if (seen != rows)
        fail("memory", "rows missing");
    return double(peakKiB()) / 1024.0;
}

// The peak resident memory of a process of its own that runs memoryRun (this program with
// --memory-run), in MiB: in one process the second run would reuse what the first freed.
double memoryInChild(long long rows, int msPerBatch)
{
    const std::string command = QCoreApplication::applicationFilePath().toStdString() + " --no-pin --memory-rows "
                                + std::to_string(rows) + " --memory-run " + std::to_string(msPerBatch ? 2 : 1);
    FILE *child = popen(command.c_str(), "r");
    if (!child)
        fail("memory", "cannot start " + command);
    double mib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, child))
        std::sscanf(line, "peak RSS MiB: %lf", &mib);
    if (pclose(child) != 0 || mib < 0)
        fail("memory", command + " failed");
    return mib;
}

const char *met(bool ok)
{
    return ok ? "yes" : "NO";
}

} // namespace

void runConsumerBench(long long rows, int rounds, int samples, long long memoryRows)
{
    {
        TAOS *conn = taos_connect("localhost", "root", "taosdata", nullptr, 0);
        if (!conn)
            fail("taos_connect", taos_errstr(nullptr));
        run(conn, "CREATE DATABASE IF NOT EXISTS taosdata KEEP 36500");
        run(conn, "CREATE DATABASE cbench KEEP 36500");
        run(conn, "CREATE TABLE cbench.cbench (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))");
        run(conn, "CREATE TOPIC topic_cbench AS SELECT * FROM cbench.cbench");
        taos_close(conn);
    }
    std::vector<double> typed, text, raw;
    int index = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each side in a group of its own, on rows written for it; the order alternates.
        if (r % 2 == 0) {
            typed.push_back(typedRound(rows, index++));
            text.push_back(textRound(rows, index++));
            raw.push_back(rawRound(rows, index++));
        } else {
            raw.push_back(rawRound(rows, index++));
            text.push_back(textRound(rows, index++));
            typed.push_back(typedRound(rows, index++));
        }
    }
    std::vector<double> overText, overRaw;
    for (size_t r = 0; r < typed.size(); ++r) {
        overText.push_back(typed[r] / text[r]);
        overRaw.push_back(typed[r] / raw[r]);
    }
    std::sort(overText.begin(), overText.end());
    std::sort(overRaw.begin(), overRaw.end());
    const double textRatio = overText[overText.size() / 2];
    const double rawRatio = overRaw[overRaw.size() / 2];
    const std::vector<double> ms = latency(samples);
    const double p99 = percentile(ms, 99);
    const double notWaiting = memoryInChild(memoryRows, 0);
    const double waiting = memoryInChild(memoryRows, 1);

    std::printf("\nHalvernConsumer (typed delivery, value() of every cell in the slot)\n");
    std::printf("%-44s %12s %9s  %-22s %s\n", "figure", "", "ratio", "goal", "met");
    std::printf("%-44s %12s %9.3f  %-22s %s\n", "typed / Halvern's text, median paired ratio", "", textRatio,
                "ratio >= 1.0", met(textRatio >= kTextGoal));
    std::printf("%-44s %12s %9.3f  %-22s %s\n", "typed / raw loop to QVariant, median ratio", "", rawRatio,
                "ratio >= 0.9", met(rawRatio >= kRawGoal));
    std::printf("%-44s %12.3f %9s  %-22s\n", "latency median, ms", percentile(ms, 50), "", "");
    std::printf("%-44s %12.3f %9s  %-22s %s\n", "latency p99, ms", p99, "", "< 1 ms", met(p99 < kLatencyGoalMs));
    std::printf("%-44s %12.1f %9s  %-22s\n", "peak RSS, slot not waiting, MiB", notWaiting, "", "");
    std::printf("%-44s %12.1f %+9.1f  %-22s %s\n", "peak RSS, slot 1 ms per batch, MiB", waiting,
                waiting - notWaiting, "added <= 64 MiB", met(waiting - notWaiting <= kMemoryGoalMiB));
    std::printf("\ntyped delivery rounds, rows/s typed / text / raw:\n");
    for (size_t r = 0; r < typed.size(); ++r)
        std::printf("  %zu: %9.0f / %9.0f / %9.0f\n", r + 1, typed[r], text[r], raw[r]);
    std::printf("(%lld rows per round in %d-row INSERTs, %d rounds; %d latency samples, max %.3f ms; %lld rows "
                "for each memory run, every one delivered, each run a process of its own holding the server and "
                "its rows)\n",
                rows, kRowsPerInsert, rounds, samples, ms.back(), memoryRows);
    std::fflush(stdout);
}

int runConsumerMemory(long long rows, int msPerBatch)
{
    {
        TAOS *conn = taos_connect("localhost", "root", "taosdata", nullptr, 0);
        if (!conn)
            fail("taos_connect", taos_errstr(nullptr));
        run(conn, "CREATE DATABASE IF NOT EXISTS cbench KEEP 36500");
        taos_close(conn);
    }
    std::printf("peak RSS MiB: %.1f\n", memoryRun(rows, msPerBatch, "cmem"));
    std::fflush(stdout);
    return 0;
}
