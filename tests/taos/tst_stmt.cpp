// The statement interface (taos_stmt_*): values bound as typed arrays reach the table exactly as
// given, a query's markers take their values, and misuse gets the real client's codes.
#include "TaosTestSupport.h"

#include <QtTest/QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// The values of one marker: num values of one type, texts buffer_length apart, and NULL flags.
class Column {
public:
    // A width of 0 marks a fixed-size type whose values are packed end to end. A text type needs a
    // non-zero width, because that width becomes both the slot size and the buffer_length.
    explicit Column(int type, uintptr_t width = 0) : type_(type), width_(width) {}

    // The size of T decides how many bytes a row takes, so it has to match type_. That is why
    // callers write int32_t(run) or int64_t(1) for the argument: the template deduces the width
    // from it.
    template <typename T> Column &value(T v)
    {
        const std::size_t at = data_.size();
        data_.resize(at + sizeof v);
        // The bytes are copied because data_ is a plain char array and promises no alignment for
        // T.
        std::memcpy(data_.data() + at, &v, sizeof v);
        nulls_.push_back(0);
        lengths_.push_back(static_cast<int32_t>(sizeof v));
        return *this;
    }
    // A text value: its bytes, NULs and all, in a slot of the column's width.
    Column &text(const QByteArray &bytes)
    {
        const std::size_t at = data_.size();
        // The slot is zero-filled to the full width before the text goes in, so row i always
        // starts at i * width_. With width 16, the third text begins at byte 32 whatever the
        // lengths of the first two.
        data_.resize(at + width_, '\0');
        std::memcpy(data_.data() + at, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        nulls_.push_back(0);
        // The real length is kept apart from the slot width, so the padding is not taken for part
        // of the value and a text may itself end in NUL bytes.
        lengths_.push_back(static_cast<int32_t>(bytes.size()));
        return *this;
    }
    // A fixed-size value as its bytes.
    Column &raw(const QByteArray &bytes)
    {
        // No padding is added, so each value handed in has to be exactly as long as the column's
        // type is wide.
        data_.insert(data_.end(), bytes.constData(), bytes.constData() + bytes.size());
        nulls_.push_back(0);
        lengths_.push_back(static_cast<int32_t>(bytes.size()));
        return *this;
    }
    // A NULL still takes up a whole slot, so that later rows stay at their place. An INT column
    // given 7 and then a NULL has 8 data bytes, flags 0 and 1, and lengths 4 and 0.
    Column &null()
    {
        data_.resize(data_.size() + (width_ ? width_ : fixedSize()), '\0');
        nulls_.push_back(1);
        lengths_.push_back(0);
        return *this;
    }
    // The bind borrows this column's vectors and owns nothing. Append every row first: a later
    // append may move the storage and leave the pointers dangling, and the column has to outlive
    // the use of the bind.
    TAOS_MULTI_BIND bind()
    {
        TAOS_MULTI_BIND b{};
        b.buffer_type = type_;
        b.buffer = data_.data();
        b.buffer_length = width_;
        b.length = lengths_.data();
        b.is_null = nulls_.data();
        // Each append adds exactly one flag, so the number of flags is the number of rows. A
        // column with no values gives a num of 0.
        b.num = static_cast<int>(nulls_.size());
        return b;
    }

private:
    // Called only by null() when no width was given. The default of 8 covers BIGINT, UBIGINT,
    // DOUBLE and TIMESTAMP; a text type would also land there, which is why it has to be built
    // with a width.
    std::size_t fixedSize() const
    {
        switch (type_) {
        case TSDB_DATA_TYPE_BOOL: case TSDB_DATA_TYPE_TINYINT: case TSDB_DATA_TYPE_UTINYINT: return 1;
        case TSDB_DATA_TYPE_SMALLINT: case TSDB_DATA_TYPE_USMALLINT: return 2;
        case TSDB_DATA_TYPE_INT: case TSDB_DATA_TYPE_UINT: case TSDB_DATA_TYPE_FLOAT: return 4;
        default: return 8;
        }
    }
    int type_;
    uintptr_t width_;
    // Row slots back to back: width_ bytes each for texts, the size of the value for fixed-size
    // types.
    std::vector<char> data_;
    std::vector<int32_t> lengths_;
    std::vector<char> nulls_;
};

// The binds of a row set, one per marker.
std::vector<TAOS_MULTI_BIND> binds(std::vector<Column> &cols)
{
    // The columns are taken by reference because the binds point into them. The caller keeps cols
    // alive and unchanged while it uses the result, and calls this again after adding rows.
    std::vector<TAOS_MULTI_BIND> out;
    for (Column &c : cols) out.push_back(c.bind());
    return out;
}

// A statement handle, closed when the fixture goes.
class Stmt {
public:
    // A failed init leaves a null handle, which the destructor skips. Declare a Stmt after its
    // Connection: locals are destroyed in reverse order, so the statement is closed before the
    // connection goes.
    explicit Stmt(TAOS *conn) : stmt_(taos_stmt_init(conn)) {}
    ~Stmt()
    {
        if (stmt_) taos_stmt_close(stmt_);
    }
    // A copy would hold the same handle, and both destructors would close it.
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    TAOS_STMT *get() const { return stmt_; }
    QString error() const { return QString::fromUtf8(taos_stmt_errstr(stmt_)); }

private:
    TAOS_STMT *stmt_;
};

// Exactly one row printed, or a failure text.
QStringList rowsOf(Connection &c, const QByteArray &sql)
{
    const Outcome o = c.run(sql);
    // A failure comes back as a list of one text, so a QCOMPARE against the expected rows fails
    // and shows the error message.
    if (o.code != 0) return {QStringLiteral("error %1").arg(o.error)};
    return o.rows;
}

// Milliseconds since 1970, that is 2023-11-14 22:13:20 UTC. Tests add small offsets to it, because
// rows of one table need distinct timestamps: a second row with the same one would replace the
// first.
constexpr int64_t kTs = 1700000000000LL;

} // namespace

