// The QtSql driver on any server, the embedded one or a real one shared with other suites: typed
// values and records, errors as QSqlError, streaming and cached results, QSqlQueryModel, the
// catalogue calls, literals, threads and the plugin.
#include "HalvernSqlDriver.h"
#include "taos.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QMetaType>
#include <QtCore/QThread>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlDriver>
#include <QtSql/QSqlError>
#include <QtSql/QSqlField>
#include <QtSql/QSqlQuery>
#include <QtSql/QSqlQueryModel>
#include <QtSql/QSqlRecord>
#include <QtTest/QTest>

#include <atomic>
#include <memory>

namespace {

// Takes the password from the environment and falls back to the built-in default only if the
// variable is unset. The test is isNull, not isEmpty, so a variable set to nothing stays an empty
// password.
QString rootPassword()
{
    const QByteArray setting = qgetenv("HALVERN_TAOS_ROOT_PASSWORD");
    return QString::fromUtf8(setting.isNull() ? QByteArray("taosdata") : setting);
}

// A name no other process and no earlier case uses: a real server keeps what every test made.
QString uniqueName(const char *prefix)
{
    // Computed once per process: the process id, then the clock's milliseconds modulo 100000000 in
    // base 36, at most six characters. Two runs that happen to get the same process id still
    // differ by the clock part. The name holds only letters, digits and underscores, so the tests
    // put it into SQL without quoting.
    static const QString run = QString::number(QCoreApplication::applicationPid()) + QLatin1Char('_')
                               + QString::number(QDateTime::currentMSecsSinceEpoch() % 100000000, 36);
    // Atomic because Connection asks for a name in its constructor, and connectionsInThreads
    // builds connections in two threads at once.
    static std::atomic<int> counter{0};
    return QString::fromLatin1(prefix) + QLatin1Char('_') + run + QLatin1Char('_') + QString::number(counter++);
}

// The type of a value as a QMetaType id under Qt 5 and Qt 6 alike, so that the tests compare with
// one set of constants.
int typeOf(const QVariant &v)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return v.metaType().id();
#else
    return v.userType();
#endif
}

// The same for a record's field. Under Qt 5 type() is a QVariant::Type, whose numbers for built-in
// types are those of QMetaType, hence the plain cast.
int typeOf(const QSqlField &f)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return f.metaType().id();
#else
    return int(f.type());
#endif
}

// A connection of the driver's own (no plugin) under a name of the test's, removed at the end.
class Connection
{
public:
    // Opens at once and does not report a failure by itself: the outcome is in opened, and the
    // error stays readable through db().lastError(). An empty database name connects without a
    // current database, which the administrative connections and the tables() test need.
    explicit Connection(const QString &database = QString(), const QString &password = rootPassword(), int port = 0)
        : name(uniqueName("conn"))
    {
        // QSqlDatabase takes ownership of the driver, so the test never deletes it; it goes with
        // removeDatabase.
        QSqlDatabase db = QSqlDatabase::addDatabase(new HalvernSqlDriver, name);
        db.setHostName(QStringLiteral("localhost"));
        db.setUserName(QStringLiteral("root"));
        db.setPassword(password);
        db.setDatabaseName(database);
        // Port 0 means none given: the port is then not set, and the driver's default applies.
        if (port)
            db.setPort(port);
        opened = db.open();
    }
    // Closes the connection, then takes its name out of QtSql's list. Queries and handles made
    // from it must be gone by then, so tests declare them after the Connection.
    ~Connection()
    {
        {
            // The handle lives in a block of its own: removeDatabase warns that the connection is
            // still in use while a QSqlDatabase refers to it. The false keeps database() from
            // opening a connection that failed or was closed.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // A copy would carry the same name, and both destructors would remove it.
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Looks the connection up by name each time instead of keeping a handle as a member, which
    // would outlive the destructor's body and still refer to the connection at removeDatabase. The
    // false keeps errors() from setting off a second attempt to open when it examines a refused
    // connection.
    QSqlDatabase db() const { return QSqlDatabase::database(name, false); }
    // Runs a statement; the error's text, empty on success.
    QString run(const QString &sql) const
    {
        // The query is local, so any result it has is released before run returns; use a QSqlQuery
        // directly where rows or counts matter.
        QSqlQuery q(db());
        return q.exec(sql) ? QString() : q.lastError().text();
    }

    const QString name;
    bool opened = false;
};

// A macro and not a function, because QCOMPARE returns from the function it stands in: a failed
// statement then ends the test itself, with the error's text shown as the actual value. It fits
// only functions that return void.
#define RUN(conn, sql) QCOMPARE((conn).run(sql), QString())

// A database of the test's own; dropped again at the end.
class Database
{
public:
    // Creates the database over a short-lived connection of its own and leaves the outcome in ok.
    // The options go to the end of the statement, as in CREATE DATABASE name KEEP 36500 PRECISION
    // 'us'. KEEP counts days, about a hundred years here, so that older timestamps are not refused
    // as expired.
    Database(const char *options = "")
        : name(uniqueName("sqldrv"))
    {
        // Connects without a database name, as the one to be created does not exist yet.
        Connection admin;
        ok = admin.opened
             && admin.run(QStringLiteral("CREATE DATABASE ") + name + QStringLiteral(" KEEP 36500 ")
                          + QString::fromLatin1(options)).isEmpty();
    }
    // Drops the database over a new connection, ignoring the outcome; IF EXISTS covers a creation
    // that failed. Declare the Database before the Connection that uses it: destruction runs in
    // reverse, so the connection is closed first.
    ~Database()
    {
        Connection admin;
        admin.run(QStringLiteral("DROP DATABASE IF EXISTS ") + name);
    }
    const QString name;
    bool ok = false;
};

// Milliseconds since the epoch, the unit of a TIMESTAMP in a database of ms precision; the tests
// take their row timestamps from here.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The server's version, as it says it ("3.3.6.0.alpha", "3.3.2.0").
QString serverVersion()
{
    // An empty string stands for any failure to connect or to ask, so a caller's startsWith on it
    // is simply false.
    Connection conn;
    QSqlQuery q(conn.db());
    return q.exec(QStringLiteral("SELECT SERVER_VERSION()")) && q.next() ? q.value(0).toString() : QString();
}

// Writes rows (ts, v INT) into table, count rows, ts from start on, v = row number.
QString insertRows(const Connection &conn, const QString &table, int count, qint64 start)
{
    // Keeps each statement's text to at most 1000 rows: 5000 rows make five INSERTs, 100000 make a
    // hundred, 10 make one. The first failing statement ends the work and its error is returned;
    // rows of earlier statements stay in the table.
    const int perStatement = 1000;
    for (int first = 0; first < count; first += perStatement) {
        QString sql = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" VALUES");
        // Timestamps lie one millisecond apart. They must differ because the first TIMESTAMP is
        // the table's key: a second row with the same one replaces the first. Adding plain
        // integers also assumes a database of ms precision.
        for (int i = first; i < qMin(count, first + perStatement); ++i)
            sql += QStringLiteral(" (%1, %2)").arg(start + i).arg(i);
        const QString error = conn.run(sql);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

} // namespace

// QTest runs the private slots in the order of their declaration, initTestCase first, and calls a
// slot once per row of the _data slot with its name. The tests that write make a database of their
// own, so none relies on rows left by another, and each can be run alone.
class tst_SqlDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void everyType_data();
    void everyType();
    void precisions_data();
    void precisions();
    void textAndBytes();
    void writesAndCounts();

    void errors_data();
    void errors();
    void statementWithNul();

    void forwardOnlyStreams();
    void cachedSeeks();
    void queryModelShowsEveryRow();
    void closingEndsResults();

    void tablesAndRecords();
    void escapeIdentifier_data();
    void escapeIdentifier();
    void formatValueRoundTrip_data();
    void formatValueRoundTrip();
    void features();

    void boundValuesStoredLiterally_data();
    void boundValuesStoredLiterally();
    void boundTypes_data();
    void boundTypes();
    void boundTimestampsInEachPrecision_data();
    void boundTimestampsInEachPrecision();
    void preparedRunsManyTimes();
    void preparedQuery();
    void execBatch();
    void boundValuesRefused_data();
    void boundValuesRefused();
    void statementRefused();

    void connectionsInThreads();
    void pluginByName();
};

// Checks once that the server can be reached. A failure here makes QTest skip the tests that
// follow, so a missing server shows as one message with its reason instead of a failure in every
// case.
void tst_SqlDriver::initTestCase()
{
    Connection conn;
    QVERIFY2(conn.opened, qPrintable(conn.db().lastError().text()));
}

// One column of each type: its record field, a value and a NULL through value().
void tst_SqlDriver::everyType_data()
{
    // type and literal are pieces of SQL pasted into statements; qtType, length and expected
    // describe what the driver must give back. The length is the width in bytes for the fixed-size
    // types and the declared size for the others, so 4 for INT and 20 for VARCHAR(20).
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<int>("qtType");
    QTest::addColumn<int>("length");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("BOOL") << "BOOL" << "true" << int(QMetaType::Bool) << 1 << QVariant(true);
    QTest::newRow("TINYINT") << "TINYINT" << "-128" << int(QMetaType::Int) << 1 << QVariant(-128);
    QTest::newRow("SMALLINT") << "SMALLINT" << "-32768" << int(QMetaType::Int) << 2 << QVariant(-32768);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type and the QVariant another type id.
    QTest::newRow("INT") << "INT" << "-2147483648" << int(QMetaType::Int) << 4 << QVariant(int(-2147483647 - 1));
    QTest::newRow("BIGINT") << "BIGINT" << "-9223372036854775807" << int(QMetaType::LongLong) << 8
                            << QVariant(qlonglong(-9223372036854775807LL));
    // The unsigned rows use values beyond the signed range of the same width. Read as a signed
    // byte, 254 would come back as -2, so a mix-up of the two families cannot pass.
    QTest::newRow("TINYINT UNSIGNED") << "TINYINT UNSIGNED" << "254" << int(QMetaType::UInt) << 1 << QVariant(254u);
    QTest::newRow("SMALLINT UNSIGNED") << "SMALLINT UNSIGNED" << "65534" << int(QMetaType::UInt) << 2
                                       << QVariant(65534u);
    QTest::newRow("INT UNSIGNED") << "INT UNSIGNED" << "4294967294" << int(QMetaType::UInt) << 4
                                  << QVariant(4294967294u);
    QTest::newRow("BIGINT UNSIGNED") << "BIGINT UNSIGNED" << "18446744073709551614" << int(QMetaType::ULongLong) << 8
                                     << QVariant(qulonglong(18446744073709551614ULL));
    // 1.5 has an exact binary form, so the value compares equal without a rounding allowance.
    QTest::newRow("FLOAT") << "FLOAT" << "1.5" << int(QMetaType::Float) << 4 << QVariant(1.5f);
    QTest::newRow("DOUBLE") << "DOUBLE" << "-2.25e300" << int(QMetaType::Double) << 8 << QVariant(-2.25e300);
    QTest::newRow("TIMESTAMP") << "TIMESTAMP" << "1700000000123" << int(QMetaType::QDateTime) << 8
                               << QVariant(QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC));
    QTest::newRow("VARCHAR") << "VARCHAR(20)" << "'a b NULL'" << int(QMetaType::QString) << 20
                             << QVariant(QStringLiteral("a b NULL"));
    QTest::newRow("BINARY") << "BINARY(12)" << "'x'" << int(QMetaType::QString) << 12 << QVariant(QStringLiteral("x"));
    // The eight characters take 14 bytes in UTF-8, more than the 10 declared: the expected length
    // counts characters, not bytes.
    QTest::newRow("NCHAR") << "NCHAR(10)" << "'Grüße 東京'" << int(QMetaType::QString) << 10
                           << QVariant(QStringLiteral("Grüße 東京"));
    // The size is passed explicitly because the value begins with a NUL, at which a plain C string
    // would end.
    QTest::newRow("VARBINARY") << "VARBINARY(8)" << "'\\x00FF00'" << int(QMetaType::QByteArray) << 8
                               << QVariant(QByteArray("\x00\xFF\x00", 3));
    // A geometry is its well-known binary form: byte order, type 1 (point), x and y.
    QByteArray point("\x01\x01\x00\x00\x00", 5);
    // The doubles are copied in the host's byte order, which agrees with the leading 01
    // (little-endian) on a little-endian machine. Five header bytes and two doubles make 21 bytes,
    // within GEOMETRY(64).
    const double xy[2] = {1.5, -2.0};
    point.append(reinterpret_cast<const char *>(xy), sizeof xy);
    QTest::newRow("GEOMETRY") << "GEOMETRY(64)" << "'POINT(1.5 -2)'" << int(QMetaType::QByteArray) << 64
                              << QVariant(point);
}

