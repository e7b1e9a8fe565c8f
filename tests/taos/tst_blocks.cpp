// Results by block (taos_fetch_block and its helpers), asynchronous queries and fetches, and the
// calls on tables, vgroups and offsets that connectors make beside them.
#include "TaosTestSupport.h"

#include <QtCore/QObject>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Inserts n rows (ts 1..n, v = the row's number) into t, 1000 a statement.
void fill(const Connection &c, const char *table, int n)
{
    // A batch ends at from + 999 or at n, whichever comes first, so n = 5000 makes five statements
    // and n = 1500 makes one of 1000 rows and one of 500. With n below 1 nothing is sent.
    for (int from = 1; from <= n; from += 1000) {
        QByteArray sql = QByteArray("INSERT INTO ") + table + " VALUES";
        // The timestamp written is 1700000000000 + i, so rows of one table never share a timestamp
        // and stay in the order of v. The block tests count on that order when they work out which
        // row opens the second block.
        for (int i = from; i < from + 1000 && i <= n; ++i)
            sql += " (" + QByteArray::number(1700000000000LL + i) + ", " + QByteArray::number(i) + ")";
        c.ok(sql);
    }
}

// Leaves "Table does not exist" as the thread's last error, to see whether a call changes it.
int setLastErrorMarker()
{
    // The result is freed before the error is read, so the value returned is the calling thread's
    // last error and not the result's own. It is read while c is still open; c closes only after
    // the return value has been taken.
    Connection c;
    taos_free_result(taos_query(c.get(), "SELECT * FROM bdb.absent"));
    return taos_errno(nullptr);
}

// The rows of each block taos_fetch_block gives, until it gives none.
QList<int> blockSizes(TAOS_RES *res)
{
    // Reads the result to its end, so a caller can do nothing more with it than free it. The loop
    // stops at 0 and at a negative number alike, so a failure shows up as a shorter list.
    QList<int> sizes;
    TAOS_ROW rows = nullptr;
    for (int n; (n = taos_fetch_block(res, &rows)) > 0;) sizes << n;
    return sizes;
}

// What an asynchronous call told its callback, and on which thread.
struct Told {
    // mu guards the three fields below it. The callback fills them under one lock, so a test that
    // has seen count() grow also sees the code, result and thread of that call.
    std::mutex mu;
    std::vector<int> codes;
    std::vector<TAOS_RES *> results;
    std::thread::id thread;

    // Static, so that it fits the C callback type; the Told reaches it through param. The Told
    // must therefore outlive the call it was passed to. One Told may serve several calls in turn,
    // whose outcomes are kept in the order they arrive.
    static void callback(void *param, TAOS_RES *res, int code)
    {
        auto *t = static_cast<Told *>(param);
        std::lock_guard<std::mutex> lock(t->mu);
        t->codes.push_back(code);
        t->results.push_back(res);
        t->thread = std::this_thread::get_id();
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mu);
        return codes.size();
    }
    // at() throws when no i-th call has come back yet, so wait for count() to pass i first. The
    // same goes for result().
    int code(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mu);
        return codes.at(i);
    }
    TAOS_RES *result(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mu);
        return results.at(i);
    }
};

} // namespace

// Checks the block side of the client interface against a database rebuilt before each test. Qt
// Test runs init() before each test function and again before each row of its _data function, so a
// test may change bdb, create topics or switch the version without tidying up. Error codes are
// written as int(0x8...) because the functions return them as negative ints.
class TestBlocks : public QObject {
    Q_OBJECT

private slots:
    // Builds the three rows of bdb.t that many tests here depend on. The second row has NULL in i,
    // d and s, the third in b, f and n, so every column but the timestamp holds one NULL and two
    // values. Changing the rows means changing blockColumns, messages' counts and the row count in
    // validateSql too.
    void init()
    {
        taosctl_reset();
        Connection c;
        // Two vgroups give tableVgroup something to tell apart. A KEEP of 36500 days reaches back
        // about a hundred years, so the fixed timestamps, which lie in November 2023, stay inside
        // it.
        c.ok("CREATE DATABASE bdb VGROUPS 2 KEEP 36500");
        c.ok("CREATE TABLE bdb.t (ts TIMESTAMP, i INT, b BIGINT, d DOUBLE, f BOOL, s VARCHAR(10), n NCHAR(4))");
        c.ok("INSERT INTO bdb.t VALUES (1700000000001, 1, 10, 1.5, true, 'one', 'ä') (1700000000002, NULL, 20, NULL, "
             "false, NULL, 'β') (1700000000003, 3, NULL, 3.5, NULL, 'three', NULL)");
    }
    void cleanupTestCase() { taosctl_reset(); }

    void blockColumns();
    void blockHelpersOutsideTheBlock();
    void blockBoundaries();
    void rowsThenBlock();
    void blockOfNoRows_data();
    void blockOfNoRows();
    void messageBlocks_data();
    void messageBlocks();
    void fieldsE();
    void rawBlock();
    void stopQuery();
    void asyncQuery();
    void asyncRefusals();
    void validateSql_data();
    void validateSql();
    void loadTableInfo_data();
    void loadTableInfo();
    void tableVgroup();
    void currentDatabase_data();
    void currentDatabase();
    void dataTypeNames();
    void commitOffset();
};