// QtTest runs each private slot as a test, calls init() before every test and every data row, and
// feeds a test from the slot of the same name ending in _data. No test may therefore rely on rows
// or tables left by another.
class TaosStmtTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // CREATE DATABASE below carries no IF NOT EXISTS, so it counts on this reset having
        // cleared the sdb of the previous test.
        taosctl_reset();
        Connection c;
        // A retention of 36500 days, about a hundred years, keeps rows stamped near kTs
        // acceptable, while a timestamp many centuries ahead is still refused, which
        // failureSticks() relies on.
        c.ok("CREATE DATABASE sdb KEEP 36500");
        c.ok("CREATE TABLE sdb.t (ts TIMESTAMP, v INT, s VARCHAR(16))");
    }

    void everyType_data();
    void everyType();
    void nullsAndBatches();
    void literalValues_data();
    void literalValues();
    void runManyTimes();
    void childTablesWithTags();
    void columnByColumn();
    void queryMarkers();
    void errors_data();
    void errors();
    void failureSticks();
    void fieldsOfMarkers();
    void statementsInThreads();
    void handlesAndNulls();
};

// The integer rows mostly take the edge of their range, where a wrong width or a wrong sign shows:
// 255 read as a signed byte would print as -1.
void TaosStmtTest::everyType_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("bindType");
    QTest::addColumn<QByteArray>("bytes"); // the value's bytes as bound
    QTest::addColumn<QString>("printed");
    auto add = [](const char *name, const char *type, int bindType, QByteArray bytes, const char *printed) {
        QTest::newRow(name) << QByteArray(type) << bindType << bytes << QString::fromUtf8(printed);
    };
    // Takes the value's memory as it lies, so the argument's type sets the length: int16_t gives 2
    // bytes, a double 8.
    auto raw = [](auto v) { return QByteArray(reinterpret_cast<const char *>(&v), sizeof v); };
    add("bool", "BOOL", TSDB_DATA_TYPE_BOOL, raw(int8_t(1)), "1");
    add("tinyint", "TINYINT", TSDB_DATA_TYPE_TINYINT, raw(int8_t(-128)), "-128");
    add("smallint", "SMALLINT", TSDB_DATA_TYPE_SMALLINT, raw(int16_t(-32768)), "-32768");
    add("int", "INT", TSDB_DATA_TYPE_INT, raw(int32_t(-2147483647 - 1)), "-2147483648");
    add("bigint", "BIGINT", TSDB_DATA_TYPE_BIGINT, raw(int64_t(INT64_MIN)), "-9223372036854775808");
    add("utinyint", "TINYINT UNSIGNED", TSDB_DATA_TYPE_UTINYINT, raw(uint8_t(255)), "255");
    add("usmallint", "SMALLINT UNSIGNED", TSDB_DATA_TYPE_USMALLINT, raw(uint16_t(65535)), "65535");
    add("uint", "INT UNSIGNED", TSDB_DATA_TYPE_UINT, raw(uint32_t(4294967295u)), "4294967295");
    add("ubigint", "BIGINT UNSIGNED", TSDB_DATA_TYPE_UBIGINT, raw(uint64_t(UINT64_MAX)), "18446744073709551615");
    add("float", "FLOAT", TSDB_DATA_TYPE_FLOAT, raw(1.5f), "1.5");
    add("double", "DOUBLE", TSDB_DATA_TYPE_DOUBLE, raw(-2.25), "-2.25");
    add("timestamp", "TIMESTAMP", TSDB_DATA_TYPE_TIMESTAMP, raw(int64_t(1)), "1");
    add("varchar", "VARCHAR(8)", TSDB_DATA_TYPE_VARCHAR, "abc", "abc");
    // NCHAR counts characters, not bytes: these three letters take 6 bytes in UTF-8 and still fit
    // NCHAR(3).
    add("nchar", "NCHAR(3)", TSDB_DATA_TYPE_NCHAR, "äöü", "äöü");
    // The length is given explicitly because the value starts with a NUL byte, at which a plain C
    // string would end.
    add("varbinary", "VARBINARY(4)", TSDB_DATA_TYPE_VARBINARY, QByteArray("\x00\xff", 2), "\\x00FF");
    // POINT(1 2) as well-known binary: a geometry is bound in its binary form.
    QByteArray wkb("\x01\x01\x00\x00\x00", 5);
    // The two coordinates bring the value to 5 + 8 + 8 = 21 bytes, within both GEOMETRY(32) and
    // the 64-byte slot used for binding.
    wkb += raw(1.0);
    wkb += raw(2.0);
    // The printed form stays empty because everyType() compares the raw bytes of a geometry and
    // returns before it would use it.
    add("geometry", "GEOMETRY(32)", TSDB_DATA_TYPE_GEOMETRY, wkb, "");
}