// Creates a table with one column of the type, writes the value and a NULL, and checks them at
// three levels: the record's field before any row is fetched, the value with its type, and the
// NULL, which must still carry the column's type.
void tst_SqlDriver::everyType()
{
    QFETCH(QString, type);
    QFETCH(QString, literal);
    QFETCH(int, qtType);
    QFETCH(int, length);
    QFETCH(QVariant, expected);

    Database database;
    QVERIFY(database.ok);
    Connection conn(database.name);
    QVERIFY(conn.opened);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v ") + type + QLatin1Char(')'));
    const qint64 ts = nowMs();
    // Two rows in one INSERT, a millisecond apart so that both are kept and ORDER BY ts puts the
    // value before the NULL. Each arg() replaces the lowest marker left in the whole text, so a
    // literal in the data table must not contain a percent sign followed by a digit.
    RUN(conn, QStringLiteral("INSERT INTO t VALUES (%1, %2) (%3, NULL)").arg(ts).arg(literal).arg(ts + 1));

    QSqlQuery q(conn.db());
    QVERIFY2(q.exec(QStringLiteral("SELECT ts, v FROM t ORDER BY ts")), qPrintable(q.lastError().text()));
    QVERIFY(q.isSelect());
    // -1 is QtSql's answer for an unknown size; it goes with the QuerySize feature that features()
    // expects to be absent.
    QCOMPARE(q.size(), -1);
    // Taken before the first next(): the columns have to be known from the statement's execution
    // alone.
    const QSqlRecord rec = q.record();
    QCOMPARE(rec.count(), 2);
    QCOMPARE(rec.fieldName(0), QStringLiteral("ts"));
    QCOMPARE(rec.fieldName(1), QStringLiteral("v"));
    QCOMPARE(typeOf(rec.field(0)), int(QMetaType::QDateTime));
    QCOMPARE(typeOf(rec.field(1)), qtType);
    QCOMPARE(rec.field(1).length(), length);

    QVERIFY(q.next());
    QCOMPARE(q.value(0), QVariant(QDateTime::fromMSecsSinceEpoch(ts, Qt::UTC)));
    const QVariant v = q.value(1);
    // The type is checked apart from the value, since comparing two QVariants may convert between
    // number types and so accept an int where a uint was expected.
    QCOMPARE(typeOf(v), qtType);
    QCOMPARE(v, expected);
    QVERIFY(!q.isNull(1));

    QVERIFY(q.next());
    QVERIFY(q.isNull(1));
    // A NULL must be a null variant of the column's type, not an untyped one, so that models and
    // callers can still tell what the column holds.
    const QVariant null = q.value(1);
    QVERIFY(null.isNull());
    QCOMPARE(typeOf(null), qtType);
    QVERIFY(!q.next());
}

// A timestamp of each precision: a QDateTime in UTC to the millisecond, rounded down.
void tst_SqlDriver::precisions_data()
{
    // perMs is the number of the precision's units in a millisecond, finer a part below one
    // millisecond in those units. The us row tells rounding down from rounding to nearest: 999 of
    // 1000 units would otherwise carry into the next millisecond.
    // boundTimestampsInEachPrecision_data uses the same rows.
    QTest::addColumn<QString>("precision");
    QTest::addColumn<qint64>("perMs");
    QTest::addColumn<qint64>("finer");
    QTest::newRow("ms") << "ms" << qint64(1) << qint64(0);
    QTest::newRow("us") << "us" << qint64(1000) << qint64(999);
    QTest::newRow("ns") << "ns" << qint64(1000000) << qint64(456789);
}

