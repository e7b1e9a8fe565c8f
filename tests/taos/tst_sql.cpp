// Statements of the embedded server: what they do, and the errors of malformed or wrong ones.
#include "TaosTestSupport.h"

#include <QtCore/QObject>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>

namespace {

// Everything a statement could change, as text: databases, tables, rows and topics.
QStringList snapshot(const Connection &c)
{
    // The lines come in a fixed order: the databases, then for each user database its super tables
    // and one line per table, and last the topics. Tests take one list before a statement and one
    // after it and compare them, so a refused or failed statement has to leave each of these texts
    // as it was.
    QStringList s;
    const QStringList dbs = c.run("SHOW DATABASES").rows;
    s << QStringLiteral("databases: ") + dbs.join(QLatin1Char(','));
    for (const QString &db : dbs) {
        // Called without an argument, withSystemDatabases() is the list a fresh server shows, as
        // databases() checks. Skipping those names keeps the system databases out of the table
        // listing below; they still appear in the first line.
        if (withSystemDatabases().contains(db)) continue;
        const QByteArray d = db.toUtf8();
        const QStringList stables = c.run("SHOW " + d + ".STABLES").rows;
        s << db + QStringLiteral(" stables: ") + stables.join(QLatin1Char(','));
        // SHOW TABLES lists child tables and normal tables but no super tables, as tables()
        // checks. The rows of a super table are therefore recorded once, under the child that
        // holds them, and not a second time under the super table's name.
        for (const QString &t : c.run("SHOW " + d + ".TABLES").rows) {
            const Outcome o = c.run("SELECT * FROM " + d + "." + t.toUtf8());
            // The column count stands beside the rows so that a table without rows still leaves a
            // trace of its shape. In the standard fixture the normal table gives "d.plain (2): 5
            // -1"; the same table emptied would give "d.plain (2): ".
            s << db + QLatin1Char('.') + t + QStringLiteral(" (") + QString::number(o.fields) + QStringLiteral("): ")
                     + o.rows.join(QLatin1String(" | "));
        }
    }
    s << QStringLiteral("topics: ") + c.run("SHOW TOPICS").rows.join(QLatin1String(" | "));
    return s;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot whose name ends
// in _data fills a table of rows, and the slot of the same name without that ending runs once per
// row and reads the row with QFETCH. The tests share the one embedded server of this process, so a
// test builds what it needs on its own Connection after init() has reset the server.
class TestSql : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before each test function, and for a test with data
    // before each of its rows. A row can therefore create a database with the same name as the row
    // before it.
    void init();
    // Called once by Qt Test after the last test function, so the state the last test built does
    // not outlive the run.
    void cleanupTestCase() { taosctl_reset(); }

    void databases();
    // The pairing with databaseOptions() is by name alone. Renaming one of the two without the
    // other would leave the test without its rows, and QFETCH would then find no data to read.
    void databaseOptions_data();
    void databaseOptions();
    void tables();
    void insertForms();
    void sameTimestampReplaces();
    void selectColumnsTagsAndLimit();
    void queries_data();
    void queries();
    void queryErrors_data();
    void queryErrors();
    void textNumberComparisons_data();
    void textNumberComparisons();
    void refusals_data();
    void refusals();
    void deepConditions();
    void otherStatements();
    void namesAndCase();
    void literals_data();
    void literals();
    void timestamps();
    void nowOffsets_data();
    void nowOffsets();
    void nowAtPrecision_data();
    void nowAtPrecision();
    void precisionText_data();
    void precisionText();
    void failedInsertChangesNothing();
    void dropRules();
    void insertSelect();
    void malformed_data();
    void malformed();
    void firstStatementOnly_data();
    void firstStatementOnly();
    void systemFunctions_data();
    void systemFunctions();
    void showForms_data();
    void showForms();
    void versionForms_data();
    void versionForms();
    void insDatabases_data();
    void insDatabases();
    void insColumns_data();
    void insColumns();
    void randomMutations();
    void pathologicalInput();

private:
    // Creates db "d" with a super table, one child with rows, and a normal table.
    void standardFixture(const Connection &c);
    // Creates db "q" for queries: a super table of three children, tables of other types, an empty one.
    void queryFixture(const Connection &c);
};

// This reset is what makes the exact lists in the tests possible, for example SHOW DATABASES
// giving the system databases and nothing else at the start of databases(). It also undoes
// settings a test makes, such as the float format that queries() and literals() switch.
void TestSql::init() { taosctl_reset(); }

void TestSql::standardFixture(const Connection &c)
{
    // KEEP is in days here, so 36500 covers about a hundred years. The rows below lie seconds
    // after the start of 1970, far outside the ten years (3650 days) that a database keeps by
    // default, hence the long span wherever a test writes such small timestamps.
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("USE d");
    // The columns mix a float, an integer and a short text, and the tags an NCHAR and an integer,
    // so a single SELECT * shows how several types print. The order matters to the tests: "*"
    // gives ts, current, voltage, note and then location, groupid.
    c.ok("CREATE STABLE meters (ts TIMESTAMP, current FLOAT, voltage INT, note VARCHAR(8)) TAGS (location NCHAR(16), groupid INT)");
    c.ok("CREATE TABLE m1 USING meters TAGS ('Köln', 1)");
    // Two rows follow each other without a comma, which the dialect allows. The second row leaves
    // note NULL, so results built on this fixture contain a NULL in a text column: "2000 11.000000
    // 221 NULL".
    c.ok("INSERT INTO m1 VALUES (1000, 10.5, 220, 'a') (2000, 11, 221, NULL)");
    // A table without tags gives the tests a normal table next to the child table. Its single row,
    // printed "5 -1", is what firstStatementOnly() and pathologicalInput() look for afterwards.
    c.ok("CREATE TABLE plain (ts TIMESTAMP, v BIGINT)");
    c.ok("INSERT INTO plain VALUES (5, -1)");
}

// The test walks one server through creating, using and dropping databases, and the steps depend
// on each other. The USE of alpha has to come before its DROP, because the later CREATE TABLE
// without a database name checks what happens when the current database has gone.
void TestSql::databases()
{
    Connection c;
    QCOMPARE(c.run("SHOW DATABASES").rows, withSystemDatabases());
    QCOMPARE(c.run("CREATE DATABASE beta KEEP 3650 DURATION 10d PRECISION 'ms'").code, 0);
    QCOMPARE(c.run("create database alpha;").code, 0);
    // beta was created first but alpha is expected first, so the listing follows the names and not
    // the order of creation. The CREATE of alpha was written in lower case and ended with a
    // semicolon; both are accepted.
    QCOMPARE(c.run("SHOW DATABASES").rows, withSystemDatabases(QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
    QCOMPARE(c.run("SHOW DATABASES").fields, 1);

    Outcome o = c.run("CREATE DATABASE alpha");
    // Called without a result, taos_errno gives the code of the last failure. It has to be read
    // right after the failed CREATE, before another statement runs, or it could speak of a
    // different call.
    QCOMPARE(o.code, taos_errno(nullptr));
    QVERIFY(o.code < 0);
    QCOMPARE(o.error, QStringLiteral("Database already exists"));
    QCOMPARE(c.run("CREATE DATABASE IF NOT EXISTS alpha").code, 0);

    // A USE that fails leaves the connection without a current database, so the next line can
    // select alpha as the first one in use.
    o = c.run("USE gamma");
    QCOMPARE(o.error, QStringLiteral("Database not exist"));
    QCOMPARE(c.run("USE alpha").code, 0);
    QCOMPARE(c.run("DROP DATABASE alpha").code, 0);
    QVERIFY(c.run("DROP DATABASE alpha").error.contains(QLatin1String("Database not exist")));
    QCOMPARE(c.run("DROP DATABASE IF EXISTS alpha").code, 0);
    // The current database went away: statements that need it say so.
    QVERIFY(c.run("CREATE TABLE t (ts TIMESTAMP, v INT)").error.contains(QLatin1String("Database not exist")));
    // Dropping alpha touches nothing else: beta, created at the start with its own options, is
    // still there, and the failed CREATE TABLE has not brought alpha back.
    QCOMPARE(c.run("SHOW DATABASES").rows, withSystemDatabases(QStringList{QStringLiteral("beta")}));
}

// Each row holds the text put after "CREATE DATABASE d " and either the option text SHOW CREATE
// DATABASE should give or a part of the expected error. The test decides by the error column: an
// empty one means the options are accepted.
void TestSql::databaseOptions_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QString>("kept"); // what SHOW CREATE DATABASE shows after the name, or empty
    QTest::addColumn<QString>("error");

    // Spans are shown in minutes whatever unit they were given in: 14400m is 10 days of 1440
    // minutes and 5256000m is 3650 days. KEEP shows three values even when one was given.
    const QString defaults = QStringLiteral("BUFFER 256 CACHEMODEL 'none' DURATION 14400m KEEP 5256000m,5256000m,5256000m "
                                            "PRECISION 'ms' REPLICA 1 VGROUPS 2 WAL_RETENTION_PERIOD 3600 WAL_RETENTION_SIZE 0");
    // The defaults with the first text replaced by the second; replace() of the result alike.
    auto with = [&](const char *from, const char *to) {
        // The copy matters because QString::replace changes the string it is called on. Returning
        // the changed copy lets a row chain a second replace() for another option. A text that
        // does not occur in the defaults changes nothing and raises no error, so the first
        // argument must match the default text exactly.
        return QString(defaults).replace(QLatin1String(from), QLatin1String(to));
    };
    QTest::newRow("defaults") << QByteArray() << defaults << QString();
    QTest::newRow("precision us") << QByteArray("PRECISION 'us'") << with("'ms'", "'us'") << QString();
    QTest::newRow("schemaless, not kept") << QByteArray("SCHEMALESS 1") << defaults << QString();
    // The options are given as VGROUPS and then PRECISION but are shown in the server's own fixed
    // order, with PRECISION first. A row therefore needs only the changed values, not the order
    // they were written in.
    QTest::newRow("precision ns, vgroups") << QByteArray("VGROUPS 4 PRECISION 'ns'")
                                           << with("'ms'", "'ns'").replace(QLatin1String("VGROUPS 2"), QLatin1String("VGROUPS 4")) << QString();
    // A bare number is a count of days: 365 times 1440 minutes is 525600m. The one value fills all
    // three places.
    QTest::newRow("keep in days") << QByteArray("KEEP 365") << with("5256000m,5256000m,5256000m", "525600m,525600m,525600m") << QString();
    // 1d is 1440m and 48h is 2880m; the missing third value repeats the second, giving
    // 1440m,2880m,2880m. DURATION has to shrink to an hour along with them, since three default
    // durations of 14400m would be longer than this KEEP.
    QTest::newRow("keep with units, fewer repeat the last")
        << QByteArray("DURATION 1h KEEP 1d,48h")
        << with("5256000m,5256000m,5256000m", "1440m,2880m,2880m").replace(QLatin1String("DURATION 14400m"), QLatin1String("DURATION 60m")) << QString();
    // 106580 days times 1440 is 153475200 minutes, exactly the upper bound that the error for KEEP
    // 200000 quotes. A signed 64-bit count of nanoseconds spans about 106751 days, which is why
    // the bound at this precision is so much lower than the 525600000m of milliseconds.
    QTest::newRow("keep in ns at its longest") << QByteArray("PRECISION 'ns' KEEP 106580")
                                               << with("'ms'", "'ns'").replace(QLatin1String("5256000m,5256000m,5256000m"), QLatin1String("153475200m,153475200m,153475200m"))
                                               << QString();
    QTest::newRow("duration in hours") << QByteArray("DURATION 24h") << with("14400m", "1440m") << QString();
    QTest::newRow("wal retention keeps everything")
        << QByteArray("WAL_RETENTION_PERIOD -1 WAL_RETENTION_SIZE -1")
        << with("WAL_RETENTION_PERIOD 3600 WAL_RETENTION_SIZE 0", "WAL_RETENTION_PERIOD -1 WAL_RETENTION_SIZE -1") << QString();
    // Of this long list BUFFER, CACHEMODEL and REPLICA show up in the result; the other names must
    // parse and pass their checks but leave the shown text at its defaults. The pieces of the
    // literal are joined by the C++ compiler, so the blank at the end of a piece is what keeps two
    // options apart.
    QTest::newRow("the rest of the dialect, checked and ignored")
        << QByteArray("BUFFER 96 CACHEMODEL 'both' CACHESIZE 16 COMP 1 MAXROWS 5000 MINROWS 50 PAGES 128 PAGESIZE 8 "
                      "REPLICA 3 SINGLE_STABLE 1 STT_TRIGGER 1 TABLE_PREFIX -3 TABLE_SUFFIX 2 TSDB_PAGESIZE 16 "
                      "WAL_LEVEL 2 WAL_FSYNC_PERIOD 0 WAL_SEGMENT_SIZE 1024 KEEP_TIME_OFFSET 23 STRICT 'off' "
                      "DNODES '1' ENCRYPT_ALGORITHM 'none' S3_CHUNKSIZE 131072 S3_KEEPLOCAL 30d S3_COMPACT 0")
        << with("BUFFER 256", "BUFFER 96").replace(QLatin1String("'none'"), QLatin1String("'both'")).replace(QLatin1String("REPLICA 1"), QLatin1String("REPLICA 3")) << QString();
    QTest::newRow("lower case names") << QByteArray("vgroups 1 precision 'us'")
                                      << with("'ms'", "'us'").replace(QLatin1String("VGROUPS 2"), QLatin1String("VGROUPS 1")) << QString();

    // The error column is searched for inside the message, so a row may give just its beginning.
    // "syntax error" here accepts whatever position the message goes on to quote.
    QTest::newRow("unknown option") << QByteArray("SHARDS 4") << QString() << "syntax error";
    QTest::newRow("option without value") << QByteArray("VGROUPS") << QString() << "Incomplete SQL statement";
    QTest::newRow("comma between options") << QByteArray("VGROUPS 2, REPLICA 1") << QString() << "syntax error";
    QTest::newRow("vgroups 0") << QByteArray("VGROUPS 0") << QString() << "Invalid option vgroups: 0, valid range: [1, 1024]";
    // The number has 20 digits and exceeds 18446744073709551615, the largest unsigned 64-bit
    // value. The row asks for an error on the option but does not fix how such a number is printed
    // in it.
    QTest::newRow("vgroups beyond 64 bits") << QByteArray("VGROUPS 99999999999999999999") << QString() << "Invalid option vgroups";
    // A quoted but unknown precision reaches the option's own check, so the error names the value.
    // The unquoted ms in the next row is stopped earlier by the grammar, although the word itself
    // would be a valid precision.
    QTest::newRow("precision s") << QByteArray("PRECISION 's'") << QString() << "Invalid option precision: s";
    QTest::newRow("precision unquoted") << QByteArray("PRECISION ms") << QString() << "syntax error";
    QTest::newRow("keep four values") << QByteArray("KEEP 10,10,10,10") << QString() << "syntax error";
    QTest::newRow("keep in seconds") << QByteArray("KEEP 3600s") << QString()
                                     << "Invalid option keep unit: s, only m, h, d allowed";
    // KEEP is checked once every option is read: its range depends on the precision, and it must
    // hold three durations.
    QTest::newRow("keep in ns beyond its range") << QByteArray("PRECISION 'ns' KEEP 200000") << QString()
        << "Invalid option keep: 288000000, 288000000, 288000000 valid range: [1440m, 153475200m]";
    // The message prints the three values in minutes: 2d is 2880, 3d is 4320 and 4h is 240. One
    // value under the lower bound of 1440m is enough to refuse the list, and the range error comes
    // before the complaint about the order of the values.
    QTest::newRow("keep, one value below a day") << QByteArray("KEEP 2d,3d,4h") << QString()
        << "Invalid option keep: 2880, 4320, 240 valid range: [1440m, 525600000m]";
    // 30, 20 and 40 days each lie inside the range and are long enough for the default duration,
    // so the order is the one rule broken here: the second value is smaller than the first.
    QTest::newRow("keep values out of order") << QByteArray("KEEP 30,20,40") << QString()
        << "Invalid keep value, should be keep0 <= keep1 <= keep2";
    // No DURATION is given, so the default of 10 days counts: three of them are 30 days, one more
    // than KEEP 29. A KEEP of 30 would sit exactly on the limit of the quoted rule.
    QTest::newRow("keep below three durations") << QByteArray("KEEP 29") << QString()
        << "Invalid duration value, should be keep2 >= keep1 >= keep0 >= 3 * duration";
    // The same rule from the other side: three durations of 100 days make 300, more than the 200
    // days kept.
    QTest::newRow("duration beyond a third of keep") << QByteArray("DURATION 100d KEEP 200") << QString()
        << "Invalid duration value, should be keep2 >= keep1 >= keep0 >= 3 * duration";
    // The message uses a different name for the option, daysPerFile, and prints minutes: 10 is
    // below the lower bound of 60. The upper bound of 5256000 minutes is 3650 days.
    QTest::newRow("duration too short") << QByteArray("DURATION 10m") << QString() << "Invalid option daysPerFile: 10, valid range: [60, 5256000]";
    QTest::newRow("wal level 3") << QByteArray("WAL_LEVEL 3") << QString() << "Invalid option walLevel: 3, only 0, 1, 2 allowed";
    QTest::newRow("cachemodel") << QByteArray("CACHEMODEL 'all'") << QString() << "Invalid option cacheModel: all";
    // The real server checks no negative retention period: each keeps the whole log.
    QTest::newRow("wal retention below -1") << QByteArray("WAL_RETENTION_PERIOD -2")
                                            << with("WAL_RETENTION_PERIOD 3600", "WAL_RETENTION_PERIOD -1") << QString();
    // This test answers as 3.3.2.0, whose community server takes one STT_TRIGGER only.
    QTest::newRow("stt trigger 2") << QByteArray("STT_TRIGGER 2") << QString() << "Invalid option sstTrigger: 2, valid range: [1, 1]";
}

void TestSql::databaseOptions()
{
    QFETCH(QByteArray, options);
    QFETCH(QString, kept);
    QFETCH(QString, error);
    Connection c;
    // The options text is appended as it stands. For the row "defaults" it is empty, and the
    // statement ends in a blank, which the parser skips.
    const Outcome o = c.run("CREATE DATABASE d " + options);
    if (!error.isEmpty()) {
        QVERIFY(o.code < 0);
        QVERIFY2(o.error.contains(error), qPrintable(o.error));
        // A refused option must not leave a half-made database behind, so the list has to be the
        // one of a fresh server. This holds because init() reset the server before the row.
        QCOMPARE(c.run("SHOW DATABASES").rows, withSystemDatabases());
        return;
    }
    QVERIFY2(o.code == 0, qPrintable(o.error));
    // The row is printed with a blank between its two columns: the database name, then the
    // statement that would create it. The statement puts the name in back quotes and lists the
    // options in the order of the defaults text.
    QCOMPARE(c.run("SHOW CREATE DATABASE d").rows, QStringList{QLatin1String("d CREATE DATABASE `d` ") + kept});
    // IF NOT EXISTS leaves the first database's options as they are.
    QCOMPARE(c.run("CREATE DATABASE IF NOT EXISTS d VGROUPS 9 PRECISION 'ns'").code, 0);
    QCOMPARE(c.run("SHOW CREATE DATABASE d").rows, QStringList{QLatin1String("d CREATE DATABASE `d` ") + kept});
}

// The accepted statements come first and build c1, c2, t and st; the refused ones after them use
// those names to collide with. The last line lists the tables again, so a refused statement that
// created something would be seen there.
void TestSql::tables()
{
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("USE d");
    QCOMPARE(c.run("CREATE STABLE st (ts TIMESTAMP, v INT) TAGS (g INT)").code, 0);
    QCOMPARE(c.run("CREATE TABLE t (ts TIMESTAMP, v INT, s BINARY(4), n NCHAR(2), b BOOL, u TINYINT UNSIGNED)").code, 0);
    QCOMPARE(c.run("CREATE TABLE c1 USING st TAGS (7)").code, 0);
    // Naming the tags after the super table is the longer form of the line before. With one tag
    // both forms give the same kind of child table.
    QCOMPARE(c.run("CREATE TABLE c2 USING st (g) TAGS (8)").code, 0);
    // Child tables and the normal table are listed together, by name, while the super table st is
    // missing here and appears under SHOW STABLES instead.
    QCOMPARE(c.run("SHOW TABLES").rows, (QStringList{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("t")}));
    QCOMPARE(c.run("SHOW STABLES").rows, QStringList{QStringLiteral("st")});

    QCOMPARE(c.run("CREATE TABLE t (ts TIMESTAMP, v INT)").error, QStringLiteral("Table already exists"));
    QCOMPARE(c.run("CREATE TABLE IF NOT EXISTS t (ts TIMESTAMP, v INT)").code, 0);
    // Super tables share one set of names with the other tables. The message tells which kind
    // already holds the name, not which kind was asked for: st gives "STable already exists", and
    // in the next line t gives "Table already exists" to a CREATE STABLE.
    QCOMPARE(c.run("CREATE TABLE st (ts TIMESTAMP, v INT)").error, QStringLiteral("STable already exists"));
    QCOMPARE(c.run("CREATE STABLE t (ts TIMESTAMP, v INT) TAGS (g INT)").error, QStringLiteral("Table already exists"));
    QCOMPARE(c.run("CREATE TABLE c3 USING nost TAGS (1)").error, QStringLiteral("Table does not exist"));
    // st has one tag, so two values do not fit. The next two lines keep the count right and fail
    // on the tag's name and on the type of its value.
    QCOMPARE(c.run("CREATE TABLE c3 USING st TAGS (1, 2)").error, QStringLiteral("Tags number not matched"));
    QCOMPARE(c.run("CREATE TABLE c3 USING st (h) TAGS (1)").error, QStringLiteral("Invalid column name: h"));
    QCOMPARE(c.run("CREATE TABLE c3 USING st TAGS ('x')").error, QStringLiteral("syntax error near 'x' (invalid int data)"));
    QCOMPARE(c.run("CREATE TABLE x (v INT, ts TIMESTAMP)").error, QStringLiteral("First column must be timestamp"));
    QCOMPARE(c.run("CREATE TABLE x (ts TIMESTAMP, v INT, v BIGINT)").error, QStringLiteral("Duplicated column names"));
    // Columns and tags share one set of names within a super table, so a tag called v collides
    // with the column v.
    QCOMPARE(c.run("CREATE STABLE x (ts TIMESTAMP, v INT) TAGS (v INT)").error, QStringLiteral("Duplicated column names"));
    // The message goes on after the length, so the comparison covers its beginning. Zero is
    // refused for VARCHAR and, in the next line, 99999 for NCHAR, one row for each end of the
    // allowed lengths.
    QVERIFY(c.run("CREATE TABLE x (ts TIMESTAMP, s VARCHAR(0))").error.startsWith(QLatin1String("Invalid binary/nchar column length: 0")));
    QVERIFY(c.run("CREATE TABLE x (ts TIMESTAMP, s NCHAR(99999))").error.startsWith(QLatin1String("Invalid binary/nchar column length: 99999")));
    // Outside INSERT the message quotes the statement from the offending word on, in double quotes
    // and in lower case, which is why TEXT comes back as "text)".
    QCOMPARE(c.run("CREATE TABLE x (ts TIMESTAMP, s TEXT)").error, QStringLiteral("syntax error near \"text)\""));
    QCOMPARE(c.run("CREATE TABLE x (ts TIMESTAMP, s VARCHAR)").error, QStringLiteral("syntax error near \")\""));
    // CREATE STABLE requires a TAGS part. The text ends where that part should begin, so the error
    // speaks of an incomplete statement and not of a wrong word.
    QCOMPARE(c.run("CREATE STABLE x (ts TIMESTAMP, v INT)").error, QStringLiteral("Incomplete SQL statement"));
    QCOMPARE(c.run("SHOW TABLES").rows, (QStringList{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("t")}));
}

// The accepted inserts run first and their rows are read back in two SELECTs; the refused ones
// follow and take the tables as the accepted ones left them.
void TestSql::insertForms()
{
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("USE d");
    c.ok("CREATE STABLE st (ts TIMESTAMP, v INT, s VARCHAR(10)) TAGS (g INT)");
    c.ok("CREATE TABLE t (ts TIMESTAMP, v INT, s VARCHAR(10))");

    // Rows may follow one another with or without a comma, and both occur in this one statement.
    // An INSERT reports its rows as affected and has no result set, hence the zero fields below.
    Outcome o = c.run("INSERT INTO t VALUES (1, 10, 'a') (2, 20, 'b'), (3, 30, 'c')");
    QCOMPARE(o.code, 0);
    QCOMPARE(o.affected, 3);
    QCOMPARE(o.fields, 0);
    // A column list leaves the other columns NULL, in any order.
    QCOMPARE(c.run("INSERT INTO t (s, ts) VALUES ('x', 4)").affected, 1);
    // Auto-creating a child table, then writing two tables in one statement.
    o = c.run("INSERT INTO c1 USING st TAGS (1) VALUES (1, 1, 'one') c2 USING st (g) TAGS (2) (ts, v) VALUES (2, 2) t VALUES (5, 50, 'e')");
    QCOMPARE(o.code, 0);
    // One row went into each of three tables: c1 and c2, created on the way, and t, which existed.
    // The count covers the whole statement and not its last part.
    QCOMPARE(o.affected, 3);
    // USING with a table that exists: its tags stay as they are.
    QCOMPARE(c.run("INSERT INTO c1 USING st TAGS (99) VALUES (3, 3, 'three')").affected, 1);

    // The row with timestamp 4 came from the column list (s, ts). Its v, which was not named,
    // reads as NULL, and the values went to the columns by name although s was written first.
    QCOMPARE(c.run("SELECT * FROM t").rows, (QStringList{QStringLiteral("1 10 a"), QStringLiteral("2 20 b"), QStringLiteral("3 30 c"), QStringLiteral("4 NULL x"), QStringLiteral("5 50 e")}));
    // The rows of c1 come before those of c2, so timestamp 3 stands before timestamp 2. The last
    // column shows tag 1 for both rows of c1: the 99 given in the second USING did not replace it.
    QCOMPARE(c.run("SELECT ts, v, s, g FROM st").rows, (QStringList{QStringLiteral("1 1 one 1"), QStringLiteral("3 3 three 1"), QStringLiteral("2 2 NULL 2")}));

    QCOMPARE(c.run("INSERT INTO nope VALUES (1, 1, 'a')").error, QStringLiteral("Table does not exist"));
    QVERIFY(c.run("INSERT INTO st VALUES (1, 1, 'a')").error.contains(QLatin1String("bounded cols is expected for supertable insertion")));
    // The table has three columns and the row two values, so the parser meets the closing
    // parenthesis where it still expects a comma.
    QCOMPARE(c.run("INSERT INTO t VALUES (1, 1)").error, QStringLiteral("syntax error near ')' (, expected)"));
    QCOMPARE(c.run("INSERT INTO t (ts, w) VALUES (1, 1)").error, QStringLiteral("Invalid column name: w"));
    QCOMPARE(c.run("INSERT INTO t (ts, v, v) VALUES (1, 1, 2)").error, QStringLiteral("syntax error near 'v' (duplicated column name)"));
    // A column list that leaves out the first column would give a row without a timestamp. The
    // next line sends an explicit NULL for it and gets a different message, one that quotes the
    // statement from that value on.
    QCOMPARE(c.run("INSERT INTO t (v) VALUES (1)").error, QStringLiteral("Primary timestamp column should not be null"));
    QCOMPARE(c.run("INSERT INTO t VALUES (NULL, 1, 'a')").error,
             QStringLiteral("syntax error near 'null, 1, 'a')' (primary timestamp column can not be null)"));
    // t exists as a normal table, so USING st cannot apply to it. Compare c1 above, where USING
    // names the super table the child really belongs to and is accepted.
    QVERIFY(c.run("INSERT INTO t USING st TAGS (1) VALUES (1, 1, 'a')").error.contains(QLatin1String("not a child table of st")));
    QCOMPARE(c.run("INSERT INTO c9 USING nost TAGS (1) VALUES (1, 1, 'a')").error, QStringLiteral("STable not exist"));
    // c1 exists and would ignore the tag values, yet they are still checked against the tag's
    // type, so a text for the INT tag fails the statement.
    QCOMPARE(c.run("INSERT INTO c1 USING st TAGS ('x') VALUES (9, 9, 'a')").error,
             QStringLiteral("syntax error near 'x' (invalid int data)"));
}

// The first half covers replacement of stored rows by timestamp, in small and large statements;
// the second half follows the same rule into the message a topic's consumer receives.
void TestSql::sameTimestampReplaces()
{
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("USE d");
    c.ok("CREATE TABLE t (ts TIMESTAMP, v INT, s VARCHAR(20))");
    c.ok("INSERT INTO t VALUES (30, 3, 'c') (10, 1, 'a') (20, 2, 'b')");
    // Rows come back in timestamp order whatever order they were written in.
    QCOMPARE(c.run("SELECT * FROM t").rows, (QStringList{QStringLiteral("10 1 a"), QStringLiteral("20 2 b"), QStringLiteral("30 3 c")}));
    // Replacing with a longer and a shorter text, and twice within one statement: the last wins,
    // and the statement counts the rows it sent, one per timestamp (as the real client does).
    QCOMPARE(c.run("INSERT INTO t VALUES (20, 22, 'a much longer text') (10, 11, '') (10, 111, 'z')").affected, 2);
    // Three rows were written over two timestamps. For 10 the text 'z' of the second write
    // remains, for 20 the longer text has replaced 'b', and 30, which the statement did not name,
    // is unchanged.
    QCOMPARE(c.run("SELECT * FROM t").rows, (QStringList{QStringLiteral("10 111 z"), QStringLiteral("20 22 a much longer text"), QStringLiteral("30 3 c")}));

    // A large out-of-order batch takes the merging path; duplicates inside it keep the last.
    QByteArray sql = "INSERT INTO t VALUES ";
    // The loop writes the timestamps 1000 down to 10 in steps of 10, with v equal to the timestamp
    // divided by ten. The rows arrive in reverse order and cover the three timestamps already
    // stored.
    for (int i = 100; i >= 1; --i) sql += "(" + QByteArray::number(i * 10) + ", " + QByteArray::number(i) + ", 'r')";
    // Timestamp 30 was already written by the loop as (30, 3, 'r'). The statement now holds 101
    // rows but 100 different timestamps, which is the affected count expected next.
    sql += "(30, 333, 'last')";
    QCOMPARE(c.run(sql).affected, 100);
    const QStringList rows = c.run("SELECT * FROM t").rows;
    // The stored timestamps 10, 20 and 30 are all among the new ones, so the table ends with 100
    // rows and not 103. Index 2 is timestamp 30 and has to show the last of its values, 333.
    QCOMPARE(rows.size(), 100);
    QCOMPARE(rows.at(0), QStringLiteral("10 1 r"));
    QCOMPARE(rows.at(2), QStringLiteral("30 333 last"));
    QCOMPARE(rows.last(), QStringLiteral("1000 100 r"));

    // A topic gets a statement's rows of each table as the client sends them: by timestamp, one
    // per timestamp, the tables in the order the statement first names them.
    c.ok("CREATE DATABASE e VGROUPS 1 KEEP 36500");
    c.ok("CREATE TABLE e.u (ts TIMESTAMP, v INT)");
    c.ok("CREATE TABLE e.w (ts TIMESTAMP, v INT)");
    c.ok("CREATE TOPIC tp AS DATABASE e");
    // The consumer subscribes before the INSERT below runs, so the message it drains is the one
    // that statement writes.
    Consumer consumer({{"group.id", "g"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    QCOMPARE(c.run("INSERT INTO e.u VALUES (3000, 3) (1000, 1) e.w VALUES (5, 5) e.u VALUES (2000, 2) (1000, 10)")
                 .affected,
             4);
    // For u the statement sent 3000, 1000, 2000 and 1000 again. The message has them sorted, with
    // 10 as the surviving value of 1000, and joins the two separate parts for u ahead of w. That
    // makes three rows and one, the four affected rows counted above.
    QCOMPARE(consumer.drain(500), QStringList{QStringLiteral("tp u: 1000 10 | 2000 2 | 3000 3; w: 5 5")});
}

void TestSql::selectColumnsTagsAndLimit()
{
    Connection c;
    standardFixture(c);
    // m0 is created after m1 but sorts before it, so the expected order of the children can tell
    // order by name from order by creation.
    c.ok("CREATE TABLE m0 USING meters TAGS ('Bonn', 2)");
    c.ok("INSERT INTO m0 VALUES (1500, 1.25, 1, 'z')");

    // A super table yields its child tables' rows (children by name, rows by time), "*" the data
    // columns and then the tags.
    QCOMPARE(c.run("SELECT * FROM meters").rows,
             (QStringList{QStringLiteral("1500 1.250000 1 z Bonn 2"), QStringLiteral("1000 10.500000 220 a Köln 1"), QStringLiteral("2000 11.000000 221 NULL Köln 1")}));
    // Four columns and two tags make six fields for the super table. The child table in the next
    // line shows its four columns and leaves the tags out of "*".
    QCOMPARE(c.run("SELECT * FROM meters").fields, 6);
    QCOMPARE(c.run("SELECT * FROM m1").fields, 4);
    QCOMPARE(c.run("SELECT voltage, location, ts FROM meters").rows,
             (QStringList{QStringLiteral("1 Bonn 1500"), QStringLiteral("220 Köln 1000"), QStringLiteral("221 Köln 2000")}));
    // A tag can still be read from a child table when it is named. It has one value for the table,
    // which is repeated for each of its two rows.
    QCOMPARE(c.run("SELECT groupid FROM m1").rows, (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
    QCOMPARE(c.run("SELECT * FROM meters LIMIT 2").rows.size(), 2);
    // LIMIT 0 is valid and gives no rows, whereas the negative limit further down is a syntax
    // error that quotes "-1".
    QCOMPARE(c.run("SELECT * FROM meters LIMIT 0").rows, QStringList());
    // The table is reached through its database name, and the semicolon ends the statement without
    // being part of the table's name.
    QCOMPARE(c.run("SELECT v FROM d.plain;").rows, QStringList{QStringLiteral("-1")});

    QCOMPARE(c.run("SELECT nope FROM meters").error, QStringLiteral("Invalid column name: nope"));
    // A normal table has no tags, so location is reported as an unknown column, with the same
    // words as a name that exists nowhere.
    QCOMPARE(c.run("SELECT location FROM plain").error, QStringLiteral("Invalid column name: location"));
    QCOMPARE(c.run("SELECT * FROM absent").error, QStringLiteral("Fail to get table info, error: Table does not exist"));
    QCOMPARE(c.run("SELECT * FROM meters LIMIT -1").error, QStringLiteral("syntax error near \"-1\""));
    QCOMPARE(c.run("SELECT * FROM other.meters").error, QStringLiteral("Fail to get table info, error: Database not exist"));
}

// The values are chosen so that the conditions in queries_data() can tell near misses apart: the
// same timestamps never occur in two child tables, NULL appears in the columns and in a tag, and
// two notes differ just in '%' and '_'. Changing a value here changes expected rows in several
// tests.
void TestSql::queryFixture(const Connection &c)
{
    c.ok("CREATE DATABASE q KEEP 36500");
    c.ok("USE q");
    c.ok("CREATE STABLE meters (ts TIMESTAMP, current FLOAT, voltage INT, note VARCHAR(8)) TAGS (location NCHAR(16), groupid INT)");
    // m1 is created on the way with three rows whose voltages lie close together, 219 to 221, so
    // that comparisons at a boundary such as > 219 or >= 220 give different rows.
    c.ok("INSERT INTO m1 USING meters TAGS ('Köln', 1) VALUES (1000, 10.5, 220, 'a') (2000, 11, 221, NULL) (3000, 9.5, 219, 'b')");
    // The row at 2500 has no current but has a voltage. LAST(*) and LAST_ROW(*) give different
    // answers because of it, and an average of current must skip it.
    c.ok("INSERT INTO m2 USING meters TAGS ('Bonn', 2) VALUES (1500, 1.25, 1, 'z') (2500, NULL, 230, 'a%b')");
    // m3 has a NULL tag and a single row with a NULL voltage. It sits at timestamp 500, before the
    // rows of the other tables, so an order by time differs clearly from the order by table name.
    c.ok("INSERT INTO m3 USING meters TAGS (NULL, 3) VALUES (500, 2.5, NULL, 'a_b')");
    c.ok("CREATE TABLE plain (ts TIMESTAMP, v BIGINT, u BIGINT UNSIGNED, b BOOL, s NCHAR(4))");
    // The limits of both 64-bit types are stored here, along with a row of NULLs. -1 and
    // 18446744073709551615 stand in one row because they have the same bits, so a comparison made
    // in the wrong type would call them equal.
    c.ok("INSERT INTO plain VALUES (5, -1, 18446744073709551615, true, 'äb') (6, 9223372036854775807, 0, false, NULL) "
         "(7, NULL, NULL, NULL, 'x')");
    c.ok("CREATE TABLE empty (ts TIMESTAMP, v INT)");
    c.ok("CREATE TABLE big (ts TIMESTAMP, v BIGINT)");
    // The two values add up to 9223372036854775808, one more than a BIGINT holds.
    // queryErrors_data() uses the table for the sum that must fail.
    c.ok("INSERT INTO big VALUES (1, 9223372036854775807) (2, 1)");
}

void TestSql::queries_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("rows");   // joined with " | "
    QTest::addColumn<QString>("fields"); // names joined with ",", empty: not checked

    // The expected text goes through fromUtf8 because it contains names such as Köln. Rows without
    // a fourth argument get an empty field list, which queries() takes as a request not to check
    // the names.
    auto row = [](const char *name, const char *sql, const char *rows, const char *fields = "") {
        QTest::newRow(name) << QByteArray(sql) << QString::fromUtf8(rows) << QString::fromUtf8(fields);
    };
    // Columns, tags and tbname.
    row("star on a super table: columns, then tags", "SELECT * FROM meters",
        "1000 10.5 220 a Köln 1 | 2000 11 221 NULL Köln 1 | 3000 9.5 219 b Köln 1 | 1500 1.25 1 z Bonn 2 | "
        "2500 NULL 230 a%b Bonn 2 | 500 2.5 NULL a_b NULL 3",
        "ts,current,voltage,note,location,groupid");
    row("star on a child table: its columns", "SELECT * FROM m1", "1000 10.5 220 a | 2000 11 221 NULL | 3000 9.5 219 b",
        "ts,current,voltage,note");
    row("tbname as a column", "SELECT tbname, ts FROM meters", "m1 1000 | m1 2000 | m1 3000 | m2 1500 | m2 2500 | m3 500",
        "tbname,ts");
    // LENGTH beside plain columns: a scalar function, one value a row (an NCHAR's characters
    // four bytes each, as the real server counts them).
    row("LENGTH of tbname beside columns", "SELECT ts, voltage, LENGTH(tbname) FROM meters WHERE groupid < 3",
        "1000 220 2 | 2000 221 2 | 3000 219 2 | 1500 1 2 | 2500 230 2", "ts,voltage,length(tbname)");
    // The tag Bonn has 4 characters and so counts 16, while the VARCHAR notes 'z' and 'a%b' count
    // 1 and 3 bytes. The NULL tag of m3 gives NULL. The column's name is the call in lower case
    // unless an alias is given.
    row("LENGTH of a column, a tag, aliased", "SELECT ts, LENGTH(note), length(location) AS l FROM meters WHERE groupid <> 1",
        "1500 1 16 | 2500 3 16 | 500 3 NULL", "ts,length(note),l");
    // 'äb' has two characters and gives 8, although it takes 3 bytes in UTF-8; 'x' gives 4.
    row("LENGTH of an NCHAR column", "SELECT LENGTH(s), ts FROM plain", "8 5 | NULL 6 | 4 7", "length(s),ts");
    // ORDER BY and LIMIT act on the rows before the function's value is shown: the two latest rows
    // of m1 are 3000 with 'b' and 2000 with NULL.
    row("LENGTH with ORDER BY and LIMIT", "SELECT LENGTH(note) FROM m1 ORDER BY ts DESC LIMIT 2", "1 | NULL");
    row("tbname of a normal table", "SELECT tbname FROM plain", "plain | plain | plain");
    row("aliases", "SELECT voltage AS v, location loc, tbname AS t FROM m2", "1 Bonn m2 | 230 Bonn m2", "v,loc,t");

    // WHERE over columns, tags, the timestamp and tbname.
    row("greater than", "SELECT ts FROM meters WHERE voltage > 219", "1000 | 2000 | 2500");
    row("and", "SELECT ts FROM meters WHERE voltage >= 220 AND voltage <= 221", "1000 | 2000");
    // The constant stands on the left and the column on the right; the result is the same as for
    // voltage = 220.
    row("value on the left", "SELECT ts FROM meters WHERE 220 = voltage", "1000");
    row("not equal", "SELECT ts FROM m1 WHERE voltage <> 220 AND voltage != 221", "3000");
    row("between", "SELECT ts FROM meters WHERE voltage BETWEEN 219 AND 221", "1000 | 2000 | 3000");
    // The row at 500 has a NULL voltage and appears neither here nor for BETWEEN above. A NULL
    // makes the condition unknown, and NOT does not turn unknown into true.
    row("not between skips NULL", "SELECT ts FROM meters WHERE voltage NOT BETWEEN 219 AND 221", "1500 | 2500");
    row("in", "SELECT ts FROM meters WHERE voltage IN (1, 230)", "1500 | 2500");
    row("not in skips NULL", "SELECT ts FROM meters WHERE voltage NOT IN (1, 230)", "1000 | 2000 | 3000");
    // For voltage 220 the list asks for "not 1 and not NULL". The second half is unknown, so the
    // whole is at best unknown, and no row is kept.
    row("not in a list with NULL is never true", "SELECT ts FROM meters WHERE voltage NOT IN (1, NULL)", "");
    row("equal to NULL is never true", "SELECT ts FROM meters WHERE voltage = NULL", "");
    row("is null", "SELECT ts FROM meters WHERE voltage IS NULL", "500");
    row("is not null", "SELECT ts FROM meters WHERE note IS NOT NULL", "1000 | 3000 | 1500 | 2500 | 500");
    row("like prefix", "SELECT ts FROM meters WHERE note LIKE 'a%'", "1000 | 2500 | 500");
    // In a LIKE pattern '_' stands for one character, whatever it is, so 'a_b' finds both 'a%b'
    // and 'a_b'. The next two rows escape the wildcard and find one note each.
    row("like one character", "SELECT ts FROM meters WHERE note LIKE 'a_b'", "2500 | 500");
    // The C++ literal has two backslashes, so the statement carries one: 'a\%b'. The pattern then
    // means a real percent sign and matches the row at 2500 alone.
    row("like escaped percent", "SELECT ts FROM meters WHERE note LIKE 'a\\%b'", "2500");
    row("like escaped underscore", "SELECT ts FROM meters WHERE note LIKE 'a\\_b'", "500");
    row("like is case-sensitive", "SELECT ts FROM meters WHERE note LIKE 'A%'", "");
    row("not like skips NULL", "SELECT ts FROM meters WHERE note NOT LIKE 'a%'", "3000 | 1500");
    row("tag", "SELECT ts FROM meters WHERE location = 'Köln'", "1000 | 2000 | 3000");
    // The letter ö takes two bytes in UTF-8. The pattern matches Köln because '_' counts
    // characters of the NCHAR tag and not bytes.
    row("tag like: '_' is one character of NCHAR", "SELECT ts FROM meters WHERE location LIKE 'K_ln'", "1000 | 2000 | 3000");
    row("tag is null", "SELECT tbname FROM meters WHERE location IS NULL", "m3");
    row("tbname equal", "SELECT ts FROM meters WHERE tbname = 'm2'", "1500 | 2500");
    row("tbname in", "SELECT ts FROM meters WHERE tbname IN ('m1', 'm3') AND voltage > 219", "1000 | 2000");
    row("tbname like", "SELECT ts FROM meters WHERE tbname LIKE 'm_' AND groupid = 3", "500");
    // groupid <> 1 keeps the tables m2 and m3, and voltage = 220 adds the row at 1000. The rows
    // stay in table order, which puts 500, of m3, last.
    row("or", "SELECT ts FROM meters WHERE groupid <> 1 OR voltage = 220", "1000 | 1500 | 2500 | 500");
    row("not", "SELECT ts FROM meters WHERE NOT (groupid = 1)", "1500 | 2500 | 500");
    // Voltages above 200 are excluded by the NOT, which leaves the voltage 1 at 1500. The NULL
    // voltage at 500 makes the inner comparison unknown, and its negation is unknown as well.
    row("not of unknown is unknown", "SELECT ts FROM meters WHERE NOT (voltage > 200)", "1500");
    row("parentheses", "SELECT ts FROM meters WHERE (voltage > 200 OR current < 2) AND groupid = 2", "1500 | 2500");
    // Read as groupid = 3 OR (groupid = 2 AND voltage = 1) the condition gives 1500 and 500. Were
    // OR to bind first, the row at 500 would be lost, since its voltage is NULL.
    row("and binds tighter than or", "SELECT ts FROM meters WHERE groupid = 3 OR groupid = 2 AND voltage = 1", "1500 | 500");
    row("float", "SELECT ts FROM meters WHERE current > 10", "1000 | 2000");
    row("float equal", "SELECT ts FROM meters WHERE current = 10.5", "1000");
    // A text without a zone is read as UTC here, so this one is 2000 milliseconds and the row at
    // 2000 itself is not greater than it. The rows come by table: 3000 of m1, then 2500 of m2.
    row("timestamp text", "SELECT ts FROM meters WHERE ts > '1970-01-01 00:00:02'", "3000 | 2500");
    row("timestamp range", "SELECT ts FROM meters WHERE ts >= 1500 AND ts < 2500", "2000 | 1500");
    // 100000 weeks are more than 1900 years, so the lower bound is a negative timestamp long
    // before 1970 and still fits in 64 bits at millisecond precision.
    row("now", "SELECT ts FROM m1 WHERE ts < NOW AND ts > NOW - 100000w", "1000 | 2000 | 3000");
    row("not after now", "SELECT ts FROM m1 WHERE ts > NOW - 1h", "");
    row("bigint bounds", "SELECT ts FROM plain WHERE v = 9223372036854775807", "6");
    row("unsigned bounds", "SELECT ts FROM plain WHERE u = 18446744073709551615", "5");
    // At timestamp 5 u is 18446744073709551615 and v is -1. Converting either value to the other's
    // type would make them equal and lose the row. At 6 zero is not greater than the largest
    // BIGINT, and at 7 both are NULL.
    row("signed against unsigned column", "SELECT ts FROM plain WHERE u > v", "5");
    row("integer against a decimal", "SELECT ts FROM plain WHERE v = -1.0", "5");
    row("number written as text", "SELECT ts FROM plain WHERE v > '0'", "6");
    row("bool", "SELECT ts FROM plain WHERE b = true", "5");
    row("bool as integer", "SELECT ts FROM plain WHERE b = 0", "6");
    row("nchar", "SELECT ts FROM plain WHERE s = 'äb'", "5");
    // A condition that names no column is true for the table as a whole, so the three rows remain,
    // including the one filled with NULLs.
    row("values only", "SELECT ts FROM plain WHERE 1 = 1 AND 'a' < 'b'", "5 | 6 | 7");
    // A column alone holds where it is neither NULL nor zero.
    row("bare column", "SELECT ts FROM plain WHERE v", "5 | 6");
    // At 5 u is not zero and v is negative, so the first half holds. At 6 u is 0 and b is false,
    // so both halves fail. At 7 the columns are NULL and the result is unknown.
    row("bare column with others", "SELECT ts FROM plain WHERE u AND v < 0 OR (b)", "5");

    // Order and limits.
    row("order by ts", "SELECT ts FROM meters ORDER BY ts", "500 | 1000 | 1500 | 2000 | 2500 | 3000");
    row("order by ts desc", "SELECT ts, tbname FROM meters ORDER BY ts DESC",
        "3000 m1 | 2500 m2 | 2000 m1 | 1500 m2 | 1000 m1 | 500 m3");
    row("order by ts asc of one table", "SELECT ts FROM m1 ORDER BY ts ASC", "1000 | 2000 | 3000");
    row("order by ts desc of one table", "SELECT ts FROM m1 ORDER BY ts DESC", "3000 | 2000 | 1000");
    row("order with where", "SELECT ts FROM meters WHERE groupid > 1 ORDER BY ts", "500 | 1500 | 2500");
    row("desc limit", "SELECT ts FROM meters ORDER BY ts DESC LIMIT 2", "3000 | 2500");
    row("limit offset", "SELECT ts FROM meters ORDER BY ts LIMIT 2 OFFSET 3", "2000 | 2500");
    // With a comma the first number is the offset and the second the count, the reverse of LIMIT 2
    // OFFSET 3 in the row above, and both give the same two rows.
    row("limit offset, count", "SELECT ts FROM meters ORDER BY ts LIMIT 3, 2", "2000 | 2500");
    // Without ORDER BY the limit runs over the rows in table order: 1000 and 2000 of m1 are
    // skipped, then 3000 of m1 and 1500 of m2 are taken.
    row("limit without order", "SELECT ts FROM meters LIMIT 2 OFFSET 2", "3000 | 1500");
    row("limit 0", "SELECT ts FROM m1 LIMIT 0", "");
    row("offset past the end", "SELECT ts FROM m1 LIMIT 5 OFFSET 10", "");
    // A count too large for 64 bits is accepted and simply keeps the rows there are. A negative
    // count is a syntax error, as queryErrors_data() has it.
    row("limit beyond 64 bits", "SELECT ts FROM m1 LIMIT 99999999999999999999", "1000 | 2000 | 3000");
    row("partition by tbname without aggregates", "SELECT tbname, ts FROM meters WHERE voltage > 220 PARTITION BY tbname",
        "m1 2000 | m2 2500");

    // DISTINCT: each output row once, in the order first seen.
    row("distinct tbname", "SELECT DISTINCT tbname FROM meters", "m1 | m2 | m3");
    // NULL counts as one value of its own for DISTINCT: it is kept, once, in the place where it
    // was first seen.
    row("distinct tag, NULL once", "SELECT DISTINCT location FROM meters", "Köln | Bonn | NULL");
    row("distinct column", "SELECT DISTINCT note FROM m1", "a | NULL | b");
    row("distinct pairs with where", "SELECT DISTINCT groupid, location FROM meters WHERE voltage > 200", "1 Köln | 2 Bonn");
    row("distinct with offset", "SELECT DISTINCT tbname FROM meters LIMIT 1 OFFSET 1", "m2");

    // Aggregates.
    row("count star", "SELECT COUNT(*) FROM meters", "6", "count(*)");
    // Six rows have five voltages and five notes: the NULL voltage belongs to m3 and the NULL note
    // to the row at 2000.
    row("counts skip NULL", "SELECT count(*), count(voltage), count(note) FROM meters", "6 5 5",
        "count(*),count(voltage),count(note)");
    // 220 + 221 + 219 + 1 + 230 is 891, and divided by the five values present that gives 178.2.
    // Counting the NULL row as a sixth would give 148.5.
    row("sum avg min max", "SELECT SUM(voltage), AVG(voltage), MIN(voltage), MAX(voltage) FROM meters", "891 178.2 1 230");
    row("sum of float", "SELECT SUM(current) FROM m1", "31");
    row("sum of unsigned", "SELECT SUM(u) FROM plain", "18446744073709551615");
    // -1 + 9223372036854775807 stays inside the range of BIGINT, with the NULL left out. Compare
    // the table big, where adding 1 instead goes beyond it.
    row("sum of bigint", "SELECT SUM(v) FROM plain", "9223372036854775806");
    row("min and max of the timestamp", "SELECT MIN(ts), MAX(ts) FROM meters", "500 3000");
    // First and last go by time over the whole super table and not by table order: 'a_b' is at 500
    // in m3, the last table, and 'b' at 3000 in m1, the first.
    row("first, last: earliest and latest non-NULL", "SELECT FIRST(note), LAST(note) FROM meters", "a_b b");
    row("last skips NULL, last_row does not", "SELECT LAST(v), LAST_ROW(v) FROM plain", "9223372036854775807 NULL");
    row("first star", "SELECT FIRST(*) FROM m2", "1500 1.25 1 z", "first(ts),first(current),first(voltage),first(note)");
    // LAST(*) picks a value for each column by itself. The latest current of m2 is NULL, so 1.25
    // comes from 1500 while the other three values come from 2500. LAST_ROW(*) below takes the row
    // at 2500 as it is.
    row("last star", "SELECT LAST(*) FROM m2", "2500 1.25 230 a%b", "last(ts),last(current),last(voltage),last(note)");
    row("last_row star", "SELECT LAST_ROW(*) FROM m2", "2500 NULL 230 a%b");
    row("aggregate alias", "SELECT COUNT(*) AS n, max(voltage) top FROM meters", "6 230", "n,top");
    row("aggregates with where", "SELECT COUNT(*), SUM(voltage) FROM meters WHERE groupid = 1", "3 660");
    row("count of nothing is 0", "SELECT COUNT(*), COUNT(v) FROM empty", "0 0");
    // Without a COUNT, aggregates of no row make no row at all; beside a COUNT they are NULL.
    row("other aggregates of nothing make no row", "SELECT SUM(v), AVG(v), MIN(v), FIRST(v), LAST_ROW(v) FROM empty", "");
    row("other aggregates of nothing beside a count", "SELECT SUM(v), COUNT(*), MIN(v) FROM empty", "NULL 0 NULL");
    row("where that keeps nothing", "SELECT COUNT(*), MAX(voltage) FROM meters WHERE voltage > 1000", "0 NULL");
    row("partition by tbname", "SELECT tbname, COUNT(*), MAX(voltage) FROM meters PARTITION BY tbname",
        "m1 3 221 | m2 2 230 | m3 1 NULL", "tbname,count(*),max(voltage)");
    // The currents of m1 add up to 31 over three rows, printed with 15 digits as 10.3333333333333.
    // In m2 the NULL is skipped, so the average is 1.25 itself. Tags may stand beside the
    // aggregate here because each partition is one table.
    row("partition with tags", "SELECT location, groupid, AVG(current) FROM meters PARTITION BY tbname",
        "Köln 1 10.3333333333333 | Bonn 2 1.25 | NULL 3 2.5");
    // Above 220 there are 221 in m1 and 230 in m2. m3 keeps no row and so yields no count at all,
    // instead of a count of 0.
    row("partition skips tables without rows", "SELECT COUNT(*) FROM meters WHERE voltage > 220 PARTITION BY tbname",
        "1 | 1");
    row("partition of a normal table", "SELECT tbname, COUNT(*) FROM plain PARTITION BY tbname", "plain 3");
    // The aggregate makes one row, and OFFSET 1 skips it. The limit applies to the rows of the
    // result and not to the rows that were counted.
    row("limit of an aggregate", "SELECT COUNT(*) FROM meters LIMIT 1 OFFSET 1", "");
}

void TestSql::queries()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, rows);
    QFETCH(QString, fields);
    // The General format prints 10.5 where the default prints 10.500000. The expected rows above
    // are written for it, so it has to be set before the rows are fetched.
    taosctl_set_float_format(TaosCtlFloatFormat::General);
    Connection c;
    queryFixture(c);
    // The query goes through taos_query directly because the test also wants the names of the
    // fields, for which it needs the open result.
    TAOS_RES *res = taos_query(c.get(), sql.constData());
    QVERIFY2(taos_errno(res) == 0, taos_errstr(res));
    QStringList names;
    TAOS_FIELD *f = taos_fetch_fields(res);
    // The fields belong to the result, so their names are copied into QStrings before
    // taos_free_result below. The rows are copied by fetchAll for the same reason, and the
    // comparisons come after the result is freed.
    for (int i = 0; i < taos_field_count(res); ++i) names << QString::fromUtf8(f[i].name);
    const QStringList got = fetchAll(res);
    taos_free_result(res);
    QCOMPARE(got.join(QLatin1String(" | ")), rows);
    if (!fields.isEmpty()) QCOMPARE(names.join(QLatin1Char(',')), fields);
}

// Each row gives the full error code as well as a part of the message, since a program calling the
// library may depend on either.
void TestSql::queryErrors_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");

    // The constant does not fit into a positive int, so it is cast explicitly and becomes a
    // negative number. That agrees with the tests that take o.code < 0 as a sign of failure.
    const int syntax = int(0x80002600);
    const int incomplete = int(0x80002601);
    QTest::newRow("unknown column") << QByteArray("SELECT nope FROM meters") << int(0x80002602) << "Invalid column name: nope";
    QTest::newRow("unknown column in where") << QByteArray("SELECT * FROM meters WHERE nope = 1") << int(0x80002602)
                                             << "Invalid column name: nope";
    QTest::newRow("bad timestamp text") << QByteArray("SELECT * FROM meters WHERE ts > 'yesterday'") << int(0x80000127)
                                        << "Invalid timestamp format";
    QTest::newRow("like on a number") << QByteArray("SELECT * FROM meters WHERE voltage LIKE '1%'") << int(0x80000200)
                                      << "Invalid operation";
    QTest::newRow("like without a pattern") << QByteArray("SELECT * FROM meters WHERE note LIKE 5") << int(0x80000200)
                                            << "Invalid operation";
    QTest::newRow("sum of text") << QByteArray("SELECT SUM(note) FROM meters") << int(0x80002802)
                                 << "Invalid parameter data type : sum";
    // The quoted rest of the statement is in lower case and begins at the token the parser could
    // not use, here the star. COUNT(*) is the form that accepts it.
    QTest::newRow("sum of star") << QByteArray("SELECT SUM(*) FROM meters") << syntax << "syntax error near \"*) from meters\"";
    QTest::newRow("count of nothing") << QByteArray("SELECT COUNT() FROM meters") << syntax << "syntax error near \") from meters\"";
    QTest::newRow("count of two") << QByteArray("SELECT COUNT(ts, voltage) FROM meters") << int(0x80002801)
                                  << "Invalid number of parameters : count";
    QTest::newRow("length of a number") << QByteArray("SELECT ts, LENGTH(voltage) FROM meters") << int(0x80002802)
                                        << "Invalid parameter data type : length";
    QTest::newRow("length of two") << QByteArray("SELECT LENGTH(note, note) FROM m1") << int(0x80002801)
                                   << "Invalid number of parameters : length";
    // LENGTH gives a value per row and COUNT one for the whole table, so the two cannot share a
    // select list. Next to plain columns LENGTH is allowed, as queries_data() shows.
    QTest::newRow("length beside an aggregate") << QByteArray("SELECT COUNT(*), LENGTH(note) FROM meters")
                                                << int(0x8000260C) << "Not a single-group group function";
    QTest::newRow("count of unknown column") << QByteArray("SELECT COUNT(nope) FROM meters") << int(0x80002602)
                                             << "Invalid column name: nope";
    // The table big holds 9223372036854775807 and 1. Their sum is refused with an error and not
    // given as a wrapped negative number.
    QTest::newRow("sum beyond 64 bits") << QByteArray("SELECT SUM(v) FROM big") << int(0x80000224) << "Value out of range";
    // Once wrapped around to a large positive number, so that "v > <it>" matched no row.
    QTest::newRow("below the smallest bigint") << QByteArray("SELECT * FROM big WHERE v > -9223372036854775809")
                                               << int(0x80000224) << "Value out of range";
    // The statements that simply stop too early get the incomplete code, while those with a wrong
    // word in the middle get the syntax code. The rows from here on cover both sides of that line.
    QTest::newRow("empty where") << QByteArray("SELECT * FROM meters WHERE") << incomplete << "Incomplete SQL statement";
    QTest::newRow("comparison without right side") << QByteArray("SELECT * FROM meters WHERE voltage >") << incomplete << "Incomplete SQL statement";
    QTest::newRow("unclosed parenthesis") << QByteArray("SELECT * FROM meters WHERE (voltage > 1") << incomplete << "Incomplete SQL statement";
    QTest::newRow("not before equals") << QByteArray("SELECT * FROM meters WHERE voltage NOT = 1") << syntax << "syntax error";
    // BETWEEN takes its own AND, so the parser expects that word after the lower bound, and OR in
    // its place is an error.
    QTest::newRow("between without and") << QByteArray("SELECT * FROM meters WHERE voltage BETWEEN 1 OR 2") << syntax << "syntax error";
    QTest::newRow("in without list") << QByteArray("SELECT * FROM meters WHERE voltage IN 1") << syntax << "syntax error";
    QTest::newRow("order without by") << QByteArray("SELECT * FROM meters ORDER ts") << syntax << "syntax error";
    QTest::newRow("offset without count") << QByteArray("SELECT * FROM meters LIMIT 1 OFFSET") << incomplete << "Incomplete SQL statement";
    QTest::newRow("limit negative") << QByteArray("SELECT * FROM meters LIMIT -1") << syntax << "syntax error";
}

void TestSql::queryErrors()
{
    QFETCH(QByteArray, sql);
    QFETCH(int, code);
    QFETCH(QString, error);
    Connection c;
    queryFixture(c);
    const Outcome o = c.run(sql);
    // The message is compared before the code. If a row fails, the report then shows the text the
    // server really gave, which says more than a number.
    QVERIFY2(o.error.contains(error), qPrintable(o.error));
    QCOMPARE(o.code, code);
    QCOMPARE(o.fields, 0);
}

void TestSql::textNumberComparisons_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("where");
    QTest::addColumn<QString>("rows"); // the ts of the rows found

    // Answers of real 3.3.6.0.alpha and 3.3.2.0 servers to these conditions on the rows of
    // textNumberComparisons() below.
    const int v336 = int(TaosCtlVersion::V3_3_6), v332 = int(TaosCtlVersion::V3_3_2);
    // The same conditions run once for each of the two server versions. Where the versions differ,
    // the expected rows are picked by v, so one list serves both.
    for (int v : {v336, v332}) {
        const char *tag = v == v336 ? "3.3.6 " : "3.3.2 ";
        auto row = [&](const char *name, const char *where, const char *rows) {
            // The version tag keeps the row names of the two rounds apart. The name is built in a
            // temporary QByteArray that lasts until the end of the statement, long enough for
            // newRow to take its copy.
            QTest::newRow(QByteArray(QByteArray(tag) + name).constData()) << v << QByteArray(where) << QString::fromUtf8(rows);
        };
        // '5' and '5abc' both read as 5. '0x10' reads as 0, because the digits stop at the x, and
        // so turns up in the next row together with 'abc'.
        row("text = integer reads leading digits", "note = 5", "1 3");
        row("text = 0: no digits, no hex", "note = 0", "2 9");
        // The texts '5', '5abc' and ' 7' read as 5, 5 and 7. '1.5' and '1e2' both stop after the
        // first digit and read as 1, which is not greater than 1.
        row("text > integer: 1.5 is 1", "note > 1", "1 3 4");
        row("text < integer", "note < 1", "2 7 9");
        // (Real 3.3.2.0 finds the row of 'abc' here, and for 5.0 too; not copied.)
        if (v == v336) row("text = real", "note = 1.5", "5");
        row("no exponent against an integer", "note = 100", "");
        row("blanks before the digits", "note = 7", "4");
        // Rows 1 and 3 read as 5 and drop out, and row 8 is NULL. The other six differ from 5.
        row("text <> integer skips NULL", "note <> 5", "2 4 5 6 7 9");
        // The two versions part on '0x10' in an NCHAR column: 3.3.6 reads it as 0, as it does for
        // VARCHAR, while 3.3.2 does not find it.
        row("nchar = 0", "nc = 0", v == v336 ? "2 9" : "2");
        row("integer = text", "v = '5abc'", "1");
        row("integer = text of no digits", "v = 'abc'", "2");
        row("integer = text of a real", "v = '5.9'", "1");
        // The text '1' becomes the number 1, so the columns are compared as integers: 5, 7, 2, 100
        // and 16 are greater, while row 3 holds 1 itself.
        row("integer > text", "v > '1'", "1 4 5 6 9");
        row("real = text", "f = '1.5'", "3");
        row("real = text of no digits", "f = 'abc'", "2");
        // The text is turned into an integer row by row. In row 3 '5abc' gives 5 against a v of 1;
        // in row 6 '1e2' gives 1 against 100, so that row is not found.
        row("text column > integer column", "note > v", "3");
        row("integer column = text column", "v = note", "1 2 4 7");
        // Against a real column the whole number is read: '1e2' is 100 and '0x10' is 16, so rows 6
        // and 9 are equal here, though they were not against the integer column in the row above.
        // In row 5 1.5 is compared with 2.5.
        row("text column = real column: exponent and hex", "note = f", "1 2 4 6 7 9");
        row("nchar column = integer column", "nc = v", v == v336 ? "1 2 4 7" : "1 2 4 6 7 9");
        // The rows found are those where b is false. The word 'true' has no digits and reads as 0,
        // which equals false.
        row("bool = text", "b = 'true'", "2 5 7");
        // true counts as 1, and the texts that read as 1 are '1.5' and '1e2', in rows 5 and 6.
        row("text = bool", "note = true", "5 6");
        row("unsigned = negative text", "u = '-3'", "");
        // 3.3.6 turns the texts into numbers, as for "=", and finds what 5 and 0 find separately.
        // 3.3.2 finds just the text that is exactly '5'.
        row("text in integers", "note IN (5, 0)", v == v336 ? "1 2 3 9" : "1");
        row("integer in texts", "v IN ('5', 'abc')", "1 2");
        row("text between integers", "note BETWEEN 1 AND 6", "1 3 5 6");
        row("integer between texts", "v BETWEEN '1' AND '6'", "1 3 5");
        // With text on both sides nothing is converted, so '5abc' no longer equals '5'.
        row("text = text stays text", "note = '5'", "1");
    }
}

void TestSql::textNumberComparisons()
{
    QFETCH(int, version);
    QFETCH(QByteArray, where);
    QFETCH(QString, rows);
    // The version is chosen before the connection is opened and the table is made, so the whole
    // row of the test runs as that server.
    taosctl_set_version(TaosCtlVersion(version));
    Connection c;
    c.ok("CREATE DATABASE p KEEP 36500");
    c.ok("CREATE TABLE p.t (ts TIMESTAMP, note VARCHAR(8), nc NCHAR(8), v INT, f DOUBLE, b BOOL, u INT UNSIGNED)");
    // Each text stands in a VARCHAR and an NCHAR column with the same content, next to a number
    // that it may or may not read as. The timestamps 1 to 9 serve as row numbers, and the expected
    // lists name them. Row 8 is NULL everywhere, so it must not appear in a result.
    c.ok("INSERT INTO p.t VALUES (1, '5', '5', 5, 5.0, true, 5) (2, 'abc', 'abc', 0, 0.0, false, 0) "
         "(3, '5abc', '5abc', 1, 1.5, true, 1) (4, ' 7', ' 7', 7, 7.0, true, 7) (5, '1.5', '1.5', 2, 2.5, false, 2) "
         "(6, '1e2', '1e2', 100, 100.0, true, 100) (7, '-3', '-3', -3, -3.0, false, 3) "
         "(8, NULL, NULL, NULL, NULL, NULL, NULL) (9, '0x10', '0x10', 16, 16.0, true, 16)");
    const Outcome o = c.run("SELECT ts FROM p.t WHERE " + where);
    QVERIFY2(o.code == 0, qPrintable(o.error));
    QCOMPARE(o.rows.join(QLatin1Char(' ')), rows);
}

void TestSql::refusals_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("construct");

    // The construct is both the name of the row and the beginning of the expected message. Rows
    // that want another name, for instance because the construct already occurs above, call newRow
    // themselves.
    auto row = [](const char *sql, const char *construct) {
        QTest::newRow(construct) << QByteArray(sql) << QString::fromUtf8(construct);
    };
    row("SELECT _wstart, COUNT(*) FROM meters INTERVAL(1s)", "INTERVAL");
    row("SELECT COUNT(*) FROM m1 SESSION(ts, 1s)", "SESSION");
    row("SELECT COUNT(*) FROM m1 STATE_WINDOW(voltage)", "STATE_WINDOW");
    row("SELECT COUNT(*) FROM m1 EVENT_WINDOW START WITH voltage > 1 END WITH voltage < 1", "EVENT_WINDOW");
    row("SELECT COUNT(*) FROM m1 COUNT_WINDOW(2)", "COUNT_WINDOW");
    row("SELECT COUNT(*) FROM meters GROUP BY location", "GROUP");
    row("SELECT * FROM meters SLIMIT 1", "SLIMIT");
    row("SELECT ts FROM m1 UNION ALL SELECT ts FROM m2", "UNION");
    row("SELECT * FROM m1, m2", "a join");
    row("SELECT * FROM m1 JOIN m2 ON m1.ts = m2.ts", "a join");
    row("SELECT * FROM (SELECT * FROM m1)", "a subquery");
    row("SELECT ts FROM m1 m", "a table alias");
    row("SELECT m1.ts FROM m1", "a column name qualified by its table");
    // Qualified names before the join: the join is named.
    QTest::newRow("a join of aliased tables") << QByteArray("SELECT a.ts, a.voltage, b.voltage FROM m1 a JOIN m2 b ON a.ts = b.ts")
                                              << QStringLiteral("a join");
    // The statement has several unsupported parts: a column qualified by its table, a subquery and
    // a join inside it. The expected message shows that the join is the one reported.
    QTest::newRow("a join in a condition") << QByteArray("SELECT * FROM m1 WHERE m1.ts > 0 AND ts IN (SELECT ts FROM m2 JOIN m3)")
                                           << QStringLiteral("a join");
    row("SELECT * FROM m1 AS m WHERE voltage > 1", "a table alias");
    row("SELECT * FROM m1 WHERE voltage IN (SELECT voltage FROM m2)", "a subquery");
    row("SELECT * FROM m1 WHERE (SELECT 1) = 1", "a subquery");
    row("SELECT DISTINCT COUNT(*) FROM m1", "DISTINCT with aggregate functions");
    row("SELECT DISTINCT tbname FROM meters ORDER BY ts", "DISTINCT with ORDER BY");
    row("SELECT DISTINCT tbname FROM meters PARTITION BY tbname", "DISTINCT with PARTITION BY");
    row("SELECT COUNT(DISTINCT note) FROM m1", "COUNT(DISTINCT ...)");
    row("SELECT voltage * 2 FROM m1", "arithmetic in the select list");
    row("SELECT * FROM m1 WHERE voltage + 1 > 2", "arithmetic in a condition");
    row("SELECT ABS(voltage) FROM m1", "the function ABS");
    row("SELECT * FROM m1 WHERE ABS(voltage) > 1", "a function call in a condition");
    row("SELECT 1 FROM m1", "a constant in the select list");
    row("SELECT ts, COUNT(*) FROM m1", "a column beside an aggregate function");
    row("SELECT *, COUNT(*) FROM m1", "'*' beside an aggregate function");
    row("SELECT tbname, COUNT(*) FROM meters", "tbname beside an aggregate function without PARTITION BY tbname");
    row("SELECT COUNT(location) FROM meters", "an aggregate of a tag");
    row("SELECT * FROM meters ORDER BY voltage", "ORDER BY a column other than the timestamp");
    row("SELECT * FROM meters ORDER BY ts, voltage", "ORDER BY more than one column");
    row("SELECT COUNT(*) FROM meters ORDER BY ts", "ORDER BY with aggregate functions");
    row("SELECT * FROM meters PARTITION BY tbname ORDER BY ts", "ORDER BY with PARTITION BY");
    row("SELECT * FROM meters PARTITION BY location", "PARTITION BY anything but tbname");
    row("SELECT COUNT(*) FROM meters PARTITION BY tbname LIMIT 1", "LIMIT with PARTITION BY");
    row("SELECT * FROM meters WHERE note MATCH 'a'", "MATCH");
    row("INSERT INTO plain VALUES (?, ?, ?, ?, ?)", "a parameter marker (?) of a prepared statement");
    row("SELECT * FROM m1 WHERE voltage > ?", "a parameter marker (?) of a prepared statement");
    // Statements of the real dialect that this library does not run.
    row("CREATE STREAM s INTO out AS SELECT COUNT(*) FROM meters INTERVAL(1s)", "CREATE STREAM");
    row("DROP STREAM IF EXISTS s", "DROP STREAM");
    row("CREATE INDEX i ON meters (location)", "CREATE INDEX");
    // Two child tables are asked for in one statement. refusals() compares snapshots, so the first
    // of them must not have been created before the second is noticed.
    row("CREATE TABLE IF NOT EXISTS m4 USING meters TAGS ('x', 4) m5 USING meters TAGS ('y', 5)",
        "creating several tables in one statement");
    row("CREATE TABLE t2 (ts TIMESTAMP, v INT ENCODE 'simple8b')", "the column option ENCODE");
    row("CREATE STABLE st2 (ts TIMESTAMP, v INT) TAGS (g INT) SMA(v)", "the table option SMA");
    row("DELETE FROM m1 WHERE ts < 2000", "DELETE");
    row("ALTER TABLE m1 ADD COLUMN w INT", "ALTER TABLE");
    row("ALTER DATABASE q KEEP 365", "ALTER DATABASE");
    row("SHOW VGROUPS", "SHOW VGROUPS");
    row("SHOW CONSUMERS", "SHOW CONSUMERS");
    row("SHOW CREATE TABLE m1", "SHOW CREATE TABLE");
    QTest::newRow("SHOW db.VGROUPS") << QByteArray("SHOW q.VGROUPS") << QStringLiteral("SHOW VGROUPS");
    QTest::newRow("information_schema") << QByteArray("SELECT * FROM information_schema.ins_vgroups")
                                        << QStringLiteral("reading information_schema.ins_vgroups");
    QTest::newRow("performance_schema") << QByteArray("SELECT * FROM performance_schema.perf_connections")
                                        << QStringLiteral("reading performance_schema.perf_connections");
    // The construct in the message is written as the server puts it, with count in lower case, and
    // differs from the row's name.
    QTest::newRow("an aggregate of information_schema") << QByteArray("SELECT COUNT(*) FROM information_schema.ins_tables")
                                                        << QStringLiteral("count(*) of information_schema");
    // voltage would fit the INT column, as insertSelect() shows; current is a FLOAT, and no
    // conversion is made between the two columns.
    row("INSERT INTO empty SELECT ts, current FROM m1", "INSERT ... SELECT of a column of another type");
    row("INSERT INTO plain FILE '/tmp/x.csv'", "INSERT ... FILE");
    row("EXPLAIN SELECT * FROM m1", "EXPLAIN");
    row("GRANT ALL ON q.* TO someone", "GRANT");
    row("DROP CONSUMER GROUP g ON tp", "DROP CONSUMER GROUP");
}

void TestSql::refusals()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, construct);
    Connection c;
    queryFixture(c);
    // The first snapshot is taken after the fixture is built and before the statement runs. The
    // comparison at the end shows that a refusal is made before anything is written.
    const QStringList before = snapshot(c);
    const Outcome o = c.run(sql);
    // This one code marks whatever the embedded library does not run. It differs from the syntax
    // code, so a caller can tell a valid statement of the dialect that is unsupported from a
    // malformed one.
    QCOMPARE(o.code, int(0x8000FF02));
    QCOMPARE(o.error, construct + QLatin1String(" is not supported by the embedded library"));
    QCOMPARE(o.fields, 0);
    QCOMPARE(snapshot(c), before);
}