// A value of every column type bound and read back as it is stored.
void TaosStmtTest::everyType()
{
    QFETCH(QByteArray, type);
    QFETCH(int, bindType);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, printed);
    Connection c("sdb");
    c.ok("CREATE TABLE x (ts TIMESTAMP, v " + type + ")");
    Stmt s(c.get());
    QCOMPARE(taos_stmt_prepare(s.get(), "INSERT INTO x VALUES (?, ?)", 0), 0);
    // 64 bytes is more than any value in the table needs. The width matters only for the text-like
    // types; a fixed-size type gets a new column below.
    std::vector<Column> cols{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(bindType, 64)};
    cols[0].value(kTs);
    const bool text = bindType == TSDB_DATA_TYPE_VARCHAR || bindType == TSDB_DATA_TYPE_NCHAR
                      || bindType == TSDB_DATA_TYPE_VARBINARY || bindType == TSDB_DATA_TYPE_GEOMETRY;
    // A fixed-size type swaps in a column of width 0, so its bytes are packed and buffer_length is
    // 0. The comma keeps both the assignment and the append inside the else.
    if (text) cols[1].text(bytes);
    else cols[1] = Column(bindType), cols[1].raw(bytes);
    std::vector<TAOS_MULTI_BIND> b = binds(cols);
    // The order is fixed: prepare, bind, add_batch, execute. Bound rows count only once add_batch
    // has taken them, and failureSticks() shows that an execute without it is refused.
    QCOMPARE(taos_stmt_bind_param(s.get(), b.data()), 0);
    QCOMPARE(taos_stmt_add_batch(s.get()), 0);
    QCOMPARE(taos_stmt_execute(s.get()), 0);
    QCOMPARE(taos_stmt_affected_rows(s.get()), 1);
    if (bindType == TSDB_DATA_TYPE_GEOMETRY) {
        // Kept as bound: the same bytes come back.
        TAOS_RES *res = taos_query(c.get(), "SELECT v FROM x");
        TAOS_ROW row = taos_fetch_row(res);
        QVERIFY(row && row[0]);
        // The length comes from taos_fetch_lengths because the binary form contains NUL bytes, so
        // the field can't be read as a C string.
        QCOMPARE(QByteArray(static_cast<const char *>(row[0]), taos_fetch_lengths(res)[0]), bytes);
        taos_free_result(res);
        return;
    }
    QCOMPARE(rowsOf(c, "SELECT v FROM x"), QStringList{printed});
}

// is_null marks NULLs row by row; a batch of rows and several batches of several tables go in
// one execute.
void TaosStmtTest::nullsAndBatches()
{
    Connection c("sdb");
    c.ok("CREATE TABLE t2 (ts TIMESTAMP, v INT, s VARCHAR(16))");
    Stmt s(c.get());
    QCOMPARE(taos_stmt_prepare(s.get(), "INSERT INTO ? VALUES (?, ?, ?)", 0), 0);
    for (const char *table : {"t", "t2"}) {
        // The table name is itself a marker here, so it has to be set before the columns of that
        // table are bound, and again for each further table.
        QCOMPARE(taos_stmt_set_tbname(s.get(), table), 0);
        std::vector<Column> cols{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(TSDB_DATA_TYPE_INT),
                                 Column(TSDB_DATA_TYPE_VARCHAR, 16)};
        // The rows come out as (0, r0), (NULL, r1) and (20, NULL), so each nullable column has its
        // NULL in a different row and a flag applied to the wrong row or column would show.
        for (int i = 0; i < 3; ++i) {
            cols[0].value(kTs + i);
            if (i == 1) cols[1].null();
            else cols[1].value(int32_t(i * 10));
            if (i == 2) cols[2].null();
            else cols[2].text(QByteArray("r") + QByteArray::number(i));
        }
        std::vector<TAOS_MULTI_BIND> b = binds(cols);
        // The columns live only for this pass of the loop and are gone by the execute, so the test
        // also requires the statement to have taken the values by then.
        QCOMPARE(taos_stmt_bind_param_batch(s.get(), b.data()), 0);
        QCOMPARE(taos_stmt_add_batch(s.get()), 0);
    }
    // Nothing is written before the execute.
    QCOMPARE(rowsOf(c, "SELECT COUNT(*) FROM t"), QStringList{QStringLiteral("0")});
    QCOMPARE(taos_stmt_execute(s.get()), 0);
    // Three rows for each of two tables, written by one execute.
    QCOMPARE(taos_stmt_affected_rows_once(s.get()), 6);
    const QStringList rows{QStringLiteral("1700000000000 0 r0"), QStringLiteral("1700000000001 NULL r1"), QStringLiteral("1700000000002 20 NULL")};
    QCOMPARE(rowsOf(c, "SELECT * FROM t"), rows);
    QCOMPARE(rowsOf(c, "SELECT * FROM t2"), rows);
}

void TaosStmtTest::literalValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("quotes") << QByteArray("a'b\"c`d");
    QTest::newRow("statement end") << QByteArray("x'); DROP TABLE t; --");
    QTest::newRow("comment") << QByteArray("-- not a comment");
    QTest::newRow("backslashes") << QByteArray("\\'\\\\\\n\\x41");
    // The explicit length of 4 keeps the inner and the trailing NUL, which a plain C string would
    // lose.
    QTest::newRow("NUL bytes") << QByteArray("a\0b\0", 4);
    QTest::newRow("question mark") << QByteArray("?, ?)");
}

