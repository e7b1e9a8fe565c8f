// Rows as the client sees them: fields, the row layout, lengths and taos_print_row's text.
#include "TaosTestSupport.h"

#include <QtCore/QObject>

#include <cstring>

namespace {

// A POINT's well-known binary form, as a GEOMETRY value is kept: byte order 1, type 1, x, y.
QByteArray pointWkb(double x, double y)
{
    // The explicit length is needed because the literal holds NULs: without it the array would end
    // after the first two bytes. The type takes four bytes, lowest first.
    QByteArray b("\x01\x01\x00\x00\x00", 5);
    for (double d : {x, y}) {
        uint64_t bits;
        // Copying the bytes is the defined way to get at a double's bit pattern; reading it
        // through a cast pointer would break the aliasing rules.
        std::memcpy(&bits, &d, sizeof bits);
        // Shifting yields the lowest byte first whatever the host's own byte order. For 1.0 the
        // bits are 0x3FF0000000000000, so six zero bytes come out, then F0 and 3F.
        for (int k = 0; k < 8; ++k) b += char((bits >> (8 * k)) & 0xFF);
    }
    // The result is 5 + 2 * 8 = 21 bytes, which is why GEOMETRY(21) is just wide enough for a
    // point in the tests below.
    return b;
}

// Bytes as printRow gives them (embedded NULs included).
QString utf8(const QByteArray &b) { return QString::fromUtf8(b.constData(), b.size()); }

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table that its
// namesake then reads with QFETCH, once per row, so column names and types must agree between the
// two.
class TestPrint : public QObject {
    Q_OBJECT

private slots:
    // Qt calls this before each test function and each data row, so the tests can create the same
    // names, such as database d, again and again.
    void init() { taosctl_reset(); }
    void cleanupTestCase() { taosctl_reset(); }

