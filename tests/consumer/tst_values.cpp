// The one conversion of the client library's values to Qt types (HalvernValues), which consumed
// batches and query results share: each type's Qt type and value, NULL as a null QVariant of the
// column's type, timestamps of the three precisions, text and bytes as stored; and every value
// of a stored row of every type as the client library hands it out.
#include "HalvernValues.h"
#include "ServerSupport.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QMetaType>
#include <QtCore/QVariant>
#include <QtTest/QTest>

#include <cstdint>
#include <cstring>
#include <limits>

Q_DECLARE_METATYPE(QVariant)

namespace {

// Copies the object's bytes in host order, so the argument's type sets the width: int8_t(1) gives
// one byte, a plain 1 would give four. The casts in the test rows are there for that reason.
template <typename T> QByteArray bytesOf(T value)
{
    // The explicit size keeps zero bytes in the copy, and the QByteArray owns its data, so it
    // outlives the parameter.
    return QByteArray(reinterpret_cast<const char *>(&value), int(sizeof value));
}

QDateTime utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// A POINT(1 2) as the server keeps it: byte order 1, type 1, x and y as little-endian doubles.
QByteArray point12()
{
    // The literal holds zero bytes, so its length is given; without the 5 the copy would stop
    // after the third byte. The whole is 5 + 8 + 8 = 21 bytes, the size the GEOMETRY(21) column
    // below is declared with.
    return QByteArray("\x01\x01\x00\x00\x00", 5) + bytesOf(1.0) + bytesOf(2.0);
}

} // namespace

// QTest fills a table from each _data slot and calls the slot of the same name once per row. A
// failed check returns from the slot at once, so later lines may rely on earlier checks.
class ValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void conversion_data();
    void conversion();
    void nulls_data();
    void nulls();
    void storedRowOfEveryType();
};

