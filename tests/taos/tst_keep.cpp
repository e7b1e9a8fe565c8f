// Which rows a database takes: none older than now minus its KEEP (the third value when three
// are given) and none after the last key of its precision, as a real server's vnode refuses them.
#include "TaosTestSupport.h"

#include <QtCore/QObject>

namespace {

constexpr int kOutOfRange = int(0x8000060B);

} // namespace

class TestKeep : public QObject {
    Q_OBJECT

private slots:
    void init() { taosctl_reset(); }
    void cleanupTestCase() { taosctl_reset(); }

    void window_data();
    void window();
    void wholeStatementRefused_data();
    void wholeStatementRefused();
};

void TestKeep::window_data()
{
    QTest::addColumn<QByteArray>("options"); // of CREATE DATABASE
    QTest::addColumn<QByteArray>("ts");      // the row's timestamp as the INSERT writes it
    QTest::addColumn<bool>("taken");

    auto row = [](const char *name, const char *options, const char *ts, bool taken) {
        QTest::newRow(name) << QByteArray(options) << QByteArray(ts) << taken;
    };
    // The default KEEP is 3650 days.
    row("default: 1000 ms after the epoch", "", "1000", false);
    row("default: inside ten years", "", "NOW - 3649d", true);
    row("default: beyond ten years", "", "NOW - 3651d", false);
    row("default us: beyond ten years", "PRECISION 'us'", "NOW - 3651d", false);
    row("default ns: the epoch", "PRECISION 'ns'", "0", false);
    // A hundred years reaches back before the epoch in every precision.
    row("KEEP 36500: 1000", "KEEP 36500", "1000", true);
    row("KEEP 36500: before the epoch", "KEEP 36500", "-1", true);
    row("KEEP 36500: beyond a hundred years", "KEEP 36500", "NOW - 36501d", false);
    row("KEEP 36500 us: 1", "KEEP 36500 PRECISION 'us'", "1", true);
    row("KEEP 36500 ns: before the epoch", "KEEP 36500 PRECISION 'ns'", "-1", true);
    row("KEEP 36500 ns: beyond a hundred years", "KEEP 36500 PRECISION 'ns'", "-1500000000000000000", false);
    // The last key: 2970-01-01 in ms and us, 2262-01-01 in ns.
    row("ms: the last key", "KEEP 36500", "31556995200000", true);
    row("ms: after the last key", "KEEP 36500", "31556995200001", false);
    row("ms: the last key as text", "KEEP 36500", "'2970-01-01 00:00:00.000'", true);
    row("ms: after the last key as text", "KEEP 36500", "'2970-01-01 00:00:00.001'", false);
    row("us: the last key", "PRECISION 'us'", "31556995200000000", true);
    row("us: after the last key", "PRECISION 'us'", "31556995200000001", false);
    row("ns: the last key", "PRECISION 'ns'", "9214646400000000000", true);
    row("ns: after the last key", "PRECISION 'ns'", "9214646400000000001", false);
    // KEEP in its forms; with three values the last one counts.
    row("KEEP 3 days: inside", "KEEP 3 DURATION 1d", "NOW - 71h", true);
    row("KEEP 3 days: outside", "KEEP 3 DURATION 1d", "NOW - 73h", false);
    row("KEEP 3d: outside", "KEEP 3d DURATION 1d", "NOW - 73h", false);
    row("KEEP 72h: inside", "KEEP 72h DURATION 1d", "NOW - 71h", true);
    row("KEEP 72h: outside", "KEEP 72h DURATION 1d", "NOW - 73h", false);
    row("KEEP 4320m: inside", "KEEP 4320m DURATION 1d", "NOW - 4319m", true);
    row("KEEP 4320m: outside", "KEEP 4320m DURATION 1d", "NOW - 4321m", false);
    row("KEEP 1d,2d,3d: beyond the first two", "KEEP 1d,2d,3d DURATION 60m", "NOW - 60h", true);
    row("KEEP 1d,2d,3d: beyond the third", "KEEP 1d,2d,3d DURATION 60m", "NOW - 73h", false);
    row("KEEP 1,2,3 us: beyond the first two", "KEEP 1,2,3 DURATION 60m PRECISION 'us'", "NOW - 60h", true);
    row("KEEP 1,2,3 us: beyond the third", "KEEP 1,2,3 DURATION 60m PRECISION 'us'", "NOW - 73h", false);
    row("KEEP 1,2,3 ns: beyond the third", "KEEP 1,2,3 DURATION 60m PRECISION 'ns'", "NOW - 73h", false);
}

void TestKeep::window()
{
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, ts);
    QFETCH(bool, taken);
    Connection c;
    c.ok("CREATE DATABASE d " + options);
    c.ok("CREATE TABLE d.t (ts TIMESTAMP, v INT)");
    const Outcome o = c.run("INSERT INTO d.t VALUES (" + ts + ", 1)");
    const QStringList rows = c.run("SELECT COUNT(*) FROM d.t").rows;
    if (taken) {
        QVERIFY2(o.code == 0, qPrintable(o.error));
        QCOMPARE(o.affected, 1);
        QCOMPARE(rows, QStringList{QStringLiteral("1")});
    } else {
        QCOMPARE(o.code, kOutOfRange);
        QCOMPARE(o.error, QStringLiteral("Timestamp data out of range"));
        QCOMPARE(o.affected, 0);
        QCOMPARE(rows, QStringList{QStringLiteral("0")});
    }
}

// One row out of range refuses the whole statement: no row of it is written and no table of it
// is created. What the client finds while it parses (a table missing, a bad value) is reported
// first.
void TestKeep::wholeStatementRefused_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<int>("code");

    QTest::newRow("one row of several") << QByteArray("INSERT INTO a VALUES (NOW, 1) (1000, 2) (NOW + 1s, 3)")
                                        << kOutOfRange;
    QTest::newRow("the last table's row") << QByteArray("INSERT INTO a VALUES (NOW, 1) b VALUES (NOW, 2) (1000, 3)")
                                          << kOutOfRange;
    QTest::newRow("a table made by the statement")
        << QByteArray("INSERT INTO a VALUES (NOW, 1) c USING st TAGS (1) VALUES (NOW, 2) (1000, 3)") << kOutOfRange;
    QTest::newRow("a missing table after it") << QByteArray("INSERT INTO a VALUES (1000, 1) nosuch VALUES (NOW, 2)")
                                              << int(0x80002603);
    QTest::newRow("a bad value after it") << QByteArray("INSERT INTO a VALUES (1000, 1) (NOW, 'x')")
                                          << int(0x80000216);
}

void TestKeep::wholeStatementRefused()
{
    QFETCH(QByteArray, sql);
    QFETCH(int, code);
    Connection c;
    c.ok("CREATE DATABASE d VGROUPS 1");
    c.ok("USE d");
    c.ok("CREATE STABLE st (ts TIMESTAMP, v INT) TAGS (g INT)");
    c.ok("CREATE TABLE a (ts TIMESTAMP, v INT)");
    c.ok("CREATE TABLE b (ts TIMESTAMP, v INT)");
    const Outcome o = c.run(sql);
    QCOMPARE(o.code, code);
    QCOMPARE(o.affected, 0);
    QCOMPARE(c.run("SELECT COUNT(*) FROM a").rows, QStringList{QStringLiteral("0")});
    QCOMPARE(c.run("SELECT COUNT(*) FROM b").rows, QStringList{QStringLiteral("0")});
    QCOMPARE(c.run("SHOW TABLES").rows, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

QTEST_GUILESS_MAIN(TestKeep)
#include "tst_keep.moc"