// A block holds each column's values: fixed-size ones one after the other, texts where the
// offsets say, -1 for NULL; taos_is_null and taos_is_null_by_column agree.
void TestBlocks::blockColumns()
{
    // Walks the single block of bdb.t column by column. cols[k] points to the values of column k,
    // not to a row as after taos_fetch_row, so the first index is the column and the second the
    // row.
    Connection c;
    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM bdb.t");
    TAOS_ROW cols = nullptr;
    QCOMPARE(taos_fetch_block(res, &cols), 3);
    QCOMPARE(taos_errno(nullptr), 0);
    QVERIFY(cols);
    const int64_t *ts = static_cast<const int64_t *>(cols[0]);
    QCOMPARE(ts[0], 1700000000001LL);
    QCOMPARE(ts[2], 1700000000003LL);
    const int32_t *i = static_cast<const int32_t *>(cols[1]);
    QCOMPARE(i[0], 1);
    QCOMPARE(i[2], 3);
    QCOMPARE(static_cast<const int64_t *>(cols[2])[1], 20LL);
    QCOMPARE(static_cast<const double *>(cols[3])[2], 3.5);
    QCOMPARE(static_cast<const int8_t *>(cols[4])[0], int8_t(1));
    QCOMPARE(static_cast<const int8_t *>(cols[4])[1], int8_t(0));

    QCOMPARE(taos_get_column_data_offset(res, 1), nullptr); // a fixed-size column has none
    // A text is found at s + so[r]: two bytes of length, then that many bytes without a
    // terminator. For the third row the length read is 5 and the text "three". The offset must be
    // tested for -1 before it is used, as the second row shows.
    const int *so = taos_get_column_data_offset(res, 5);
    QVERIFY(so);
    QCOMPARE(so[1], -1);
    const char *s = static_cast<const char *>(cols[5]);
    uint16_t len = 0;
    // Copied out with memcpy because a text may begin at an odd address: "one" takes 2 + 3 = 5
    // bytes, and reading a uint16_t straight from such a place is undefined.
    std::memcpy(&len, s + so[2], 2);
    QCOMPARE(QByteArray(s + so[2] + 2, len), QByteArray("three"));
    const int *no = taos_get_column_data_offset(res, 6);
    const char *n = static_cast<const char *>(cols[6]);
    std::memcpy(&len, n + no[1], 2);
    QCOMPARE(QString::fromUtf8(n + no[1] + 2, len), QString::fromUtf8("β")); // NCHAR as UTF-8
    QCOMPARE(no[2], -1);

    // One line of three for each column, in table order: expected[1] is column i, NULL in the
    // second row, and expected[2] is column b, NULL in the third.
    const bool expected[7][3] = {{false, false, false}, {false, true, false}, {false, false, true},
                                 {false, true, false},  {false, false, true}, {false, true, false},
                                 {false, false, true}};
    for (int col = 0; col < 7; ++col) {
        bool nulls[8] = {};
        // rows goes in as the room in nulls and comes out as the number of entries filled, here 3.
        // It is set again for each column because the call overwrites it.
        int rows = 8; // more than the block: cut to its rows
        QCOMPARE(taos_is_null_by_column(res, col, nulls, &rows), 0);
        QCOMPARE(rows, 3);
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(nulls[r], expected[col][r]);
            QCOMPARE(taos_is_null(res, r, col), expected[col][r]);
        }
    }
    // The end of the result is 0 rows and a null cols, and the row interface agrees that nothing
    // is left.
    QCOMPARE(taos_fetch_block(res, &cols), 0);
    QCOMPARE(cols, nullptr);
    QCOMPARE(taos_fetch_row(res), nullptr);
    taos_free_result(res);
}

void TestBlocks::blockHelpersOutsideTheBlock()
{
    // The helpers look only at the block at hand, so what they answer depends on whether something
    // was fetched before. Positions outside it count as NULL or give no offsets; they do not fail.
    Connection c;
    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM bdb.t");
    // Before the first fetch there is no block.
    QVERIFY(taos_is_null(res, 0, 1));
    QCOMPARE(taos_get_column_data_offset(res, 5), nullptr);
    QVERIFY(taos_fetch_row(res));
    QVERIFY(!taos_is_null(res, 0, 1));
    QVERIFY(taos_is_null(res, 1, 1)); // the row fetched is in the block, so is the next
    // Valid rows are 0 to 2 and valid columns 0 to 6. The four calls from here step just over each
    // of these limits.
    QVERIFY(taos_is_null(res, 3, 1));
    QVERIFY(taos_is_null(res, -1, 1));
    QVERIFY(taos_is_null(res, 0, 7));
    QVERIFY(taos_is_null(res, 0, -1));
    bool nulls[4] = {};
    // With rows at a valid 3, the two refusals that follow come from the column number alone.
    int rows = 3;
    QCOMPARE(taos_is_null_by_column(res, 7, nulls, &rows), int(0x80000118));
    QCOMPARE(taos_is_null_by_column(res, -1, nulls, &rows), int(0x80000118));
    // No room for even one entry is refused as well, although column 1 exists.
    rows = 0;
    QCOMPARE(taos_is_null_by_column(res, 1, nulls, &rows), int(0x80000118));
    QCOMPARE(taos_is_null_by_column(res, 1, nullptr, &rows), int(0x80000118));
    QCOMPARE(taos_get_column_data_offset(res, 7), nullptr);
    QCOMPARE(taos_get_column_data_offset(res, -1), nullptr);
    QVERIFY(taos_is_null(nullptr, 0, 0));
    QCOMPARE(taos_fetch_block(nullptr, nullptr), 0);
    taos_free_result(res);
}