void tst_SqlDriver::precisions()
{
    QFETCH(QString, precision);
    QFETCH(qint64, perMs);
    QFETCH(qint64, finer);

    Database database(qPrintable(QStringLiteral("PRECISION '") + precision + QLatin1Char('\'')));
    QVERIFY(database.ok);
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, c TIMESTAMP)"));
    const qint64 ms = nowMs();
    // The raw integer for us is ms * 1000 + 999. For ns, 1700000000000 * 1000000 is 1.7e18, still
    // below the 64-bit limit of about 9.2e18.
    RUN(conn, QStringLiteral("INSERT INTO t VALUES (%1, %2)").arg(ms * perMs + finer).arg(ms * perMs + finer));
    QSqlQuery q(conn.db());
    // Reads through the forward-only path, while everyType reads the same kind of value through
    // the cached one.
    q.setForwardOnly(true);
    QVERIFY(q.exec(QStringLiteral("SELECT ts, c FROM t")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toDateTime(), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    // QDateTime compares instants, so a value in local time would pass the comparison above; the
    // time spec has to be checked by itself.
    QCOMPARE(q.value(1).toDateTime().timeSpec(), Qt::UTC);
    QCOMPARE(q.value(1).toDateTime().toMSecsSinceEpoch(), ms);
}

// Text as UTF-8, NUL bytes in binary values, a text 'NULL' apart from NULL.
void tst_SqlDriver::textAndBytes()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, s VARCHAR(40), n NCHAR(20), b VARBINARY(20))"));
    const qint64 ts = nowMs();
    // The emoji lies outside the Basic Multilingual Plane: two UTF-16 units in a QString and four
    // bytes in UTF-8, so a conversion unit by unit would spoil it.
    RUN(conn, QStringLiteral("INSERT INTO t VALUES (%1, 'NULL', 'ÀÉÎ ☃ 😀', '\\x41004200')").arg(ts));
    RUN(conn, QStringLiteral("INSERT INTO t VALUES (%1, NULL, '', '\\x')").arg(ts + 1));
    QSqlQuery q(conn.db());
    QVERIFY(q.exec(QStringLiteral("SELECT s, n, b FROM t ORDER BY ts")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("NULL"));
    QVERIFY(!q.isNull(0));
    QCOMPARE(q.value(1).toString(), QStringLiteral("ÀÉÎ ☃ 😀"));
    // The explicit size keeps the trailing NUL in the expected bytes.
    QCOMPARE(q.value(2).toByteArray(), QByteArray("A\0B\0", 4));
    QVERIFY(q.next());
    QVERIFY(q.isNull(0));
    // QCOMPARE holds a null and an empty QString equal, so only isNull can show that an empty text
    // did not turn into NULL.
    QVERIFY(!q.isNull(1));
    QCOMPARE(q.value(1).toString(), QString());
    QCOMPARE(q.value(2).toByteArray(), QByteArray());
}

// Writes count their rows; other statements are no SELECT.
void tst_SqlDriver::writesAndCounts()
{
    Database database;
    Connection conn(database.name);
    QSqlQuery q(conn.db());
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)")));
    // A successful statement without a result set leaves the query active but no SELECT, and
    // next() on it must fail rather than crash or hand out a row.
    QVERIFY(!q.isSelect());
    QVERIFY(q.isActive());
    const qint64 ts = nowMs();
    QVERIFY(q.exec(QStringLiteral("INSERT INTO t VALUES (%1, 1) (%2, 2) (%3, 3)").arg(ts).arg(ts + 1).arg(ts + 2)));
    QVERIFY(!q.isSelect());
    QCOMPARE(q.numRowsAffected(), 3);
    QVERIFY(!q.next());
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM t")));
    QVERIFY(q.isSelect());
    // The count of the INSERT before must not linger in the reused query: a SELECT has no affected
    // rows, given as -1.
    QCOMPARE(q.numRowsAffected(), -1);
    QVERIFY(q.next());
    // COUNT(*) is a BIGINT on the server and therefore arrives as a qlonglong.
    QCOMPARE(q.value(0), QVariant(qlonglong(3)));
}

// The library's code in hex and its text, the driver's sentence, the error's type; the password
// in no text.
void tst_SqlDriver::errors_data()
{
    // An empty statement means that opening the connection is what fails; otherwise the connection
    // opens and the statement fails. An empty code means that the number is not fixed here and is
    // only compared with what the library reports in the same situation.
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("driverText");

    const QString wrong = QStringLiteral("Wr0ng_pass!word");
    QTest::newRow("closed port") << wrong << 1 << QString() << int(QSqlError::ConnectionError) << QString()
                                 << "Unable to connect";
    QTest::newRow("bad password") << wrong << 0 << QString() << int(QSqlError::ConnectionError) << "0x80000357"
                                  << "Unable to connect";
    // A 3.3.2.0 server answers a query of a table it does not have as a failure to read the
    // table's information.
    const bool older = serverVersion().startsWith(QLatin1String("3.3.2"));
    QTest::newRow("missing table") << rootPassword() << 0 << "SELECT * FROM no_such_table_here"
                                   << int(QSqlError::StatementError) << (older ? "0x80002662" : "0x80002603")
                                   << "Unable to execute statement";
    QTest::newRow("syntax error") << rootPassword() << 0 << "SELEKT 1" << int(QSqlError::StatementError)
                                  << "0x80002600" << "Unable to execute statement";
}

// Provokes each error twice, first through the C library directly and then through the driver, and
// requires the same code and text from both. The expectation thus follows the installed client
// library instead of a fixed wording.
void tst_SqlDriver::errors()
{
    QFETCH(QString, password);
    QFETCH(int, port);
    QFETCH(QString, statement);
    QFETCH(int, type);
    QFETCH(QString, code);
    QFETCH(QString, driverText);

    Database database;
    QVERIFY(database.ok);
    // What the library itself says, for the cases whose code depends on the client library.
    const QByteArray pass = password.toUtf8(), dbName = database.name.toUtf8();
    TAOS *raw = taos_connect("localhost", "root", pass.constData(), dbName.constData(), uint16_t(port));
    // With a null pointer these calls give the thread's last error, which is how a failed
    // taos_connect is explained. They come straight after it, before another library call can
    // replace the error.
    int rawCode = taos_errno(nullptr);
    QString rawText = QString::fromUtf8(taos_errstr(nullptr));
    if (raw) {
        TAOS_RES *res = taos_query(raw, statement.toUtf8().constData());
        // Code and text are read before taos_free_result, because the text is reached through the
        // result; fromUtf8 makes a copy that outlives it.
        rawCode = taos_errno(res);
        rawText = QString::fromUtf8(taos_errstr(res));
        taos_free_result(res);
        taos_close(raw);
    }
    // The library itself has to fail, or the case would compare the driver with a success.
    QVERIFY(rawCode != 0);
    // The cast shows the negative int as its unsigned bit pattern: -2147473917 becomes 0x80002603,
    // padded to eight digits. toUpper is meant for the hex digits but also turns the prefix into
    // 0X, so that is put back.
    const QString rawHex = QStringLiteral("0x%1").arg(quint32(rawCode), 8, 16, QLatin1Char('0')).toUpper().replace(
        QStringLiteral("0X"), QStringLiteral("0x"));
    if (!code.isEmpty())
        QCOMPARE(rawHex, code);

    Connection conn(database.name, password, port);
    QSqlError error;
    if (statement.isEmpty()) {
        // All three are checked: the open failed, the connection does not claim to be open, and
        // QtSql marks the error as one of opening. The lookup in db() does not try again, so
        // lastError is still that of the constructor.
        QVERIFY(!conn.opened);
        QVERIFY(!conn.db().isOpen());
        QVERIFY(conn.db().isOpenError());
        error = conn.db().lastError();
    } else {
        QVERIFY(conn.opened);
        QSqlQuery q(conn.db());
        QVERIFY(!q.exec(statement));
        // A failed exec must not leave an active query behind, from which a caller would try to
        // read rows.
        QVERIFY(!q.isActive());
        error = q.lastError();
    }
    QCOMPARE(int(error.type()), type);
    QCOMPARE(error.nativeErrorCode(), rawHex);
    QCOMPARE(error.databaseText(), rawText);
    QVERIFY(!error.databaseText().isEmpty());
    QCOMPARE(error.driverText(), driverText);
    // text() joins the driver's and the database's text, so one check covers both.
    QVERIFY2(!error.text().contains(password), qPrintable(error.text()));
}

