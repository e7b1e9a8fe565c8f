// halvern-bench's QtSql part: HalvernSqlDriver against the raw client-library calls doing the
// same work, in paired rounds (the order alternating): on the embedded library in halvern-bench,
// and on whatever server the client library reaches in halvern-waits.
//   - SELECT: every row of a table read with next() and every cell with value(), forward-only
//     (the streaming mode) and in the default mode (rows kept for seeking), against a
//     taos_query / taos_fetch_row loop that converts every cell to the same QVariant with the
//     driver's own conversion (HalvernValues).
//   - execBatch: rows written in batches of 1,000 through one prepared INSERT, from QVariantLists,
//     against the raw statement interface binding the same values from plain arrays
//     (taos_stmt_bind_param_batch, taos_stmt_add_batch, taos_stmt_execute).
#include "SqlBench.h"

#include "BenchSupport.h"
#include "HalvernSqlDriver.h"
#include "HalvernValues.h"
#include "taos.h"

#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::secondsSince;

// Fills a table over one raw connection, opens a second connection through QSqlDatabase, and times
// the same reads and writes on each. The timed functions return a Round of seconds and a count.
// runSqlBench checks the count against the expected size before it turns the seconds into a rate,
// so a side that did less work can't pass as faster. Goals are judged on the median of per-round
// ratios. A library call that reports an error ends the process through fail, leaving the sqlbench
// database to be dropped by the next run.
constexpr double kSelectGoal = 0.8;
constexpr double kBatchGoal = 0.8;
constexpr int kBatchRows = 1000;
// In milliseconds: CREATE DATABASE below names no precision, and the server's default is ms.
constexpr long long kBaseTs = 1600000000000LL;
// The name under which runSqlBench registers the driver; driverSelect and driverBatch look the
// open connection up by it, so they work only between addDatabase and removeDatabase.
const char kConnection[] = "halvern-bench-sql";

[[noreturn]] void fail(const std::string &what, const std::string &why)
{
    std::fprintf(stderr, "halvern-bench: %s: %s\n", what.c_str(), why.c_str());
    std::exit(1);
}

// For statements whose rows don't matter. An error message carries just the first 80 characters of
// the SQL, since the filling INSERTs hold up to 1,000 rows of text.
void run(TAOS *conn, const std::string &sql)
{
    TAOS_RES *res = taos_query(conn, sql.c_str());
    if (taos_errno(res) != 0)
        fail(sql.substr(0, 80), taos_errstr(res));
    taos_free_result(res);
}

// What both sides do with a value: enough that neither conversion can be left out.
struct Sink
{
    long long cells = 0;
    long long nulls = 0;
    void take(const QVariant &v)
    {
        ++cells;
        nulls += v.isNull();
    }
};

// The result of one timed pass. `cells` counts cells after a SELECT but written rows after a batch
// pass, so the two kinds are checked against different totals.
struct Round
{
    double seconds = 0;
    long long cells = 0;
};

const char kSelect[] = "SELECT ts, v, d, s FROM sqlbench.big";

// The clock covers the query, the fetch and conversion of every row and the freeing of the result.
Round rawSelect(TAOS *conn)
{
    Sink sink;
    const auto start = Clock::now();
    TAOS_RES *res = taos_query(conn, kSelect);
    if (taos_errno(res) != 0)
        fail(kSelect, taos_errstr(res));
    const int columns = taos_field_count(res);
    const TAOS_FIELD *fields = taos_fetch_fields(res);
    const int precision = taos_result_precision(res);
    // A null row ends the loop, whether the rows ran out or a fetch failed; a short read shows up
    // later, when runSqlBench compares the cell count with 4 * rows.
    while (TAOS_ROW row = taos_fetch_row(res)) {
        // Lengths belong to the row just fetched, so they are asked for again on every pass,
        // unlike the fields and the precision, which hold for the whole result.
        const int *lengths = taos_fetch_lengths(res);
        for (int i = 0; i < columns; ++i)
            sink.take(HalvernValues::valueOf(fields[i].type, row[i], lengths[i], precision));
    }
    taos_free_result(res);
    return {secondsSince(start), sink.cells};
}