// A query's rows come 4096 a block; taos_fetch_row and taos_fetch_block read the same blocks.
void TestBlocks::blockBoundaries()
{
    Connection c;
    c.ok("CREATE TABLE bdb.big (ts TIMESTAMP, v INT)");
    fill(c, "bdb.big", 5000);
    TAOS_RES *res = taos_query(c.get(), "SELECT ts, v FROM bdb.big");
    // 5000 rows are one full block of 4096 and the 904 that remain.
    QCOMPARE(blockSizes(res), (QList<int>{4096, 904}));
    taos_free_result(res);
    // The server's scan reads the table 4096 rows at a time and sends what each read kept.
    res = taos_query(c.get(), "SELECT v FROM bdb.big WHERE v > 1000 AND v <> 4097");
    // The first read covers v = 1 to 4096 and keeps 1001 to 4096, which is 3096 rows. The second
    // covers 4097 to 5000 and loses 4097 to the filter, which leaves 903. The kept rows are not
    // packed together into one block.
    QCOMPARE(blockSizes(res), (QList<int>{3096, 903}));
    taos_free_result(res);
    res = taos_query(c.get(), "SELECT v FROM bdb.big WHERE v > 4096");
    // The first read keeps nothing and is passed over. Were it sent as a block of 0 rows, a caller
    // would take it for the end and miss the other 904.
    QCOMPARE(blockSizes(res), (QList<int>{904}));
    taos_free_result(res);

    res = taos_query(c.get(), "SELECT ts, v FROM bdb.big");
    TAOS_ROW cols = nullptr;
    // Takes the whole first block, so the row interface has to go on in the second.
    QCOMPARE(taos_fetch_block(res, &cols), 4096);
    // The next row is the first of the next block.
    TAOS_ROW row = taos_fetch_row(res);
    QVERIFY(row);
    QCOMPARE(*static_cast<int32_t *>(row[1]), 4097);
    // The second block has rows 0 to 903, so 903 is its last row and 904 lies outside. This shows
    // that fetching a row has replaced the block the helpers look at.
    QVERIFY(!taos_is_null(res, 903, 1));
    QVERIFY(taos_is_null(res, 904, 1));
    // Starts at 1 for the row with v = 4097 already fetched above.
    int count = 1;
    while (taos_fetch_row(res)) ++count;
    QCOMPARE(count, 904);
    taos_free_result(res);
}

// A block fetch after rows of the block were fetched gives the whole block, as the real client.
void TestBlocks::rowsThenBlock()
{
    Connection c;
    TAOS_RES *res = taos_query(c.get(), "SELECT i FROM bdb.t");
    // Two of the three rows are read singly, which leaves the block half used.
    QVERIFY(taos_fetch_row(res));
    QVERIFY(taos_fetch_row(res));
    TAOS_ROW cols = nullptr;
    QCOMPARE(taos_fetch_block(res, &cols), 3);
    QCOMPARE(static_cast<const int32_t *>(cols[0])[0], 1);
    // The block fetch has used up the block: the third row, never fetched singly, does not come
    // back through taos_fetch_row.
    QCOMPARE(taos_fetch_row(res), nullptr);
    taos_free_result(res);
}

void TestBlocks::blockOfNoRows_data()
{
    // The rows cover the ways to get 0 rows: an empty answer, a statement that has no rows to
    // give, and a failure. The failed query stands twice because the two versions differ: 3.3.6
    // passes its code on, 3.3.2 gives 0.
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<int>("code"); // what taos_fetch_block_s gives, and 3.3.6's taos_fetch_block leaves as the last error
    QTest::newRow("3.3.6, no rows") << "3.3.6" << QByteArray("SELECT * FROM bdb.t WHERE i > 100") << 0;
    QTest::newRow("3.3.6, an insert") << "3.3.6" << QByteArray("INSERT INTO bdb.t VALUES (1700000000009, 9, 9, 9, true, 'x', 'x')") << 0;
    QTest::newRow("3.3.6, a failed query") << "3.3.6" << QByteArray("SELECT * FROM bdb.absent") << int(0x80002603);
    QTest::newRow("3.3.2, a failed query") << "3.3.2" << QByteArray("SELECT * FROM bdb.absent") << 0;
}

void TestBlocks::blockOfNoRows()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, sql);
    QFETCH(int, code);
    const bool v332 = version == QLatin1String("3.3.2");
    // Set before the connection is opened, so the query and the fetches run under the version
    // being tested.
    taosctl_set_version(v332 ? TaosCtlVersion::V3_3_2 : TaosCtlVersion::V3_3_6);
    Connection c;
    TAOS_RES *res = taos_query(c.get(), sql.constData());
    // Taken between the query and the fetch, since on 3.3.2 the fetch must leave exactly this
    // value. For the failed query it is what the query itself left behind.
    const int before = taos_errno(nullptr);
    // A pointer that is not null, so the check for nullptr proves that the call wrote to cols. The
    // -1 in n serves the same end below.
    TAOS_ROW cols = reinterpret_cast<TAOS_ROW>(&c);
    QCOMPARE(taos_fetch_block(res, &cols), 0);
    QCOMPARE(cols, nullptr);
    QCOMPARE(taos_errno(nullptr), v332 ? before : code); // 3.3.2 leaves the last error alone
    int n = -1;
    QCOMPARE(taos_fetch_block_s(res, &n, &cols), code);
    QCOMPARE(n, 0);
    taos_free_result(res);
}