    void fieldsAndLayout();
    void widthsAndLengths_data();
    void widthsAndLengths();
    void newTypes_data();
    void newTypes();
    void newTypesInQueries();
    void geometryValues_data();
    void geometryValues();
    void printRow_data();
    void printRow();
    void printRowWithSize_data();
    void printRowWithSize();
    void jsonTagPrintsNothing();
    void printRowFromCallerData();
    void printRowBadArguments();
    void statementWithoutRows();
};

// Reads a row through the raw client calls and checks it from three sides: the field descriptions,
// the pointers in the row and the lengths. A second row, NULL except for its key, shows what those
// calls give for a missing value.
void TestPrint::fieldsAndLayout()
{
    Connection c;
    // KEEP 36500 lets in rows stamped a few milliseconds after the epoch. The default of 3650 days
    // would refuse them as out of range, and the same holds for the other databases made here.
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("USE d");
    c.ok("CREATE TABLE t (ts TIMESTAMP, b BOOL, i8 TINYINT, i16 SMALLINT, i32 INT, i64 BIGINT, f FLOAT, d DOUBLE, "
         "s VARCHAR(10), n NCHAR(4), u8 TINYINT UNSIGNED, u16 SMALLINT UNSIGNED, u32 INT UNSIGNED, u64 BIGINT UNSIGNED)");
    c.ok("INSERT INTO t VALUES (1, true, -1, -2, -3, -4, 0.5, 0.25, 'hello', 'äö', 1, 2, 3, 4) "
         "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");

    // The query is made directly because the checks below need the result itself, with its row
    // pointers and lengths. It then has to be freed by hand.
    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM t");
    QCOMPARE(taos_errno(res), 0);
    QCOMPARE(taos_field_count(res), 14);
    TAOS_FIELD *f = taos_fetch_fields(res);
    QVERIFY(f);
    struct Expect { const char *name; int type; int bytes; };
    // The order must follow the column list of CREATE TABLE, since the loop compares by index. For
    // s and n the width is the declared one, 10 and 4, whatever the rows hold.
    const Expect expect[] = {
        {"ts", TSDB_DATA_TYPE_TIMESTAMP, 8}, {"b", TSDB_DATA_TYPE_BOOL, 1}, {"i8", TSDB_DATA_TYPE_TINYINT, 1},
        {"i16", TSDB_DATA_TYPE_SMALLINT, 2}, {"i32", TSDB_DATA_TYPE_INT, 4}, {"i64", TSDB_DATA_TYPE_BIGINT, 8},
        {"f", TSDB_DATA_TYPE_FLOAT, 4}, {"d", TSDB_DATA_TYPE_DOUBLE, 8}, {"s", TSDB_DATA_TYPE_VARCHAR, 10},
        {"n", TSDB_DATA_TYPE_NCHAR, 4}, {"u8", TSDB_DATA_TYPE_UTINYINT, 1}, {"u16", TSDB_DATA_TYPE_USMALLINT, 2},
        {"u32", TSDB_DATA_TYPE_UINT, 4}, {"u64", TSDB_DATA_TYPE_UBIGINT, 8},
    };
    for (int i = 0; i < 14; ++i) {
        QCOMPARE(QByteArray(f[i].name), QByteArray(expect[i].name));
        QCOMPARE(int(f[i].type), expect[i].type);
        QCOMPARE(f[i].bytes, expect[i].bytes);
    }

    TAOS_ROW row = taos_fetch_row(res);
    QVERIFY(row);
    int *len = taos_fetch_lengths(res);
    QVERIFY(len);
    int64_t ts;
    // Row entries are untyped pointers to the value's bytes, so the reader has to choose the C
    // type from the field's type. The copy works for any alignment.
    std::memcpy(&ts, row[0], 8);
    QCOMPARE(ts, int64_t(1));
    QCOMPARE(*static_cast<int8_t *>(row[1]), int8_t(1));
    QCOMPARE(*static_cast<int16_t *>(row[3]), int16_t(-2));
    QCOMPARE(*static_cast<int32_t *>(row[4]), int32_t(-3));
    QCOMPARE(*static_cast<int64_t *>(row[5]), int64_t(-4));
    QCOMPARE(*static_cast<float *>(row[6]), 0.5f);
    QCOMPARE(*static_cast<double *>(row[7]), 0.25);
    QCOMPARE(*static_cast<uint64_t *>(row[13]), uint64_t(4));
    // Text is not NUL-terminated; its length is in the two bytes before it and in lengths[].
    uint16_t slen, nlen;
    // The row pointer addresses the first text byte, so the length prefix starts two bytes before
    // it. For 'hello' that prefix is 5, not the column's 10.
    std::memcpy(&slen, static_cast<char *>(row[8]) - 2, 2);
    std::memcpy(&nlen, static_cast<char *>(row[9]) - 2, 2);
    QCOMPARE(int(slen), 5);
    QCOMPARE(int(nlen), 4); // two characters of two UTF-8 bytes each
    QCOMPARE(QByteArray(static_cast<char *>(row[8]), slen), QByteArray("hello"));
    QCOMPARE(QByteArray(static_cast<char *>(row[9]), nlen), QByteArray("äö"));
    // These are the sizes of the values and not of the columns: s has 5 here but 10 in its field.
    // For n both numbers are 4 by coincidence, one counting bytes and the other characters.
    const int lengths[] = {8, 1, 1, 2, 4, 8, 4, 8, 5, 4, 1, 2, 4, 8};
    for (int i = 0; i < 14; ++i) QCOMPARE(len[i], lengths[i]);

    // Lengths describe the row fetched last, so they are asked for again after this fetch.
    row = taos_fetch_row(res);
    QVERIFY(row);
    len = taos_fetch_lengths(res);
    // The timestamp is the row's key and has a value even here, which is why the loop below starts
    // at column 1.
    QVERIFY(row[0]);
    for (int i = 1; i < 14; ++i) {
        QVERIFY(!row[i]);
        QCOMPARE(len[i], 0);
    }
    QVERIFY(!taos_fetch_row(res));
    QVERIFY(!taos_fetch_row(res)); // stays at the end
    taos_free_result(res);
}

namespace {

// A result of one value of the given type, as "SELECT v" returns it; a JSON value, a tag only,
// comes from a child table's tag.
TAOS_RES *oneValue(const Connection &c, const QByteArray &type, const QByteArray &literal)
{
    // The caller owns the result returned and must free it. A failed query gives a result too, so
    // the caller checks taos_errno before reading it.
    c.ok("CREATE DATABASE IF NOT EXISTS d KEEP 36500");
    // JSON takes its own path because a column of that type is refused, as newTypes_data shows.
    // The INSERT creates the child table c1 with its tag and also gives it the one row for the
    // select to return.
    if (type == "JSON") {
        c.ok("CREATE STABLE d.st (ts TIMESTAMP, x INT) TAGS (v JSON)");
        c.ok("INSERT INTO d.c1 USING d.st TAGS (" + literal + ") VALUES (1000, 1)");
        return taos_query(c.get(), "SELECT v FROM d.c1");
    }
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, v " + type + ")");
    c.ok("INSERT INTO d.t VALUES (1000, " + literal + ")");
    return taos_query(c.get(), "SELECT v FROM d.t");
}

} // namespace