// Depth and length are tested apart: 64 levels pass and 65 are refused, for parentheses and for
// NOT alike, while 20000 terms side by side are fine.
void TestSql::deepConditions()
{
    Connection c;
    queryFixture(c);
    const QByteArray select = "SELECT ts FROM m1 WHERE ";
    // Nesting is bounded (the parser and the evaluator recurse over it); 64 levels are allowed.
    QCOMPARE(c.run(select + QByteArray(64, '(') + "voltage = 220" + QByteArray(64, ')')).rows, QStringList{QStringLiteral("1000")});
    QCOMPARE(c.run(select + QByteArray(65, '(') + "voltage = 220" + QByteArray(65, ')')).error,
             QStringLiteral("a condition nested more than 64 deep is not supported by the embedded library"));
    // The parentheses are never closed, yet the code is the one for unsupported nesting and not
    // the one for an incomplete statement. The depth is checked while parsing, before the end of
    // the text is reached.
    QCOMPARE(c.run(select + QByteArray(200000, '(')).code, int(0x8000FF02));
    // An even number of NOTs cancels out, so the 64 of them leave the condition voltage = 220 and
    // its one row.
    QCOMPARE(c.run(select + QByteArray("NOT ").repeated(64) + "voltage = 220").rows, QStringList{QStringLiteral("1000")});
    QCOMPARE(c.run(select + QByteArray("NOT ").repeated(65) + "voltage = 220").code, int(0x8000FF02));
    // Long chains of AND and OR are flat, however long.
    QByteArray chain = "voltage > 0";
    // The numbers run from 100000 to 119999, far from the voltages 219 to 221. Each term is true
    // for the three rows, so no row can be decided before the end of the chain.
    for (int i = 0; i < 20000; ++i) chain += " AND voltage <> " + QByteArray::number(100000 + i);
    // The last term, ts > 1000, removes one of the three rows. If the end of the chain were lost,
    // the row at 1000 would appear as well.
    QCOMPARE(c.run(select + chain + " AND ts > 1000").rows, (QStringList{QStringLiteral("2000"), QStringLiteral("3000")}));
    chain = "voltage = 0";
    // For OR it is the other way round: the first term and the 20000 added here are false, and the
    // last term alone finds the row at 3000.
    for (int i = 0; i < 20000; ++i) chain += " OR voltage = " + QByteArray::number(100000 + i);
    QCOMPARE(c.run(select + chain + " OR ts = 3000").rows, QStringList{QStringLiteral("3000")});
}