// The library reads a statement up to its first NUL: such a statement is refused, not cut.
void tst_SqlDriver::statementWithNul()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    QSqlQuery q(conn.db());
    // The part before the NUL is a complete, valid INSERT. Passed on as it is, it would add a row
    // and report success although the rest was lost; the count of 0 below proves that nothing was
    // sent.
    const QString sql = QStringLiteral("INSERT INTO t VALUES (now, 1)") + QChar(0) + QStringLiteral("; DROP TABLE t");
    QVERIFY(!q.exec(sql));
    QCOMPARE(q.lastError().type(), QSqlError::StatementError);
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM t")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toLongLong(), 0LL);
}

// A forward-only query hands every row once, in order, and cannot go back; last() still works.
void tst_SqlDriver::forwardOnlyStreams()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    const int rows = 5000;
    // The first timestamp lies as many milliseconds back as there are rows, so the last row is
    // stamped just before now and none in the future.
    QCOMPARE(insertRows(conn, QStringLiteral("t"), rows, nowMs() - rows), QString());
    QSqlQuery q(conn.db());
    q.setForwardOnly(true);
    QVERIFY(q.exec(QStringLiteral("SELECT ts, v FROM t ORDER BY ts")));
    int n = 0;
    while (q.next()) {
        QCOMPARE(q.at(), n);
        QCOMPARE(q.value(1).toInt(), n);
        ++n;
        // Reached after row 9 has been read. Both ways back must fail, then seek(20) skips rows 10
        // to 19 and reads row 20. The loop's next() goes on with row 21, which is why n is set to
        // 21.
        if (n == 10) {
            // QtSql prints this warning for each refused step back. It has to be announced before
            // each call, and QTest fails the case if an announced message does not appear.
            QTest::ignoreMessage(QtWarningMsg, "QSqlQuery::seek: cannot seek backwards in a forward only query");
            QVERIFY(!q.previous());
            QTest::ignoreMessage(QtWarningMsg, "QSqlQuery::seek: cannot seek backwards in a forward only query");
            QVERIFY(!q.seek(2));
            QVERIFY(q.seek(20));
            QCOMPARE(q.value(1).toInt(), 20);
            n = 21;
        }
    }
    QCOMPARE(n, rows);
    // Past the last row the query has no current row, though it ended without an error.
    QVERIFY(!q.isValid());

    // The forward-only setting belongs to the QSqlQuery and still holds for this second statement.
    QVERIFY(q.exec(QStringLiteral("SELECT ts, v FROM t ORDER BY ts")));
    QVERIFY(q.last());
    QCOMPARE(q.at(), rows - 1);
    QCOMPARE(q.value(1).toInt(), rows - 1);
    QVERIFY(!q.next());
}

// Any other query keeps its rows: seek, previous, first and last in any order.
void tst_SqlDriver::cachedSeeks()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    const int rows = 3000;
    QCOMPARE(insertRows(conn, QStringLiteral("t"), rows, nowMs() - rows), QString());
    QSqlQuery q(conn.db());
    QVERIFY(q.exec(QStringLiteral("SELECT ts, v FROM t ORDER BY ts")));
    // A jump from before the first row, so the rows up to 1500 must be gathered on the way for
    // previous() and first() to find them.
    QVERIFY(q.seek(1500));
    QCOMPARE(q.value(1).toInt(), 1500);
    QVERIFY(q.previous());
    QCOMPARE(q.value(1).toInt(), 1499);
    QVERIFY(q.first());
    QCOMPARE(q.value(1).toInt(), 0);
    // Fails on the first row, and the last() that follows shows that the query remains usable
    // after running off the front.
    QVERIFY(!q.previous());
    QVERIFY(q.last());
    QCOMPARE(q.at(), rows - 1);
    QCOMPARE(q.value(1).toInt(), rows - 1);
    // A relative seek from the last row: index 2999 minus 5 is 2994, that is rows - 6.
    QVERIFY(q.seek(-5, true));
    QCOMPARE(q.value(1).toInt(), rows - 6);
    // The valid indexes end at rows - 1, so this one fails. The seek to 7 after it checks that
    // reaching beyond the end does not discard the rows kept.
    QVERIFY(!q.seek(rows));
    QVERIFY(q.seek(7));
    QCOMPARE(q.value(1).toInt(), 7);
    QVERIFY(!q.isNull(1));
}

// A model on a large SELECT reaches every row through fetchMore.
void tst_SqlDriver::queryModelShowsEveryRow()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    const int rows = 100000;
    QCOMPARE(insertRows(conn, QStringLiteral("t"), rows, nowMs() - rows), QString());
    // Declared after the connection, so the model and the query it holds are destroyed before the
    // connection is removed.
    QSqlQueryModel model;
    model.setQuery(QStringLiteral("SELECT ts, v FROM t ORDER BY ts"), conn.db());
    QVERIFY2(!model.lastError().isValid(), qPrintable(model.lastError().text()));
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("v"));
    // The driver reports no result size, so the model cannot know the row count at the start;
    // rowCount is only what it has fetched so far. A view or a loop must call fetchMore until
    // canFetchMore is false.
    QVERIFY(model.rowCount() < rows); // the model fetches in steps
    while (model.canFetchMore())
        model.fetchMore();
    QCOMPARE(model.rowCount(), rows);
    QCOMPARE(model.data(model.index(0, 1)).toInt(), 0);
    QCOMPARE(model.data(model.index(rows - 1, 1)).toInt(), rows - 1);
    // A row in the middle, read after the last one: the model steps back in the result, which
    // needs the rows kept by a query that is not forward-only.
    QCOMPARE(model.data(model.index(54321, 1)).toInt(), 54321);
    QCOMPARE(typeOf(model.data(model.index(3, 0))), int(QMetaType::QDateTime));
}

// Closing the connection ends its result sets; the queries go inactive, nothing is freed twice.
void tst_SqlDriver::closingEndsResults()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    QCOMPARE(insertRows(conn, QStringLiteral("t"), 10, nowMs() - 10), QString());
    // A second handle to the same connection; closing it closes the connection for conn as well.
    // It is declared after conn and so is gone before conn removes the name.
    QSqlDatabase db = conn.db();
    // Held by pointer so that it can be destroyed at a chosen moment: after the close has ended
    // its result and before the connection opens again.
    auto streaming = std::make_unique<QSqlQuery>(db);
    streaming->setForwardOnly(true);
    QVERIFY(streaming->exec(QStringLiteral("SELECT * FROM t")));
    // One row of ten is read, so the connection closes while the streaming result is still
    // unfinished.
    QVERIFY(streaming->next());
    QSqlQuery cached(db);
    QVERIFY(cached.exec(QStringLiteral("SELECT * FROM t")));
    QVERIFY(cached.next());
    db.close();
    QVERIFY(!streaming->isActive());
    QVERIFY(!streaming->next());
    QVERIFY(!cached.isActive());
    // The destructor runs on a result that the close has already ended and must not release it
    // again. The cached query takes the other way: it lives on past the reopening until the
    // function ends.
    streaming.reset();
    // Reopens with the settings the connection already has; the count below shows that the data
    // and the driver came through the close.
    QVERIFY(db.open());
    QSqlQuery again(db);
    QVERIFY(again.exec(QStringLiteral("SELECT COUNT(*) FROM t")));
    QVERIFY(again.next());
    QCOMPARE(again.value(0).toLongLong(), 10LL);
}