void TestPrint::widthsAndLengths_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("literal");
    QTest::addColumn<int>("code");   // TAOS_FIELD.type
    QTest::addColumn<int>("bytes");  // TAOS_FIELD.bytes
    QTest::addColumn<int>("length"); // taos_fetch_lengths

    // The arguments after the literal are, in order, the type code, the width reported for the
    // column and the length of this one value. The last two agree for the fixed-size types unless
    // the value is NULL.
    auto row = [](const char *name, const char *type, const QByteArray &literal, int code, int bytes, int length) {
        QTest::newRow(name) << QByteArray(type) << literal << code << bytes << length;
    };
    row("bool", "BOOL", "true", TSDB_DATA_TYPE_BOOL, 1, 1);
    row("tinyint", "TINYINT", "-1", TSDB_DATA_TYPE_TINYINT, 1, 1);
    row("tinyint unsigned", "TINYINT UNSIGNED", "1", TSDB_DATA_TYPE_UTINYINT, 1, 1);
    row("smallint", "SMALLINT", "-1", TSDB_DATA_TYPE_SMALLINT, 2, 2);
    row("smallint unsigned", "SMALLINT UNSIGNED", "1", TSDB_DATA_TYPE_USMALLINT, 2, 2);
    row("int", "INT", "-1", TSDB_DATA_TYPE_INT, 4, 4);
    row("int unsigned", "INT UNSIGNED", "1", TSDB_DATA_TYPE_UINT, 4, 4);
    row("float", "FLOAT", "0.5", TSDB_DATA_TYPE_FLOAT, 4, 4);
    row("bigint", "BIGINT", "-1", TSDB_DATA_TYPE_BIGINT, 8, 8);
    row("bigint unsigned", "BIGINT UNSIGNED", "1", TSDB_DATA_TYPE_UBIGINT, 8, 8);
    row("double", "DOUBLE", "0.5", TSDB_DATA_TYPE_DOUBLE, 8, 8);
    row("timestamp", "TIMESTAMP", "5", TSDB_DATA_TYPE_TIMESTAMP, 8, 8);
    row("varchar", "VARCHAR(10)", "'hello'", TSDB_DATA_TYPE_VARCHAR, 10, 5);
    // BINARY is another name for VARCHAR and is reported with VARCHAR's type code, so a client
    // cannot tell which word the table was created with.
    row("binary is varchar", "BINARY(7)", "'ab'", TSDB_DATA_TYPE_VARCHAR, 7, 2);
    // An empty text has length 0, just like a NULL. What separates them is the row pointer, which
    // is set here and null for \"null text\" below.
    row("empty varchar", "VARCHAR(3)", "''", TSDB_DATA_TYPE_VARCHAR, 3, 0);
    // NCHAR(n) reports n characters; its value arrives as UTF-8, counted in bytes.
    row("nchar", "NCHAR(4)", "'äö'", TSDB_DATA_TYPE_NCHAR, 4, 4);
    // Two characters of four UTF-8 bytes make 8 bytes in a column that reports 2. A buffer for
    // NCHAR values therefore cannot be sized from the field's bytes alone.
    row("nchar of four-byte characters", "NCHAR(2)", "'\xF0\x9F\x98\x80\xF0\x9F\x98\x80'", TSDB_DATA_TYPE_NCHAR, 2, 8);
    row("varbinary from text", "VARBINARY(6)", "'ab'", TSDB_DATA_TYPE_VARBINARY, 6, 2);
    // The SQL text is \x00ff10, three pairs of hex digits, and is kept as three bytes. Without the
    // \x prefix, as in the row above, the characters themselves are the bytes.
    row("varbinary from hex", "VARBINARY(6)", "'\\x00ff10'", TSDB_DATA_TYPE_VARBINARY, 6, 3);
    row("geometry: a point is 21 bytes", "GEOMETRY(32)", "'POINT(1 2)'", TSDB_DATA_TYPE_GEOMETRY, 32, 21);
    // A JSON tag is declared without a length and reports the fixed width 4095. The literal
    // {\"k\":\"v\"} is 9 bytes long.
    row("json", "JSON", "'{\"k\":\"v\"}'", TSDB_DATA_TYPE_JSON, 4095, 9);
    row("null number", "INT", "NULL", TSDB_DATA_TYPE_INT, 4, 0);
    row("null text", "VARCHAR(3)", "NULL", TSDB_DATA_TYPE_VARCHAR, 3, 0);
}

// TAOS_FIELD.bytes as the client library reports each type, and taos_fetch_lengths: the fixed
// size, the value's bytes for the variable types, 0 for NULL.
void TestPrint::widthsAndLengths()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, literal);
    QFETCH(int, code);
    QFETCH(int, bytes);
    QFETCH(int, length);
    Connection c;
    TAOS_RES *res = oneValue(c, type, literal);
    QCOMPARE(taos_errno(res), 0);
    QCOMPARE(taos_field_count(res), 1);
    const TAOS_FIELD *f = taos_fetch_fields(res);
    QVERIFY(f);
    QCOMPARE(int(f->type), code);
    QCOMPARE(f->bytes, bytes);
    TAOS_ROW row = taos_fetch_row(res);
    QVERIFY(row);
    // The row must have been fetched before this call, since the lengths are those of the current
    // row.
    QCOMPARE(taos_fetch_lengths(res)[0], length);
    // Both sides are booleans, so this checks two things: a NULL gives a null pointer, and any
    // other value, the empty text included, does not.
    QCOMPARE(row[0] == nullptr, literal == "NULL");
    taos_free_result(res);
}