void TestSql::otherStatements()
{
    Connection c;
    queryFixture(c);
    // CREATE TABLE ... TAGS is another way to create a super table; COMMENT and TTL are read.
    QCOMPARE(c.run("CREATE TABLE st2 (ts TIMESTAMP, v INT) TAGS (g INT) COMMENT 'two'").code, 0);
    QCOMPARE(c.run("CREATE TABLE c1 USING st2 TAGS (7) TTL 30").code, 0);
    QCOMPARE(c.run("CREATE TABLE n1 (ts TIMESTAMP, v INT) TTL 1 COMMENT 'n'").code, 0);
    QCOMPARE(c.run("SHOW STABLES").rows, (QStringList{QStringLiteral("meters"), QStringLiteral("st2")}));
    // The table made by CREATE TABLE ... TAGS is a real super table: it is listed with the super
    // tables above, and its name now collides with the super table's own error.
    QCOMPARE(c.run("CREATE TABLE st2 (ts TIMESTAMP, v INT) TAGS (g INT)").code, int(0x80000360)); // STable already exists
    QCOMPARE(c.run("CREATE TABLE IF NOT EXISTS st2 (ts TIMESTAMP, v INT) TAGS (g INT)").code, 0);

    // DESCRIBE: columns, then tags; the length is TAOS_FIELD.bytes; then each column's default
    // encoding, compression and level as 3.3.2.0 has them (tags have none).
    QCOMPARE(c.run("DESCRIBE meters").rows,
             (QStringList{QStringLiteral("ts TIMESTAMP 8  delta-i lz4 medium"), QStringLiteral("current FLOAT 4  delta-d lz4 medium"), QStringLiteral("voltage INT 4  simple8b lz4 medium"), QStringLiteral("note VARCHAR 8  disabled lz4 medium"), QStringLiteral("location NCHAR 16 TAG disabled disabled disabled"), QStringLiteral("groupid INT 4 TAG disabled disabled disabled")}));
    // Describing a child table gives its four columns and also its two tags, six rows, although
    // SELECT * on it shows four columns.
    QCOMPARE(c.run("DESC q.m1").rows.size(), 6);
    QCOMPARE(c.run("describe plain").rows,
             (QStringList{QStringLiteral("ts TIMESTAMP 8  delta-i lz4 medium"), QStringLiteral("v BIGINT 8  simple8b lz4 medium"), QStringLiteral("u BIGINT UNSIGNED 8  simple8b lz4 medium"), QStringLiteral("b BOOL 1  bit-packing lz4 medium"), QStringLiteral("s NCHAR 4  disabled lz4 medium")}));
    QCOMPARE(c.run("DESCRIBE nothing").code, int(0x80002603));

    // SHOW USERS: name, super, enable, sysinfo, createdb, create_time, allowed_host.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // The user is created between two readings of the clock, so the creation time the server
    // reports can be checked against both without knowing it exactly.
    c.ok("CREATE USER alice PASS 'Secret01'");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    TAOS_RES *res = taos_query(c.get(), "SHOW USERS");
    QCOMPARE(taos_errno(res), 0);
    QStringList names;
    for (int i = 0; i < taos_field_count(res); ++i) names << QString::fromUtf8(taos_fetch_fields(res)[i].name);
    QCOMPARE(names, (QStringList{QStringLiteral("name"), QStringLiteral("super"), QStringLiteral("enable"), QStringLiteral("sysinfo"), QStringLiteral("createdb"), QStringLiteral("create_time"), QStringLiteral("allowed_host")}));
    QCOMPARE(taos_fetch_fields(res)[0].bytes, 24);
    QCOMPARE(taos_fetch_fields(res)[6].bytes, 49152);
    const QStringList users = fetchAll(res);
    taos_free_result(res);
    QCOMPARE(users.size(), 2);
    // The first five columns are compared as one text. The creation time after them changes with
    // every run, so it is cut out by its position and checked on its own below.
    QCOMPARE(users[0].section(QLatin1Char(' '), 0, 4), QStringLiteral("alice 0 1 1 0"));
    QCOMPARE(users[1].section(QLatin1Char(' '), 0, 4), QStringLiteral("root 1 1 1 1"));
    QCOMPARE(users[0].section(QLatin1Char(' '), 6), QStringLiteral("127.0.0.1"));
    const qint64 created = users[0].section(QLatin1Char(' '), 5, 5).toLongLong();
    QVERIFY(created >= before && created <= after);
    // The loop waits until the clock has moved past the creation time by more than a millisecond.
    // Without the wait, a creation time that was wrongly renewed by ALTER USER could come out
    // equal to the old one.
    while (QDateTime::currentMSecsSinceEpoch() <= created + 1) {
    } // so that a new creation time would differ
    c.ok("ALTER USER alice PASS 'Secret02'");
    QCOMPARE(c.run("SHOW USERS").rows.first().section(QLatin1Char(' '), 5, 5).toLongLong(), created); // a new password is not a new user

    // Several tables in one DROP TABLE: all are checked first, so a missing one drops none.
    QCOMPARE(c.run("DROP TABLE c1, n1, nothere").code, int(0x80002603));
    // c1 and n1 stand before the missing table in the statement, and both are still listed after
    // it failed.
    QCOMPARE(c.run("SHOW TABLES").rows, (QStringList{QStringLiteral("big"), QStringLiteral("c1"), QStringLiteral("empty"), QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3"), QStringLiteral("n1"), QStringLiteral("plain")}));
    // IF EXISTS may stand before each name. It is needed before nothere, which does not exist, and
    // the other two are dropped in the same statement, one of them named with its database.
    QCOMPARE(c.run("DROP TABLE IF EXISTS c1, q.n1, IF EXISTS nothere").code, 0);
    QCOMPARE(c.run("SHOW TABLES").rows, (QStringList{QStringLiteral("big"), QStringLiteral("empty"), QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3"), QStringLiteral("plain")}));
    QCOMPARE(c.run("DROP STABLE st2, meters").code, int(0x80002600)); // one super table at a time

    // DROP ... IF EXISTS of what is not there.
    for (const char *sql : {"DROP DATABASE IF EXISTS nodb", "DROP TABLE IF EXISTS notable", "DROP STABLE IF EXISTS nostable",
                            "DROP TOPIC IF EXISTS notopic"})
        QCOMPARE(c.run(sql).error, QStringLiteral("success"));
}

// Names without quotes are folded to lower case when they are created and when they are used, so
// the spelling may change between statements. Back-quoted names are taken as written.
void TestSql::namesAndCase()
{
    Connection c;
    QCOMPARE(c.run("CrEaTe DaTaBaSe MyDb KEEP 36500").code, 0);
    QCOMPARE(c.run("SHOW DATABASES").rows, withSystemDatabases(QStringList{QStringLiteral("mydb")})); // unquoted names fold to lower case
    QCOMPARE(c.run("create table MYDB.T1 (TS timestamp, V int)").code, 0);
    QCOMPARE(c.run("insert into mydb.t1 (ts, v) values (1, 2);").code, 0);
    QCOMPARE(c.run("select V from MyDb.t1").rows, QStringList{QStringLiteral("2")});
    // Back-quoted names keep their case and may hold what a bare name cannot.
    QCOMPARE(c.run("CREATE TABLE mydb.`Odd Name` (`ts` TIMESTAMP, `select` INT)").code, 0);
    QCOMPARE(c.run("INSERT INTO mydb.`Odd Name` VALUES (1, 5)").code, 0);
    // select is a keyword, so as a column name it works in back quotes only. The quotes belong to
    // the statement and not to the name.
    QCOMPARE(c.run("SELECT `select` FROM mydb.`Odd Name`").rows, QStringList{QStringLiteral("5")});
    // The table is called "Odd Name". The quoted lower-case spelling is a different name and is
    // not folded to match.
    QVERIFY(c.run("SELECT * FROM mydb.`odd name`").error.contains(QLatin1String("Table does not exist")));
    // A name may have up to 64 characters: 65 are refused with the name in the message, and the
    // next line accepts 64.
    QCOMPARE(c.run("CREATE DATABASE " + QByteArray(65, 'n')).error, QString::fromUtf8("Invalid identifier name: " + QByteArray(65, 'n')));
    QCOMPARE(c.run("CREATE DATABASE " + QByteArray(64, 'n')).code, 0);
    QCOMPARE(c.run("CREATE DATABASE ``").error, QStringLiteral("Invalid database name"));
    // For a table name the message goes on with the rest of the statement in lower case, where the
    // message for the database had nothing left to quote.
    QCOMPARE(c.run("CREATE TABLE mydb." + QByteArray(65, 't') + " (ts TIMESTAMP, v INT)").error,
             QString::fromUtf8("Invalid identifier name: " + QByteArray(65, 't') + " (ts timestamp, v int)"));
}

// A row gives a column type, a literal and either the text it prints as or the reason for its
// refusal. The literals are C++ strings, so a backslash that the statement should contain is
// written twice.
void TestSql::literals_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("literal");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QByteArray>("near"); // where the error quotes the INSERT from; empty: the literal
    QTest::addColumn<QString>("reason");

    auto ok = [](const char *name, const char *type, const char *lit, const char *printed) {
        QTest::newRow(name) << QByteArray(type) << QByteArray(lit) << true << QString::fromUtf8(printed) << QByteArray()
                            << QString();
    };
    // This form is for a literal whose error does not start at the literal itself; near gives the
    // place. bad() covers the usual case, in which the two are the same.
    auto badNear = [](const char *name, const char *type, const char *lit, const char *near, const char *reason) {
        QTest::newRow(name) << QByteArray(type) << QByteArray(lit) << false << QString() << QByteArray(near)
                            << QString::fromUtf8(reason);
    };
    auto bad = [&](const char *name, const char *type, const char *lit, const char *reason) {
        badNear(name, type, lit, lit, reason);
    };
    ok("bool true", "BOOL", "true", "1");
    ok("bool FALSE", "BOOL", "FALSE", "0");
    ok("bool from 0", "BOOL", "0", "0");
    // Any number other than zero is meant by true here: 7 is stored as 1.
    ok("bool from 7", "BOOL", "7", "1");
    ok("bool from text", "BOOL", "'true'", "1");
    ok("tinyint min", "TINYINT", "-128", "-128");
    ok("tinyint max", "TINYINT", "+127", "127");
    bad("tinyint over", "TINYINT", "128", "tinyint data overflow");
    bad("tinyint under", "TINYINT", "-129", "tinyint data overflow");
    ok("smallint min", "SMALLINT", "-32768", "-32768");
    bad("smallint over", "SMALLINT", "32768", "smallint data overflow");
    ok("int max", "INT", "2147483647", "2147483647");
    bad("int over", "INT", "2147483648", "int data overflow");
    // A decimal is rounded to the nearest integer and not cut, so 1.5 gives 2. A TIMESTAMP column
    // refuses the same literal further down.
    ok("int from decimal, rounded", "INT", "1.5", "2");
    ok("int from text", "INT", "'12'", "12");
    bad("int from bool", "INT", "true", "invalid int data");
    ok("bigint min", "BIGINT", "-9223372036854775808", "-9223372036854775808");
    ok("bigint max", "BIGINT", "9223372036854775807", "9223372036854775807");
    bad("bigint over", "BIGINT", "9223372036854775808", "bigint data overflow");
    bad("beyond 64 bits", "BIGINT", "99999999999999999999", "bigint data overflow");
    ok("utinyint max", "TINYINT UNSIGNED", "255", "255");
    bad("utinyint negative", "TINYINT UNSIGNED", "-1", "invalid unsigned tinyint data");
    // The minus sign alone is no reason to refuse an unsigned column: -0 is zero. The row above
    // shows -1, which is called invalid data and not an overflow.
    ok("utinyint minus zero", "TINYINT UNSIGNED", "-0", "0");
    ok("usmallint max", "SMALLINT UNSIGNED", "65535", "65535");
    bad("usmallint over", "SMALLINT UNSIGNED", "65536", "unsigned smallint data overflow");
    ok("uint max", "INT UNSIGNED", "4294967295", "4294967295");
    ok("ubigint max", "BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615");
    bad("ubigint over", "BIGINT UNSIGNED", "18446744073709551616", "unsigned bigint data overflow");
    // A float prints with six significant digits in the General format, so 3.14159274 shows as
    // 3.14159. Doubles print with fifteen, as the rows for DOUBLE show.
    ok("float 6 digits", "FLOAT", "3.14159274", "3.14159");
    ok("float integer", "FLOAT", "-42", "-42");
    ok("float exponent", "FLOAT", "1.5e10", "1.5e+10");
    ok("float small", "FLOAT", "0.0001", "0.0001");
    ok("float smaller", "FLOAT", "0.00001", "1e-05");
    // The largest FLOAT is about 3.4e38, so 1e39 has no value in the type, although a DOUBLE would
    // hold it. For DOUBLE the row with 1e400 plays the same part.
    bad("float over", "FLOAT", "1e39", "illegal float data");
    ok("double 15 digits", "DOUBLE", "0.1234567890123456789", "0.123456789012346");
    ok("double shortest", "DOUBLE", "2.5", "2.5");
    ok("double large", "DOUBLE", "1e300", "1e+300");
    ok("double leading dot", "DOUBLE", "-.5", "-0.5");
    bad("double beyond range", "DOUBLE", "1e400", "illegal double data");
    bad("double from text", "DOUBLE", "'abc'", "illegal float data");
    ok("varchar exact length", "VARCHAR(5)", "'abcde'", "abcde");
    ok("varchar empty", "VARCHAR(5)", "''", "");
    // The statement holds 'it''s \'x\''. A doubled quote and a backslash before a quote both give
    // one quote, so the stored text is it's 'x'.
    ok("varchar quote escapes", "VARCHAR(10)", "'it''s \\'x\\''", "it's 'x'");
    ok("varchar backslash", "VARCHAR(10)", "'a\\\\b'", "a\\b");
    ok("binary keeps blanks", "BINARY(6)", "' a b '", " a b ");
    // Escapes as the real parser resolves them: \x, \% and \_ keep their backslash, any other
    // backslash gives the byte after it, in every text type; a text may be in double quotes.
    ok("binary keeps \\x", "BINARY(10)", "'\\x00\\x01'", "\\x00\\x01");
    // The statement holds 'a\%b\_c\x\y'. The first three backslashes stay with the character after
    // them, and the last one disappears, leaving the y.
    ok("varchar \\% \\_ \\x and \\y", "VARCHAR(20)", "'a\\%b\\_c\\x\\y'", "a\\%b\\_c\\xy");
    ok("nchar \\% \\_ \\x and \\y", "NCHAR(20)", "'a\\%b\\_c\\x\\y'", "a\\%b\\_c\\xy");
    ok("varchar control escapes", "VARCHAR(10)", "'a\\nb\\tc\\rd'", "a\nb\tc\rd");
    // \0 gives the digit 0 and not a zero byte, so the stored text is the three characters a0b.
    ok("varchar \\0 is a zero", "VARCHAR(10)", "'a\\0b'", "a0b");
    ok("varchar \\\" and \\'", "VARCHAR(10)", "'\\\"\\''", "\"'");
    // The statement holds '\\'''. The first two characters inside the quotes are an escaped
    // backslash, so the two quotes after them are a doubled quote and not an escape followed by
    // the end of the text. What is stored is a backslash and a quote.
    ok("varchar backslash, then a doubled quote", "VARCHAR(10)", "'\\\\'''", "\\'");
    ok("varchar double-quoted", "VARCHAR(10)", "\"it\"\"s 'x'\"", "it\"s 'x'");
    ok("varchar double-quoted escapes", "VARCHAR(10)", "\"a\\x\\\"\\%\"", "a\\x\"\\%");
    ok("nchar double-quoted", "NCHAR(4)", "\"äö\"", "äö");
    // The text is stored byte by byte and printed in hexadecimal: a is 61, the backslash 5C and x
    // 78. An \x inside the text does not start a hexadecimal value.
    ok("varbinary text with \\x inside", "VARBINARY(10)", "'a\\x'", "\\x615C78");
    ok("varbinary text with escapes", "VARBINARY(10)", "'\\y\\n'", "\\x790A");
    bad("varchar too long", "VARCHAR(5)", "'abcdef'", "value too long for column/tag: v");
    // The three letters take two bytes each in UTF-8, six in all, one more than VARCHAR(5) holds.
    // NCHAR(3) below takes the same text, since it counts characters.
    bad("varchar counts bytes", "VARCHAR(5)", "'äöü'", "value too long for column/tag: v");
    ok("varchar from number", "VARCHAR(5)", "12", "12");
    ok("nchar counts characters", "NCHAR(3)", "'äöü'", "äöü");
    // One character of four UTF-8 bytes fits an NCHAR(1), so neither bytes nor 16-bit units are
    // counted.
    ok("nchar four-byte character", "NCHAR(1)", "'\xF0\x9F\x98\x80'", "\xF0\x9F\x98\x80");
    bad("nchar too long", "NCHAR(2)", "'äöü'", "value too long for column/tag: v");
    // The byte C3 announces a character of two bytes, but 28 cannot be its second byte, so the
    // text is not valid UTF-8.
    bad("nchar invalid utf-8", "NCHAR(4)", "'\xC3\x28'", "invalid nchar data");
    ok("null", "INT", "NULL", "NULL");
    ok("null text", "VARCHAR(3)", "null", "NULL");
    ok("timestamp integer", "TIMESTAMP", "1700000000123", "1700000000123");
    ok("timestamp negative", "TIMESTAMP", "-5", "-5");
    ok("timestamp text", "TIMESTAMP", "'2023-11-14 22:13:20.123'", "1700000000123");
    // The fraction is read as a part of a second: .5 is 500 milliseconds, which makes 1500 and not
    // 1005.
    ok("timestamp text short fraction", "TIMESTAMP", "'1970-01-01 00:00:01.5'", "1500");
    ok("timestamp text leap day", "TIMESTAMP", "'2024-02-29 00:00:00'", "1709164800000");
    bad("timestamp text no leap day", "TIMESTAMP", "'2023-02-29 00:00:00'", "invalid timestamp");
    bad("timestamp text bad hour", "TIMESTAMP", "'2023-01-01 24:00:00'", "invalid timestamp");
    // Fraction digits finer than the precision are dropped, as the real server does.
    ok("timestamp text nine digit fraction", "TIMESTAMP", "'2023-01-01 00:00:00.123999999'", "1672531200123");
    bad("timestamp text ten digit fraction", "TIMESTAMP", "'2023-01-01 00:00:00.1234567890'", "invalid timestamp");
    // Eight in the morning at +08:00 is midnight UTC, 1672531200000, the same instant the row
    // above reaches with 123 milliseconds added.
    ok("timestamp text with zone", "TIMESTAMP", "'2023-01-01T08:00:00+08:00'", "1672531200000");
    ok("timestamp text in UTC", "TIMESTAMP", "'2023-01-01T00:00:00.5Z'", "1672531200500");
    bad("timestamp text bad zone", "TIMESTAMP", "'2023-01-01 00:00:00+8'", "invalid timestamp");
    bad("timestamp decimal", "TIMESTAMP", "1.5", "invalid timestamp");
    // The duration alone is 9223372036828800000 milliseconds and still fits in 64 bits, with about
    // 26 million to spare. Adding it to the current time goes beyond them, so the sum is refused,
    // with the quote starting at now.
    bad("timestamp now overflow", "TIMESTAMP", "now + 106751991167d", "invalid timestamp");
    // Here the duration itself is already too large to read, so the message quotes from the
    // duration and not from now.
    badNear("duration overflow", "TIMESTAMP", "now + 99999999999999999999s", "99999999999999999999s",
            "duration '99999999999999999999s' out of range");
    bad("duration as a value", "INT", "10s", "invalid data or symbol");
}

void TestSql::literals()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, literal);
    QFETCH(bool, accepted);
    QFETCH(QString, printed);
    QFETCH(QByteArray, near);
    QFETCH(QString, reason);

    // The shortest form shows what a literal was converted to (init() puts %f back).
    taosctl_set_float_format(TaosCtlFloatFormat::General);
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("USE d");
    QCOMPARE(c.run("CREATE TABLE t (ts TIMESTAMP, v " + type + ")").code, 0);
    // The timestamp column doubles as the value column's test for TIMESTAMP literals.
    const bool tsColumn = type == "TIMESTAMP";
    // A TIMESTAMP literal is put into the first column and 1 into v; other literals go into v
    // after the timestamp 1. The rest of the test follows this choice through tsColumn.
    const Outcome o = c.run("INSERT INTO t VALUES (" + (tsColumn ? literal : QByteArray("1")) + ", "
                            + (tsColumn ? QByteArray("1") : literal) + ")");
    if (tsColumn) {
        // The table is dropped before the outcome is looked at, so that an accepted literal can be
        // checked further down in a new table t whose v is an INT.
        c.ok("DROP TABLE t");
    }
    if (!accepted && reason.startsWith(QLatin1String("value too long"))) {
        // Its own code and text, as the real server gives them.
        QCOMPARE(o.code, int(0x80002653));
        // The data has the reason in lower case like the others, but this message stands alone and
        // starts with a capital letter, so the first letter is replaced.
        QCOMPARE(o.error, QLatin1Char('V') + reason.mid(1));
        QCOMPARE(c.run("SELECT * FROM t").rows, QStringList());
        return;
    }
    if (!accepted) {
        // The INSERT form: a quoted value alone, other values with the statement from them on,
        // then the reason.
        QCOMPARE(o.code, int(0x80000216));
        // The quotes around the value are cut off, since the message puts its own there. For an
        // unquoted value the array stays null, and isNull() below picks the other form of the
        // message by that.
        const QByteArray quoted = near.startsWith('\'') ? near.mid(1, near.size() - 2) : QByteArray();
        // An unquoted value is quoted with the rest of the statement behind it. TINYINT 128 gives
        // "near '128)'", because the value stands last, while TIMESTAMP 1.5 gives "near '1.5,
        // 1)'", because v still follows.
        QCOMPARE(o.error, quoted.isNull() ? QString::fromUtf8("syntax error near '" + near + (tsColumn ? ", 1)" : ")") + "' (") + reason + QLatin1Char(')')
                                          : QString::fromUtf8("syntax error near '" + quoted + "' (") + reason + QLatin1Char(')'));
        // In the timestamp case the table has been dropped above, so its rows can be checked only
        // for the other types.
        if (!tsColumn) QCOMPARE(c.run("SELECT * FROM t").rows, QStringList());
        return;
    }
    QVERIFY2(o.code == 0, qPrintable(o.error));
    if (tsColumn) {
        // The second table has a plain INT beside the timestamp, and the literal is written again,
        // so what is read back is the timestamp column's own conversion of it.
        c.ok("CREATE TABLE t (ts TIMESTAMP, v INT)");
        c.ok("INSERT INTO t VALUES (" + literal + ", 1)");
        QCOMPARE(c.run("SELECT ts FROM t").rows, QStringList{printed});
    } else {
        QCOMPARE(c.run("SELECT v FROM t").rows, QStringList{printed});
    }
}

void TestSql::timestamps()
{
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500");
    c.ok("USE d");
    c.ok("CREATE TABLE t (ts TIMESTAMP, v INT)");
    // The two clock readings enclose the INSERT. The row with plain now must lie between them, and
    // the other five are checked by their distance from that row.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // NOW is one instant for the whole statement, so the offsets are exact.
    QCOMPARE(c.run("INSERT INTO t VALUES (now, 0) (NOW() + 1h, 1) (now - 1d, 2) (now + 10s + 500a, 3) (now + 2m, 4) (now + 1w, 5)").affected, 6);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QStringList rows = c.run("SELECT ts, v FROM t").rows;
    QCOMPARE(rows.size(), 6);
    // SELECT returns the rows by timestamp, which is not the order they were written in: the one a
    // day back comes first. The value v identifies each row, so the timestamps are stored under
    // it.
    QHash<int, qint64> ts;
    for (const QString &r : rows) ts[r.section(QLatin1Char(' '), 1, 1).toInt()] = r.section(QLatin1Char(' '), 0, 0).toLongLong();
    QVERIFY(ts[0] >= before && ts[0] <= after);
    QCOMPARE(ts[1] - ts[0], qint64(3600000));
    QCOMPARE(ts[0] - ts[2], qint64(86400000));
    // Offsets add up: 10 seconds and 500 of the unit a, which is a millisecond, make 10500.
    QCOMPARE(ts[3] - ts[0], qint64(10500));
    QCOMPARE(ts[4] - ts[0], qint64(120000));
    QCOMPARE(ts[5] - ts[0], qint64(7 * 86400000LL));
}

void TestSql::nowAtPrecision_data()
{
    QTest::addColumn<QByteArray>("precision");
    // A timestamp that divides evenly by this number lies exactly on a millisecond. The test looks
    // for one that does not.
    QTest::addColumn<qint64>("perMs"); // units of the precision in a millisecond
    QTest::newRow("us") << QByteArray("us") << qint64(1000);
    QTest::newRow("ns") << QByteArray("ns") << qint64(1000000);
}

// NOW reads the clock at the database's precision, not at milliseconds: statements run one
// right after the other get timestamps within a millisecond of each other (NOW cut to
// milliseconds made two such INSERTs one row, the second overwriting the first).
void TestSql::nowAtPrecision()
{
    QFETCH(QByteArray, precision);
    QFETCH(qint64, perMs);
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500 PRECISION '" + precision + "'");
    c.ok("USE d");
    c.ok("CREATE TABLE t (ts TIMESTAMP, v INT)");
    constexpr int kInserts = 20;
    // The affected count is 1 for each INSERT even when two of them get the same timestamp, so a
    // lost row shows up only in the SELECT that follows.
    for (int i = 0; i < kInserts; ++i)
        QCOMPARE(c.run("INSERT INTO t VALUES (NOW, " + QByteArray::number(i) + ")").affected, 1);
    const QStringList rows = c.run("SELECT ts, v FROM t ORDER BY ts").rows;
    // Some timestamp falls between two milliseconds (a clock cut to milliseconds gives none).
    int finer = 0;
    // The comparison gives 0 or 1, so finer counts the rows with a part below the millisecond. At
    // microseconds 1700000000123456 leaves 456 and counts, and 1700000000123000 leaves 0 and does
    // not.
    for (const QString &row : rows)
        finer += row.section(QLatin1Char(' '), 0, 0).toLongLong() % perMs != 0;
    // One such row is enough. A single timestamp may happen to fall on a full millisecond, so the
    // test does not ask it of each row.
    QVERIFY2(finer > 0, qPrintable(rows.join(QLatin1String(", "))));
    // Nanoseconds tell every statement apart.
    if (precision == "ns")
        QCOMPARE(rows.size(), kInserts);
}

// The offset is written after NOW() in the statement, and units is the distance it should make,
// counted in the precision of the database. The same offset therefore appears with different
// numbers: an hour is 3600000 at ms and 3600000000 at us.
void TestSql::nowOffsets_data()
{
    QTest::addColumn<QByteArray>("precision");
    QTest::addColumn<QByteArray>("offset");
    QTest::addColumn<qint64>("units"); // the offset in units of the precision
    QTest::addColumn<QString>("error");

    auto row = [](const char *name, const char *precision, const char *offset, qint64 units, const char *error = "") {
        QTest::newRow(name) << QByteArray(precision) << QByteArray(offset) << units << QString::fromUtf8(error);
    };
    row("ms hour", "ms", "+ 1h", 3600000);
    row("ms day back", "ms", "- 1d", -86400000);
    row("ms seconds and milliseconds", "ms", "+ 10s + 500a", 10500);
    row("ms minutes", "ms", "+ 2m", 120000);
    row("ms week", "ms", "+ 1w", 604800000);
    // 5000 weeks of 604800000 milliseconds are 3024000000000, about 96 years back. That is still
    // inside the 36500 days the test's database keeps.
    row("ms long ago", "ms", "- 5000w", -3024000000000);
    // 1500 microseconds are 1.5 milliseconds, and the half is dropped. Going back by the same
    // amount gives -1 in the next row, so the cut is towards zero and not downwards.
    row("ms: microseconds finer than the precision are dropped", "ms", "+ 1500u", 1);
    row("ms: backwards too", "ms", "- 1500u", -1);
    // The offset is one nanosecond short of a millisecond and becomes 0. Both rows of the
    // statement then have the same timestamp, a case the test treats separately.
    row("ms: nanoseconds below a millisecond", "ms", "+ 999999b", 0);
    row("us hour", "us", "+ 1h", 3600000000);
    row("us seconds and milliseconds", "us", "+ 10s + 500a", 10500000);
    row("us microseconds", "us", "+ 1500u", 1500);
    row("us nanoseconds dropped", "us", "+ 1999b", 1);
    row("us week", "us", "+ 1w", 604800000000);
    row("ns second", "ns", "+ 1s", 1000000000);
    row("ns microseconds", "ns", "+ 1500u", 1500000);
    row("ns nanoseconds", "ns", "+ 9b", 9);
    // Two minutes are 120000000000 nanoseconds, and one less leaves 119999999999. Offsets of
    // different units and signs can be joined.
    row("ns mixed units", "ns", "+ 2m - 1b", 119999999999);
    // 100000 weeks are about 6.05e19 nanoseconds, more than the 9.22e18 that 64 bits hold. At
    // milliseconds the same offset fits, and queries_data() uses it.
    row("ns beyond 64 bits", "ns", "+ 100000w", 0, "(invalid timestamp)");
}

// NOW is one instant for the whole statement, read in the database's precision, so the offsets
// of NOW in one statement come out exact.
void TestSql::nowOffsets()
{
    QFETCH(QByteArray, precision);
    QFETCH(QByteArray, offset);
    QFETCH(qint64, units);
    QFETCH(QString, error);
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500 PRECISION '" + precision + "'");
    c.ok("USE d");
    c.ok("CREATE TABLE t (ts TIMESTAMP, v INT)");
    const qint64 perMs = precision == "ms" ? 1 : precision == "us" ? 1000 : 1000000;
    // The clock is read in whole milliseconds and scaled to the precision, so this bound is at or
    // below the real time.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * perMs;
    const Outcome o = c.run("INSERT INTO t VALUES (now, 0) (NOW() " + offset + ", 1)");
    // One millisecond is added because the reading is cut downwards. At 5.7 ms the clock says 5,
    // which is 5000 us, while NOW may have stored 5700; the bound of 6000 leaves room for it.
    const qint64 after = (QDateTime::currentMSecsSinceEpoch() + 1) * perMs;
    if (!error.isEmpty()) {
        QVERIFY2(o.error.contains(error), qPrintable(o.error));
        return;
    }
    QVERIFY2(o.code == 0, qPrintable(o.error));
    const QStringList rows = c.run("SELECT ts, v FROM t ORDER BY ts").rows;
    QHash<int, qint64> ts;
    for (const QString &r : rows) ts[r.section(QLatin1Char(' '), 1, 1).toInt()] = r.section(QLatin1Char(' '), 0, 0).toLongLong();
    if (units == 0) {
        // The same instant: the second row replaced the first.
        QCOMPARE(rows.size(), 1);
        // The row left is the second one, with v = 1, so nothing was stored under 0 and reading it
        // would give the hash's default of zero. Copying the value lets the two checks below serve
        // this case as well.
        ts[0] = ts[1];
    }
    QVERIFY2(ts[0] >= before && ts[0] <= after, qPrintable(QString::number(ts[0])));
    QCOMPARE(ts[1] - ts[0], units);
}

// The same text with nine fraction digits is stored at three precisions and keeps three, six or
// nine of the digits. An integer is taken as a count in the database's own unit and is not
// converted.
void TestSql::precisionText_data()
{
    QTest::addColumn<QByteArray>("precision");
    QTest::addColumn<QByteArray>("literal");
    QTest::addColumn<QString>("stored");

    QTest::newRow("ms text") << QByteArray("ms") << QByteArray("'2023-11-14 22:13:20.123456789'") << "1700000000123";
    QTest::newRow("us text") << QByteArray("us") << QByteArray("'2023-11-14 22:13:20.123456789'") << "1700000000123456";
    QTest::newRow("ns text") << QByteArray("ns") << QByteArray("'2023-11-14 22:13:20.123456789'") << "1700000000123456789";
    QTest::newRow("us short fraction") << QByteArray("us") << QByteArray("'1970-01-01 00:00:01.5'") << "1500000";
    // One nanosecond before 1970 has to give -1. Cutting the seconds and the fraction without care
    // for the sign would give a different number.
    QTest::newRow("ns before the epoch") << QByteArray("ns") << QByteArray("'1969-12-31 23:59:59.999999999'") << "-1";
    QTest::newRow("us integer as it is") << QByteArray("us") << QByteArray("1700000000123456") << "1700000000123456";
    QTest::newRow("ns integer as it is") << QByteArray("ns") << QByteArray("-5") << "-5";
}

// Timestamps are stored, compared and returned in the database's precision.
void TestSql::precisionText()
{
    QFETCH(QByteArray, precision);
    QFETCH(QByteArray, literal);
    QFETCH(QString, stored);
    Connection c;
    c.ok("CREATE DATABASE d KEEP 36500 PRECISION '" + precision + "'");
    c.ok("USE d");
    // The timestamp stands in three places, the first column, an ordinary column and a tag,
    // because a value for each of them has to be read in the precision of the database.
    c.ok("CREATE STABLE st (ts TIMESTAMP, at TIMESTAMP) TAGS (since TIMESTAMP)");
    c.ok("INSERT INTO t1 USING st TAGS (" + literal + ") VALUES (" + literal + ", " + literal + ")");
    QCOMPARE(c.run("SELECT * FROM st").rows, QStringList{stored + QLatin1Char(' ') + stored + QLatin1Char(' ') + stored});
    // The same text in a condition means the same instant, for columns and tags alike.
    QCOMPARE(c.run("SELECT ts FROM st WHERE ts = " + literal + " AND at <= " + literal + " AND since >= " + literal).rows,
             QStringList{stored});
    // The stored value and the text in the condition are the same instant, so "greater than" finds
    // nothing. A text read at another precision would be off by a factor of a thousand or more and
    // could match.
    QCOMPARE(c.run("SELECT ts FROM st WHERE ts > " + literal).rows, QStringList());
    // The bounds are one unit below and above the stored value, given as integers. They find the
    // row only if integers in a condition count in the same unit as the stored timestamps.
    QCOMPARE(c.run("SELECT ts FROM st WHERE ts BETWEEN " + QByteArray::number(stored.toLongLong() - 1) + " AND "
                   + QByteArray::number(stored.toLongLong() + 1)).rows,
             QStringList{stored});

    // Results of every kind, and messages of a topic, say the database's precision.
    const int code = precision == "ms" ? 0 : precision == "us" ? 1 : 2;
    // A plain query, an aggregate and a partitioned query are tried, so that the precision is
    // known to survive each of these ways of making a result.
    for (const char *sql : {"SELECT * FROM st", "SELECT MAX(ts), COUNT(*) FROM st", "SELECT tbname FROM st PARTITION BY tbname"}) {
        TAOS_RES *res = taos_query(c.get(), sql);
        QCOMPARE(taos_result_precision(res), code);
        taos_free_result(res);
    }
    c.ok("CREATE TOPIC tp AS SELECT * FROM st");
    Consumer consumer({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    // The new timestamp is one unit after the stored one, so the row is added and replaces
    // nothing. Leaving the column at NULL gives the text to look for in the message.
    c.ok("INSERT INTO t1 VALUES (" + QByteArray::number(stored.toLongLong() + 1) + ", NULL)");
    TAOS_RES *msg = nullptr;
    QVERIFY(consumer.next(1000, &msg).contains(QString::number(stored.toLongLong() + 1) + QLatin1String(" NULL")));
    QCOMPARE(taos_result_precision(msg), code);
    // next() hands the message itself to the test through the pointer. It is read for its
    // precision first and freed here, as any other result is.
    taos_free_result(msg);
}

void TestSql::failedInsertChangesNothing()
{
    Connection c;
    standardFixture(c);
    c.ok("CREATE TOPIC tp AS SELECT * FROM meters");
    Consumer consumer({{"group.id", "g"}});
    QCOMPARE(consumer.subscribe({"tp"}), 0);
    // Draining first takes away whatever the topic already has for this consumer. What the second
    // drain returns after the failed INSERT can then only come from that statement.
    consumer.drain();
    const QStringList before = snapshot(c);
    // The first two parts are fine; the last one is not: nothing of the statement is applied,
    // neither rows, nor the auto-created table, nor a topic message.
    const Outcome o = c.run("INSERT INTO m1 VALUES (3000, 1, 1, 'x') m9 USING meters TAGS ('x', 9) VALUES (1, 1, 1, 'y') "
                            "plain VALUES (6, 'not a number')");
    QVERIFY(o.code < 0);
    // The rows for m1 and m9 were valid, but the count is for the statement as a whole, and a
    // failed one affects nothing.
    QCOMPARE(o.affected, 0);
    QCOMPARE(o.error, QStringLiteral("syntax error near 'not a number' (invalid bigint data)"));
    // The snapshot would show a row 3000 in m1 or a table m9 if the parts before the bad value had
    // been applied.
    QCOMPARE(snapshot(c), before);
    QCOMPARE(consumer.drain(), QStringList());
}

// The steps build on each other: topics are created, the drops they forbid are tried, and then the
// topics go one at a time to show which of them was the obstacle.
void TestSql::dropRules()
{
    Connection c;
    standardFixture(c);
    c.ok("CREATE TABLE m2 USING meters TAGS ('Bonn', 2)");
    c.ok("CREATE TOPIC over_stable AS STABLE meters");
    // This topic reads a child of meters and not meters itself. Once over_stable is gone it is the
    // one topic left on that data, and the drop of meters then succeeds.
    c.ok("CREATE TOPIC over_child AS SELECT * FROM m2");
    // A super table a topic of its own reads, or a database a topic reads, cannot be dropped.
    QCOMPARE(c.run("DROP STABLE meters").error, QStringLiteral("Topic must be dropped first"));
    QCOMPARE(c.run("DROP DATABASE d").code, int(0x800003ED));
    // DROP TABLE of a super table drops it as DROP STABLE does, and is refused the same way.
    QCOMPARE(c.run("DROP TABLE meters").error, QStringLiteral("Topic must be dropped first"));
    // The table exists but is a normal one, so DROP STABLE reports that there is no super table of
    // that name.
    QCOMPARE(c.run("DROP STABLE plain").error, QStringLiteral("STable not exist"));
    QCOMPARE(c.run("DROP TABLE nope").error, QStringLiteral("Table does not exist"));
    QCOMPARE(c.run("DROP TABLE IF EXISTS nope").code, 0);
    QCOMPARE(c.run("DROP TOPIC over_stable").code, 0);
    // A topic over one of its children does not hold it (as on the real server); it takes its
    // child tables along, and that topic reads nothing more.
    QCOMPARE(c.run("DROP STABLE meters").code, 0);
    // m1 and m2 disappeared together with meters, and the normal table beside them is untouched.
    QCOMPARE(c.run("SHOW TABLES").rows, QStringList{QStringLiteral("plain")});
    // The topic outlived the table it read and is still dropped without an error.
    QCOMPARE(c.run("DROP TOPIC over_child").code, 0);

    // A table a topic reads is dropped, as the real server does. The topic stays and reads
    // nothing more: neither the rows the table left in the log nor a new table of that name.
    c.ok("CREATE TOPIC over_plain AS SELECT * FROM plain");
    QCOMPARE(c.run("DROP TABLE plain").code, 0);
    c.ok("CREATE TABLE plain (ts TIMESTAMP, v BIGINT)");
    c.ok("INSERT INTO plain VALUES (6, 1)");
    {
        // earliest makes the consumer start at the beginning of the log, where the rows of the old
        // table would be. An empty result within 200 ms then covers both the old rows and the new
        // table's row. The block ends the consumer before the topic is dropped.
        Consumer consumer({{"group.id", "g"}, {"auto.offset.reset", "earliest"}});
        QCOMPARE(consumer.subscribe({"over_plain"}), 0);
        QCOMPARE(consumer.next(200), QString());
    }
    QCOMPARE(c.run("DROP TOPIC over_plain").code, 0);
    QCOMPARE(c.run("DROP TABLE plain").code, 0);
    // The database was refused this drop at the start. With the last topic over its tables gone it
    // is accepted.
    QCOMPARE(c.run("DROP DATABASE d").code, 0);
}

// A row gives what the first statement returns and what plain and the table list look like
// afterwards, so a second statement that ran in spite of the semicolon would be seen even if it
// returned nothing.
void TestSql::firstStatementOnly_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("rows");  // what the statement gives
    QTest::addColumn<QString>("after"); // the rows of plain and the tables of d afterwards

    // As real 3.3.6 and 3.3.2.0 servers: the first ';' ends the text, what follows is not run.
    const QString before = QStringLiteral("5 -1 / m1 plain");
    QTest::newRow("two queries") << QByteArray("SELECT v FROM plain; SELECT ts FROM plain") << "-1" << before;
    QTest::newRow("anything after") << QByteArray("SELECT v FROM plain; not sql at all (") << "-1" << before;
    QTest::newRow("two semicolons") << QByteArray("SELECT v FROM plain;;") << "-1" << before;
    // The first semicolon is inside quotes and belongs to the text, and the second one ends the
    // statement. If DROP TABLE ran, plain would be missing afterwards.
    QTest::newRow("semicolon in a text") << QByteArray("SELECT v FROM plain WHERE tbname <> ';' ; DROP TABLE plain")
                                         << "-1" << before;
    QTest::newRow("two inserts") << QByteArray("INSERT INTO plain VALUES (6, 6); INSERT INTO plain VALUES (7, 7)")
                                 << "" << "5 -1 | 6 6 / m1 plain";
    QTest::newRow("insert, then nothing sql") << QByteArray("INSERT INTO plain VALUES (6, 6); (")
                                              << "" << "5 -1 | 6 6 / m1 plain";
    QTest::newRow("two creates") << QByteArray("CREATE TABLE n1 (ts TIMESTAMP, v INT); CREATE TABLE n2 (ts TIMESTAMP, v INT)")
                                 << "" << "5 -1 / m1 n1 plain";
    // The table is dropped and not made again, so the later SELECT fails and has no rows. That
    // leaves the expected text with nothing before the slash.
    QTest::newRow("drop, then create") << QByteArray("DROP TABLE plain; CREATE TABLE plain (ts TIMESTAMP, v INT)")
                                       << "" << " / m1";
}

void TestSql::firstStatementOnly()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, rows);
    QFETCH(QString, after);
    Connection c;
    standardFixture(c);
    const Outcome o = c.run(sql);
    QVERIFY2(o.code == 0, qPrintable(o.error));
    QCOMPARE(o.rows.join(QLatin1String(" | ")), rows);
    const Outcome plain = c.run("SELECT * FROM plain");
    // The rows of plain and the table names are joined into one text in the form "5 -1 / m1
    // plain", which the column after is written in.
    QCOMPARE(plain.rows.join(QLatin1String(" | ")) + QLatin1String(" / ") + c.run("SHOW TABLES").rows.join(QLatin1Char(' ')), after);
}

// SELECT of the system functions without FROM: one row, each column named as written (in lower
// case), texts as wide as their value, as the real server gives them.
void TestSql::systemFunctions_data()
{
    // The fields are given as name, type number and width, and ${V} stands for something the test
    // fills in from the running library, so the rows do not depend on the version it reports.
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("db");     // in use, or none
    QTest::addColumn<QString>("fields");    // "name TYPE bytes, ..."; ${V}: the version's length
    QTest::addColumn<QString>("row");       // a pattern of the printed row; ${V}: the version

    QTest::newRow("server_version") << QByteArray("SELECT server_version()") << QByteArray()
                                    << "server_version() 8 ${V}" << "${V}";
    QTest::newRow("client_version, aliased") << QByteArray("select CLIENT_VERSION() AS cv") << QByteArray()
                                             << "cv 8 ${V}" << "${V}";
    QTest::newRow("server_status") << QByteArray("SELECT server_status()") << QByteArray()
                                   << "server_status() 4 4" << "1";
    // Without a database in use the value is NULL. There is no text to measure then, and the field
    // has a fixed width of 63 instead of the value's length.
    QTest::newRow("database of none") << QByteArray("SELECT database()") << QByteArray()
                                      << "database() 8 63" << "NULL";
    QTest::newRow("database in use") << QByteArray("SELECT database()") << QByteArray("sysdb")
                                     << "database() 8 5" << "sysdb";
    QTest::newRow("now and today") << QByteArray("SELECT now(), today()") << QByteArray()
                                   << "now() 9 8, today() 9 8" << "[0-9]{13} [0-9]{13}";
    QTest::newRow("timezone") << QByteArray("SELECT timezone()") << QByteArray() << "timezone() 8 *"
                              << ".+ \\(.+, [+-][0-9]{4}\\)";
    QTest::newRow("user and current_user") << QByteArray("SELECT user(), current_user()") << QByteArray()
                                           << "user() 8 *, current_user() 8 *" << "root@\\S+ root@\\S+";
    QTest::newRow("with a semicolon") << QByteArray("SELECT server_status();") << QByteArray()
                                      << "server_status() 4 4" << "1";
}

void TestSql::systemFunctions()
{
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, db);
    QFETCH(QString, fields);
    QFETCH(QString, row);

    const QString version = QString::fromUtf8(taos_get_client_info());
    fields.replace(QStringLiteral("${V}"), QString::number(version.size()));
    // The version contains dots, which match any character in a pattern. Escaping them makes the
    // comparison exact. In the field list above the length is needed instead of the text.
    row.replace(QStringLiteral("${V}"), QRegularExpression::escape(version));
    Connection c;
    if (!db.isEmpty()) {
        c.ok("CREATE DATABASE " + db);
        c.ok("USE " + db);
    }
    TAOS_RES *res = taos_query(c.get(), sql.constData());
    QCOMPARE(taos_errno(res), 0);
    const int n = taos_field_count(res);
    TAOS_FIELD *f = taos_fetch_fields(res);
    QStringList got;
    for (int i = 0; i < n; ++i)
        got << QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(f[i].name)).arg(f[i].type).arg(f[i].bytes);
    const QStringList want = fields.split(QStringLiteral(", "));
    // The sizes are compared first, because the loop below uses the index of got to read want and
    // would run past its end if a field were missing.
    QCOMPARE(got.size(), want.size());
    for (int i = 0; i < n; ++i) {
        // A text's width is its value's length ("*": whatever this host's value is).
        if (want[i].endsWith(QLatin1Char('*'))) QVERIFY2(got[i].startsWith(want[i].chopped(1)), qPrintable(got[i]));
        else QCOMPARE(got[i], want[i]);
    }
    // The real client counts the one row of no table as affected.
    QCOMPARE(taos_affected_rows(res), 1);
    const QStringList rows = fetchAll(res);
    // There is no table and no database behind the row, so its timestamps are in milliseconds,
    // which is code 0.
    QCOMPARE(taos_result_precision(res), 0);
    taos_free_result(res);
    QCOMPARE(rows.size(), 1);
    // The anchors make the pattern cover the whole row. Without them "1" for the server status
    // would also match a row such as "10".
    QVERIFY2(QRegularExpression(QStringLiteral("^") + row + QStringLiteral("$")).match(rows[0]).hasMatch(),
             qPrintable(rows[0]));
    if (sql.contains("now()")) {
        const QStringList v = rows[0].split(QLatin1Char(' '));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The test reads the clock after the query, so the two times cannot be equal. A minute is
        // allowed between them.
        QVERIFY(qAbs(v[0].toLongLong() - now) < 60000);
        // today() is the start of the day and cannot be later than now(). The extra 3600000 ms
        // allow for a day of 25 hours, when the clocks are set back.
        QVERIFY(v[1].toLongLong() <= v[0].toLongLong() && v[0].toLongLong() - v[1].toLongLong() < 86400000 + 3600000);
    }
    if (sql.contains("timezone()")) {
        // 3.3.2.0 gives the width of its zone buffer, 3.3.6 the text's.
        const bool v332 = version.startsWith(QLatin1String("3.3.2"));
        // For 3.3.6 the size is taken in UTF-8 bytes, because the name of a zone may contain other
        // than ASCII letters and the field's width counts bytes.
        QCOMPARE(got[0], QStringLiteral("timezone() 8 %1").arg(v332 ? 94 : rows[0].toUtf8().size()));
    }
    if (sql.contains("user()")) {
        const QStringList v = rows[0].split(QLatin1Char(' '));
        // Both functions name the same user at the same host, so whatever the host is called the
        // two values must agree.
        QCOMPARE(v[0], v[1]);
        QCOMPARE(got[0], QStringLiteral("user() 8 %1").arg(v[0].size()));
    }
}