// The driver's side of rawSelect: same SQL, same Sink, with forwardOnly choosing between streaming
// and kept rows.
Round driverSelect(bool forwardOnly)
{
    Sink sink;
    const auto start = Clock::now();
    QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(kConnection)));
    // Has to come before exec, as the mode decides how the result is stored when the query runs.
    q.setForwardOnly(forwardOnly);
    if (!q.exec(QString::fromLatin1(kSelect)))
        fail(kSelect, q.lastError().text().toStdString());
    const int columns = q.record().count();
    while (q.next())
        for (int i = 0; i < columns; ++i)
            sink.take(q.value(i));
    return {secondsSince(start), sink.cells};
}

// The values of row i of a batch table, as both sides compute them.
long long batchTs(int round, int i) { return kBaseTs + 10000000LL * round + i; }
int batchV(int i) { return i; }
double batchD(int i) { return i * 0.25; }
// At most four bytes ("s0" to "s999"; i = 1234 gives "s234"), which keeps the unchecked memcpy in
// rawBatch inside its 16-byte slot.
std::string batchS(int i) { return "s" + std::to_string(i % 1000); }

const char kBatchColumns[] = " (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))";

// A batch as the raw side holds its values: plain arrays of each column's type.
struct RawBatch
{
    int n = 0;
    std::vector<int64_t> ts;
    std::vector<int32_t> v;
    std::vector<double> d;
    std::vector<char> s;
    std::vector<int32_t> sLen;
    std::vector<char> noNulls;
};

// Each side's values are made before its clock starts, in the form its interface takes: the
// figures are those of binding and writing them.
Round rawBatch(TAOS *conn, const std::string &table, int round, int rows)
{
    std::vector<RawBatch> batches;
    for (int first = 0; first < rows; first += kBatchRows) {
        RawBatch b;
        // The last batch takes what is left: 2,500 rows make batches of 1,000, 1,000 and 500.
        b.n = std::min(kBatchRows, rows - first);
        b.ts.resize(std::size_t(b.n));
        b.v.resize(std::size_t(b.n));
        b.d.resize(std::size_t(b.n));
        b.s.resize(std::size_t(b.n) * 16);
        b.sLen.resize(std::size_t(b.n));
        b.noNulls.assign(std::size_t(b.n), 0);
        for (int k = 0; k < b.n; ++k) {
            const int i = first + k;
            b.ts[std::size_t(k)] = batchTs(round, i);
            b.v[std::size_t(k)] = batchV(i);
            b.d[std::size_t(k)] = batchD(i);
            const std::string text = batchS(i);
            // No terminator is copied; the library learns where the text ends from sLen.
            std::memcpy(&b.s[std::size_t(k) * 16], text.data(), text.size());
            b.sLen[std::size_t(k)] = int32_t(text.size());
        }
        batches.push_back(std::move(b));
    }
    const auto start = Clock::now();
    TAOS_STMT *stmt = taos_stmt_init(conn);
    const std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?, ?)";
    // A length of 0 makes the library measure the SQL text itself.
    if (taos_stmt_prepare(stmt, sql.c_str(), 0) != 0)
        fail(sql, taos_stmt_errstr(stmt));
    long long written = 0;
    for (RawBatch &batch : batches) {
        // One bind per placeholder, in column order. Fixed-width columns pass no length array; for
        // the text column, 16 is the distance from one value to the next and sLen gives the used
        // bytes.
        TAOS_MULTI_BIND b[4] = {};
        b[0] = {TSDB_DATA_TYPE_TIMESTAMP, batch.ts.data(), sizeof(int64_t), nullptr, batch.noNulls.data(), batch.n};
        b[1] = {TSDB_DATA_TYPE_INT, batch.v.data(), sizeof(int32_t), nullptr, batch.noNulls.data(), batch.n};
        b[2] = {TSDB_DATA_TYPE_DOUBLE, batch.d.data(), sizeof(double), nullptr, batch.noNulls.data(), batch.n};
        b[3] = {TSDB_DATA_TYPE_VARCHAR, batch.s.data(), 16, batch.sLen.data(), batch.noNulls.data(), batch.n};
        // The order matters: bind, add the bound rows to the batch, then execute. The || chain
        // stops at the first failure, so the error text is that of the call that failed.
        if (taos_stmt_bind_param_batch(stmt, b) != 0 || taos_stmt_add_batch(stmt) != 0 || taos_stmt_execute(stmt) != 0)
            fail(sql, taos_stmt_errstr(stmt));
        // Counts just the latest execute, which is why it is summed over the batches.
        written += taos_stmt_affected_rows_once(stmt);
    }
    taos_stmt_close(stmt);
    return {secondsSince(start), written};
}