void TestPrint::newTypes_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("error"); // empty: accepted

    // newTypes repeats these two statements word for word to prepare for the INSERT rows, so a
    // changed column or width has to be changed there as well.
    const QByteArray table = "CREATE TABLE d.t (ts TIMESTAMP, b VARBINARY(4), g GEOMETRY(21))";
    const QByteArray stable = "CREATE STABLE d.s (ts TIMESTAMP, b VARBINARY(4)) TAGS (j JSON)";
    auto row = [](const char *name, const QByteArray &sql, const QByteArray &error) {
        QTest::newRow(name) << sql << QString::fromUtf8(error);
    };
    row("varbinary and geometry columns", table, QByteArray());
    row("a json tag", stable, QByteArray());
    row("varbinary and geometry tags", "CREATE STABLE d.s (ts TIMESTAMP, v INT) TAGS (b VARBINARY(4), g GEOMETRY(8))",
        QByteArray());
    row("json column", "CREATE TABLE d.x (ts TIMESTAMP, j JSON)", "Only tag can be json type");
    row("json beside another tag", "CREATE STABLE d.x (ts TIMESTAMP, v INT) TAGS (j JSON, g INT)",
        "Only one tag if there is a json tag");
    row("varbinary without length", "CREATE TABLE d.x (ts TIMESTAMP, b VARBINARY)", "syntax error near \")\"");
    row("geometry of length 0", "CREATE TABLE d.x (ts TIMESTAMP, g GEOMETRY(0))",
        "Invalid binary/nchar column length: 0 of GEOMETRY column g, 1 to 16382");
    // The point's 21 bytes fill GEOMETRY(21) exactly, so this row also checks the upper edge of
    // the width.
    row("varbinary value", "INSERT INTO d.t VALUES (1, '\\x0102', 'POINT(1 2)')", QByteArray());
    // Three hex digits do not form whole bytes, so the value is refused as malformed before its
    // length matters.
    row("varbinary of odd hex", "INSERT INTO d.t VALUES (1, '\\x012', NULL)",
        "syntax error near '\\x012' (invalid varbinary data)");
    row("varbinary of a non-hex digit", "INSERT INTO d.t VALUES (1, '\\x0g', NULL)",
        "syntax error near '\\x0g' (invalid varbinary data)");
    // Ten hex digits are five bytes, one more than VARBINARY(4) holds. The bound is on the decoded
    // bytes, not on the text as written.
    row("varbinary too long", "INSERT INTO d.t VALUES (1, '\\x0102030405', NULL)",
        "Value too long for column/tag: b");
    // The message quotes the statement from the number to its end, with NULL turned into lower
    // case.
    row("varbinary from a number", "INSERT INTO d.t VALUES (1, 12, NULL)",
        "syntax error near '12, null)' (invalid varbinary data)");
    // A line of two points takes 1 + 4 + 4 + 2 * 16 = 41 bytes, which is over the 21 of column g.
    row("geometry too long", "INSERT INTO d.t VALUES (1, NULL, 'LINESTRING(1 2, 3 4)')",
        "Value too long for column/tag: g");
    // This row and the next fix the limit at 4095 bytes: that many are taken and 4096 are refused.
    // The value is a run of one letter, so only its length is in question.
    row("json of 4095 bytes", "INSERT INTO d.c USING d.s TAGS ('" + QByteArray(4095, 'j') + "') VALUES (1, NULL)",
        QByteArray());
    row("json too long", "INSERT INTO d.c USING d.s TAGS ('" + QByteArray(4096, 'j') + "') VALUES (1, NULL)",
        "Value too long for column/tag: j");
}

// VARBINARY, GEOMETRY and JSON are accepted where the real server takes them, and their values
// checked as it checks them.
void TestPrint::newTypes()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, error);
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    // Only the INSERT rows get the tables made in advance. The CREATE rows use the names d.t and
    // d.s themselves and would find them taken.
    if (sql.startsWith("INSERT")) {
        c.ok("CREATE TABLE d.t (ts TIMESTAMP, b VARBINARY(4), g GEOMETRY(21))");
        c.ok("CREATE STABLE d.s (ts TIMESTAMP, b VARBINARY(4)) TAGS (j JSON)");
    }
    const Outcome o = c.run(sql);
    // A statement that succeeds carries the text \"success\", so the empty string in the data
    // table is translated to it before comparing.
    QCOMPARE(o.error, error.isEmpty() ? QStringLiteral("success") : error);
}

// Values of the new types count and come back from FIRST and LAST like any other value.
void TestPrint::newTypesInQueries()
{
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, b VARBINARY(4), g GEOMETRY(21))");
    // Columns b and g each have one NULL, in different rows, so that COUNT, FIRST and LAST must
    // skip it. LAST(b) comes from row 3 and LAST(g) from row 2.
    c.ok("INSERT INTO d.t VALUES (1, '\\x01', 'POINT(1 2)') (2, NULL, 'POINT(3 4)') (3, 'z', NULL)");
    // VARBINARY values appear as hex, so 'z' becomes \x7A, while a GEOMETRY appears as its raw
    // bytes. Those contain NULs, which is why the expected text goes through utf8 with its
    // explicit size.
    QCOMPARE(c.run("SELECT COUNT(b), COUNT(g), FIRST(b), LAST(b), FIRST(g), LAST(g) FROM d.t").rows,
             QStringList{utf8("2 2 \\x01 \\x7A " + pointWkb(1, 2) + " " + pointWkb(3, 4))});
}