// SHOW [NORMAL | CHILD] [db.]TABLES [LIKE], SHOW [db.]STABLES [LIKE], as real servers list them.
void TestSql::showForms_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("rows"); // in byte order, joined with ","
    QTest::newRow("tables") << QByteArray("SHOW s.TABLES") << QByteArray("c1,c2,normal");
    // The word NORMAL before a name selects the tables that are not children. The rows below set
    // it against a database that is itself called normal, where the dot after the word decides
    // which is meant.
    QTest::newRow("normal tables") << QByteArray("SHOW NORMAL s.TABLES") << QByteArray("normal");
    QTest::newRow("child tables") << QByteArray("SHOW CHILD s.TABLES") << QByteArray("c1,c2");
    QTest::newRow("normal tables of a quoted name") << QByteArray("SHOW NORMAL `s`.TABLES") << QByteArray("normal");
    QTest::newRow("child tables in use") << QByteArray("SHOW CHILD TABLES") << QByteArray("c1,c2");
    QTest::newRow("a database named normal") << QByteArray("SHOW normal.TABLES") << QByteArray("t");
    QTest::newRow("normal tables of a database named normal") << QByteArray("SHOW NORMAL normal.TABLES") << QByteArray("t");
    QTest::newRow("tables like") << QByteArray("SHOW TABLES LIKE 'c%'") << QByteArray("c1,c2");
    QTest::newRow("child tables like one character") << QByteArray("SHOW CHILD s.TABLES LIKE 'c_'") << QByteArray("c1,c2");
    QTest::newRow("tables like nothing") << QByteArray("SHOW s.TABLES LIKE 'x%'") << QByteArray("");
    QTest::newRow("stables like") << QByteArray("SHOW s.STABLES LIKE 's%'") << QByteArray("st");
    QTest::newRow("stables") << QByteArray("SHOW STABLES") << QByteArray("other,st");
    // The information_schema tables connectors read, over the user databases.
    QTest::newRow("ins_tables") << QByteArray("SELECT table_name, db_name, columns, stable_name, `ttl`, table_comment, type "
                                              "FROM information_schema.ins_tables WHERE db_name = 's'")
                                << QByteArray("c1 s 2 st 0 NULL CHILD_TABLE,c2 s 2 other 0 NULL CHILD_TABLE,"
                                              "normal s 2 NULL 0 NULL NORMAL_TABLE");
    // The database normal has one table, t, and the database s one normal table that is called
    // normal. The tables c1 and c2 are left out by their type.
    QTest::newRow("ins_tables of every database") << QByteArray("SELECT db_name, table_name FROM information_schema.ins_tables "
                                                                "WHERE type = 'NORMAL_TABLE'")
                                                  << QByteArray("normal t,s normal");
    QTest::newRow("ins_tables of a super table") << QByteArray("SELECT table_name FROM information_schema.ins_tables "
                                                               "WHERE stable_name = 'st'")
                                                 << QByteArray("c1");
    // A topic's statement in lower case as given, its columns as JSON ("NULL" for a database's).
    QTest::newRow("ins_topics") << QByteArray("SELECT topic_name, db_name, `sql`, `schema`, `meta`, `type` "
                                              "FROM information_schema.ins_topics")
                                << QByteArray("td normal create   topic td as database normal; NULL no db,"
                                              "tq s create topic tq as select ts, v, tbname from s.normal where v > 1 "
                                              "[{\"name\":\"ts\",\"type\":\"TIMESTAMP\",\"length\":8},"
                                              "{\"name\":\"v\",\"type\":\"INT\",\"length\":4},"
                                              "{\"name\":\"tbname\",\"type\":\"VARCHAR\",\"length\":270}] no column");
    QTest::newRow("ins_stables") << QByteArray("SELECT stable_name, columns, `tags`, table_comment, `watermark`, `max_delay`, "
                                               "`rollup` FROM information_schema.ins_stables WHERE db_name = 's'")
                                 << QByteArray("other 2 1 NULL 5000a,5000a -1a,-1a ,st 2 1 NULL 5000a,5000a -1a,-1a ");
}

