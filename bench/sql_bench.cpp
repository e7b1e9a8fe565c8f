// halvern-bench's QtSql part: HalvernSqlDriver against the raw client-library calls doing the
// same work, in paired rounds (the order alternating), on the embedded library.
//   - SELECT: every row of a table read with next() and every cell with value(), forward-only
//     (the streaming mode) and in the default mode (rows kept for seeking), against a
//     taos_query / taos_fetch_row loop that converts every cell to the same QVariant with the
//     driver's own conversion (HalvernValues).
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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::secondsSince;

constexpr double kSelectGoal = 0.8;
constexpr long long kBaseTs = 1600000000000LL;
const char kConnection[] = "halvern-bench-sql";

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

struct Round
{
    double seconds = 0;
    long long cells = 0;
};

const char kSelect[] = "SELECT ts, v, d, s FROM sqlbench.big";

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
    while (TAOS_ROW row = taos_fetch_row(res)) {
        const int *lengths = taos_fetch_lengths(res);
        for (int i = 0; i < columns; ++i)
            sink.take(HalvernValues::valueOf(fields[i].type, row[i], lengths[i], precision));
    }
    taos_free_result(res);
    return {secondsSince(start), sink.cells};
}

Round driverSelect(bool forwardOnly)
{
    Sink sink;
    const auto start = Clock::now();
    QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(kConnection)));
    q.setForwardOnly(forwardOnly);
    if (!q.exec(QString::fromLatin1(kSelect)))
        fail(kSelect, q.lastError().text().toStdString());
    const int columns = q.record().count();
    while (q.next())
        for (int i = 0; i < columns; ++i)
            sink.take(q.value(i));
    return {secondsSince(start), sink.cells};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return bench::percentile(v, 50);
}

} // namespace

void runSqlBench(int rows, int rounds)
{
    TAOS *conn = taos_connect("localhost", "root", "taosdata", nullptr, 0);
    if (!conn)
        fail("taos_connect", taos_errstr(nullptr));
    run(conn, "CREATE DATABASE IF NOT EXISTS sqlbench KEEP 36500");
    run(conn, "CREATE TABLE sqlbench.big (ts TIMESTAMP, v INT, d DOUBLE, s BINARY(16))");
    for (int first = 0; first < rows; first += 1000) {
        std::string sql = "INSERT INTO sqlbench.big VALUES";
        for (int i = first; i < std::min(rows, first + 1000); ++i)
            sql += " (" + std::to_string(kBaseTs + i) + ", " + std::to_string(i) + ", " + std::to_string(i * 0.5)
                   + (i % 10 == 0 ? ", NULL)" : ", 'row" + std::to_string(i) + "')");
        run(conn, sql);
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(new HalvernSqlDriver, QString::fromLatin1(kConnection));
        db.setHostName(QStringLiteral("localhost"));
        db.setUserName(QStringLiteral("root"));
        db.setPassword(QStringLiteral("taosdata"));
        if (!db.open())
            fail("QSqlDatabase::open", db.lastError().text().toStdString());

        std::vector<double> raw, streamed, kept, streamRatios, keptRatios;
        for (int r = 0; r < rounds; ++r) {
            Round a, b, c;
            if (r % 2 == 0) {
                a = rawSelect(conn);
                b = driverSelect(true);
                c = driverSelect(false);
            } else {
                c = driverSelect(false);
                b = driverSelect(true);
                a = rawSelect(conn);
            }
            if (a.cells != b.cells || a.cells != c.cells || a.cells != 4LL * rows)
                fail("SELECT", "the sides read different numbers of cells");
            raw.push_back(rows / a.seconds);
            streamed.push_back(rows / b.seconds);
            kept.push_back(rows / c.seconds);
            streamRatios.push_back(a.seconds / b.seconds);
            keptRatios.push_back(a.seconds / c.seconds);
        }
        const double streamRatio = median(streamRatios);
        const double keptRatio = median(keptRatios);
        std::printf("\nQtSql driver (HalvernSqlDriver), %d rounds of each side, paired:\n", rounds);
        std::printf("%-34s %12s %12s %9s  %-18s %s\n", "", "raw", "driver", "ratio", "goal", "met");
        std::printf("%-34s %12.0f %12.0f %9.3f  %-18s %s\n", "SELECT forward-only, rows/s", median(raw),
                    median(streamed), streamRatio, ">= 0.8 x raw", streamRatio >= kSelectGoal ? "yes" : "NO");
        std::printf("%-34s %12.0f %12.0f %9.3f  %-18s\n", "SELECT rows kept (default), rows/s", median(raw),
                    median(kept), keptRatio, "(no goal)");
        std::printf("(%d rows of 4 columns, one in ten text NULL; next() and value() of every cell against "
                    "taos_fetch_row and HalvernValues::valueOf; medians of rounds and of paired ratios)\n",
                    rows);
        std::fflush(stdout);
    }
    QSqlDatabase::removeDatabase(QString::fromLatin1(kConnection));
    run(conn, "DROP DATABASE sqlbench");
    taos_close(conn);
}