// tables() lists normal and child tables of the current database; record() a table's columns.
void tst_SqlDriver::tablesAndRecords()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE plain (ts TIMESTAMP, v DOUBLE, s NCHAR(7))"));
    RUN(conn, QStringLiteral("CREATE STABLE meters (ts TIMESTAMP, current FLOAT) TAGS (loc VARCHAR(16))"));
    RUN(conn, QStringLiteral("CREATE TABLE d1 USING meters TAGS ('x')"));
    QSqlDatabase db = conn.db();
    // The super table meters is absent from the expected list: only d1, made from it, and plain
    // are tables that hold rows themselves. The list is sorted because the order of tables() is
    // not part of the check.
    QStringList tables = db.tables();
    tables.sort();
    QCOMPARE(tables, QStringList({QStringLiteral("d1"), QStringLiteral("plain")}));
    QCOMPARE(db.tables(QSql::Views), QStringList());

    const QSqlRecord plain = db.record(QStringLiteral("plain"));
    QCOMPARE(plain.count(), 3);
    QCOMPARE(plain.fieldName(0), QStringLiteral("ts"));
    QCOMPARE(typeOf(plain.field(0)), int(QMetaType::QDateTime));
    QCOMPARE(typeOf(plain.field(1)), int(QMetaType::Double));
    QCOMPARE(typeOf(plain.field(2)), int(QMetaType::QString));
    // For NCHAR(7) the length is 7 characters, the same rule as for the record of a query in
    // everyType.
    QCOMPARE(plain.field(2).length(), 7);
    QCOMPARE(plain.field(2).tableName(), QStringLiteral("plain"));
    // The name may carry its database. The child has two columns, since its tag loc is not counted
    // as one.
    const QSqlRecord child = db.record(database.name + QStringLiteral(".d1"));
    QCOMPARE(child.count(), 2);
    QCOMPARE(child.fieldName(1), QStringLiteral("current"));
    QCOMPARE(typeOf(child.field(1)), int(QMetaType::Float));
    // A table that does not exist gives an empty record rather than one with made-up fields.
    QVERIFY(db.record(QStringLiteral("missing")).isEmpty());

    // No current database: no tables, and no error.
    Connection bare;
    QCOMPARE(bare.db().tables(), QStringList());
}

void tst_SqlDriver::escapeIdentifier_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("escaped");
    // The identifier type decides about the dot: in a table name it separates database and table,
    // each quoted by itself, while in a field name it is part of the name. A name already in
    // backquotes is left alone, so escaping twice does no harm, and a backquote within a name is
    // doubled.
    QTest::newRow("plain") << "meters" << int(QSqlDriver::FieldName) << "`meters`";
    QTest::newRow("already") << "`meters`" << int(QSqlDriver::TableName) << "`meters`";
    QTest::newRow("db.table") << "power.meters" << int(QSqlDriver::TableName) << "`power`.`meters`";
    QTest::newRow("dot in a field") << "a.b" << int(QSqlDriver::FieldName) << "`a.b`";
    QTest::newRow("backquote") << "a`b" << int(QSqlDriver::FieldName) << "`a``b`";
}

void tst_SqlDriver::escapeIdentifier()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QString, escaped);
    // Never opened: the escaping works on the string alone and asks no server.
    HalvernSqlDriver driver;
    QCOMPARE(driver.escapeIdentifier(name, QSqlDriver::IdentifierType(type)), escaped);
}

// formatValue's literal, written with an INSERT, reads back as the value.
void tst_SqlDriver::formatValueRoundTrip_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("bool") << "BOOL" << QVariant(false);
    QTest::newRow("int") << "INT" << QVariant(-42);
    // One beyond 2 to the power of 53 in size, which a double cannot hold: a detour through one
    // would give -9007199254740992.
    QTest::newRow("bigint") << "BIGINT" << QVariant(qlonglong(-9007199254740993LL));
    QTest::newRow("ubigint") << "BIGINT UNSIGNED" << QVariant(qulonglong(18446744073709551614ULL));
    // Neither 0.1f nor 0.1 + 0.2 survives a short printout: the double is 0.30000000000000004, and
    // rounded to 0.3 it would read back as a different number.
    QTest::newRow("float") << "FLOAT" << QVariant(0.1f);
    QTest::newRow("double") << "DOUBLE" << QVariant(0.1 + 0.2);
    // Unless its quote is escaped, this text ends the literal early and the rest is read as SQL.
    QTest::newRow("text quotes") << "VARCHAR(60)" << QVariant(QStringLiteral("it's \\ \"x\" ; -- '); DROP TABLE t; --"));
    QTest::newRow("unicode") << "NCHAR(20)" << QVariant(QStringLiteral("Grüße 東京 😀"));
    // Four bytes: NUL, a single quote, a backslash and FF, which is no valid UTF-8. The literal
    // has to carry them without treating them as text.
    QTest::newRow("bytes") << "VARBINARY(20)" << QVariant(QByteArray("\x00'\\\xff", 4));
    // The same instant as elsewhere but shown an hour ahead of UTC. A literal made from the clock
    // reading without the offset would be stored an hour off.
    QTest::newRow("timestamp") << "TIMESTAMP"
                               << QVariant(QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC).toOffsetFromUtc(3600));
    QTest::newRow("null") << "INT" << QVariant();
}

// Lets the driver turn the value into SQL text, pastes that into an INSERT and compares what the
// server stored. This checks the escaping against the server's own parser instead of against an
// expected string.
void tst_SqlDriver::formatValueRoundTrip()
{
    QFETCH(QString, type);
    QFETCH(QVariant, value);
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v ") + type + QLatin1Char(')'));
    QSqlField field(QStringLiteral("v"));
    field.setValue(value);
    const QString literal = conn.db().driver()->formatValue(field);
    // The literal is filled in last, so a percent sign within it cannot be mistaken for a marker
    // by a later arg().
    RUN(conn, QStringLiteral("INSERT INTO t VALUES (%1, %2)").arg(nowMs()).arg(literal));
    QSqlQuery q(conn.db());
    QVERIFY(q.exec(QStringLiteral("SELECT v FROM t")));
    QVERIFY(q.next());
    if (value.isNull()) {
        QVERIFY(q.isNull(0));
        return;
    }
    // The value was given with an offset and comes back in UTC, so the instants are compared.
    if (typeOf(value) == QMetaType::QDateTime) {
        QCOMPARE(q.value(0).toDateTime().toMSecsSinceEpoch(), value.toDateTime().toMSecsSinceEpoch());
        return;
    }
    QCOMPARE(q.value(0), value);
    QVERIFY(!q.next());
}

void tst_SqlDriver::features()
{
    // The features are asked of a driver that was never opened: they do not depend on a server,
    // and a closed driver has no native handle to give out.
    HalvernSqlDriver driver;
    QVERIFY(driver.hasFeature(QSqlDriver::PreparedQueries));
    QVERIFY(driver.hasFeature(QSqlDriver::PositionalPlaceholders));
    QVERIFY(driver.hasFeature(QSqlDriver::BatchOperations));
    QVERIFY(driver.hasFeature(QSqlDriver::BLOB));
    QVERIFY(driver.hasFeature(QSqlDriver::Unicode));
    QVERIFY(!driver.hasFeature(QSqlDriver::QuerySize));
    QVERIFY(!driver.hasFeature(QSqlDriver::Transactions));
    QVERIFY(!driver.hasFeature(QSqlDriver::LastInsertId));
    // Without this feature QtSql itself rewrites :name placeholders into positional ones;
    // preparedRunsManyTimes relies on that.
    QVERIFY(!driver.hasFeature(QSqlDriver::NamedPlaceholders));
    QVERIFY(!driver.isOpen());
    QVERIFY(driver.handle().value<void *>() == nullptr);
}