void TestSql::showForms()
{
    // Each row sees the same two databases. The database normal is created after USE s, and the
    // statements without a database name are still expected to list s, so creating a database does
    // not select it.
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, rows);
    Connection c;
    c.ok("CREATE DATABASE s");
    c.ok("USE s");
    c.ok("CREATE STABLE st (ts TIMESTAMP, v INT) TAGS (g INT)");
    c.ok("CREATE STABLE other (ts TIMESTAMP, v INT) TAGS (g INT)");
    c.ok("CREATE TABLE c1 USING st TAGS (1)");
    c.ok("CREATE TABLE c2 USING other TAGS (2)");
    c.ok("CREATE TABLE normal (ts TIMESTAMP, v INT)");
    c.ok("CREATE DATABASE normal");
    c.ok("CREATE TABLE normal.t (ts TIMESTAMP, v INT)");
    // The topic's columns end with tbname, which is no column of the table, and its condition is
    // part of the statement. The expected row of ins_topics shows both in the stored text and in
    // the column list.
    c.ok("CREATE TOPIC tq AS SELECT ts, v, tbname FROM s.normal WHERE v > 1");
    // The odd spacing, the capitals and the semicolon are there for the row "ins_topics": the
    // stored statement keeps the blanks and the semicolon and is put into lower case, and the
    // topic is called td.
    c.ok("create   topic TD as DATABASE normal;");
    const Outcome o = c.run(sql);
    QVERIFY2(o.code == 0, qPrintable(o.error));
    QStringList got = o.rows;
    // The rows are sorted here so that the expected text does not depend on the order in which the
    // server lists them.
    got.sort();
    QCOMPARE(got.join(QLatin1Char(',')).toUtf8(), rows);
}