// A value that would change a statement written as text is stored exactly as bound.
void TaosStmtTest::literalValues()
{
    QFETCH(QByteArray, value);
    Connection c("sdb");
    // The table from init() has only VARCHAR(16), and the longest value here is 21 bytes, so t is
    // made again with room for it.
    c.ok("DROP TABLE t");
    c.ok("CREATE TABLE t (ts TIMESTAMP, v INT, s VARCHAR(64))");
    Stmt s(c.get());
    // The column v is left out of the list, so it has to be stored as NULL, which is checked below
    // through a null row pointer.
    QCOMPARE(taos_stmt_prepare(s.get(), "INSERT INTO t (ts, s) VALUES (?, ?)", 0), 0);
    std::vector<Column> cols{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(TSDB_DATA_TYPE_VARCHAR, 32)};
    cols[0].value(kTs);
    cols[1].text(value);
    std::vector<TAOS_MULTI_BIND> b = binds(cols);
    QCOMPARE(taos_stmt_bind_param(s.get(), b.data()), 0);
    QCOMPARE(taos_stmt_add_batch(s.get()), 0);
    QCOMPARE(taos_stmt_execute(s.get()), 0);
    TAOS_RES *res = taos_query(c.get(), "SELECT s, v FROM t");
    TAOS_ROW row = taos_fetch_row(res);
    QVERIFY(row && row[0]);
    QCOMPARE(QByteArray(static_cast<const char *>(row[0]), taos_fetch_lengths(res)[0]), value);
    QVERIFY(!row[1]);
    QVERIFY(!taos_fetch_row(res));
    taos_free_result(res);
    // Had the value with DROP TABLE been run as SQL, t would be missing from this list.
    QCOMPARE(rowsOf(c, "SHOW TABLES"), QStringList{QStringLiteral("t")});

    // The same value as a query's marker finds that row and no other.
    Stmt q(c.get());
    QCOMPARE(taos_stmt_prepare(q.get(), "SELECT ts FROM t WHERE s = ?", 0), 0);
    std::vector<Column> qc{Column(TSDB_DATA_TYPE_VARCHAR, 32)};
    qc[0].text(value);
    std::vector<TAOS_MULTI_BIND> qb = binds(qc);
    QCOMPARE(taos_stmt_bind_param(q.get(), qb.data()), 0);
    QCOMPARE(taos_stmt_execute(q.get()), 0);
    // fetchAll prints rows as text, and only the timestamp is selected because the value itself
    // may hold NUL bytes or quotes.
    QCOMPARE(fetchAll(taos_stmt_use_result(q.get())), QStringList{QStringLiteral("1700000000000")});
}

// One prepared statement executed again and again: each execute writes its own rows.
void TaosStmtTest::runManyTimes()
{
    Connection c("sdb");
    Stmt s(c.get());
    QCOMPARE(taos_stmt_prepare(s.get(), "INSERT INTO t VALUES (?, ?, ?)", 0), 0);
    for (int run = 0; run < 50; ++run) {
        std::vector<Column> cols{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(TSDB_DATA_TYPE_INT),
                                 Column(TSDB_DATA_TYPE_VARCHAR, 16)};
        for (int i = 0; i < 20; ++i) {
            // Run r covers the offsets r * 20 to r * 20 + 19, so the 50 runs fill 0 to 999 without
            // overlap and no row replaces another.
            cols[0].value(kTs + run * 20 + i);
            cols[1].value(int32_t(run));
            cols[2].text("x");
        }
        std::vector<TAOS_MULTI_BIND> b = binds(cols);
        QCOMPARE(taos_stmt_bind_param_batch(s.get(), b.data()), 0);
        QCOMPARE(taos_stmt_add_batch(s.get()), 0);
        QCOMPARE(taos_stmt_execute(s.get()), 0);
        // The _once call counts the latest execute alone, so it stays at 20, while
        // taos_stmt_affected_rows adds up over the life of the statement and reaches 1000 after
        // the loop.
        QCOMPARE(taos_stmt_affected_rows_once(s.get()), 20);
    }
    QCOMPARE(taos_stmt_affected_rows(s.get()), 1000);
    // The sum is 20 * (0 + 1 + ... + 49) = 20 * 1225 = 24500, so a run that repeated the values of
    // an earlier one would change it even if the count were right.
    QCOMPARE(rowsOf(c, "SELECT COUNT(*), SUM(v) FROM t"), QStringList{QStringLiteral("1000 24500")});
}