// A bound value reaches the table as given, whatever it holds: it is never part of the text.
void tst_SqlDriver::boundValuesStoredLiterally_data()
{
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<QVariant>("bytes");
    QTest::newRow("quotes") << QVariant(QStringLiteral("it's \"quoted\" ''")) << QVariant(QByteArray("'\"", 2));
    QTest::newRow("statement end") << QVariant(QStringLiteral("x'); DROP TABLE t; --"))
                                   << QVariant(QByteArray("'); DROP TABLE t; --"));
    // Each sequence looks like an escape of the SQL literal syntax. Bound, it must stay as typed:
    // \x41 remains four characters and does not become an A.
    QTest::newRow("backslashes") << QVariant(QStringLiteral("\\' \\\\ \\x41 \\0"))
                                 << QVariant(QByteArray("\\x41\\"));
    QTest::newRow("comment") << QVariant(QStringLiteral("-- /* */ ?")) << QVariant(QByteArray("--"));
    // The sizes are explicit so that the NUL bytes, the last one included, belong to the values. A
    // binding that measured its text up to the first NUL would store only the a.
    QTest::newRow("NUL bytes") << QVariant(QString::fromUtf8("a\0b\0", 4)) << QVariant(QByteArray("\0\0x\0", 4));
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("Grüße, 東京 😀")) << QVariant(QByteArray("\xff\xfe\x80"));
    QTest::newRow("empty") << QVariant(QString(QLatin1String(""))) << QVariant(QByteArray(""));
}

void tst_SqlDriver::boundValuesStoredLiterally()
{
    QFETCH(QVariant, text);
    QFETCH(QVariant, bytes);
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, s VARCHAR(60), n NCHAR(30), b VARBINARY(30))"));
    QSqlQuery q(conn.db());
    QVERIFY2(q.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?)")), qPrintable(q.lastError().text()));
    const qint64 ts = nowMs();
    q.addBindValue(QDateTime::fromMSecsSinceEpoch(ts, Qt::UTC));
    // Bound twice on purpose, once for the VARCHAR and once for the NCHAR column, which the server
    // stores in different encodings.
    q.addBindValue(text);
    q.addBindValue(text);
    q.addBindValue(bytes);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    QCOMPARE(q.numRowsAffected(), 1);

    QSqlQuery r(conn.db());
    QVERIFY(r.exec(QStringLiteral("SELECT ts, s, n, b FROM t")));
    QVERIFY(r.next());
    QCOMPARE(r.value(0).toDateTime().toMSecsSinceEpoch(), ts);
    // The comparison includes embedded NULs, since QString and QByteArray compare by their full
    // length.
    QCOMPARE(r.value(1).toString(), text.toString());
    QCOMPARE(r.value(2).toString(), text.toString());
    QCOMPARE(r.value(3).toByteArray(), bytes.toByteArray());
    QVERIFY(!r.next());
}

// A value of each Qt type bound into a column of each type, and NULL, read back as written.
void tst_SqlDriver::boundTypes_data()
{
    // bound and expected differ where the column decides the type: an int 65535 comes back as a
    // uint, 7 as 7.0, 42 as the text 42, and an integer in a TIMESTAMP column as a QDateTime.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("bound");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("BOOL") << "BOOL" << QVariant(true) << QVariant(true);
    QTest::newRow("TINYINT from int") << "TINYINT" << QVariant(-128) << QVariant(-128);
    QTest::newRow("SMALLINT") << "SMALLINT" << QVariant(32767) << QVariant(32767);
    QTest::newRow("INT") << "INT" << QVariant(-2147483647 - 1) << QVariant(-2147483647 - 1);
    QTest::newRow("BIGINT") << "BIGINT" << QVariant(qlonglong(-9223372036854775807LL))
                            << QVariant(qlonglong(-9223372036854775807LL));
    // 255 is the type's largest value; everyType writes 254. Together with BIGINT UNSIGNED below,
    // this checks that the top of the range passes the driver's range check.
    QTest::newRow("TINYINT UNSIGNED") << "TINYINT UNSIGNED" << QVariant(255u) << QVariant(255u);
    QTest::newRow("SMALLINT UNSIGNED") << "SMALLINT UNSIGNED" << QVariant(65535) << QVariant(65535u);
    QTest::newRow("INT UNSIGNED") << "INT UNSIGNED" << QVariant(4294967295u) << QVariant(4294967295u);
    QTest::newRow("BIGINT UNSIGNED") << "BIGINT UNSIGNED" << QVariant(qulonglong(18446744073709551615ULL))
                                     << QVariant(qulonglong(18446744073709551615ULL));
    QTest::newRow("FLOAT") << "FLOAT" << QVariant(1.25f) << QVariant(1.25f);
    QTest::newRow("DOUBLE from int") << "DOUBLE" << QVariant(7) << QVariant(7.0);
    QTest::newRow("DOUBLE") << "DOUBLE" << QVariant(0.1 + 0.2) << QVariant(0.1 + 0.2);
    QTest::newRow("TIMESTAMP") << "TIMESTAMP" << QVariant(QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC))
                               << QVariant(QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC));
    QTest::newRow("TIMESTAMP from integer") << "TIMESTAMP" << QVariant(qlonglong(1700000000124LL))
                                            << QVariant(QDateTime::fromMSecsSinceEpoch(1700000000124LL, Qt::UTC));
    QTest::newRow("VARCHAR") << "VARCHAR(20)" << QVariant(QStringLiteral("text")) << QVariant(QStringLiteral("text"));
    QTest::newRow("VARCHAR from int") << "VARCHAR(20)" << QVariant(42) << QVariant(QStringLiteral("42"));
    QTest::newRow("NCHAR") << "NCHAR(8)" << QVariant(QStringLiteral("東京")) << QVariant(QStringLiteral("東京"));
    QTest::newRow("VARBINARY") << "VARBINARY(8)" << QVariant(QByteArray("\0\1\2", 3)) << QVariant(QByteArray("\0\1\2", 3));
    QByteArray point("\x01\x01\x00\x00\x00", 5);
    const double xy[2] = {3.0, 4.5};
    point.append(reinterpret_cast<const char *>(xy), sizeof xy);
    QTest::newRow("GEOMETRY") << "GEOMETRY(64)" << QVariant(point) << QVariant(point);
}

// Prepares once and executes twice, first with the value and then with a NULL, so that a NULL
// following a value is covered as well: the buffer of the first run must not show through.
void tst_SqlDriver::boundTypes()
{
    QFETCH(QString, type);
    QFETCH(QVariant, bound);
    QFETCH(QVariant, expected);
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v ") + type + QLatin1Char(')'));
    QSqlQuery q(conn.db());
    QVERIFY2(q.prepare(QStringLiteral("INSERT INTO t (ts, v) VALUES (?, ?)")), qPrintable(q.lastError().text()));
    const qint64 ts = nowMs();
    q.addBindValue(qlonglong(ts));
    q.addBindValue(bound);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    // After exec() QtSql counts positions from the start again, so these two calls fill the first
    // and second marker anew.
    q.addBindValue(qlonglong(ts + 1));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // A null variant that still has a type, as a program gets from an empty field; the statement
    // must store NULL, not the type's default such as 0.
    q.addBindValue(QVariant(bound.metaType()));
#else
    q.addBindValue(QVariant(bound.type()));
#endif
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));

    QSqlQuery r(conn.db());
    QVERIFY(r.exec(QStringLiteral("SELECT v FROM t ORDER BY ts")));
    QVERIFY(r.next());
    QCOMPARE(r.value(0), expected);
    // Guards against QVariant's converting comparison, as in everyType.
    QCOMPARE(typeOf(r.value(0)), typeOf(expected));
    QVERIFY(r.next());
    QVERIFY(r.isNull(0));
}

// A QDateTime bound to a TIMESTAMP is written in the database's precision.
void tst_SqlDriver::boundTimestampsInEachPrecision_data()
{
    // The finer column is filled too but not fetched here: a QDateTime holds nothing below a
    // millisecond.
    precisions_data();
}