void TestPrint::geometryValues_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("wkt");
    QTest::addColumn<int>("length"); // of the value kept; 0: refused
    QTest::addColumn<QByteArray>("head"); // its first bytes in hex, or the reason of the refusal

    // Lengths as real 3.3.6.0.alpha and 3.3.2.0 servers keep them, the type codes of WKB.
    const int v336 = int(TaosCtlVersion::V3_3_6), v332 = int(TaosCtlVersion::V3_3_2);
    // The length decides how the row is tested: above 0, head is a hex prefix of the stored bytes;
    // at 0, head is the reason quoted in the error message.
    auto row = [](const char *name, int version, const char *wkt, int length, const char *head) {
        QTest::newRow(name) << version << QByteArray(wkt) << length << QByteArray(head);
    };
    // Here head spells out the value to its last byte: order, type, then 1.0 and 2.0. Most of the
    // longer shapes give only the header.
    row("point", v336, "POINT (1 2)", 21, "0101000000000000000000f03f0000000000000040");
    row("point, no blank, lower case", v336, "point(1.5 -2)", 21, "0101000000000000000000f83f00000000000000c0");
    row("point with blanks around", v336, "  POINT ( +1   2 )  ", 21, "0101000000000000000000f03f0000000000000040");
    // The third coordinate sets the top bit of the type, giving 80000001, stored lowest byte first
    // as 01000080. The length grows by one double to 29.
    row("point with z", v336, "POINT (1 2 3)", 29, "0101000080");
    // An empty point still takes 21 bytes, because its coordinates are stored as NaN;
    // 000000000000f87f is such a NaN with the lowest byte first.
    row("empty point", v336, "POINT EMPTY", 21, "0101000000000000000000f87f");
    row("linestring of two points", v336, "LINESTRING (1 2, 3 4)", 41, "010200000002000000");
    row("linestring of three", v336, "LINESTRING (1 2, 3 4, 5 6)", 57, "010200000003000000");
    // A polygon stores a ring count and, for each ring, a point count and its points: 1 + 4 + 4 +
    // 4 + 4 * 16 = 77. The closing point is stored as well.
    row("polygon", v336, "POLYGON ((0 0, 1 0, 1 1, 0 0))", 77, "01030000000100000004000000");
    row("polygon of three points", v336, "POLYGON ((0 0, 1 0, 0 0))", 61, "01030000000100000003000000");
    // The second ring adds its own count and four points, 4 + 64 bytes, to the 77 of the single
    // ring, which makes 145.
    row("polygon with a hole", v336, "POLYGON ((0 0, 1 0, 1 1, 0 0), (0.1 0.1, 0.2 0.1, 0.2 0.2, 0.1 0.1))", 145,
        "01030000000200000004000000");
    // The members are complete points with their own byte order and type, so the length is 9 + 2 *
    // 21 = 51 and the head runs on into the first of them.
    row("multipoint", v336, "MULTIPOINT ((1 2), (3 4))", 51, "0104000000020000000101000000");
    row("trailing text", v336, "POINT (1 2) x", 0, "ParseException: Unexpected text after end of geometry");
    // The newline at the end belongs to the expected reason. The message is compared whole, so it
    // has to stay.
    row("linestring of one point", v336, "LINESTRING (1 2)", 0,
        "IllegalArgumentException: point array must contain 0 or >1 elements\n");
    row("open ring", v336, "POLYGON ((0 0, 1 0, 1 1, 0 1))", 0,
        "IllegalArgumentException: Points of LinearRing do not form a closed linestring");
    row("one coordinate", v336, "POINT (1)", 0, "Invalid function para value");
    row("no geometry", v336, "abc", 0, "Invalid function para value");
    row("3.3.2 no geometry", v332, "abc", 0, "");
    row("3.3.2 point", v332, "POINT (1 2)", 21, "0101000000000000000000f03f0000000000000040");
}

// A GEOMETRY value is kept as the well-known binary form of its text; taos_fetch_lengths gives its
// length, and the column's length bounds it.
void TestPrint::geometryValues()
{
    QFETCH(int, version);
    QFETCH(QByteArray, wkt);
    QFETCH(int, length);
    QFETCH(QByteArray, head);
    taosctl_set_version(TaosCtlVersion(version));
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    // 512 bytes is well above the longest value in the table, 145, so a refusal here comes from
    // the text and not from the width.
    c.ok("CREATE TABLE d.g (ts TIMESTAMP, g GEOMETRY(512))");
    const Outcome o = c.run("INSERT INTO d.g VALUES (1, '" + wkt + "')");
    // A refused value leaves no row behind, so the checks on stored bytes further down do not
    // apply and the test ends here.
    if (length == 0) {
        QCOMPARE(uint(o.code), 0x80000216u);
        QCOMPARE(o.error, QString::fromUtf8("syntax error near '" + wkt + "' (" + head + ")"));
        return;
    }
    QVERIFY2(o.code == 0, qPrintable(o.error));
    TAOS_RES *res = taos_query(c.get(), "SELECT g FROM d.g");
    TAOS_ROW row = taos_fetch_row(res);
    QVERIFY(row && row[0]);
    QCOMPARE(taos_fetch_lengths(res)[0], length);
    // Two hex digits stand for one byte, so half of head's size is the number of bytes to compare.
    // toHex writes lower case, and head must do the same.
    QCOMPARE(QByteArray(static_cast<const char *>(row[0]), head.size() / 2).toHex(), head);
    taos_free_result(res);
    // A condition compares it with a geometry's text by that form (as the real server finds it).
    QCOMPARE(c.run("SELECT ts FROM d.g WHERE g = '" + wkt + "'").rows, QStringList{QStringLiteral("1")});
    // A point that was not stored must match nothing, which shows that the comparison above does
    // not simply accept any geometry.
    QCOMPARE(c.run("SELECT ts FROM d.g WHERE g = 'POINT (9 9)'").rows, QStringList());
    QCOMPARE(c.run("SELECT ts FROM d.g WHERE g IS NOT NULL").rows, QStringList{QStringLiteral("1")});
    // One byte less than its length does not hold it.
    c.ok("CREATE TABLE d.small (ts TIMESTAMP, g GEOMETRY(" + QByteArray::number(length - 1) + "))");
    // The text that went into GEOMETRY(512) is now refused on width alone. For a point the column
    // is GEOMETRY(20) against a value of 21 bytes.
    QCOMPARE(c.run("INSERT INTO d.small VALUES (1, '" + wkt + "')").error, QStringLiteral("Value too long for column/tag: g"));
}