// Each row gives a type, the raw bytes, a precision (0 for ms, 1 for us, 2 for ns) and the
// expected variant. conversion() compares the variant's type as well as its value, so the
// literal's own type matters: 255u expects a uint, 255 would expect an int.
void ValuesTest::conversion_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("bool true") << TSDB_DATA_TYPE_BOOL << bytesOf(int8_t(1)) << 0 << QVariant(true);
    QTest::newRow("bool false") << TSDB_DATA_TYPE_BOOL << bytesOf(int8_t(0)) << 0 << QVariant(false);
    // The lowest value shows that the sign is kept: the single byte 0x80 must become -128, not
    // 128.
    QTest::newRow("tinyint min") << TSDB_DATA_TYPE_TINYINT << bytesOf(int8_t(-128)) << 0 << QVariant(-128);
    QTest::newRow("smallint min") << TSDB_DATA_TYPE_SMALLINT << bytesOf(int16_t(-32768)) << 0 << QVariant(-32768);
    QTest::newRow("int max") << TSDB_DATA_TYPE_INT << bytesOf(std::numeric_limits<int32_t>::max()) << 0
                             << QVariant(std::numeric_limits<int>::max());
    QTest::newRow("bigint min") << TSDB_DATA_TYPE_BIGINT << bytesOf(std::numeric_limits<int64_t>::min()) << 0
                                << QVariant(std::numeric_limits<qlonglong>::min());
    QTest::newRow("utinyint max") << TSDB_DATA_TYPE_UTINYINT << bytesOf(uint8_t(255)) << 0 << QVariant(255u);
    QTest::newRow("usmallint max") << TSDB_DATA_TYPE_USMALLINT << bytesOf(uint16_t(65535)) << 0
                                   << QVariant(65535u);
    QTest::newRow("uint max") << TSDB_DATA_TYPE_UINT << bytesOf(std::numeric_limits<uint32_t>::max()) << 0
                              << QVariant(std::numeric_limits<uint>::max());
    QTest::newRow("ubigint max") << TSDB_DATA_TYPE_UBIGINT << bytesOf(std::numeric_limits<uint64_t>::max()) << 0
                                 << QVariant(std::numeric_limits<qulonglong>::max());
    QTest::newRow("float") << TSDB_DATA_TYPE_FLOAT << bytesOf(10.3f) << 0 << QVariant(10.3f);
    QTest::newRow("double") << TSDB_DATA_TYPE_DOUBLE << bytesOf(-0.31) << 0 << QVariant(-0.31);
    QTest::newRow("timestamp ms") << TSDB_DATA_TYPE_TIMESTAMP << bytesOf(int64_t(1700000000123)) << 0
                                  << QVariant(utc(1700000000123));
    // 1700000000123999 us is 1700000000123.999 ms. The expected value ends in 123, so the fraction
    // is dropped; rounding to nearest would give 124.
    QTest::newRow("timestamp us") << TSDB_DATA_TYPE_TIMESTAMP << bytesOf(int64_t(1700000000123999)) << 1
                                  << QVariant(utc(1700000000123));
    QTest::newRow("timestamp ns") << TSDB_DATA_TYPE_TIMESTAMP << bytesOf(int64_t(1700000000123999999)) << 2
                                  << QVariant(utc(1700000000123));
    // Before 1970 a fraction of a millisecond belongs to the millisecond before it.
    QTest::newRow("timestamp us before 1970") << TSDB_DATA_TYPE_TIMESTAMP << bytesOf(int64_t(-1500)) << 1
                                              << QVariant(utc(-2));
    // An exact multiple must not move down: -1000000 ns is just -1 ms, so it stays -1, while the
    // -1500 us above, -1.5 ms, goes down to -2.
    QTest::newRow("timestamp ns before 1970") << TSDB_DATA_TYPE_TIMESTAMP << bytesOf(int64_t(-1000000)) << 2
                                              << QVariant(utc(-1));
    // The text NULL is an ordinary value and must not turn into a null variant.
    QTest::newRow("varchar 'NULL'") << TSDB_DATA_TYPE_VARCHAR << QByteArray("NULL") << 0
                                    << QVariant(QStringLiteral("NULL"));
    QTest::newRow("varchar blanks") << TSDB_DATA_TYPE_VARCHAR << QByteArray(" a b ") << 0
                                    << QVariant(QStringLiteral(" a b "));
    // A length of zero is an empty text, not NULL: conversion() passes a valid pointer with length
    // 0 and requires a variant that is not null.
    QTest::newRow("varchar empty") << TSDB_DATA_TYPE_VARCHAR << QByteArray("") << 0 << QVariant(QString(QLatin1String("")));
    // The length decides where the text ends, not the first NUL byte, so all three characters must
    // arrive.
    QTest::newRow("varchar NUL") << TSDB_DATA_TYPE_VARCHAR << QByteArray("a\0b", 3) << 0
                                 << QVariant(QString::fromUtf8("a\0b", 3));
    // Lengths count bytes, not characters: these 10 bytes of UTF-8 become 6 characters.
    QTest::newRow("nchar non-ASCII") << TSDB_DATA_TYPE_NCHAR << QByteArray("Gr\xC3\xBC\xC3\x9F \xE6\xB8\xA9") << 0
                                     << QVariant(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xE6\xB8\xA9"));
    // A stored text that begins with U+FEFF keeps it: it is a character of the value, not a mark.
    QTest::newRow("varchar leading U+FEFF") << TSDB_DATA_TYPE_VARCHAR << QByteArray("\xEF\xBB\xBFx") << 0
                                            << QVariant(QString(QChar(0xFEFF)) + QLatin1Char('x'));
    QTest::newRow("json") << TSDB_DATA_TYPE_JSON << QByteArray("{\"k\":\"v\"}") << 0
                          << QVariant(QStringLiteral("{\"k\":\"v\"}"));
    QTest::newRow("varbinary NULs") << TSDB_DATA_TYPE_VARBINARY << QByteArray("\x00\x01\x00", 3) << 0
                                    << QVariant(QByteArray("\x00\x01\x00", 3));
    QTest::newRow("geometry point") << TSDB_DATA_TYPE_GEOMETRY << point12() << 0 << QVariant(point12());
}

