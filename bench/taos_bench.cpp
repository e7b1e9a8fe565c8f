// Benchmark of the embedded client library: ingest rate of 1000-row INSERT statements, the same
// rows through the statement interface (100,000 rows bound in batches of 1,000, as a QtSql
// execBatch sends them), how fast one consumer reads a backlog of such writes in batched
// messages, and the time from an INSERT returning to a consumer blocked in tmq_consumer_poll
// returning the message.
//
//   taos_bench [--statements N] [--rounds N] [--samples N]
//
// Prints a table of the figures, their goals and whether each is met. Exits non-zero only when
// a library call fails, not when a goal is missed.
#include "BenchSupport.h"
#include "taos.h"
#include "taos_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::cpuModel;
using bench::percentile;
using bench::secondsSince;

constexpr int kRowsPerStatement = 1000;
constexpr double kIngestGoal = 1000000.0; // rows/s, at least
constexpr double kLatencyGoalMs = 1.0;    // p99, below

[[noreturn]] void fail(const std::string &what, const char *why)
{
    std::fprintf(stderr, "taos_bench: %s: %s\n", what.c_str(), why ? why : "(no reason)");
    std::exit(1);
}

void exec(TAOS *conn, const std::string &sql)
{
    TAOS_RES *res = taos_query(conn, sql.c_str());
    if (taos_errno(res) != 0)
        fail(sql.substr(0, 80), taos_errstr(res));
    taos_free_result(res);
}

// A consumer of group `group`, with one more setting, subscribed to `topic`.
tmq_t *subscribedConsumer(const char *group, const char *key, const char *value, const char *topic)
{
    tmq_conf_t *conf = tmq_conf_new();
    tmq_conf_set(conf, "group.id", group);
    tmq_conf_set(conf, key, value);
    char errstr[256] = {};
    tmq_t *tmq = tmq_consumer_new(conf, errstr, sizeof errstr);
    tmq_conf_destroy(conf);
    if (!tmq)
        fail("tmq_consumer_new", errstr);
    tmq_list_t *topics = tmq_list_new();
    tmq_list_append(topics, topic);
    const int32_t code = tmq_subscribe(tmq, topics);
    tmq_list_destroy(topics);
    if (code != 0)
        fail("tmq_subscribe", tmq_err2str(code));
    return tmq;
}

// One INSERT of kRowsPerStatement rows with timestamps from firstTs on, into a table of
// (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16)).
std::string insertStatement(const std::string &table, long long firstTs)
{
    std::string sql = "INSERT INTO " + table + " VALUES ";
    char row[128];
    for (int i = 0; i < kRowsPerStatement; ++i) {
        const long long ts = firstTs + i;
        std::snprintf(row, sizeof row, "(%lld, %d, %d.25, 'sensor-%04d')", ts, i, i % 977, i % 10000);
        sql += row;
    }
    return sql;
}