// INSERT INTO ? USING st TAGS (?) makes each child with its bound tags; an existing child keeps its own.
void TaosStmtTest::childTablesWithTags()
{
    Connection c("sdb");
    c.ok("CREATE STABLE st (ts TIMESTAMP, v INT) TAGS (loc VARCHAR(16), g INT)");
    // This child exists before the insert with tags that differ from those bound for it later ('at
    // old', 1), so the result shows which ones won.
    c.ok("CREATE TABLE old USING st TAGS ('kept', 9)");
    Stmt s(c.get());
    QCOMPARE(taos_stmt_prepare(s.get(), "INSERT INTO ? USING st TAGS (?, ?) VALUES (?, ?)", 0), 0);
    int insert = -1;
    QCOMPARE(taos_stmt_is_insert(s.get(), &insert), 0);
    QCOMPARE(insert, 1);
    int n = 0;
    for (const char *table : {"c1", "old", "c2"}) {
        std::vector<Column> tags{Column(TSDB_DATA_TYPE_VARCHAR, 16), Column(TSDB_DATA_TYPE_INT)};
        tags[0].text(QByteArray("at ") + table);
        if (n == 2) tags[1].null();
        else tags[1].value(int32_t(n));
        std::vector<TAOS_MULTI_BIND> tb = binds(tags);
        // Name and tags go in together, before the columns of that child are bound.
        QCOMPARE(taos_stmt_set_tbname_tags(s.get(), table, tb.data()), 0);
        std::vector<Column> cols{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(TSDB_DATA_TYPE_INT)};
        cols[0].value(kTs);
        // The increment comes last in the pass because the tag above uses the same n: c1 gets 0,
        // old gets 1, and c2 gets 2 with a NULL tag.
        cols[1].value(int32_t(n++));
        std::vector<TAOS_MULTI_BIND> b = binds(cols);
        QCOMPARE(taos_stmt_bind_param(s.get(), b.data()), 0);
        QCOMPARE(taos_stmt_add_batch(s.get()), 0);
    }
    QCOMPARE(taos_stmt_execute(s.get()), 0);
    QCOMPARE(taos_stmt_affected_rows(s.get()), 3);
    const Outcome o = c.run("SELECT tbname, v, loc, g FROM st ORDER BY ts");
    QCOMPARE(o.code, 0);
    QStringList rows = o.rows;
    // All three rows share the timestamp kTs, so ORDER BY ts leaves their order open. Sorting the
    // printed rows makes the comparison stable.
    rows.sort();
    QCOMPARE(rows, (QStringList{QStringLiteral("c1 0 at c1 0"), QStringLiteral("c2 2 at c2 NULL"), QStringLiteral("old 1 kept 9")}));
}

// bind_single_param_batch: the row is whole once its last column came.
void TaosStmtTest::columnByColumn()
{
    Connection c("sdb");
    Stmt s(c.get());
    QCOMPARE(taos_stmt_prepare(s.get(), "INSERT INTO t (ts, v) VALUES (?, ?)", 0), 0);
    int n = 0;
    QCOMPARE(taos_stmt_num_params(s.get(), &n), 0);
    QCOMPARE(n, 2);
    Column ts(TSDB_DATA_TYPE_TIMESTAMP), v(TSDB_DATA_TYPE_INT);
    // Both columns have to hold the same number of rows, here two, since they are joined row by
    // row into (kTs, 7) and (kTs + 1, NULL).
    ts.value(kTs).value(kTs + 1);
    v.value(int32_t(7)).null();
    TAOS_MULTI_BIND tb = ts.bind(), vb = v.bind();
    // The last argument is the marker's position, counted from 0.
    QCOMPARE(taos_stmt_bind_single_param_batch(s.get(), &tb, 0), 0);
    QCOMPARE(taos_stmt_bind_single_param_batch(s.get(), &vb, 1), 0);
    QCOMPARE(taos_stmt_add_batch(s.get()), 0);
    QCOMPARE(taos_stmt_execute(s.get()), 0);
    QCOMPARE(rowsOf(c, "SELECT ts, v FROM t"), (QStringList{QStringLiteral("1700000000000 7"), QStringLiteral("1700000000001 NULL")}));
}

// A query's markers take typed values; the statement runs again with new ones.
void TaosStmtTest::queryMarkers()
{
    Connection c("sdb");
    c.ok("INSERT INTO t VALUES (1700000000000, 1, 'a') (1700000000001, 2, 'b') (1700000000002, 3, 'c')");
    Stmt s(c.get());
    QCOMPARE(taos_stmt_prepare(s.get(), "SELECT v, s FROM t WHERE v >= ? AND ts < ?", 0), 0);
    int insert = -1, n = 0;
    QCOMPARE(taos_stmt_is_insert(s.get(), &insert), 0);
    QCOMPARE(insert, 0);
    QCOMPARE(taos_stmt_num_params(s.get(), &n), 0);
    QCOMPARE(n, 2);
    // The upper bound excludes the third row both times. From 2 leaves only (2, b); from 1 gives
    // (1, a) and (2, b), so the second run has to drop the value bound first.
    for (int from : {2, 1}) {
        std::vector<Column> cols{Column(TSDB_DATA_TYPE_INT), Column(TSDB_DATA_TYPE_TIMESTAMP)};
        cols[0].value(int32_t(from));
        cols[1].value(kTs + 2);
        std::vector<TAOS_MULTI_BIND> b = binds(cols);
        QCOMPARE(taos_stmt_bind_param(s.get(), b.data()), 0);
        QCOMPARE(taos_stmt_execute(s.get()), 0);
        TAOS_RES *res = taos_stmt_use_result(s.get());
        QVERIFY(res);
        QCOMPARE(taos_field_count(res), 2);
        QCOMPARE(fetchAll(res), from == 2 ? QStringList{QStringLiteral("2 b")} : (QStringList{QStringLiteral("1 a"), QStringLiteral("2 b")}));
    }
}