void ValuesTest::conversion()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(int, precision);
    QFETCH(QVariant, expected);

    // Unaligned, as values inside a row or block are.
    QByteArray buffer(1, 'x');
    // The value now starts one byte into the buffer, hence the + 1 in the call. With empty data
    // that pointer still points at the terminator QByteArray keeps.
    buffer += data;
    const QVariant v = HalvernValues::valueOf(type, buffer.constData() + 1, data.size(), precision);
    // Types are compared before values because QVariant's comparison may convert between numeric
    // types, so an int 1 could pass for a uint 1.
    QCOMPARE(v.userType(), expected.userType());
    QCOMPARE(v.userType(), HalvernValues::metaTypeOf(type));
    QVERIFY(!v.isNull());
    QCOMPARE(v, expected);
    // QDateTime compares instants, so the same moment in local time would pass the check above;
    // the time spec needs its own.
    if (type == TSDB_DATA_TYPE_TIMESTAMP)
        QCOMPARE(v.toDateTime().timeSpec(), Qt::UTC);
}

// Signed integers up to 32 bits share Int and the unsigned ones UInt; only the 64-bit types get
// wider ones. The casts to int match the declared column type, which QTest checks when a row is
// filled.
void ValuesTest::nulls_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("metaType");
    QTest::newRow("bool") << TSDB_DATA_TYPE_BOOL << int(QMetaType::Bool);
    QTest::newRow("tinyint") << TSDB_DATA_TYPE_TINYINT << int(QMetaType::Int);
    QTest::newRow("smallint") << TSDB_DATA_TYPE_SMALLINT << int(QMetaType::Int);
    QTest::newRow("int") << TSDB_DATA_TYPE_INT << int(QMetaType::Int);
    QTest::newRow("bigint") << TSDB_DATA_TYPE_BIGINT << int(QMetaType::LongLong);
    QTest::newRow("utinyint") << TSDB_DATA_TYPE_UTINYINT << int(QMetaType::UInt);
    QTest::newRow("usmallint") << TSDB_DATA_TYPE_USMALLINT << int(QMetaType::UInt);
    QTest::newRow("uint") << TSDB_DATA_TYPE_UINT << int(QMetaType::UInt);
    QTest::newRow("ubigint") << TSDB_DATA_TYPE_UBIGINT << int(QMetaType::ULongLong);
    QTest::newRow("float") << TSDB_DATA_TYPE_FLOAT << int(QMetaType::Float);
    QTest::newRow("double") << TSDB_DATA_TYPE_DOUBLE << int(QMetaType::Double);
    QTest::newRow("timestamp") << TSDB_DATA_TYPE_TIMESTAMP << int(QMetaType::QDateTime);
    QTest::newRow("varchar") << TSDB_DATA_TYPE_VARCHAR << int(QMetaType::QString);
    QTest::newRow("nchar") << TSDB_DATA_TYPE_NCHAR << int(QMetaType::QString);
    QTest::newRow("json") << TSDB_DATA_TYPE_JSON << int(QMetaType::QString);
    QTest::newRow("varbinary") << TSDB_DATA_TYPE_VARBINARY << int(QMetaType::QByteArray);
    QTest::newRow("geometry") << TSDB_DATA_TYPE_GEOMETRY << int(QMetaType::QByteArray);
}

void ValuesTest::nulls()
{
    QFETCH(int, type);
    QFETCH(int, metaType);
    QCOMPARE(HalvernValues::metaTypeOf(type), metaType);
    // Both ways to a null are held to the same result: asking for the type's null directly, and
    // converting a null data pointer.
    for (const QVariant &v : {HalvernValues::nullOf(type), HalvernValues::valueOf(type, nullptr, 0, 0)}) {
        // A default-constructed QVariant is null as well but has no type, so validity is checked
        // apart from nullness.
        QVERIFY(v.isValid());
        QVERIFY(v.isNull());
        QCOMPARE(v.userType(), metaType);
    }
}