// Writes an instant through a bound QDateTime and finds it again in two ways: with a bound
// QDateTime, and with the raw integer in the statement's text. The second catches an error made
// alike on both bound sides: for us, 1700000000123 ms must be stored as 1700000000123000.
void tst_SqlDriver::boundTimestampsInEachPrecision()
{
    QFETCH(QString, precision);
    QFETCH(qint64, perMs);
    Database database(qPrintable(QStringLiteral("PRECISION '") + precision + QLatin1Char('\'')));
    QVERIFY(database.ok);
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    QSqlQuery q(conn.db());
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?)")));
    const qint64 ms = nowMs();
    q.addBindValue(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    q.addBindValue(1);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    // A query's bound timestamp compares in the same precision.
    QSqlQuery r(conn.db());
    QVERIFY(r.prepare(QStringLiteral("SELECT ts, v FROM t WHERE ts = ?")));
    r.addBindValue(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    QVERIFY2(r.exec(), qPrintable(r.lastError().text()));
    QVERIFY(r.next());
    QCOMPARE(r.value(0).toDateTime().toMSecsSinceEpoch(), ms);
    QCOMPARE(r.value(1).toInt(), 1);
    // The raw value is the instant in the database's precision.
    QVERIFY(r.exec(QStringLiteral("SELECT v FROM t WHERE ts = %1").arg(ms * perMs)));
    QVERIFY(r.next());
    QCOMPARE(r.value(0).toInt(), 1);
}

// One prepared statement run many times, named placeholders mapped to positions by QtSql.
void tst_SqlDriver::preparedRunsManyTimes()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT, s VARCHAR(16))"));
    QSqlQuery q(conn.db());
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO t VALUES (:ts, :v, :s)")));
    const int runs = 500;
    const qint64 start = nowMs() - runs;
    for (int i = 0; i < runs; ++i) {
        // Bound in another order than the statement names them, s before ts and v. If the names
        // were ignored, the text would land in the timestamp column.
        q.bindValue(QStringLiteral(":s"), QStringLiteral("row %1").arg(i));
        q.bindValue(QStringLiteral(":ts"), qlonglong(start + i));
        q.bindValue(QStringLiteral(":v"), i);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QCOMPARE(q.numRowsAffected(), 1);
    }
    QSqlQuery r(conn.db());
    // The second condition holds for every row, so the count and the sum cover all 500 runs. The
    // sum of 0 to 499 is 500 * 499 / 2 = 124750, which shows that no run repeated the values of
    // the one before.
    QVERIFY(r.exec(QStringLiteral("SELECT COUNT(*), SUM(v) FROM t WHERE s = 'row 77' OR v >= 0")));
    QVERIFY(r.next());
    QCOMPARE(r.value(0).toLongLong(), qlonglong(runs));
    QCOMPARE(r.value(1).toLongLong(), qlonglong(runs * (runs - 1) / 2));
    QVERIFY(r.exec(QStringLiteral("SELECT v FROM t WHERE s = 'row 77'")));
    QVERIFY(r.next());
    QCOMPARE(r.value(0).toInt(), 77);
}

// A SELECT with bound conditions, run again with other values; its rows typed as any query's.
void tst_SqlDriver::preparedQuery()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    QCOMPARE(insertRows(conn, QStringLiteral("t"), 100, nowMs() - 100), QString());
    QSqlQuery q(conn.db());
    QVERIFY2(q.prepare(QStringLiteral("SELECT ts, v FROM t WHERE v >= ? AND v < ? ORDER BY ts")),
             qPrintable(q.lastError().text()));
    // The table holds v from 0 to 99, so each window of three rows lies within it, the last being
    // 95 to 97.
    for (int from : {10, 50, 95}) {
        q.addBindValue(from);
        q.addBindValue(from + 3);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QVERIFY(q.isSelect());
        // Checked after each run: executing again must not lose the description of the columns.
        QCOMPARE(typeOf(q.record().field(0)), int(QMetaType::QDateTime));
        QList<int> got;
        // Reads to the end, so the result is used up before the statement is bound and run again.
        while (q.next())
            got << q.value(1).toInt();
        QCOMPARE(got, QList<int>({from, from + 1, from + 2}));
    }
    // A text that would widen the condition in a statement's text is only a value here: as
    // text it would read v >= 0 OR 1=1 AND v < 5, every row.
    q.addBindValue(QStringLiteral("0 OR 1=1"));
    q.addBindValue(5);
    // A refusal of the text and its conversion to a number are both accepted; what may not happen
    // is that a row with v of 5 or more comes back.
    if (q.exec()) {
        while (q.next())
            QVERIFY2(q.value(1).toInt() < 5, qPrintable(q.value(1).toString()));
    }
}

// Rows in batches: one list a placeholder; lists of unequal length are refused before any call.
void tst_SqlDriver::execBatch()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT, s NCHAR(10))"));
    QSqlQuery q(conn.db());
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?, ?)")));
    const int rows = 1000, batches = 10;
    // Far enough back for all 10000 rows at one per millisecond, so the batches do not overlap and
    // none is stamped in the future.
    const qint64 start = nowMs() - rows * batches;
    for (int b = 0; b < batches; ++b) {
        QVariantList ts, v, s;
        for (int i = 0; i < rows; ++i) {
            // A running number over all batches; it serves as the timestamp's offset and as v, so
            // a lost or repeated batch shows in the count and the sum.
            const int n = b * rows + i;
            ts << QDateTime::fromMSecsSinceEpoch(start + n, Qt::UTC);
            v << n;
            // Every seventh text is NULL, mixing NULLs and texts of different byte lengths within
            // one column of a batch; a length or NULL mark taken from a neighbouring row would
            // then show.
            s << (n % 7 == 0 ? QVariant() : QVariant(QStringLiteral("ü%1").arg(n % 100)));
        }
        q.addBindValue(ts);
        q.addBindValue(v);
        q.addBindValue(s);
        QVERIFY2(q.execBatch(), qPrintable(q.lastError().text()));
        // The count is that of this batch, not a total since prepare.
        QCOMPARE(q.numRowsAffected(), rows);
    }
    // Two, one and two values. The timestamps lie before all others, so a row written in spite of
    // the refusal would raise the count checked below.
    q.addBindValue(QVariantList{qlonglong(start - 1), qlonglong(start - 2)});
    q.addBindValue(QVariantList{1});
    q.addBindValue(QVariantList{QStringLiteral("x"), QStringLiteral("y")});
    QVERIFY(!q.execBatch());
    QCOMPARE(q.lastError().type(), QSqlError::StatementError);

    QSqlQuery r(conn.db());
    QVERIFY(r.exec(QStringLiteral("SELECT COUNT(*), COUNT(s), SUM(v) FROM t")));
    QVERIFY(r.next());
    const qlonglong total = rows * batches;
    QCOMPARE(r.value(0).toLongLong(), total);
    // COUNT(s) leaves out NULLs. Of 0 to 9999, the multiples of 7 number (10000 + 6) / 7 = 1429,
    // rounded up because 0 is one of them, which leaves 8571.
    QCOMPARE(r.value(1).toLongLong(), total - (total + 6) / 7);
    QCOMPARE(r.value(2).toLongLong(), total * (total - 1) / 2);
    // 1234 is 7 * 176 + 2, so its text is not NULL, and 1234 % 100 gives the 34. It belongs to the
    // second batch.
    QVERIFY(r.exec(QStringLiteral("SELECT s FROM t WHERE v = 1234")));
    QVERIFY(r.next());
    QCOMPARE(r.value(0).toString(), QStringLiteral("ü34"));
}

// Values that do not fit their column, and a wrong number of them, are refused by the driver
// (a StatementError), and the statement runs again afterwards.
void tst_SqlDriver::boundValuesRefused_data()
{
    // The column is a TINYINT UNSIGNED, 0 to 255. 300 and -1 would wrap to 44 and 255 if merely
    // cut to a byte, 12abc would pass as 12 if only its start were parsed, and 1.5 would lose its
    // fraction. The last row gives one value for two markers.
    QTest::addColumn<QVariantList>("values");
    QTest::newRow("out of range") << QVariantList{qlonglong(nowMs()), 300};
    QTest::newRow("negative unsigned") << QVariantList{qlonglong(nowMs()), -1};
    QTest::newRow("no number") << QVariantList{qlonglong(nowMs()), QStringLiteral("12abc")};
    QTest::newRow("fraction") << QVariantList{qlonglong(nowMs()), 1.5};
    QTest::newRow("no timestamp") << QVariantList{QStringLiteral("yesterday"), 1};
    QTest::newRow("too few") << QVariantList{qlonglong(nowMs())};
}