void TaosStmtTest::errors_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("table");   // set_tbname first, unless empty
    QTest::addColumn<int>("intType");        // the type the INT marker is bound as
    QTest::addColumn<int>("textWidth");      // bytes of the VARCHAR value
    QTest::addColumn<QString>("failingStep");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    auto add = [](const char *name, const char *sql, const char *table, int intType, int width, const char *step, uint32_t code,
                  const char *text) {
        // The codes have their top bit set and do not fit a positive int. The cast gives the
        // negative number the API returns: 0x80000200 becomes -2147483136.
        QTest::newRow(name) << QByteArray(sql) << QByteArray(table) << intType << width << QString::fromLatin1(step)
                            << static_cast<int>(code) << QString::fromUtf8(text);
    };
    add("type mismatch", "INSERT INTO t VALUES (?, ?, ?)", "", TSDB_DATA_TYPE_BIGINT, 1, "bind", 0x80000200,
        "column type mis-match with buffer type");
    add("too long", "INSERT INTO t VALUES (?, ?, ?)", "", TSDB_DATA_TYPE_INT, 17, "bind", 0x80002653,
        "Value too long for column/tag");
    // The 3.3.6 line looks the unnamed table up in the current database (3.3.2: 0x8000022B "Stmt
    // table name not set").
    add("no table name", "INSERT INTO ? VALUES (?, ?, ?)", "", TSDB_DATA_TYPE_INT, 1, "bind", 0x80002603,
        "Table does not exist");
    add("no such table", "INSERT INTO ? VALUES (?, ?, ?)", "nosuch", TSDB_DATA_TYPE_INT, 1, "set_tbname", 0x80002603,
        "Table does not exist");
    add("too few markers", "INSERT INTO t VALUES (?, ?)", "", TSDB_DATA_TYPE_INT, 1, "bind", 0x80000216,
        "syntax error near ')' (, expected)");
    add("too many markers", "INSERT INTO t VALUES (?, ?, ?, ?)", "", TSDB_DATA_TYPE_INT, 1, "bind", 0x8000263F,
        "Illegal number of columns");
    add("name of a query", "SELECT * FROM t WHERE v = ?", "t", TSDB_DATA_TYPE_INT, 1, "set_tbname", 0x8000022A,
        "Stmt API usage error");
    add("bad name", "INSERT INTO ? VALUES (?, ?, ?)", "t; DROP TABLE t", TSDB_DATA_TYPE_INT, 1, "set_tbname",
        0x80000200, "invalid table name");
}

// Each misuse fails at the step the real client fails at, with its code and text.
void TaosStmtTest::errors()
{
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, table);
    QFETCH(int, intType);
    QFETCH(int, textWidth);
    QFETCH(QString, failingStep);
    QFETCH(int, code);
    QFETCH(QString, text);
    Connection c("sdb");
    Stmt s(c.get());
    QCOMPARE(taos_stmt_prepare(s.get(), sql.constData(), 0), 0);
    int rc = 0;
    QString step;
    // An empty name means that set_tbname is not called at all, which is what the row "no table
    // name" depends on.
    if (!table.isEmpty()) {
        rc = taos_stmt_set_tbname(s.get(), table.constData());
        step = QStringLiteral("set_tbname");
    }
    // The bind is tried only if naming the table went well, so step names the last call made and
    // rc is its result. If an expected set_tbname failure does not happen, step reads "bind" and
    // the comparison below fails.
    if (rc == 0) {
        // Four columns are always supplied, enough for the statement with the most markers. The
        // text slot is 32 bytes wide so that the 17-byte value fits the buffer and exceeds only
        // the table's VARCHAR(16).
        std::vector<Column> cols{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(intType), Column(TSDB_DATA_TYPE_VARCHAR, 32),
                                 Column(TSDB_DATA_TYPE_INT)};
        cols[0].value(kTs);
        if (intType == TSDB_DATA_TYPE_BIGINT) cols[1].value(int64_t(1));
        else cols[1].value(int32_t(1));
        cols[2].text(QByteArray(textWidth, 'x'));
        cols[3].value(int32_t(1));
        std::vector<TAOS_MULTI_BIND> b = binds(cols);
        rc = taos_stmt_bind_param(s.get(), b.data());
        step = QStringLiteral("bind");
    }
    QCOMPARE(step, failingStep);
    QCOMPARE(rc, code);
    QCOMPARE(s.error(), text);
    // With a null result, taos_errno gives the last error of the calling thread, which has to
    // agree with the returned code.
    QCOMPARE(taos_errno(nullptr), code);
    QCOMPARE(rowsOf(c, "SELECT COUNT(*) FROM t"), QStringList{QStringLiteral("0")});
}