// One round of the statement interface: rows rows of (ts, v, d, s) bound as typed arrays,
// taos_stmt_bind_param_batch, add_batch and execute per batch of kRowsPerStatement. The arrays
// are filled before the clock starts and each batch binds a slice of them, so the figure is the
// library's: the binds, the checks and encoding of every value, and the writes. The prepare is
// made before the clock too, as a host prepares once and runs a batch many times.
double statementRound(TAOS *conn, int round, int rows)
{
    const std::string table = "stmt_" + std::to_string(round);
    exec(conn, "CREATE TABLE " + table + " (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))");
    constexpr int kWidth = 16;
    std::vector<int64_t> ts(rows);
    std::vector<int32_t> v(rows), lengths(rows);
    std::vector<double> d(rows);
    std::vector<char> s(std::size_t(rows) * kWidth);
    for (int i = 0; i < rows; ++i) {
        ts[i] = 1600000000000LL + i;
        v[i] = i;
        d[i] = i % 977 + 0.25;
        lengths[i] = std::snprintf(&s[std::size_t(i) * kWidth], kWidth, "sensor-%04d", i % 10000);
    }
    TAOS_STMT *stmt = taos_stmt_init(conn);
    const std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?, ?)";
    if (!stmt || taos_stmt_prepare(stmt, sql.c_str(), 0) != 0)
        fail("taos_stmt_prepare", taos_stmt_errstr(stmt));
    long long written = 0;
    const auto start = Clock::now();
    for (int from = 0; from < rows; from += kRowsPerStatement) {
        const int n = std::min(kRowsPerStatement, rows - from);
        TAOS_MULTI_BIND b[4] = {};
        b[0] = {TSDB_DATA_TYPE_TIMESTAMP, &ts[from], sizeof(int64_t), nullptr, nullptr, n};
        b[1] = {TSDB_DATA_TYPE_INT, &v[from], sizeof(int32_t), nullptr, nullptr, n};
        b[2] = {TSDB_DATA_TYPE_DOUBLE, &d[from], sizeof(double), nullptr, nullptr, n};
        b[3] = {TSDB_DATA_TYPE_BINARY, &s[std::size_t(from) * kWidth], kWidth, &lengths[from], nullptr, n};
        if (taos_stmt_bind_param_batch(stmt, b) != 0 || taos_stmt_add_batch(stmt) != 0 || taos_stmt_execute(stmt) != 0)
            fail("statement batch", taos_stmt_errstr(stmt));
        written += taos_stmt_affected_rows_once(stmt);
    }
    const double seconds = secondsSince(start);
    taos_stmt_close(stmt);
    if (written != rows)
        fail("statement batches", "fewer rows written than bound");
    return rows / seconds;
}

struct IngestRound
{
    double seconds = 0;
    long long rows = 0;
    double rate() const { return rows / seconds; }
};

IngestRound ingestRound(TAOS *conn, int round, int statements)
{
    const std::string table = "ingest_" + std::to_string(round);
    exec(conn, "CREATE TABLE " + table + " (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))");

    // Statement text is made before the clock starts: the figure is the library's, not ours.
    std::vector<std::string> sqls;
    sqls.reserve(statements);
    const long long base = 1600000000000LL;
    for (int k = 0; k < statements; ++k)
        sqls.push_back(insertStatement(table, base + (long long)k * kRowsPerStatement));

    IngestRound result;
    const auto start = Clock::now();
    for (const std::string &sql : sqls) {
        TAOS_RES *res = taos_query(conn, sql.c_str());
        if (taos_errno(res) != 0)
            fail("ingest INSERT", taos_errstr(res));
        result.rows += taos_affected_rows(res);
        taos_free_result(res);
    }
    result.seconds = secondsSince(start);
    if (result.rows != (long long)statements * kRowsPerStatement)
        fail("ingest", "affected rows differ from the rows sent");
    exec(conn, "DROP TABLE " + table);
    return result;
}

// Hand-over between the inserting thread and the consumer thread, one sample at a time.
struct Handoff
{
    std::mutex mutex;
    std::condition_variable changed;
    int polling = -1;  // sample the consumer is (about to be) waiting for
    int received = -1; // last sample whose message arrived
    std::string error;
};