void TestPrint::printRow_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QByteArray>("fixed");   // the 3.3 series of the client: %f
    QTest::addColumn<QByteArray>("general"); // newer clients: %.6g and %.15g

    // The 1000 in front of each expected text is the row's timestamp. With six decimals 1e-7 shows
    // as 0.000000, while the general form keeps it as 1e-07.
    QTest::newRow("all kinds") << QByteArray("b BOOL, i INT, f FLOAT, d DOUBLE, s VARCHAR(8), n NCHAR(3)")
                               << QByteArray("false, -17, 2.5, 1e-7, 'a b', 'ñü'")
                               << QByteArray("1000 0 -17 2.500000 0.000000 a b ñü")
                               << QByteArray("1000 0 -17 2.5 1e-07 a b ñü");
    QTest::newRow("nulls between") << QByteArray("a INT, b VARCHAR(3), c DOUBLE") << QByteArray("NULL, NULL, NULL")
                                   << QByteArray("1000 NULL NULL NULL") << QByteArray("1000 NULL NULL NULL");
    // One blank separates neighbouring columns even when a text is empty, so three blanks stand
    // between 1000 and 5.
    QTest::newRow("empty texts keep their blanks") << QByteArray("a VARCHAR(3), b VARCHAR(3), c INT")
                                                   << QByteArray("'', '', 5") << QByteArray("1000   5")
                                                   << QByteArray("1000   5");
    QTest::newRow("extremes") << QByteArray("a BIGINT, b BIGINT UNSIGNED, c TINYINT, d DOUBLE")
                              << QByteArray("-9223372036854775808, 18446744073709551615, -128, -1.23456789012345e-308")
                              << QByteArray("1000 -9223372036854775808 18446744073709551615 -128 -0.000000")
                              << QByteArray("1000 -9223372036854775808 18446744073709551615 -128 -1.23456789012345e-308");
    // The fixed form needs 317 characters for this one number: the sign, 309 digits, the point and
    // six decimals. A buffer sized from the column's 8 bytes would be far too small.
    QTest::newRow("largest double") << QByteArray("d DOUBLE") << QByteArray("-1.7976931348623157e308")
                                    << QByteArray("1000 -179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000000")
                                    << QByteArray("1000 -1.79769313486232e+308");
    QTest::newRow("largest float") << QByteArray("f FLOAT") << QByteArray("3.4028234e38")
                                   << QByteArray("1000 340282346638528859811704183484516925440.000000")
                                   << QByteArray("1000 3.40282e+38");
    // A float cannot hold 123456789: near that size its values lie 8 apart, and the closest is
    // 123456792. The fixed form shows that stored value, the general form rounds it to six digits.
    QTest::newRow("float keeps 6 digits") << QByteArray("a FLOAT, b FLOAT, c FLOAT") << QByteArray("123456789, 0.1, 100")
                                          << QByteArray("1000 123456792.000000 0.100000 100.000000")
                                          << QByteArray("1000 1.23457e+08 0.1 100");
    QTest::newRow("double keeps 15 digits") << QByteArray("a DOUBLE, b DOUBLE") << QByteArray("3.141592653589793, 1234567890123456789")
                                            << QByteArray("1000 3.141593 1234567890123456768.000000")
                                            << QByteArray("1000 3.14159265358979 1.23456789012346e+18");
    // The doubled quote in SQL is one quote in the value. The blanks at both ends belong to the
    // value, so two follow 1000: the separator and the text's own.
    QTest::newRow("text with quotes and blanks") << QByteArray("s VARCHAR(20)") << QByteArray("' it''s  two '")
                                                 << QByteArray("1000  it's  two ") << QByteArray("1000  it's  two ");
    QTest::newRow("longest text") << QByteArray("s VARCHAR(300)") << QByteArray("'" + QByteArray(300, 'z') + "'")
                                  << QByteArray("1000 " + QByteArray(300, 'z')) << QByteArray("1000 " + QByteArray(300, 'z'));
    // VARBINARY as "\x" and upper-case hex pairs, GEOMETRY as its bytes.
    QTest::newRow("varbinary") << QByteArray("a VARBINARY(8), b VARBINARY(8), c VARBINARY(8)")
                               << QByteArray("'\\x00ff1A', 'Az', ''") << QByteArray("1000 \\x00FF1A \\x417A \\x")
                               << QByteArray("1000 \\x00FF1A \\x417A \\x");
    // The point's bytes include NULs in the middle of the printed row, so the returned length, not
    // the first NUL, tells where the text ends.
    QTest::newRow("geometry") << QByteArray("g GEOMETRY(40), i INT") << QByteArray("'POINT(1.5 2)', 3")
                              << "1000 " + pointWkb(1.5, 2) + " 3" << "1000 " + pointWkb(1.5, 2) + " 3";
    QTest::newRow("longest varbinary") << QByteArray("b VARBINARY(200)") << QByteArray("'\\x" + QByteArray(400, 'f') + "'")
                                       << QByteArray("1000 \\x" + QByteArray(400, 'F'))
                                       << QByteArray("1000 \\x" + QByteArray(400, 'F'));
}