// What one version takes and the other refuses, as each real server answers.
void TestSql::versionForms_data()
{
    QTest::addColumn<int>("version"); // TaosCtlVersion
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    const int v332 = int(TaosCtlVersion::V3_3_2), v336 = int(TaosCtlVersion::V3_3_6);
    QTest::newRow("NORMAL STABLES on 3.3.6: the super tables") << v336 << QByteArray("SHOW NORMAL v.STABLES") << 0 << "success";
    // The quoted word is stables, so 3.3.2 has accepted NORMAL and the database name before it and
    // stops at the word where it would take TABLES.
    QTest::newRow("NORMAL STABLES on 3.3.2: no such form") << v332 << QByteArray("SHOW NORMAL v.STABLES") << int(0x80002600)
                                                           << "syntax error near \"stables\"";
    for (const int v : {v332, v336})
        QTest::newRow(v == v332 ? "ins_consumers on 3.3.2: no such table" : "ins_consumers on 3.3.6: no such table")
            << v << QByteArray("SELECT * FROM information_schema.ins_consumers") << (v == v332 ? int(0x80002662) : int(0x80002603))
            << "Fail to get table info, error: Table does not exist";
    QTest::newRow("DECIMAL on 3.3.6: refused") << v336 << QByteArray("CREATE TABLE v.d (ts TIMESTAMP, a DECIMAL(10,6))")
                                               << int(0x8000FF02)
                                               << "a DECIMAL column is not supported by the embedded library";
    // 3.3.2 does not know the type, so the statement is a syntax error there. 3.3.6 knows it, and
    // the library answers with its own code for unsupported things instead.
    QTest::newRow("DECIMAL on 3.3.2: no such type") << v332 << QByteArray("CREATE TABLE v.d (ts TIMESTAMP, a DECIMAL(10,6))")
                                                    << int(0x80002600) << "syntax error near \"decimal(10,6))\"";
    for (const int v : {v332, v336}) {
        const QByteArray name = v == v332 ? "3.3.2" : "3.3.6";
        QTest::newRow(QByteArray("SCHEMALESS 1 on " + name).constData()) << v << QByteArray("CREATE DATABASE sml SCHEMALESS 1 VGROUPS 1") << 0
                                                 << "success";
        // The value 2 is accepted by both versions just as 1 is, so the number is not checked
        // against a range here.
        QTest::newRow(QByteArray("SCHEMALESS 2 on " + name).constData()) << v << QByteArray("CREATE DATABASE sml SCHEMALESS 2") << 0 << "success";
    }
}