// The first failure sticks: every later step gives it again. Steps out of order are a usage
// error, and so is an execute of rows never added.
void TaosStmtTest::failureSticks()
{
    Connection c("sdb");
    Stmt s(c.get());
    // Nothing has been prepared yet, so this is out of order, and the prepare that follows gets
    // the same code although it would be valid on a fresh handle.
    QCOMPARE(taos_stmt_add_batch(s.get()), int(0x8000022A));
    QCOMPARE(taos_stmt_prepare(s.get(), "INSERT INTO t VALUES (?, ?, ?)", 0), int(0x8000022A)); // 3.3.6 keeps it

    Stmt s2(c.get());
    QCOMPARE(taos_stmt_prepare(s2.get(), "INSERT INTO t VALUES (?, ?, ?)", 0), 0);
    std::vector<Column> cols{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(TSDB_DATA_TYPE_INT), Column(TSDB_DATA_TYPE_VARCHAR, 8)};
    cols[0].value(kTs);
    cols[1].value(int32_t(1));
    cols[2].text("a");
    std::vector<TAOS_MULTI_BIND> b = binds(cols);
    QCOMPARE(taos_stmt_bind_param(s2.get(), b.data()), 0);
    // The row was bound, but add_batch was skipped. The add_batch that follows comes too late,
    // since the statement already holds its failure.
    QCOMPARE(taos_stmt_execute(s2.get()), int(0x8000022A));
    QCOMPARE(s2.error(), QStringLiteral("Stmt API usage error"));
    QCOMPARE(taos_stmt_add_batch(s2.get()), int(0x8000022A));
    QCOMPARE(rowsOf(c, "SELECT COUNT(*) FROM t"), QStringList{QStringLiteral("0")});

    // A wrong number of rows is refused by the call alone: the statement goes on.
    Stmt s3(c.get());
    QCOMPARE(taos_stmt_prepare(s3.get(), "INSERT INTO t VALUES (?, ?, ?)", 0), 0);
    // The columns still hold the row bound to s2, so each now has two rows: (kTs, 1, a) and (kTs +
    // 1, 2, b).
    cols[0].value(kTs + 1);
    cols[1].value(int32_t(2));
    cols[2].text("b");
    // The binds have to be rebuilt, because the appends may have moved the storage and the old num
    // still says one row.
    b = binds(cols);
    // bind_param takes exactly one row and is given two; the batch call right after accepts the
    // same binds.
    QCOMPARE(taos_stmt_bind_param(s3.get(), b.data()), int(0x80000236));
    QCOMPARE(taos_stmt_bind_param_batch(s3.get(), b.data()), 0);
    QCOMPARE(taos_stmt_add_batch(s3.get()), 0);
    QCOMPARE(taos_stmt_execute(s3.get()), 0);
    QCOMPARE(taos_stmt_affected_rows(s3.get()), 2);

    // A row the database does not keep fails the execute, and nothing of it is written.
    Stmt s4(c.get());
    QCOMPARE(taos_stmt_prepare(s4.get(), "INSERT INTO t VALUES (?, ?, ?)", 0), 0);
    std::vector<Column> late{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(TSDB_DATA_TYPE_INT), Column(TSDB_DATA_TYPE_VARCHAR, 8)};
    // The second timestamp lies in the year 3237, far beyond what the database accepts. The first
    // row is valid, yet it must not be written either, so the count below stays at the 2 rows from
    // s3.
    late[0].value(kTs + 5).value(int64_t(40000000000000LL));
    late[1].value(int32_t(1)).value(int32_t(2));
    late[2].text("a").text("b");
    b = binds(late);
    QCOMPARE(taos_stmt_bind_param_batch(s4.get(), b.data()), 0);
    QCOMPARE(taos_stmt_add_batch(s4.get()), 0);
    QCOMPARE(taos_stmt_execute(s4.get()), int(0x8000060B));
    QCOMPARE(s4.error(), QStringLiteral("Timestamp data out of range"));
    QCOMPARE(rowsOf(c, "SELECT COUNT(*) FROM t"), QStringList{QStringLiteral("2")});

    // So does a row without its timestamp: the bind takes it, the execute refuses it all.
    Stmt s5(c.get());
    QCOMPARE(taos_stmt_prepare(s5.get(), "INSERT INTO t VALUES (?, ?, ?)", 0), 0);
    std::vector<Column> keyless{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(TSDB_DATA_TYPE_INT), Column(TSDB_DATA_TYPE_VARCHAR, 8)};
    keyless[0].value(kTs + 6).null();
    keyless[1].value(int32_t(1)).value(int32_t(2));
    keyless[2].text("a").text("b");
    b = binds(keyless);
    QCOMPARE(taos_stmt_bind_param_batch(s5.get(), b.data()), 0);
    QCOMPARE(taos_stmt_add_batch(s5.get()), 0);
    QCOMPARE(taos_stmt_execute(s5.get()), int(0x8000267B));
    QCOMPARE(rowsOf(c, "SELECT COUNT(*) FROM t"), QStringList{QStringLiteral("2")});
}

// The fields the markers bind: the tags named in TAGS and the columns, a text as its bytes with
// their length, the timestamp with its precision; a query has none to give.
void TaosStmtTest::fieldsOfMarkers()
{
    Connection c("sdb");
    c.ok("CREATE DATABASE sdbus PRECISION 'us'");
    c.ok("CREATE STABLE sdbus.st (ts TIMESTAMP, v INT, n NCHAR(3)) TAGS (a VARCHAR(8), b INT)");
    Stmt s(c.get());
    // Tags and columns are both named in part: a and v are left out, so the fields reported below
    // must be b alone and then ts and n.
    QCOMPARE(taos_stmt_prepare(s.get(), "INSERT INTO ? USING sdbus.st (b) TAGS (?) (ts, n) VALUES (?, ?)", 0), 0);
    QCOMPARE(taos_stmt_set_tbname(s.get(), "sdbus.c1"), 0);
    // Gives the return code followed by one text per field: name, type number, bytes and
    // precision. The array comes from the client, so it is handed back with
    // taos_stmt_reclaim_fields once the texts are made.
    auto describe = [&](bool tags) {
        int n = -1;
        TAOS_FIELD_E *f = nullptr;
        const int rc = tags ? taos_stmt_get_tag_fields(s.get(), &n, &f) : taos_stmt_get_col_fields(s.get(), &n, &f);
        QStringList out{QString::number(rc)};
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("%1 %2 %3 %4").arg(QString::fromUtf8(f[i].name)).arg(f[i].type).arg(f[i].bytes).arg(f[i].precision);
        taos_stmt_reclaim_fields(s.get(), f);
        return out;
    };
    QCOMPARE(describe(true), (QStringList{QStringLiteral("0"), QStringLiteral("b 4 4 0")}));
    // The timestamp has precision 1, microseconds, from the database sdbus. NCHAR(3) is reported
    // as 14 bytes: 3 characters of 4 bytes plus 2 for the length.
    QCOMPARE(describe(false), (QStringList{QStringLiteral("0"), QStringLiteral("ts 9 8 1"), QStringLiteral("n 10 14 0")}));

    Stmt q(c.get());
    QCOMPARE(taos_stmt_prepare(q.get(), "SELECT * FROM t WHERE v = ?", 0), 0);
    int n = -1;
    QCOMPARE(taos_stmt_get_col_fields(q.get(), &n, nullptr), int(0x8000022A));
    // Not a failure that sticks: the query still binds and runs.
    std::vector<Column> cols{Column(TSDB_DATA_TYPE_INT)};
    cols[0].value(int32_t(1));
    std::vector<TAOS_MULTI_BIND> b = binds(cols);
    QCOMPARE(taos_stmt_bind_param(q.get(), b.data()), 0);
    QCOMPARE(taos_stmt_execute(q.get()), 0);
}