// Mirrors rawBatch: the same values from the batch helpers, one QVariantList per column, with the
// prepare inside the clock on both sides.
Round driverBatch(const std::string &table, int round, int rows)
{
    std::vector<std::array<QVariantList, 4>> batches;
    for (int first = 0; first < rows; first += kBatchRows) {
        const int n = std::min(kBatchRows, rows - first);
        std::array<QVariantList, 4> b;
        for (QVariantList &column : b)
            column.reserve(n);
        for (int k = 0; k < n; ++k) {
            const int i = first + k;
            b[0] << qlonglong(batchTs(round, i));
            b[1] << batchV(i);
            b[2] << batchD(i);
            b[3] << QString::fromStdString(batchS(i));
        }
        batches.push_back(std::move(b));
    }
    const auto start = Clock::now();
    QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(kConnection)));
    const QString sql = QStringLiteral("INSERT INTO ") + QString::fromStdString(table) + QStringLiteral(" VALUES (?, ?, ?, ?)");
    if (!q.prepare(sql))
        fail(sql.toStdString(), q.lastError().text().toStdString());
    long long written = 0;
    for (const auto &batch : batches) {
        // Lists bind by position, so the array order ts, v, d, s must match the placeholders.
        // execBatch starts the positions over, and the next batch again begins at the first one.
        for (const QVariantList &column : batch)
            q.addBindValue(column);
        if (!q.execBatch())
            fail(sql.toStdString(), q.lastError().text().toStdString());
        // The sum equals the rows sent only if the driver reports each execBatch by itself;
        // runSqlBench ends the run if it doesn't.
        written += q.numRowsAffected();
    }
    return {secondsSince(start), written};
}

// Takes a copy, so sorting leaves the caller's rounds in order; percentile gets its values sorted.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return bench::percentile(v, 50);
}

} // namespace