void TestSql::versionForms()
{
    QFETCH(int, version);
    QFETCH(QByteArray, sql);
    QFETCH(int, code);
    QFETCH(QString, error);
    taosctl_set_version(TaosCtlVersion(version));
    Connection c;
    // The database v is made for each row, as several of the statements name it. The version has
    // to be set before this, since the database is created under it.
    c.ok("CREATE DATABASE v");
    const Outcome o = c.run(sql);
    QCOMPARE(o.code, code);
    QCOMPARE(o.error, error);
}

// information_schema.ins_databases as each real server shows it: its columns, the system databases
// and the user databases' options (spans in minutes on 3.3.2.0, in days or hours where they divide
// on 3.3.6).
void TestSql::insDatabases_data()
{
    QTest::addColumn<int>("version"); // TaosCtlVersion
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("rows");
    const int v332 = int(TaosCtlVersion::V3_3_2), v336 = int(TaosCtlVersion::V3_3_6);
    // Names that would otherwise clash with keywords of the dialect stand in back quotes. The
    // statement ends in a blank so that a WHERE can be appended.
    const QByteArray options = "SELECT name, `vgroups`, ntables, `replica`, `duration`, `keep`, `buffer`, `precision`, status, "
                               "`cachemodel`, `wal_retention_period`, `stt_trigger`, `s3_keeplocal` "
                               "FROM information_schema.ins_databases ";
    QTest::newRow("names") << v336 << QByteArray("SELECT name FROM information_schema.ins_databases")
                           << QByteArray("information_schema,performance_schema,u,w");
    // 3650d is the same span as 5256000m in the next row: 3.3.6 writes whole days as days. The
    // count of tables is 2, for n and the child c, and leaves out the super table st.
    QTest::newRow("defaults on 3.3.6") << v336 << QByteArray(options + "WHERE name = 'u'")
                                       << QByteArray("u 2 2 1 10d 3650d,3650d,3650d 256 ms ready none 3600 2 525600m");
    QTest::newRow("defaults on 3.3.2") << v332 << QByteArray(options + "WHERE name = 'u'")
                                       << QByteArray("u 2 2 1 14400m 5256000m,5256000m,5256000m 256 ms ready none 3600 1 5256000m");
    // 10h is not a whole number of days and stays in hours. 1000h is not either, being 41 days and
    // 16 hours, while 30d and 40d are shown as given.
    QTest::newRow("options on 3.3.6") << v336 << QByteArray(options + "WHERE name = 'w'")
                                      << QByteArray("w 1 0 1 10h 30d,40d,1000h 64 us ready last_row 60 2 525600m");
    // The same options in minutes: 10h is 600m, 30d is 43200m, 40d is 57600m and 1000h is 60000m.
    QTest::newRow("options on 3.3.2") << v332 << QByteArray(options + "WHERE name = 'w'")
                                      << QByteArray("w 1 0 1 600m 43200m,57600m,60000m 64 us ready last_row 60 1 5256000m");
    // The system databases have no vgroups, so the NULL there picks them out. Most of their
    // options are NULL too, while the table count, the precision and the status have values.
    QTest::newRow("system databases on 3.3.6") << v336 << QByteArray(options + "WHERE `vgroups` IS NULL")
                                               << QByteArray("information_schema NULL 38 NULL NULL NULL NULL ms ready NULL NULL NULL NULL,"
                                                             "performance_schema NULL 5 NULL NULL NULL NULL ms ready NULL NULL NULL NULL");
    QTest::newRow("system databases on 3.3.2") << v332 << QByteArray("SELECT name, ntables FROM information_schema.ins_databases "
                                                                     "WHERE name = 'information_schema'")
                                               << QByteArray("information_schema 33");
}