void TestBlocks::messageBlocks_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("pastTheEnd"); // taos_fetch_block_s past the last block
    QTest::newRow("3.3.6") << "3.3.6" << int(0x800002FF);
    QTest::newRow("3.3.2") << "3.3.2" << -1;
}

// A message's blocks one by one, each of one table; after the last, no rows and the real
// client's code.
void TestBlocks::messageBlocks()
{
    QFETCH(QString, version);
    QFETCH(int, pastTheEnd);
    taosctl_set_version(version == QLatin1String("3.3.2") ? TaosCtlVersion::V3_3_2 : TaosCtlVersion::V3_3_6);
    Connection c;
    // With one vgroup, the rows of both tables go through the same vgroup, and the test expects
    // them in a single message.
    c.ok("CREATE DATABASE mdb VGROUPS 1 KEEP 36500");
    c.ok("CREATE STABLE mdb.st (ts TIMESTAMP, v INT) TAGS (g INT)");
    c.ok("CREATE TABLE mdb.a USING mdb.st TAGS (1)");
    c.ok("CREATE TABLE mdb.b USING mdb.st TAGS (2)");
    c.ok("CREATE TOPIC tp AS STABLE mdb.st");
    Consumer consumer({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    // One statement writes to both tables after the consumer has subscribed. The message read
    // below has to carry a block for each: two rows of a, then one of b.
    c.ok("INSERT INTO mdb.a VALUES (1700000000001, 1) (1700000000002, 2) mdb.b VALUES (1700000000003, 3)");
    TAOS_RES *msg = nullptr;
    // A poll may come back empty before the message is ready, so up to 20 polls of 100 ms are made
    // and the first message ends the loop.
    for (int i = 0; i < 20 && !msg; ++i) msg = tmq_consumer_poll(consumer.get(), 100);
    QVERIFY(msg);
    const bool v332 = version == QLatin1String("3.3.2");
    // Must come after the poll and right before the first fetch. The marker is an error that no
    // fetch here gives, so finding it unchanged shows that the fetch left the last error alone.
    const int marker = setLastErrorMarker();
    QStringList blocks;
    TAOS_ROW cols = nullptr;
    for (int n; (n = taos_fetch_block(msg, &cols)) > 0;) {
        QCOMPARE(taos_errno(nullptr), v332 ? marker : 0); // 3.3.2 leaves the last error alone
        QStringList values;
        for (int r = 0; r < n; ++r) values << QString::number(static_cast<const int32_t *>(cols[1])[r]);
        // The table name belongs to the block fetched last, so it is read inside the loop. The
        // first round gives "a:1,2" and the second "b:3".
        blocks << QString::fromUtf8(tmq_get_table_name(msg)) + QLatin1Char(':') + values.join(QLatin1Char(','));
    }
    QCOMPARE(blocks, (QStringList{QStringLiteral("a:1,2"), QStringLiteral("b:3")}));
    // The last error is now that of the fetch which ended the loop. On 3.3.6 this is a code
    // although taos_fetch_block itself only gave 0, so the end of a message cannot be told from
    // the last error as the end of a query can.
    QCOMPARE(taos_errno(nullptr), v332 ? marker : pastTheEnd);
    int n = -1;
    QCOMPARE(taos_fetch_block_s(msg, &n, &cols), pastTheEnd);
    QCOMPARE(n, 0);
    QCOMPARE(taos_fetch_row(msg), nullptr);
    taos_free_result(msg);
}

void TestBlocks::fieldsE()
{
    Connection c;
    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM bdb.t");
    TAOS_FIELD *fields = taos_fetch_fields(res);
    TAOS_FIELD_E *e = taos_fetch_fields_e(res);
    QVERIFY(e);
    // Both arrays describe the same columns in the same order; the extended one adds precision and
    // scale, which are 0 for the types in bdb.t.
    for (int i = 0; i < taos_field_count(res); ++i) {
        QCOMPARE(QByteArray(e[i].name), QByteArray(fields[i].name));
        QCOMPARE(e[i].type, fields[i].type);
        QCOMPARE(e[i].bytes, fields[i].bytes);
        QCOMPARE(e[i].precision, uint8_t(0));
        QCOMPARE(e[i].scale, uint8_t(0));
    }
    taos_free_result(res);
    res = taos_query(c.get(), "INSERT INTO bdb.t VALUES (1700000000009, 9, 9, 9, true, 'x', 'x')");
    // An insert has no columns to describe, so there is no array, as for a null result.
    QCOMPARE(taos_fetch_fields_e(res), nullptr);
    taos_free_result(res);
    QCOMPARE(taos_fetch_fields_e(nullptr), nullptr);
}

// The block in the server's own form: a header, each column's type and bytes and data length,
// then the columns (a text's offsets and values, NCHAR in UCS-4; a fixed-size one's NULL bitmap
// and values).
void TestBlocks::rawBlock()
{
    Connection c;
    // Two columns are enough to show both layouts: i has a fixed size, n has texts. Their values
    // are 1, NULL, 3 and 'ä', 'β', NULL.
    TAOS_RES *res = taos_query(c.get(), "SELECT i, n FROM bdb.t");
    int rows = -1;
    void *data = nullptr;
    QCOMPARE(taos_fetch_raw_block(res, &rows, &data), 0);
    QCOMPARE(rows, 3);
    const char *p = static_cast<const char *>(data);
    // Reads four bytes at any offset. Most fields past the header are not aligned, the first being
    // the size at 29, so they cannot be read through an int pointer.
    auto i32 = [p](std::size_t at) {
        int32_t v;
        std::memcpy(&v, p + at, 4);
        return v;
    };
    QCOMPARE(i32(0), 1);  // version
    QCOMPARE(i32(8), 3);  // rows
    QCOMPARE(i32(12), 2); // columns
    QCOMPARE(uint32_t(i32(16)), 0x80000000u);
    // The column descriptions start at 28 and take five bytes each, one for the type and four for
    // the size: 28 and 33. The data lengths follow at 28 + 2 * 5 = 38, four bytes each, and the
    // first column's data at 38 + 2 * 4 = 46.
    QCOMPARE(int(p[28]), TSDB_DATA_TYPE_INT);
    QCOMPARE(i32(29), 4);
    QCOMPARE(int(p[33]), TSDB_DATA_TYPE_NCHAR);
    // NCHAR(4) has room for four characters of four bytes and the two bytes of length, 18 in all.
    QCOMPARE(i32(34), 4 * 4 + 2);
    // Three ints of four bytes. The bitmap is not counted, although it stands in front of them.
    QCOMPARE(i32(38), 12);       // the INT column's values
    QCOMPARE(i32(42), 2 * 6);    // the NCHAR column's: two of one character
    const std::size_t ints = 46; // bitmap, then values
    // The bitmap's highest bit stands for the first row, so NULL in the second row is 0100 0000.
    // Three rows need one byte.
    QCOMPARE(uint8_t(p[ints]), uint8_t(0x40)); // the second row is NULL
    QCOMPARE(i32(ints + 1), 1);
    // The NULL row keeps its four bytes in the column, so the third value is 8 bytes in, not 4.
    QCOMPARE(i32(ints + 1 + 8), 3);
    // One byte of bitmap and 12 of values after 46 bring the NCHAR column to 59. Its three offsets
    // take 12 bytes, so its values start at 71.
    const std::size_t texts = ints + 1 + 12;
    QCOMPARE(i32(texts), 0);
    // The first text is 2 + 4 = 6 bytes long, which is where the second begins. A NULL takes no
    // room and has -1 for its offset.
    QCOMPARE(i32(texts + 4), 6);
    QCOMPARE(i32(texts + 8), -1);
    QCOMPARE(int(p[texts + 12]), 4); // 'ä' as one UCS-4 character
    QCOMPARE(i32(texts + 14), 0xe4);
    // 59 + 12 for the offsets + 12 for the values + 1 gives 84 bytes, counted from the start of
    // the header.
    QCOMPARE(i32(4), int(texts + 12 + 12 + 1)); // the length, with the last byte
    QCOMPARE(taos_fetch_raw_block(res, &rows, &data), 0);
    QCOMPARE(rows, 0);
    QCOMPARE(data, nullptr);
    taos_free_result(res);
}

// A stopped query gives no more rows; its code stays.
void TestBlocks::stopQuery()
{
    Connection c;
    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM bdb.t");
    // One row is fetched first, so that two rows of the block are still waiting when the query is
    // stopped. They are withheld too.
    QVERIFY(taos_fetch_row(res));
    taos_stop_query(res);
    QCOMPARE(taos_fetch_row(res), nullptr);
    QCOMPARE(taos_errno(res), 0);
    taos_free_result(res);
    taos_stop_query(nullptr);
}

// taos_query_a reports on another thread; taos_fetch_rows_a brings a block at a time, which
// taos_fetch_row then reads.
void TestBlocks::asyncQuery()
{
    Connection c;
    c.ok("CREATE TABLE bdb.big (ts TIMESTAMP, v INT)");
    fill(c, "bdb.big", 5000);
    // Its address goes along as param, so it has to stay in scope until the callback has run.
    Told query;
    taos_query_a(c.get(), "SELECT ts, v FROM bdb.big", &Told::callback, &query);
    QTRY_COMPARE_WITH_TIMEOUT(query.count(), std::size_t(1), 5000);
    QCOMPARE(query.code(0), 0);
    // thread is read without the lock. That is sound here because count() has already seen the
    // call under the same mutex, and no second call uses this Told.
    QVERIFY(query.thread != std::this_thread::get_id());
    TAOS_RES *res = query.result(0);
    Told fetches;
    QList<int> rowsRead;
    // One fetch at a time: the next is asked for only after the last has reported and its rows
    // were read. The callback's code is the number of rows, so the rounds give 4096, 904 and then
    // 0, which ends the loop.
    for (std::size_t i = 0;; ++i) {
        taos_fetch_rows_a(res, &Told::callback, &fetches);
        QTRY_COMPARE_WITH_TIMEOUT(fetches.count(), i + 1, 5000);
        const int n = fetches.code(i);
        if (n <= 0) break;
        int read = 0;
        while (read < n && taos_fetch_row(res)) ++read;
        // The inner loop stops at n rows. One call more would ask taos_fetch_row for a row beyond
        // the block just brought.
        rowsRead << read;
    }
    QCOMPARE(rowsRead, (QList<int>{4096, 904}));
    taos_free_result(res);

    Told failed;
    // A failure reaches the callback with a result as well as the code. The result carries the
    // same code and is the test's to free.
    taos_query_a_with_reqid(c.get(), "SELECT * FROM bdb.absent", &Told::callback, &failed, 7);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), std::size_t(1), 5000);
    QCOMPARE(failed.code(0), int(0x80002603));
    QCOMPARE(taos_errno(failed.result(0)), int(0x80002603));
    Told fetchOfFailed;
    taos_fetch_rows_a(failed.result(0), &Told::callback, &fetchOfFailed);
    QTRY_COMPARE_WITH_TIMEOUT(fetchOfFailed.count(), std::size_t(1), 5000);
    QCOMPARE(fetchOfFailed.code(0), 0); // no rows, as the real client says
    taos_free_result(failed.result(0));
}