// Runs in a fixed order: create and fill the database, register the driver, time the SELECT
// rounds, time the batch rounds, print, then tear down. Both connections use the same password, so
// they reach the server as the same user.
void runSqlBench(int rows, int batchRows, int rounds)
{
    const QByteArray setting = qgetenv("HALVERN_TAOS_ROOT_PASSWORD");
    const QByteArray password = setting.isNull() ? QByteArray("taosdata") : setting;
    TAOS *conn = taos_connect("localhost", "root", password.constData(), nullptr, 0);
    if (!conn)
        fail("taos_connect", taos_errstr(nullptr));
    // A real server keeps what an interrupted run left.
    run(conn, "DROP DATABASE IF EXISTS sqlbench");
    // KEEP is in days; a long retention keeps the fixed, past timestamps from being refused as too
    // old.
    run(conn, "CREATE DATABASE sqlbench KEEP 36500");
    run(conn, "CREATE TABLE sqlbench.big (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))");
    for (int first = 0; first < rows; first += 1000) {
        std::string sql = "INSERT INTO sqlbench.big VALUES";
        // Row 10 becomes (1600000000010, 10, 5.000000, NULL) and row 11 ends in 'row11', so the
        // conversions meet both NULL and text.
        for (int i = first; i < std::min(rows, first + 1000); ++i)
            sql += " (" + std::to_string(kBaseTs + i) + ", " + std::to_string(i) + ", " + std::to_string(i * 0.5)
                   + (i % 10 == 0 ? ", NULL)" : ", 'row" + std::to_string(i) + "')");
        run(conn, sql);
    }
    {
        // The QSqlDatabase takes ownership of the driver. The enclosing block ends this handle's
        // life before removeDatabase is called.
        QSqlDatabase db = QSqlDatabase::addDatabase(new HalvernSqlDriver, QString::fromLatin1(kConnection));
        db.setHostName(QStringLiteral("localhost"));
        db.setUserName(QStringLiteral("root"));
        db.setPassword(QString::fromUtf8(password));
        if (!db.open())
            fail("QSqlDatabase::open", db.lastError().text().toStdString());

        std::vector<double> raw, streamed, kept, streamRatios, keptRatios;
        for (int r = 0; r < rounds; ++r) {
            Round a, b, c;
            // Running first or last can help a side through warm caches or drift in the machine's
            // load; swapping the ends evens that out, while the streaming pass stays in the
            // middle.
            if (r % 2 == 0) {
                a = rawSelect(conn);
                b = driverSelect(true);
                c = driverSelect(false);
            } else {
                c = driverSelect(false);
                b = driverSelect(true);
                a = rawSelect(conn);
            }
            // With 1,000 rows, each pass must count 4,000 cells.
            if (a.cells != b.cells || a.cells != c.cells || a.cells != 4LL * rows)
                fail("SELECT", "the sides read different numbers of cells");
            raw.push_back(rows / a.seconds);
            streamed.push_back(rows / b.seconds);
            kept.push_back(rows / c.seconds);
            // Raw time over driver time, so higher is better for the driver: 2.0 s against 2.5 s
            // gives 0.8, which just meets the goal.
            streamRatios.push_back(a.seconds / b.seconds);
            keptRatios.push_back(a.seconds / c.seconds);
        }
        std::vector<double> rawBatches, driverBatches, batchRatios;
        for (int r = 0; r < rounds; ++r) {
            // New tables for each side and round, created outside the clock, make every write an
            // insert of new timestamps; a shared table would have rows overwritten instead.
            const std::string rawTable = "sqlbench.batch_raw_" + std::to_string(r);
            const std::string driverTable = "sqlbench.batch_driver_" + std::to_string(r);
            run(conn, "CREATE TABLE " + rawTable + kBatchColumns);
            run(conn, "CREATE TABLE " + driverTable + kBatchColumns);
            Round a, b;
            if (r % 2 == 0) {
                a = rawBatch(conn, rawTable, r, batchRows);
                b = driverBatch(driverTable, r, batchRows);
            } else {
                b = driverBatch(driverTable, r, batchRows);
                a = rawBatch(conn, rawTable, r, batchRows);
            }
            // Here `cells` holds the affected rows summed over the batches.
            if (a.cells != batchRows || b.cells != batchRows)
                fail("execBatch", "a side wrote another number of rows");
            rawBatches.push_back(batchRows / a.seconds);
            driverBatches.push_back(batchRows / b.seconds);
            batchRatios.push_back(a.seconds / b.seconds);
        }
        // The median of ratios can differ from the ratio of the printed medians. Raw times of 1, 2
        // and 4 s against 2, 2 and 5 s have equal medians, yet the paired ratios 0.5, 1.0 and 0.8
        // give 0.8.
        const double batchRatio = median(batchRatios);

        const double streamRatio = median(streamRatios);
        const double keptRatio = median(keptRatios);
        std::printf("\nQtSql driver (HalvernSqlDriver), %d rounds of each side, paired:\n", rounds);
        std::printf("%-34s %12s %12s %9s  %-18s %s\n", "", "raw", "driver", "ratio", "goal", "met");
        std::printf("%-34s %12.0f %12.0f %9.3f  %-18s %s\n", "SELECT forward-only, rows/s", median(raw),
                    median(streamed), streamRatio, ">= 0.8 x raw", streamRatio >= kSelectGoal ? "yes" : "NO");
        std::printf("%-34s %12.0f %12.0f %9.3f  %-18s\n", "SELECT rows kept (default), rows/s", median(raw),
                    median(kept), keptRatio, "(no goal)");
        std::printf("%-34s %12.0f %12.0f %9.3f  %-18s %s\n", "execBatch, rows/s", median(rawBatches),
                    median(driverBatches), batchRatio, ">= 0.8 x raw", batchRatio >= kBatchGoal ? "yes" : "NO");
        std::printf("(SELECT: %d rows of 4 columns, one in ten text NULL; next() and value() of every cell against "
                    "taos_fetch_row and HalvernValues::valueOf. execBatch: %d rows of 4 columns in batches of %d, "
                    "QVariantLists against arrays bound with taos_stmt_bind_param_batch, each side's values made before "
                    "its clock starts. Medians of rounds and of "
                    "paired ratios)\n",
                    rows, batchRows, kBatchRows);
        std::fflush(stdout);
    }
    // Qt warns and leaves queries unusable if a connection is removed while handles to it exist;
    // by now the block above and the timing functions have released theirs.
    QSqlDatabase::removeDatabase(QString::fromLatin1(kConnection));
    run(conn, "DROP DATABASE sqlbench");
    taos_close(conn);
}