void TestSql::insDatabases()
{
    QFETCH(int, version);
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, rows);
    taosctl_set_version(TaosCtlVersion(version));
    Connection c;
    c.ok("CREATE DATABASE u");
    // Database u gets one normal table, one super table and one child, so that ntables can show
    // which kinds it counts. Database w stays empty and differs from the defaults in its options.
    c.ok("CREATE TABLE u.n (ts TIMESTAMP, v INT)");
    c.ok("CREATE STABLE u.st (ts TIMESTAMP, v INT) TAGS (g INT)");
    c.ok("CREATE TABLE u.c USING u.st TAGS (1)");
    c.ok("CREATE DATABASE w VGROUPS 1 DURATION 10h KEEP 30d,40d,1000h BUFFER 64 PRECISION 'us' CACHEMODEL 'last_row' "
         "WAL_RETENTION_PERIOD 60");
    const Outcome o = c.run(sql);
    QVERIFY2(o.code == 0, qPrintable(o.error));
    QStringList got = o.rows;
    // Sorting fixes the order of the databases for the comparison. The order of the columns is
    // left alone, since the statement sets it.
    got.sort();
    QCOMPARE(got.join(QLatin1Char(',')).toUtf8(), rows);
    // Every column, in the real server's order: 37 on 3.3.6, 34 on 3.3.2.0.
    QCOMPARE(c.run("SELECT * FROM information_schema.ins_databases").fields,
             version == int(TaosCtlVersion::V3_3_2) ? 34 : 37);
}

// information_schema.ins_columns as each real server shows it: the columns, never the tags, of every
// super, child and normal table; the declared width in the type of VARCHAR and NCHAR only, and the
// stored width as the length.
void TestSql::insColumns_data()
{
    QTest::addColumn<int>("version"); // TaosCtlVersion
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("rows");
    const int v332 = int(TaosCtlVersion::V3_3_2), v336 = int(TaosCtlVersion::V3_3_6);
    const QByteArray cols = "SELECT table_name, table_type, col_name, col_type, col_length FROM information_schema.ins_columns ";
    // The length is the stored one: NCHAR(5) is 5 times 4 bytes plus 2, which makes 22, and
    // VARCHAR(10) is 10 plus 2. The tags g and loc of the table do not appear, and the columns are
    // in alphabetical order because the test sorts the rows.
    QTest::newRow("a super table's columns, not its tags")
        << v336 << QByteArray(cols + "WHERE table_name = 'st'")
        << QByteArray("st SUPER_TABLE n NCHAR(5) 22,st SUPER_TABLE s VARCHAR(10) 12,st SUPER_TABLE ts TIMESTAMP 8,"
                      "st SUPER_TABLE v INT 4");
    QTest::newRow("a child table") << v336 << QByteArray(cols + "WHERE table_name = 'c' AND col_name = 'n'")
                                   << QByteArray("c CHILD_TABLE n NCHAR(5) 22");
    // The widths still show in the length: GEOMETRY(64) gives 66 and VARBINARY(6) gives 8, two
    // bytes more than declared, though the type's name leaves them out.
    QTest::newRow("VARBINARY and GEOMETRY without their width")
        << v332 << QByteArray(cols + "WHERE db_name = 'u' AND table_type = 'NORMAL_TABLE'")
        << QByteArray("n NORMAL_TABLE g GEOMETRY 66,n NORMAL_TABLE ts TIMESTAMP 8,n NORMAL_TABLE ub BIGINT UNSIGNED 8,"
                      "n NORMAL_TABLE vb VARBINARY 8");
    // The row has ten columns here and nine on 3.3.2, in the next row. The difference is one more
    // NULL at the end.
    QTest::newRow("every column on 3.3.6") << v336 << QByteArray("SELECT * FROM information_schema.ins_columns "
                                                                 "WHERE table_name = 'c' AND col_name = 'ts'")
                                           << QByteArray("c u CHILD_TABLE ts TIMESTAMP 8 NULL NULL NULL NULL");
    QTest::newRow("every column on 3.3.2") << v332 << QByteArray("SELECT * FROM information_schema.ins_columns "
                                                                 "WHERE table_name = 'c' AND col_name = 'ts'")
                                           << QByteArray("c u CHILD_TABLE ts TIMESTAMP 8 NULL NULL NULL");
    // The database x exists but has no tables, so the expected text is empty. insColumns() creates
    // it for this row.
    QTest::newRow("another database") << v336 << QByteArray(cols + "WHERE db_name = 'x'") << QByteArray();
}

void TestSql::insColumns()
{
    QFETCH(int, version);
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, rows);
    taosctl_set_version(TaosCtlVersion(version));
    Connection c;
    c.ok("CREATE DATABASE u");
    c.ok("CREATE DATABASE x");
    // The tags are of types that also occur among the columns, so a listing that took them in by
    // mistake would show g and loc beside the real columns.
    c.ok("CREATE STABLE u.st (ts TIMESTAMP, v INT, s VARCHAR(10), n NCHAR(5)) TAGS (g INT, loc NCHAR(8))");
    c.ok("CREATE TABLE u.c USING u.st TAGS (1, 'x')");
    c.ok("CREATE TABLE u.n (ts TIMESTAMP, vb VARBINARY(6), g GEOMETRY(64), ub BIGINT UNSIGNED)");
    const Outcome o = c.run(sql);
    QVERIFY2(o.code == 0, qPrintable(o.error));
    QStringList got = o.rows;
    got.sort();
    QCOMPARE(got.join(QLatin1Char(',')).toUtf8(), rows);
}

void TestSql::insertSelect()
{
    Connection c;
    queryFixture(c);
    // The query's columns in order, into all columns or the ones named.
    Outcome o = c.run("INSERT INTO empty (ts, v) SELECT ts, voltage FROM m1 WHERE voltage > 219");
    QCOMPARE(o.code, 0);
    QCOMPARE(o.affected, 2);
    // The rows are the two of m1 above 219. voltage went into v because the columns are matched by
    // position and not by name.
    QCOMPARE(c.run("SELECT * FROM empty").rows, (QStringList{QStringLiteral("1000 220"), QStringLiteral("2000 221")}));
    // A table into itself: the same rows again, written over.
    o = c.run("INSERT INTO plain SELECT * FROM plain");
    QCOMPARE(o.affected, 3);
    // The rows are written over themselves, since their timestamps are the same. The statement
    // counted three rows, and the table still has three.
    QCOMPARE(c.run("SELECT COUNT(*) FROM plain").rows, QStringList{QStringLiteral("3")});
    // One column does not fill the two of the table. The next line has matching counts but leaves
    // out the timestamp column, and the last one names a table that does not exist; each has its
    // own code.
    QCOMPARE(c.run("INSERT INTO empty SELECT ts FROM m1").code, int(0x8000263F));
    QCOMPARE(c.run("INSERT INTO empty (v) SELECT voltage FROM m1").code, int(0x80000200));
    QCOMPARE(c.run("INSERT INTO nope SELECT * FROM empty").code, int(0x80002603));
}

void TestSql::malformed_data()
{
    QTest::addColumn<QByteArray>("sql");
    // Unlike queryErrors() this test compares the message in full, so the rows also fix which part
    // of the statement is quoted and in what kind of quotes.
    QTest::addColumn<QString>("error"); // the whole text

    QTest::newRow("empty") << QByteArray("") << QStringLiteral("Incomplete SQL statement");
    QTest::newRow("blank") << QByteArray("   \n\t ") << QStringLiteral("Incomplete SQL statement");
    QTest::newRow("only semicolon") << QByteArray(";") << QStringLiteral("syntax error near \";\"");
    // The statement is quoted from the first word, which the parser could not use, and in lower
    // case. INSERT has a parser of its own, and its messages use single quotes and give a reason
    // in parentheses.
    QTest::newRow("unknown verb") << QByteArray("UPSERT INTO plain VALUES (1, 1)") << QStringLiteral("syntax error near \"upsert into plain values (1, 1)\"");
    QTest::newRow("semicolon first") << QByteArray("; SELECT * FROM plain") << QStringLiteral("syntax error near \"; select * from plain\"");
    QTest::newRow("error before a semicolon") << QByteArray("SELECT * FROM plain WHERE; SELECT 1") << QStringLiteral("syntax error near \"; select 1\"");
    QTest::newRow("create what") << QByteArray("CREATE THING i") << QStringLiteral("syntax error near \"thing i\"");
    QTest::newRow("drop what") << QByteArray("DROP plain") << QStringLiteral("syntax error near \"plain\"");
    QTest::newRow("show what") << QByteArray("SHOW NOTHING") << QStringLiteral("Incomplete SQL statement"); // read as a database name
    // INSERT is recognised, so the message is of its own kind: the rest of the statement after the
    // verb, then what was expected.
    QTest::newRow("insert without into") << QByteArray("INSERT plain VALUES (1, 1)") << QStringLiteral("syntax error near 'plain values (1, 1)' (keyword INTO is expected)");
    QTest::newRow("insert without values") << QByteArray("INSERT INTO plain (1, 1)") << QStringLiteral("syntax error near \"1, 1)\"");
    QTest::newRow("insert no rows") << QByteArray("INSERT INTO plain VALUES") << QStringLiteral("syntax error near 'no any data points'");
    QTest::newRow("unclosed row") << QByteArray("INSERT INTO plain VALUES (1, 2") << QStringLiteral("syntax error near '' (, expected)");
    // An empty pair of parentheses is a matter of the number of columns and not of syntax. The
    // trailing comma in the next row ends the same way, as the value after it is missing.
    QTest::newRow("empty row") << QByteArray("INSERT INTO plain VALUES ()") << QStringLiteral("Illegal number of columns");
    QTest::newRow("trailing comma") << QByteArray("INSERT INTO plain VALUES (1, 2,)") << QStringLiteral("Illegal number of columns");
    QTest::newRow("nested parentheses") << QByteArray("INSERT INTO plain VALUES ((1), 2)") << QStringLiteral("syntax error near '(1), 2)' (invalid data or symbol)");
    // The quote is never closed, so the text cannot be read as a value, and the message repeats it
    // from the opening quote on, next to the message's own quotes.
    QTest::newRow("unterminated string") << QByteArray("INSERT INTO m1 VALUES (1, 1, 1, 'abc)") << QStringLiteral("syntax error near ''abc)' (invalid data or symbol)");
    QTest::newRow("unterminated quoted name") << QByteArray("SELECT * FROM `plain") << QStringLiteral("unrecognized token: \"`plain\"");
    QTest::newRow("stray character") << QByteArray("SELECT * FROM plain #") << QStringLiteral("unrecognized token: \"#\"");
    // The number 12 is read first and abc is left over, so the error quotes from abc and asks for
    // a closing parenthesis. The closing one in "() expected)" is the character that was expected.
    QTest::newRow("malformed number") << QByteArray("INSERT INTO plain VALUES (12abc, 1)") << QStringLiteral("syntax error near 'abc, 1)' () expected)");
    QTest::newRow("sign before text") << QByteArray("INSERT INTO plain VALUES (-'1', 1)") << QStringLiteral("syntax error near '-'1', 1)' (invalid data or symbol)");
    QTest::newRow("now plus number") << QByteArray("INSERT INTO plain VALUES (now + 5, 1)") << QStringLiteral("syntax error near 'now + 5, 1)' (invalid timestamp)");
    QTest::newRow("select nothing") << QByteArray("SELECT FROM plain") << QStringLiteral("syntax error near \"from plain\"");
    // Without FROM there is no table for the star to stand for, so it is reported as an unknown
    // column. systemFunctions_data() has the statements that need no FROM.
    QTest::newRow("select no from") << QByteArray("SELECT *") << QStringLiteral("Invalid column name: *");
    QTest::newRow("dangling dot") << QByteArray("SELECT * FROM d.") << QStringLiteral("Incomplete SQL statement");
    QTest::newRow("if without exists") << QByteArray("DROP TABLE IF plain") << QStringLiteral("syntax error near \"plain\"");
    QTest::newRow("if not without exists") << QByteArray("CREATE DATABASE IF NOT d") << QStringLiteral("syntax error near \"d\"");
    QTest::newRow("topic without select") << QByteArray("CREATE TOPIC t AS plain") << QStringLiteral("syntax error near \"plain\"");
    // A topic takes a plain query of rows. LIMIT here and DISTINCT and COUNT below are good in an
    // ordinary SELECT and refused for a topic with one common message.
    QTest::newRow("topic with limit") << QByteArray("CREATE TOPIC t AS SELECT * FROM plain LIMIT 1") << QStringLiteral("Invalid topic query");
    QTest::newRow("topic of DISTINCT") << QByteArray("CREATE TOPIC t AS SELECT DISTINCT v FROM plain") << QStringLiteral("Invalid topic query");
    QTest::newRow("topic of an aggregate") << QByteArray("CREATE TOPIC t AS SELECT COUNT(*) FROM plain") << QStringLiteral("Invalid topic query");
    QTest::newRow("user without pass") << QByteArray("CREATE USER u") << QStringLiteral("Incomplete SQL statement");
    QTest::newRow("password unquoted") << QByteArray("CREATE USER u PASS secret") << QStringLiteral("syntax error near \"secret\"");
    QTest::newRow("database option paren") << QByteArray("CREATE DATABASE x KEEP (1)") << QStringLiteral("syntax error near \"(1)\"");
    QTest::newRow("keyword as name") << QByteArray("CREATE TABLE (ts TIMESTAMP)") << QStringLiteral("syntax error near \"(ts timestamp)\"");
    QTest::newRow("columns without types") << QByteArray("CREATE TABLE x (ts, v)") << QStringLiteral("syntax error near \", v)\"");
    QTest::newRow("control bytes") << QByteArray("SELECT * FROM plain \x01\x02") << QStringLiteral("unrecognized token: \"\x01\x02\"");
    // The two bytes of ä are taken as part of the name, so the word is quoted whole. The control
    // bytes above are no part of any token and get the other message.
    QTest::newRow("utf-8 outside quotes") << QByteArray("SELECT * FROM pl\xC3\xA4in") << QString::fromUtf8("syntax error near \"pl\xC3\xA4in\"");
}

void TestSql::malformed()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, error);
    Connection c;
    standardFixture(c);
    // As in refusals(), the state before and after is compared, so the database, super table, user
    // or topic statements among the rows must not leave anything half done.
    const QStringList before = snapshot(c);
    const Outcome o = c.run(sql);
    QVERIFY(o.code < 0);
    QCOMPARE(o.fields, 0);
    QCOMPARE(o.rows, QStringList());
    QCOMPARE(o.error, error);
    QCOMPARE(snapshot(c), before);
}

void TestSql::randomMutations()
{
    // Mutations of valid statements (a byte dropped, replaced, inserted or doubled, or the
    // statement cut short) must fail cleanly or do what they now say; a failure never changes
    // stored data. The seed is fixed so a failure can be replayed.
    const QList<QByteArray> seeds = {
        "INSERT INTO m1 VALUES (3000, 1.5, 230, 'ok') (4000, NULL, 231, 'fine')",
        "INSERT INTO m2 USING meters TAGS ('Mainz', 3) VALUES (now, 2.5, 100, 'n') plain VALUES (7, 70)",
        "INSERT INTO plain (ts, v) VALUES ('2024-01-02 03:04:05.678', -9223372036854775808)",
        "CREATE TABLE IF NOT EXISTS extra (ts TIMESTAMP, a BINARY(4), b NCHAR(2), c DOUBLE)",
        "CREATE STABLE s2 (ts TIMESTAMP, x TINYINT UNSIGNED) TAGS (t VARCHAR(3))",
        "SELECT ts, voltage, location FROM meters LIMIT 5",
        "CREATE TOPIC tp AS SELECT ts, note FROM d.meters",
    };
    // The letters and signs are those the dialect gives a meaning to, along with digits. The last
    // two bytes are the halves of ä; inserted one at a time they make text that is not valid
    // UTF-8.
    const QByteArray alphabet("(),.;'`*+- 0123456789abcdefnstuvwxyzLIMT\\\xC3\xA4");
    // The generator is drawn from in a fixed sequence for the seed, the number of changes, their
    // places and their kinds. Adding a draw or a seed statement shifts the sequence and so changes
    // the statements after it.
    QRandomGenerator rng(20240601);
    Connection c;
    standardFixture(c);
    // state is the last known content of the server. It changes in the course of the test, because
    // some of the altered statements are still valid and write rows or create tables.
    QStringList state = snapshot(c);
    int failures = 0;
    for (int i = 0; i < 1500; ++i) {
        QByteArray sql = seeds.at(rng.bounded(seeds.size()));
        const int mutations = 1 + rng.bounded(3);
        // The statement may become empty on the way, for example when it is cut at position 0. The
        // loop stops then, because rng.bounded(0) would have no position to offer. The empty
        // statement is still run, and fails as incomplete.
        for (int m = 0; m < mutations && !sql.isEmpty(); ++m) {
            const int at = rng.bounded(sql.size());
            switch (rng.bounded(5)) {
            case 0: sql.remove(at, 1); break;
            case 1: sql[at] = alphabet.at(rng.bounded(alphabet.size())); break;
            case 2: sql.insert(at, alphabet.at(rng.bounded(alphabet.size()))); break;
            // A piece of one to eight bytes is copied to the place where it starts, so it appears
            // twice in a row. Near the end of the statement mid() returns just what is left.
            case 3: sql.insert(at, sql.mid(at, 1 + rng.bounded(8))); break;
            default: sql.truncate(at); break;
            }
        }
        const Outcome o = c.run(sql);
        if (o.code < 0) {
            ++failures;
            // A failure must come with a message. The statement is printed if it does not, so the
            // case can be tried by itself.
            QVERIFY2(!o.error.isEmpty(), sql.constData());
            const QStringList now = snapshot(c);
            if (now != state) QFAIL(qPrintable(QLatin1String("failed statement changed data: ") + QString::fromUtf8(sql)));
        } else {
            // After a success the new content becomes the basis for the following comparisons.
            // Without this, the next failure would be blamed for what this statement changed.
            state = snapshot(c);
        }
    }
    // The bound checks the test itself: if most of the 1500 statements were accepted, the check on
    // failures would hardly have run.
    QVERIFY(failures > 500); // the mutations mostly break the statements, as intended
}

void TestSql::pathologicalInput()
{
    Connection c;
    standardFixture(c);
    const QStringList before = snapshot(c);
    // Each input repeats one character tens of thousands of times in a place where the parser
    // might recurse, collect a token or look for the end of a text. What is asked of it is an
    // ordinary error.
    const QList<QByteArray> inputs = {
        QByteArray(200000, '('),
        "INSERT INTO plain VALUES " + QByteArray(100000, '(') + "1",
        "SELECT " + QByteArray(100000, 'a') + " FROM plain",
        "INSERT INTO plain VALUES (1, '" + QByteArray(100000, 'x'),
        "INSERT INTO plain VALUES (1, 1" + QByteArray(50000, ';'),
        QByteArray(100000, '`'),
        QByteArray(100000, '\''),
        "SELECT * FROM plain WHERE " + QByteArray(100000, '-') + "\n1",
    };
    for (const QByteArray &sql : inputs) {
        const Outcome o = c.run(sql);
        // The first 40 bytes identify the input in a failure report without printing the whole of
        // it.
        QVERIFY2(o.code < 0, sql.left(40).constData());
        QVERIFY(!o.error.isEmpty());
        QVERIFY(o.error.toUtf8().size() < 512); // the message quotes, it does not echo the input
    }
    // One comparison after the loop is enough, since none of the inputs may change anything.
    QCOMPARE(snapshot(c), before);
    // A comment to the end of the line is allowed.
    QCOMPARE(c.run("SELECT v FROM plain -- the plain table\n").rows, QStringList{QStringLiteral("-1")});
}

// The macro supplies main() with a QCoreApplication, so the test runs without a display. The
// include after it brings in the code moc generates for TestSql, which is needed here because the
// class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSql)
#include "tst_sql.moc"