void TestBlocks::asyncRefusals()
{
    // Refusals arrive through the callback like any other outcome, with a result to free, even
    // when there was no connection to run on.
    Told noConnection;
    taos_query_a(nullptr, "SHOW DATABASES", &Told::callback, &noConnection);
    QTRY_COMPARE_WITH_TIMEOUT(noConnection.count(), std::size_t(1), 5000);
    QCOMPARE(noConnection.code(0), int(0x80000213));
    taos_free_result(noConnection.result(0));

    Connection c;
    Told noSql;
    taos_query_a(c.get(), nullptr, &Told::callback, &noSql);
    QTRY_COMPARE_WITH_TIMEOUT(noSql.count(), std::size_t(1), 5000);
    QCOMPARE(noSql.code(0), int(0x80000118));
    taos_free_result(noSql.result(0));

    taos_query_a(c.get(), "SHOW DATABASES", nullptr, nullptr); // no callback: nothing runs
    taos_fetch_rows_a(nullptr, &Told::callback, &noSql);
    QCOMPARE(noSql.count(), std::size_t(1));

    // A consumed message is no query result.
    c.ok("CREATE TOPIC tp AS DATABASE bdb");
    // The topic was created after init() had inserted its rows, and nothing is inserted here.
    // Starting at the earliest position is what makes the consumer get a message at all.
    Consumer consumer({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    TAOS_RES *msg = nullptr;
    for (int i = 0; i < 20 && !msg; ++i) msg = tmq_consumer_poll(consumer.get(), 100);
    QVERIFY(msg);
    Told ofMessage;
    taos_fetch_rows_a(msg, &Told::callback, &ofMessage);
    QTRY_COMPARE_WITH_TIMEOUT(ofMessage.count(), std::size_t(1), 5000);
    QCOMPARE(ofMessage.code(0), int(0x80000110));
    taos_free_result(msg);
}

void TestBlocks::validateSql_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<int>("code");
    QTest::newRow("a query") << QByteArray("SELECT * FROM bdb.t") << 0;
    QTest::newRow("an insert") << QByteArray("INSERT INTO bdb.t VALUES (1700000000009, 9, 9, 9, true, 'x', 'x')") << 0;
    QTest::newRow("a syntax error") << QByteArray("SELEC * FROM bdb.t") << int(0x80002600);
    QTest::newRow("a query of no table") << QByteArray("SELECT * FROM bdb.absent") << int(0x80002603);
    QTest::newRow("a query of no column") << QByteArray("SELECT nope FROM bdb.t") << int(0x80002602);
}

// The code taos_query would give, with nothing run: the insert writes no row.
void TestBlocks::validateSql()
{
    QFETCH(QByteArray, sql);
    QFETCH(int, code);
    Connection c;
    QCOMPARE(taos_validate_sql(c.get(), sql.constData()), code);
    // Three rows are those from init(). Had the insert among the test rows been run, there would
    // be four.
    QCOMPARE(c.ok("SELECT COUNT(*) FROM bdb.t"), QStringList{QStringLiteral("3")});
}

void TestBlocks::loadTableInfo_data()
{
    // A null db means to connect without a current database, which is what turns the plain name
    // "t" into an error while "t,big" passes with bdb current.
    QTest::addColumn<QByteArray>("db"); // the connection's current database
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("code");
    QTest::newRow("empty") << QByteArray() << QByteArray("") << 0;
    QTest::newRow("db.table") << QByteArray() << QByteArray("bdb.t") << 0;
    // Only the form of the names counts: neither the table nor the database need exist.
    QTest::newRow("tables that are not there") << QByteArray() << QByteArray("bdb.nope, other.none") << 0;
    QTest::newRow("current database") << QByteArray("bdb") << QByteArray("t,big") << 0;
    QTest::newRow("quoted names") << QByteArray() << QByteArray("`bdb`.`a b`") << 0;
    QTest::newRow("blanks around") << QByteArray() << QByteArray(" bdb.t ,\tbdb.u\n") << 0;
    QTest::newRow("no current database") << QByteArray() << QByteArray("t") << int(0x80000200);
    QTest::newRow("three parts") << QByteArray() << QByteArray("a.b.c") << int(0x80000200);
    QTest::newRow("empty entry") << QByteArray() << QByteArray("bdb.t,") << int(0x80000200);
    QTest::newRow("no database before the dot") << QByteArray() << QByteArray(".t") << int(0x80000200);
    QTest::newRow("a blank inside a name") << QByteArray() << QByteArray("bdb.t u") << int(0x80000200);
    QTest::newRow("another character") << QByteArray() << QByteArray("bdb.t-u") << int(0x80000200);
    // The limit lies between this row and the next: 192 characters of table name pass, 193 do not.
    // The "bdb." in front is not counted.
    QTest::newRow("a table name too long") << QByteArray() << QByteArray("bdb." + QByteArray(193, 'x')) << int(0x80000200);
    QTest::newRow("192 characters") << QByteArray() << QByteArray("bdb." + QByteArray(192, 'x')) << 0;
}

void TestBlocks::loadTableInfo()
{
    QFETCH(QByteArray, db);
    QFETCH(QByteArray, list);
    QFETCH(int, code);
    Connection c(db.isNull() ? nullptr : db.constData());
    QCOMPARE(taos_load_table_info(c.get(), list.constData()), code);
    // Without a connection the answer is the same for every row, so the connection is checked
    // before the list is.
    QCOMPARE(taos_load_table_info(nullptr, list.constData()), int(0x80000213));
}

// The vgroup of a table, existing or not, is the one its rows reach a consumer from.
void TestBlocks::tableVgroup()
{
    Connection c;
    c.ok("CREATE TOPIC tp AS DATABASE bdb");
    Consumer consumer({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    int vgT = 0, vgNot = 0;
    QCOMPARE(taos_get_table_vgId(c.get(), "bdb", "t", &vgT), 0);
    // Asked before the table is created. The rows inserted afterwards must arrive from the vgroup
    // named here, which shows that it follows from the name and not from the table's existence.
    QCOMPARE(taos_get_table_vgId(c.get(), "bdb", "later", &vgNot), 0);
    c.ok("CREATE TABLE bdb.later (ts TIMESTAMP, v INT)");
    c.ok("INSERT INTO bdb.later VALUES (1700000000001, 1)");
    QMap<QString, int> vgOf;
    // The two tables may be in different vgroups and so arrive in different messages, in no set
    // order. Polling goes on until both names have been seen or 40 polls are over.
    for (int i = 0; i < 40 && vgOf.size() < 2; ++i) {
        TAOS_RES *msg = tmq_consumer_poll(consumer.get(), 100);
        if (!msg) continue;
        while (taos_fetch_row(msg)) vgOf[QString::fromUtf8(tmq_get_table_name(msg))] = tmq_get_vgroup_id(msg);
        taos_free_result(msg);
    }
    QCOMPARE(vgOf.value(QStringLiteral("t")), vgT);
    QCOMPARE(vgOf.value(QStringLiteral("later")), vgNot);
    int vg = -1;
    // On an error the output keeps what it held, as the -1 shows on the next line.
    QCOMPARE(taos_get_table_vgId(c.get(), "absent", "t", &vg), int(0x80000388));
    QCOMPARE(vg, -1);
    QCOMPARE(taos_get_table_vgId(c.get(), nullptr, "t", &vg), int(0x80000229));
    QCOMPARE(taos_get_table_vgId(c.get(), "bdb", "t", nullptr), int(0x80000229));
    QCOMPARE(taos_get_table_vgId(nullptr, "bdb", "t", &vg), int(0x80000213));

    // All at once: the same vgroups, written only when every table's is known.
    const char *names[] = {"t", "later", "t"};
    int ids[3] = {-1, -1, -1};
    QCOMPARE(taos_get_tables_vgId(c.get(), "bdb", names, 3, ids), 0);
    QCOMPARE(ids[0], vgT);
    QCOMPARE(ids[1], vgNot);
    QCOMPARE(ids[2], vgT);
    int none[1] = {-1};
    QCOMPARE(taos_get_tables_vgId(c.get(), "absent", names, 1, none), int(0x80000388));
    QCOMPARE(none[0], -1);
    QCOMPARE(taos_get_tables_vgId(c.get(), "bdb", names, 0, none), int(0x80000229));
}

void TestBlocks::currentDatabase_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("required"); // -1: left as it was
    // "bdb" needs 4 bytes with its terminator. A len of 4 is thus just enough, while 3 leaves room
    // for "bd" and the terminator and reports 4 as required. When the name fits, required is not
    // written.
    QTest::newRow("room") << "3.3.6" << 16 << 0 << QByteArray("bdb") << -1;
    QTest::newRow("just room") << "3.3.6" << 4 << 0 << QByteArray("bdb") << -1;
    QTest::newRow("one short") << "3.3.6" << 3 << int(0x80000118) << QByteArray("bd") << 4;
    QTest::newRow("no buffer") << "3.3.6" << 0 << int(0x80000118) << QByteArray() << 4;
    // 3.3.2 writes the same bytes but returns a plain -1; the code is then found in the last error
    // alone.
    QTest::newRow("one short, 3.3.2") << "3.3.2" << 3 << -1 << QByteArray("bd") << 4;
}

// taos_get_current_db writes what fits and says how much is needed; taos_reset_current_db
// leaves the connection without one.
void TestBlocks::currentDatabase()
{
    QFETCH(QString, version);
    QFETCH(int, len);
    QFETCH(int, code);
    QFETCH(QByteArray, written);
    QFETCH(int, required);
    taosctl_set_version(version == QLatin1String("3.3.2") ? TaosCtlVersion::V3_3_2 : TaosCtlVersion::V3_3_6);
    Connection c("bdb");
    char buf[32];
    // Fills the buffer so that the text and terminator written by the call stand out from what was
    // there before.
    std::memset(buf, '#', sizeof buf);
    int needed = -1;
    QCOMPARE(taos_get_current_db(c.get(), len ? buf : nullptr, len, &needed), code);
    // With a len of 0 the call gets no buffer, so there is nothing to compare.
    if (len) QCOMPARE(QByteArray(buf), written);
    QCOMPARE(needed, required);
    if (code != 0) QCOMPARE(taos_errno(nullptr), int(0x80000118));

    taos_reset_current_db(c.get());
    QCOMPARE(taos_get_current_db(c.get(), buf, sizeof buf, &needed), 0);
    QCOMPARE(QByteArray(buf), QByteArray());
    QCOMPARE(c.run("SELECT * FROM t").code, int(0x80002616)); // no database now
}

void TestBlocks::dataTypeNames()
{
    QCOMPARE(QByteArray(taos_data_type(TSDB_DATA_TYPE_INT)), QByteArray("TSDB_DATA_TYPE_INT"));
    // BINARY and VARCHAR are one type with two names, and the name given back is VARCHAR.
    QCOMPARE(QByteArray(taos_data_type(TSDB_DATA_TYPE_BINARY)), QByteArray("TSDB_DATA_TYPE_VARCHAR"));
    QCOMPARE(QByteArray(taos_data_type(TSDB_DATA_TYPE_UBIGINT)), QByteArray("TSDB_DATA_TYPE_UBIGINT"));
    QCOMPARE(QByteArray(taos_data_type(TSDB_DATA_TYPE_GEOMETRY)), QByteArray("TSDB_DATA_TYPE_GEOMETRY"));
    // A type without a name here and a number that is no type get the same text, not a null
    // pointer.
    QCOMPARE(QByteArray(taos_data_type(TSDB_DATA_TYPE_DECIMAL64)), QByteArray("UNKNOWN"));
    QCOMPARE(QByteArray(taos_data_type(-1)), QByteArray("UNKNOWN"));
}

// tmq_commit_offset_sync commits an offset of a vgroup the consumer holds, checked as a seek;
// tmq_get_vgroup_offset gives the position a message was read from.
void TestBlocks::commitOffset()
{
    Connection c;
    // One vgroup means one position to follow, so the offsets below can be compared without asking
    // which vgroup they belong to.
    c.ok("CREATE DATABASE odb VGROUPS 1 KEEP 36500");
    c.ok("CREATE TABLE odb.t (ts TIMESTAMP, v INT)");
    c.ok("CREATE TOPIC tp AS SELECT * FROM odb.t");
    // Automatic commits are off; otherwise the check that nothing has been committed yet could
    // fail after the poll.
    Consumer consumer({{"group.id", "g"}, {"auto.offset.reset", "earliest"}, {"enable.auto.commit", "false"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    tmq_t *tmq = consumer.get();
    const QList<int> vgroups = vgroupsHeld(tmq, "tp");
    QCOMPARE(vgroups.size(), 1);
    const int vg = vgroups[0];
    // Taken before the inserts, so it is the position from which the first message must be read.
    const int64_t start = tmq_position(tmq, "tp", vg);
    c.ok("INSERT INTO odb.t VALUES (1700000000001, 1)");
    c.ok("INSERT INTO odb.t VALUES (1700000000002, 2)");
    TAOS_RES *msg = nullptr;
    for (int i = 0; i < 20 && !msg; ++i) msg = tmq_consumer_poll(tmq, 100);
    QVERIFY(msg);
    QCOMPARE(tmq_get_vgroup_offset(msg), start);
    taos_free_result(msg);
    const int64_t after = tmq_position(tmq, "tp", vg);
    QVERIFY(after > start);

    // Offsets and error codes share one int64_t. The inner cast to int makes the code negative
    // before it is widened; without it the value would be a large positive number and match no
    // error.
    QCOMPARE(tmq_committed(tmq, "tp", vg), int64_t(int(0x80004011)));
    // start + 1 is in range whatever the message's size, since after was shown to be greater than
    // start.
    QCOMPARE(tmq_commit_offset_sync(tmq, "tp", vg, start + 1), 0);
    QCOMPARE(tmq_committed(tmq, "tp", vg), start + 1);
    QCOMPARE(tmq_position(tmq, "tp", vg), after); // a commit moves no position
    // The calls from here are wrong in one thing each: an offset past the end, a vgroup not held,
    // a topic not subscribed to, no topic, no consumer. Each has its own code but the last two,
    // which share one.
    QCOMPARE(tmq_commit_offset_sync(tmq, "tp", vg, after + 100), int(0x80004007));
    QCOMPARE(tmq_commit_offset_sync(tmq, "tp", vg + 100, start), int(0x80004008));
    QCOMPARE(tmq_commit_offset_sync(tmq, "other", vg, start), int(0x80004009));
    QCOMPARE(tmq_commit_offset_sync(tmq, nullptr, vg, start), int(0x80000118));
    QCOMPARE(tmq_commit_offset_sync(nullptr, "tp", vg, start), int(0x80000118));

    // Starts at 1 because success is reported as 0, so the wait below cannot pass before the
    // callback has run. It is atomic because the callback may run on another thread.
    std::atomic<int> told{1};
    tmq_commit_offset_async(
        tmq, "tp", vg, after,
        [](tmq_t *, int32_t code, void *param) { static_cast<std::atomic<int> *>(param)->store(code); }, &told);
    QTRY_COMPARE_WITH_TIMEOUT(told.load(), 0, 5000);
    QCOMPARE(tmq_committed(tmq, "tp", vg), after);

    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM odb.t");
    // A query's rows were not read from a topic, so there is no offset, and the error comes back
    // in its place.
    QCOMPARE(tmq_get_vgroup_offset(res), int64_t(int(0x80004006)));
    taos_free_result(res);
}

// Makes a main() with a QCoreApplication and no GUI. The .moc include after it is needed because a
// class with Q_OBJECT is defined in a .cpp; without it the class's meta-object code is missing at
// link time.
QTEST_GUILESS_MAIN(TestBlocks)
#include "tst_blocks.moc"