// Statements of their own on connections of their own write at once from several threads, and
// every row arrives.
void TaosStmtTest::statementsInThreads()
{
    constexpr int kThreads = 4, kRuns = 20, kRows = 50;
    {
        Connection c("sdb");
        // One table for each thread, made before any of them starts, so that the totals can be
        // checked per writer.
        for (int t = 0; t < kThreads; ++t) c.ok("CREATE TABLE th" + QByteArray::number(t) + " (ts TIMESTAMP, v INT, s VARCHAR(16))");
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. Connection and Stmt are
        // built inside the thread, so no handle is shared; failures is the only shared state and
        // outlives the threads through the join below.
        threads.emplace_back([t, &failures] {
            Connection c("sdb");
            Stmt s(c.get());
            const QByteArray sql = "INSERT INTO th" + QByteArray::number(t) + " VALUES (?, ?, ?)";
            // Failures are counted rather than checked with QCOMPARE, which on a mismatch would
            // only return from this lambda and not from the test.
            if (taos_stmt_prepare(s.get(), sql.constData(), 0) != 0) ++failures;
            for (int run = 0; run < kRuns; ++run) {
                std::vector<Column> cols{Column(TSDB_DATA_TYPE_TIMESTAMP), Column(TSDB_DATA_TYPE_INT),
                                         Column(TSDB_DATA_TYPE_VARCHAR, 16)};
                for (int i = 0; i < kRows; ++i) {
                    cols[0].value(kTs + run * kRows + i);
                    cols[1].value(int32_t(t));
                    cols[2].text("x");
                }
                std::vector<TAOS_MULTI_BIND> b = binds(cols);
                if (taos_stmt_bind_param_batch(s.get(), b.data()) != 0 || taos_stmt_add_batch(s.get()) != 0
                    || taos_stmt_execute(s.get()) != 0 || taos_stmt_affected_rows_once(s.get()) != kRows)
                    ++failures;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    QCOMPARE(failures.load(), 0);
    Connection c("sdb");
    // Each table holds 20 * 50 = 1000 rows whose v is the thread's number, so the sum is 1000 * t.
    // A row that went to another thread's table would alter it.
    for (int t = 0; t < kThreads; ++t)
        QCOMPARE(rowsOf(c, "SELECT COUNT(*), SUM(v) FROM th" + QByteArray::number(t)),
                 QStringList{QStringLiteral("%1 %2").arg(kRuns * kRows).arg(kRuns * kRows * t)});
}

// Null and released handles are refused without being read.
void TaosStmtTest::handlesAndNulls()
{
    // There is no handle to ask for the error here, so the code is read through taos_errno with a
    // null result.
    QVERIFY(!taos_stmt_init(nullptr));
    QCOMPARE(taos_errno(nullptr), int(0x80000213));
    QCOMPARE(taos_stmt_prepare(nullptr, "SELECT 1", 0), int(0x80000118));
    QCOMPARE(taos_stmt_affected_rows(nullptr), 0);
    QCOMPARE(taos_stmt_close(nullptr), int(0x80000118));
    Connection c("sdb");
    // A bare handle is used instead of Stmt because the test closes it itself and then uses it
    // again; a Stmt would add another close at the end.
    TAOS_STMT *s = taos_stmt_init(c.get());
    QCOMPARE(taos_stmt_prepare(s, nullptr, 0), int(0x80000118));
    QCOMPARE(taos_stmt_close(s), 0);
    // A released handle gets a code of its own, different from the 0x80000118 for a null one, and
    // the second close is refused in the same way.
    QCOMPARE(taos_stmt_prepare(s, "INSERT INTO t VALUES (?, ?, ?)", 0), int(0x8000FF01));
    QCOMPARE(taos_stmt_close(s), int(0x8000FF01));
    // The refused calls must leave no statement behind: the only one opened here was closed once.
    QCOMPARE(taosctl_live_handles("stmt"), 0);
}

// The GUILESS form runs the tests with a QCoreApplication, so no display is needed. The .moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TaosStmtTest)
#include "tst_stmt.moc"