void TestPrint::printRow()
{
    QFETCH(QByteArray, columns);
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, fixed);
    QFETCH(QByteArray, general);
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("USE d");
    QCOMPARE(c.run("CREATE TABLE t (ts TIMESTAMP, " + columns + ")").code, 0);
    const Outcome o = c.run("INSERT INTO t VALUES (1000, " + values + ")");
    QVERIFY2(o.code == 0, qPrintable(o.error));

    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM t");
    TAOS_ROW row = taos_fetch_row(res);
    QVERIFY(row);
    const int n = taos_field_count(res);
    TAOS_FIELD *fields = taos_fetch_fields(res);
    // A buffer of exactly the documented bound, with guard bytes after it, in both forms.
    const int bound = printBound(row, fields, taos_fetch_lengths(res), n);
    // One fetched row is printed in both forms. The bound was computed once and has to hold for
    // the longer of the two.
    for (const auto form : {TaosCtlFloatFormat::Fixed, TaosCtlFloatFormat::General}) {
        taosctl_set_float_format(form);
        const QByteArray printed = form == TaosCtlFloatFormat::Fixed ? fixed : general;
        // The eight extra bytes are filled with # so that a write past the bound shows up in the
        // last check of the loop.
        QByteArray buf(bound + 8, '#');
        const int len = taos_print_row(buf.data(), row, fields, n);
        QCOMPARE(len, printed.size());
        QCOMPARE(buf.left(len), printed);
        QCOMPARE(buf.at(len), '\0');
        // Strictly less, because the terminating NUL also has to fit within the bound.
        QVERIFY(len < bound);
        QCOMPARE(buf.mid(bound), QByteArray(8, '#'));
    }
    // The loop ends in the general form. printRowWithSize expects the fixed one, for example
    // 2.500000, so it is set back here.
    taosctl_set_float_format(TaosCtlFloatFormat::Fixed);
    taos_free_result(res);
}

void TestPrint::printRowWithSize_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QByteArray>("text"); // what taos_print_row writes

    // The text has multi-byte characters and hex pairs, so some sizes cut inside them. The first
    // 18 bytes end with the blank before ä, and size 20 keeps 19 bytes, half of that character.
    QTest::newRow("numbers, text, hex") << QByteArray("i INT, d DOUBLE, s NCHAR(4), b VARBINARY(4), n INT")
                                        << QByteArray("-17, 2.5, 'äöü', 'ab', NULL")
                                        << QByteArray("1000 -17 2.500000 äöü \\x6162 NULL");
    QTest::newRow("largest double") << QByteArray("d DOUBLE") << QByteArray("-1.7976931348623157e308")
                                    << QByteArray("1000 -179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000000");
}

// The sized form writes the beginning of the row's text that fits, NUL-terminated, and returns
// its length, for every size from none at all to more than enough; nothing past size changes.
void TestPrint::printRowWithSize()
{
    QFETCH(QByteArray, columns);
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, text);
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, " + columns + ")");
    c.ok("INSERT INTO d.t VALUES (1000, " + values + ")");
    TAOS_RES *res = taos_query(c.get(), "SELECT * FROM d.t");
    TAOS_ROW row = taos_fetch_row(res);
    QVERIFY(row);
    TAOS_FIELD *fields = taos_fetch_fields(res);
    const int n = taos_field_count(res);
    // Going two past the text's length covers the size that lacks room only for the NUL, the exact
    // fit, and one with a byte to spare.
    for (int size = 0; size <= text.size() + 2; ++size) {
        QByteArray buf(size + 8, '#');
        const int len = taos_print_row_with_size(buf.data(), uint32_t(size), row, fields, n);
        // One byte is set aside for the NUL: size 5 leaves 4 characters, \"1000\", and size 1
        // leaves only the NUL. Size 0 is a case of its own, as size - 1 would be negative.
        const int fits = size == 0 ? 0 : std::min(size - 1, int(text.size()));
        QCOMPARE(len, fits);
        QCOMPARE(buf.left(len), text.left(fits));
        // With size 0 there is no room even for the NUL, and the guard check below then covers the
        // whole buffer.
        if (size > 0) QCOMPARE(buf.at(len), '\0');
        QCOMPARE(buf.mid(size), QByteArray(8, '#'));
    }
    taos_free_result(res);
}