void tst_SqlDriver::boundValuesRefused()
{
    QFETCH(QVariantList, values);
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v TINYINT UNSIGNED)"));
    QSqlQuery q(conn.db());
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?)")));
    for (const QVariant &v : values)
        q.addBindValue(v);
    // The prepare succeeded, so it is the values and not the statement that are refused.
    QVERIFY(!q.exec());
    QCOMPARE(q.lastError().type(), QSqlError::StatementError);
    // This sentence tells the driver's own check from a refusal by the library, for which
    // statementRefused expects another one.
    QVERIFY2(q.lastError().driverText().startsWith(QLatin1String("Unable to bind values")),
             qPrintable(q.lastError().text()));
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?)")));
    q.addBindValue(qlonglong(nowMs()));
    // 200 fits only an unsigned byte. It is the single row at the end, which shows that the
    // refused values wrote nothing.
    q.addBindValue(200);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    QSqlQuery r(conn.db());
    QVERIFY(r.exec(QStringLiteral("SELECT v FROM t")));
    QVERIFY(r.next());
    QCOMPARE(r.value(0), QVariant(200u));
    QVERIFY(!r.next());
}

// A statement the interface refuses is a StatementError with the library's code and text; no
// value is written into a text instead, and the statement runs again once it is fixed.
void tst_SqlDriver::statementRefused()
{
    Database database;
    Connection conn(database.name);
    RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT)"));
    QSqlQuery q(conn.db());
    const bool prepared = q.prepare(QStringLiteral("INSERT INTO no_such_table VALUES (?, ?)"));
    // The library may notice the missing table at prepare or only when the statement runs; either
    // is accepted, provided that the error ends up in lastError.
    if (prepared) {
        q.addBindValue(qlonglong(nowMs()));
        q.addBindValue(1);
        QVERIFY(!q.exec());
    }
    QCOMPARE(q.lastError().type(), QSqlError::StatementError);
    QVERIFY(q.lastError().nativeErrorCode().startsWith(QLatin1String("0x")));
    QVERIFY(!q.lastError().databaseText().isEmpty());
    // No marker beside a literal value in a row: the statement interface refuses it (real
    // servers and the embedded library alike: 0x80000200, "stmt bind param does not support
    // normal value in sql"), and the driver says so rather than write the value into the text.
    if (q.prepare(QStringLiteral("INSERT INTO t VALUES (?, 1)"))) {
        // Here too the refusal may come from prepare or from exec, and the checks below apply to
        // both.
        q.addBindValue(qlonglong(nowMs()));
        QVERIFY(!q.exec());
    }
    QCOMPARE(q.lastError().type(), QSqlError::StatementError);
    QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("0x80000200"));
    // Names the statement interface as the source, so a user can tell that the statement's form is
    // at fault and not a value.
    QVERIFY2(q.lastError().driverText().contains(QLatin1String("the statement interface refused")),
             qPrintable(q.lastError().text()));
    QVERIFY(!q.lastError().databaseText().isEmpty());
    QSqlQuery r(conn.db());
    // Zero rows: the driver did not fall back on running the statement as plain text.
    QVERIFY(r.exec(QStringLiteral("SELECT COUNT(*) FROM t")));
    QVERIFY(r.next());
    QCOMPARE(r.value(0).toLongLong(), 0LL);
}

// Each thread opens, writes and reads on a connection of its own, at the same time.
void tst_SqlDriver::connectionsInThreads()
{
    Database database;
    {
        // The block closes this connection before the threads start; they use only connections of
        // their own.
        Connection conn(database.name);
        RUN(conn, QStringLiteral("CREATE TABLE t (ts TIMESTAMP, v INT, w INT)"));
    }
    const int rows = 2000;
    const qint64 start = nowMs() - 10 * rows;
    std::atomic<int> done{0};
    // One list per thread, so no lock is needed: each thread writes only its own, and the main
    // thread reads them after wait() has returned.
    QStringList failures[2];
    std::unique_ptr<QThread> threads[2];
    for (int w = 0; w < 2; ++w) {
        // The thread's number is captured by value because the loop goes on changing w; everything
        // else is captured by reference and must outlive the threads.
        threads[w].reset(QThread::create([&, w] {
            // Opened inside the thread, as QtSql allows a connection to be used only in the thread
            // that created it.
            Connection conn(database.name);
            if (!conn.opened) {
                failures[w] << conn.db().lastError().text();
                return;
            }
            for (int i = 0; i < rows; ++i) {
                // Thread 0 takes the even offsets and thread 1 the odd ones. Equal timestamps
                // would replace each other's rows, and the final count would fall short of 4000.
                const QString error = conn.run(QStringLiteral("INSERT INTO t VALUES (%1, %2, %3)")
                                                   .arg(start + 2 * i + w).arg(i).arg(w));
                if (!error.isEmpty())
                    failures[w] << error;
                // Every hundredth insert is followed by a count of the thread's own rows: after i
                // = 100 it must be 101, whatever the other thread has written meanwhile.
                if (i % 100 == 0) {
                    QSqlQuery q(conn.db());
                    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM t WHERE w = %1").arg(w)) || !q.next()
                        || q.value(0).toLongLong() != i + 1)
                        failures[w] << QStringLiteral("count after %1: %2").arg(i).arg(q.value(0).toLongLong());
                }
            }
            // Reached only by a thread that could connect and ran its whole loop, so a total of 2
            // proves that neither stopped early.
            ++done;
        }));
        threads[w]->start();
    }
    // Waiting comes first: failures and done are final only when both threads have ended. The
    // limit of two minutes for each turns a deadlock into a failed test.
    for (auto &t : threads)
        QVERIFY(t->wait(120000));
    QCOMPARE(failures[0], QStringList());
    QCOMPARE(failures[1], QStringList());
    QCOMPARE(done.load(), 2);
    Connection conn(database.name);
    QSqlQuery q(conn.db());
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM t")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toLongLong(), qlonglong(2 * rows));
}

// The plugin of the build tree, by its key.
void tst_SqlDriver::pluginByName()
{
#ifndef HALVERN_PLUGIN_DIR
    // The directory is a macro set by the build; without it there is no plugin to look for, and
    // the case is skipped rather than failed.
    QSKIP("no plugin directory given");
#else
    // Has to come before drivers(), which looks for plugins in the library paths known at that
    // time.
    QCoreApplication::addLibraryPath(QStringLiteral(HALVERN_PLUGIN_DIR));
    QVERIFY2(QSqlDatabase::drivers().contains(QStringLiteral("QTDENGINE")),
             qPrintable(QSqlDatabase::drivers().join(QLatin1Char(' '))));
    const QString name = uniqueName("plugin");
    {
        // Unlike Connection, this names the driver by its key and lets QtSql load and create it.
        // The block ends the life of db and q before removeDatabase.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QTDENGINE"), name);
        QVERIFY(db.isValid());
        // Confirms that the key leads to this driver's class and not to another driver registered
        // under the same name.
        QVERIFY(qobject_cast<HalvernSqlDriver *>(db.driver()));
        db.setHostName(QStringLiteral("localhost"));
        db.setUserName(QStringLiteral("root"));
        db.setPassword(rootPassword());
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SHOW DATABASES")));
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        // information_schema is there on a server without any user database, so the check does not
        // depend on what other tests have made.
        QVERIFY2(names.contains(QStringLiteral("information_schema")), qPrintable(names.join(QLatin1Char(' '))));
    }
    QSqlDatabase::removeDatabase(name);
#endif
}

// Runs the tests under a QCoreApplication without a GUI, which plugin loading needs. The moc file
// is included at the end because the Q_OBJECT class is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(tst_SqlDriver)
#include "tst_sqldriver.moc"