// A row of every column type stored and read back through taos_fetch_row and
// taos_fetch_lengths, as the batches and query results read them; then a row of NULLs.
void ValuesTest::storedRowOfEveryType()
{
    const QByteArray db = uniqueName("values");
    AdminConnection admin;
    QVERIFY(admin.isOpen());
    RUN_OK(admin, "CREATE DATABASE " + db + " PRECISION 'us'");
    // SELECT * returns the 16 columns in this order and then the tag j, which makes the 17 entries
    // of the expected list.
    RUN_OK(admin, "CREATE STABLE " + db + ".st (ts TIMESTAMP, b BOOL, i1 TINYINT, i2 SMALLINT, i4 INT, "
                  "i8 BIGINT, u1 TINYINT UNSIGNED, u2 SMALLINT UNSIGNED, u4 INT UNSIGNED, "
                  "u8 BIGINT UNSIGNED, f FLOAT, d DOUBLE, s BINARY(16), n NCHAR(8), vb VARBINARY(8), "
                  "g GEOMETRY(21)) TAGS (j JSON)");
    // The timestamps are in microseconds, as the database's precision demands. The largest u8 is
    // beyond the signed 64-bit range, and 1.5 and 2.25 are exact in binary, so they can be
    // compared without tolerance. The second row has NULL everywhere but in its timestamp; the tag
    // belongs to the table and is shared by both rows.
    RUN_OK(admin, "INSERT INTO " + db + ".c1 USING " + db + ".st TAGS ('{\"k\":\"v\"}') VALUES "
                  "(1700000000123456, true, -1, -2, -3, -4, 1, 2, 3, 18446744073709551615, 1.5, 2.25, "
                  "'a\\0 b', 'Gr\xC3\xBC\xC3\x9F', '\\x00FF00', 'POINT (1 2)') "
                  "(1700000000200000, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                  "NULL, NULL, NULL, NULL)");
    // The stored 123456 us past the second come back as 123 ms, and the \0 in the SQL text is read
    // back as the plain character 0.
    const QVariantList expected{utc(1700000000123), true, -1, -2, -3, qlonglong(-4), 1u, 2u, 3u,
                                std::numeric_limits<qulonglong>::max(), 1.5f, 2.25,
                                QString::fromUtf8("a0 b"), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"),
                                QByteArray("\x00\xFF\x00", 3), point12(), QStringLiteral("{\"k\":\"v\"}")};

    // The guards release the handles on every way out, including the early return of a failed
    // check. The result is declared after the connection's guard, so it is freed before the
    // connection closes.
    struct ResultGuard
    {
        TAOS_RES *res;
        ~ResultGuard() { taos_free_result(res); }
    };
    TAOS *conn = taos_connect("localhost", "root", rootPassword().constData(), db.constData(), 0);
    QVERIFY(conn);
    struct ConnGuard
    {
        TAOS *conn;
        ~ConnGuard() { taos_close(conn); }
    } connGuard{conn};
    // The order by ts puts the row of values first and the row of NULLs second, which the two
    // fetches below rely on.
    const ResultGuard result{taos_query(conn, "SELECT * FROM st ORDER BY ts")};
    QCOMPARE(taos_errno(result.res), 0);
    const int precision = taos_result_precision(result.res);
    QCOMPARE(precision, 1);
    const int columns = taos_field_count(result.res);
    // Must hold before the loops, which index the expected list by column number.
    QCOMPARE(columns, expected.size());
    TAOS_FIELD *fields = taos_fetch_fields(result.res);

    TAOS_ROW row = taos_fetch_row(result.res);
    QVERIFY(row);
    const int *lengths = taos_fetch_lengths(result.res);
    for (int c = 0; c < columns; ++c) {
        const QVariant v = HalvernValues::valueOf(fields[c].type, row[c], lengths[c], precision);
        QCOMPARE(v.userType(), expected.at(c).userType());
        QCOMPARE(v, expected.at(c));
    }
    row = taos_fetch_row(result.res);
    QVERIFY(row);
    // The lengths belong to the row fetched last, so they are asked for again after each fetch.
    lengths = taos_fetch_lengths(result.res);
    // Skips the first column, the timestamp, and the last, the tag, as neither is NULL in this
    // row.
    for (int c = 1; c < columns - 1; ++c) {
        const QVariant v = HalvernValues::valueOf(fields[c].type, row[c], lengths[c], precision);
        QVERIFY2(v.isNull(), fields[c].name);
        QCOMPARE(v.userType(), expected.at(c).userType());
    }
    // A third fetch finds nothing, so the query gave exactly two rows.
    QVERIFY(!taos_fetch_row(result.res));
    RUN_OK(admin, "DROP DATABASE " + db);
}

QTEST_GUILESS_MAIN(ValuesTest)
#include "tst_values.moc"