// A JSON tag prints as nothing: the row's text has its blank and no value.
void TestPrint::jsonTagPrintsNothing()
{
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("CREATE STABLE d.st (ts TIMESTAMP, x INT) TAGS (j JSON)");
    c.ok("INSERT INTO d.c1 USING d.st TAGS ('{\"k\":1}') VALUES (1000, 7)");
    c.ok("INSERT INTO d.c2 USING d.st TAGS (NULL) VALUES (2000, 8)");
    // The first row ends in the blank that precedes the tag, with nothing after it. A NULL tag
    // does print, as NULL, so the two cases stay distinguishable.
    QCOMPARE(c.run("SELECT * FROM d.st").rows, (QStringList{QStringLiteral("1000 7 "), QStringLiteral("2000 8 NULL")}));
    QCOMPARE(c.run("SELECT j, x FROM d.c1").rows, QStringList{QStringLiteral(" 7")});
}

void TestPrint::printRowFromCallerData()
{
    // taos_print_row reads any row laid out the same way, not only the library's own.
    alignas(8) unsigned char text[8] = {3, 0, 'x', 'y', 'z', 'Q', 'Q', 'Q'}; // length 3, then bytes
    int32_t i = 42;
    double d = 0.5;
    // The text entry points past the two length bytes, as in the library's own rows. The Q bytes
    // lie beyond the stated length of 3 and must not be printed.
    void *row[] = {&i, nullptr, text + 2, &d};
    // Only the types are filled in; names and widths stay zero, so the printed text can depend on
    // nothing but the type and the value.
    TAOS_FIELD fields[4] = {};
    fields[0].type = TSDB_DATA_TYPE_INT;
    fields[1].type = TSDB_DATA_TYPE_INT;
    fields[2].type = TSDB_DATA_TYPE_VARCHAR;
    fields[3].type = TSDB_DATA_TYPE_DOUBLE;
    char buf[64];
    // The count leaves out the NUL: 2 + 1 + 4 + 1 + 3 + 1 + 8 = 20.
    QCOMPARE(taos_print_row(buf, row, fields, 4), 20);
    QCOMPARE(QByteArray(buf), QByteArray("42 NULL xyz 0.500000"));
    // The last argument limits how many columns are read, and the text starts again at the front
    // of the buffer, so nothing of the longer line remains.
    QCOMPARE(taos_print_row(buf, row, fields, 1), 2);
    QCOMPARE(QByteArray(buf), QByteArray("42"));
}

void TestPrint::printRowBadArguments()
{
    TAOS_FIELD field = {};
    field.type = TSDB_DATA_TYPE_INT;
    int32_t v = 1;
    void *row[] = {&v};
    char buf[16] = "unchanged";
    QVERIFY(taos_print_row(nullptr, row, &field, 1) < 0);
    QVERIFY(taos_print_row(buf, nullptr, &field, 1) < 0);
    // A call that fails but has a buffer leaves an empty string in it, so a caller that ignores
    // the error does not print old text.
    QCOMPARE(buf[0], '\0');
    // The call before emptied the buffer, so it is filled again; otherwise the next check would
    // pass without the call doing anything.
    std::strcpy(buf, "unchanged");
    QVERIFY(taos_print_row(buf, row, nullptr, 1) < 0);
    QCOMPARE(buf[0], '\0');
    QVERIFY(taos_print_row(buf, row, &field, -1) < 0);
    // Zero columns is not an error, even with null row and fields: the result is an empty text of
    // length 0.
    QCOMPARE(taos_print_row(buf, nullptr, nullptr, 0), 0);
    QCOMPARE(buf[0], '\0');
}

void TestPrint::statementWithoutRows()
{
    Connection c;
    TAOS_RES *res = taos_query(c.get(), "CREATE DATABASE d KEEP 36500");
    QCOMPARE(taos_errno(res), 0);
    QCOMPARE(QByteArray(taos_errstr(res)), QByteArray("success"));
    QCOMPARE(taos_field_count(res), 0);
    // With no columns the client gives null pointers here, not empty arrays, so callers must test
    // before indexing.
    QVERIFY(!taos_fetch_fields(res));
    QVERIFY(!taos_fetch_row(res));
    QVERIFY(!taos_fetch_lengths(res));
    QCOMPARE(taos_affected_rows(res), 0);
    taos_free_result(res);

    // A failed statement is a result too, with no fields either.
    res = taos_query(c.get(), "SELECT * FROM nowhere");
    // Error codes have their top bit set, as in 0x80000216, and so are negative when read as int.
    QVERIFY(taos_errno(res) < 0);
    QCOMPARE(taos_field_count(res), 0);
    QVERIFY(!taos_fetch_row(res));
    taos_free_result(res);
    // Both results have been freed by now, the failed one included; leaving that one out would
    // make this count 1.
    QCOMPARE(taosctl_live_handles("res"), 0);

    // A select over an empty table has fields but no rows.
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, v INT)");
    res = taos_query(c.get(), "SELECT * FROM d.t");
    QCOMPARE(taos_field_count(res), 2);
    // The fields come from the table's definition, so they are there without any row. Only the
    // fetch tells that the result is empty.
    QVERIFY(taos_fetch_fields(res));
    QVERIFY(!taos_fetch_row(res));
    taos_free_result(res);
}

// The macro supplies main with an application object that needs no display. The class is defined
// in this .cpp, so moc's output is included after it, or its meta-object would be missing at link
// time.
QTEST_GUILESS_MAIN(TestPrint)
#include "tst_print.moc"