std::vector<double> pollLatencies(TAOS *conn, int samples)
{
    exec(conn, "CREATE TABLE lat (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))");
    exec(conn, "CREATE TOPIC lat_topic AS SELECT * FROM lat");

    tmq_t *tmq = subscribedConsumer("bench", "auto.offset.reset", "earliest", "lat_topic");

    std::vector<Clock::time_point> inserted(samples), polled(samples);
    Handoff h;
    std::thread consumer([&] {
        for (int i = 0; i < samples; ++i) {
            {
                std::lock_guard<std::mutex> lock(h.mutex);
                h.polling = i;
            }
            h.changed.notify_all();
            TAOS_RES *msg = tmq_consumer_poll(tmq, 10000);
            polled[i] = Clock::now();
            std::lock_guard<std::mutex> lock(h.mutex);
            if (!msg) {
                h.error = "no message within 10 s";
            } else {
                int rows = 0;
                while (taos_fetch_row(msg))
                    ++rows;
                if (rows != 1)
                    h.error = "a message without exactly one row";
                taos_free_result(msg);
            }
            h.received = i;
            h.changed.notify_all();
            if (!h.error.empty())
                return;
        }
    });

    char sql[160];
    for (int i = 0; i < samples; ++i) {
        {
            std::unique_lock<std::mutex> lock(h.mutex);
            h.changed.wait(lock, [&] { return h.polling == i || !h.error.empty(); });
            if (!h.error.empty())
                break;
        }
        // Give the consumer time to block inside the poll, so the figure includes its wake-up.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::snprintf(sql, sizeof sql, "INSERT INTO lat VALUES (%lld, %d, 0.5, 'x')", 1600000000000LL + i, i);
        TAOS_RES *res = taos_query(conn, sql);
        inserted[i] = Clock::now();
        if (taos_errno(res) != 0)
            fail("latency INSERT", taos_errstr(res));
        taos_free_result(res);
        std::unique_lock<std::mutex> lock(h.mutex);
        h.changed.wait(lock, [&] { return h.received == i || !h.error.empty(); });
        if (!h.error.empty())
            break;
    }
    consumer.join();
    if (!h.error.empty())
        fail("latency poll", h.error.c_str());
    tmq_consumer_close(tmq);

    std::vector<double> ms(samples);
    for (int i = 0; i < samples; ++i) {
        // A poll may return before the INSERT call has: that is no wait at all.
        ms[i] = std::max(0.0, std::chrono::duration<double, std::milli>(polled[i] - inserted[i]).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

struct Backlog
{
    double rowsPerSecond = 0;
    long long messages = 0;
    long long rows = 0;
};

// A backlog of rows written to several tables over the database's vgroups, read by one consumer:
// how fast, and in how many messages (each holds writes of one vgroup, blocks of one table).
Backlog consumeBacklog(TAOS *conn, int statements)
{
    constexpr int kTables = 8;
    exec(conn, "CREATE STABLE back (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16)) TAGS (k INT)");
    for (int k = 0; k < kTables; ++k)
        exec(conn, "CREATE TABLE back_" + std::to_string(k) + " USING back TAGS (" + std::to_string(k) + ")");
    exec(conn, "CREATE TOPIC back_topic AS STABLE back");

    tmq_t *tmq = subscribedConsumer("backlog", "enable.auto.commit", "false", "back_topic");

    for (int i = 0; i < statements; ++i)
        exec(conn, insertStatement("back_" + std::to_string(i % kTables), 1600000000000LL + (long long)(i / kTables) * kRowsPerStatement));

    Backlog result;
    const long long expected = (long long)statements * kRowsPerStatement;
    const auto start = Clock::now();
    while (result.rows < expected) {
        TAOS_RES *msg = tmq_consumer_poll(tmq, 1000);
        if (!msg)
            fail("backlog", "rows missing");
        ++result.messages;
        while (taos_fetch_row(msg))
            ++result.rows;
        taos_free_result(msg);
    }
    result.rowsPerSecond = result.rows / secondsSince(start);
    tmq_consumer_close(tmq);
    return result;
}

// CPUs this process may run on (taskset, container limits), which is what the figures had.
int usableCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return int(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

const char usage[] =
    "usage: taos_bench [--statements N] [--rounds N] [--samples N]\n"
    "\n"
    "Measures the embedded client library alone: ingest of 1000-row INSERTs, a consumer reading\n"
    "a backlog, and the time from an INSERT to a waiting poll's message; prints the figures,\n"
    "their goals and whether each is met (docs/benchmarks.md).\n"
    "\n"
    "  --statements N  1000-row INSERTs per ingest round and in the backlog (default 1000)\n"
    "  --rounds N      ingest rounds (default 3)\n"
    "  --samples N     latency samples (default 2000)\n"
    "  -h, --help      this text\n";

} // namespace

int main(int argc, char **argv)
{
    int statements = 1000;
    int rounds = 3;
    int samples = 2000;
    bench::parseOptions(argc, argv, usage,
                        {{"--statements", &statements}, {"--rounds", &rounds}, {"--samples", &samples}});

    std::printf("taos_bench: embedded client library\n");
    std::printf("machine: %d usable of %u hardware threads, %s; library build: %s%s%s\n",
                usableCpus(), std::thread::hardware_concurrency(), cpuModel().c_str(),
                *HALVERN_BENCH_BUILD_TYPE ? HALVERN_BENCH_BUILD_TYPE : "default flags",
                *HALVERN_BENCH_SANITIZE ? ", sanitizers " : "", HALVERN_BENCH_SANITIZE);
    if (*HALVERN_BENCH_SANITIZE || std::strcmp(HALVERN_BENCH_BUILD_TYPE, "Debug") == 0)
        std::printf("warning: the library is not an optimised build; figures are not comparable\n");

    taosctl_reset();
    TAOS *conn = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
    if (!conn)
        fail("taos_connect", taos_errstr(nullptr));
    exec(conn, "CREATE DATABASE bench KEEP 36500");
    exec(conn, "USE bench");

    std::vector<IngestRound> ingest;
    for (int r = 0; r < rounds; ++r) {
        ingest.push_back(ingestRound(conn, r, statements));
        std::printf("ingest round %d: %lld rows in %.3f s = %.0f rows/s\n", r + 1, ingest.back().rows,
                    ingest.back().seconds, ingest.back().rate());
    }
    std::sort(ingest.begin(), ingest.end(),
              [](const IngestRound &a, const IngestRound &b) { return a.rate() < b.rate(); });
    const double ingestRate = ingest[ingest.size() / 2].rate();

    constexpr int kStatementRows = 100000;
    std::vector<double> stmtRates;
    for (int r = 0; r < rounds; ++r) {
        stmtRates.push_back(statementRound(conn, r, kStatementRows));
        std::printf("statement round %d: %d rows in 1000-row batches = %.0f rows/s\n", r + 1, kStatementRows,
                    stmtRates.back());
    }
    std::sort(stmtRates.begin(), stmtRates.end());
    const double stmtRate = stmtRates[stmtRates.size() / 2];

    const Backlog backlog = consumeBacklog(conn, statements);
    const std::vector<double> lat = pollLatencies(conn, samples);
    const double median = percentile(lat, 50);
    const double p99 = percentile(lat, 99);
    taos_close(conn);
    taosctl_reset();

    std::printf("\n%-44s %16s %16s %4s\n", "figure", "measured", "goal", "met");
    std::printf("%-44s %11.0f r/s %12s r/s %4s\n", "ingest, 1000-row INSERTs (median of rounds)",
                ingestRate, ">= 1000000", ingestRate >= kIngestGoal ? "yes" : "NO");
    std::printf("%-44s %11.0f r/s %16s %4s\n", "statement interface, 100000 rows in 1000s", stmtRate, "", "");
    std::printf("%-44s %11.0f r/s %16s %4s\n", "consume a backlog (rows fetched, not printed)", backlog.rowsPerSecond,
                "", "");
    std::printf("%-44s %15.0f %16s %4s\n", "  rows per message (of at most 4096)",
                double(backlog.rows) / double(backlog.messages), "", "");
    std::printf("%-44s %13.3f ms %16s %4s\n", "INSERT -> waiting poll, median", median, "", "");
    std::printf("%-44s %13.3f ms %13s ms %4s\n", "INSERT -> waiting poll, 99th percentile", p99,
                "< 1", p99 < kLatencyGoalMs ? "yes" : "NO");
    std::printf("(statement interface: median of %d rounds, bind_param_batch + add_batch + execute per batch, "
                "prepared before the clock)\n", rounds);
    std::printf("(%d statements x %d rows per round, %d rounds; backlog: the same statements over 8 tables "
                "of 2 vgroups, %lld messages; %d latency samples, max %.3f ms)\n",
                statements, kRowsPerStatement, rounds, backlog.messages, samples, lat.back());
    return 0;
}
