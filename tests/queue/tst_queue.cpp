// Halvern on the message queue as the server runs it: two clients of one process divide a topic's
// vgroups, messages hold several tables of different columns, and what a group that never
// commits and starts at latest (Halvern's fixed settings) does not get back when a member leaves
// or a client restarts. Every client here relies on start() returning once its loop has
// subscribed: rows written after that reach it. Needs no test control: it runs on a real server
// too, shared with other suites, in a database and under topic names of each case's own.
#include "Halvern.h"

#include "ServerSupport.h"

#include <QtCore/QMap>

#include <atomic>
#include <memory>

class QueueTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ensureDefaultDatabase();
        db = uniqueName("queue");
        base = nowTs();
        log = std::make_unique<LogCapture>();
    }
    void cleanup()
    {
        log.reset();
        // Printed once the capture of the module's lines is gone.
        if (!figure.isEmpty())
            qInfo("%s", qPrintable(figure));
        figure.clear();
    }

    void twoClientsDivideByVgroup();
    void columnsChangeWithinOneMessage();
    void leavingMemberLosesWhatItHadNotDelivered();
    void restartedClientMissesWhatWasWrittenMeanwhile();

private:
    // "INSERT INTO <db>.t VALUES (<base + offset>, v)"-style names and times of the case.
    QByteArray table(const QByteArray &name) const { return db + "." + name; }
    QByteArray ts(int offset) const { return QByteArray::number(base + offset); }
    // The case's database with the given options, the statements run in it.
    void prepareDatabase(const QByteArray &options, const QList<QByteArray> &statements);
    QByteArray insertRound(int tables, int round) const;

    std::unique_ptr<LogCapture> log;
    QString figure; // what the test measured
    QByteArray db;  // the case's own database; its topics are named after it
    qint64 base = 0; // the case's first timestamp
};

// "k v" rows of INSERTs into t<k> (ts, v), several tables a statement.
QByteArray QueueTest::insertRound(int tables, int round) const
{
    QByteArray sql = "INSERT INTO";
    for (int k = 0; k < tables; ++k)
        sql += " " + table("t" + QByteArray::number(k)) + " VALUES (" + ts(round) + ", "
               + QByteArray::number(round) + ")";
    return sql;
}

void QueueTest::prepareDatabase(const QByteArray &options, const QList<QByteArray> &statements)
{
    AdminConnection admin;
    QVERIFY(admin.isOpen());
    RUN_OK(admin, "CREATE DATABASE " + db + " " + options);
    RUN_OK(admin, "USE " + db);
    for (const QByteArray &sql : statements)
        RUN_OK(admin, sql);
}

namespace {

// The rows one client received per table: "ts v k" rows, the table from the tag column k.
QMap<QByteArray, QList<QByteArray>> byTable(const Receiver &r)
{
    QMap<QByteArray, QList<QByteArray>> out;
    for (const QByteArray &text : r.texts())
        out[text.split(' ').value(2)] << text;
    return out;
}

} // namespace

void QueueTest::twoClientsDivideByVgroup()
{
    constexpr int kTables = 16, kRounds = 20;
    QList<QByteArray> prepare{"CREATE STABLE st (ts TIMESTAMP, v INT) TAGS (k INT)"};
    for (int k = 0; k < kTables; ++k)
        prepare << "CREATE TABLE t" + QByteArray::number(k) + " USING st TAGS (" + QByteArray::number(k) + ")";
    const QByteArray tp = db + "_tp";
    prepare << "CREATE TOPIC " + tp + " AS SELECT * FROM st";
    prepareDatabase("VGROUPS 4", prepare);

    Receiver a, b;
    auto ca = rootClient();
    auto cb = rootClient();
    ca->subscribe(QString::fromLatin1(tp), a.callback());
    cb->subscribe(QString::fromLatin1(tp), b.callback());
    ca->start();
    cb->start();
    for (int round = 0; round < kRounds; ++round)
        ca->exec(QString::fromLatin1(insertRound(kTables, round)));
    QTRY_COMPARE_WITH_TIMEOUT(a.count() + b.count(), kTables * kRounds, 20000);

    // Each table's rows reached one of the two, all of them and in the order written; both
    // clients hold vgroups with tables in them.
    const auto ofA = byTable(a), ofB = byTable(b);
    QVERIFY(!ofA.isEmpty());
    QVERIFY(!ofB.isEmpty());
    for (int k = 0; k < kTables; ++k) {
        const QByteArray key = QByteArray::number(k);
        QVERIFY2(ofA.contains(key) != ofB.contains(key), key.constData());
        const QList<QByteArray> rows = ofA.contains(key) ? ofA[key] : ofB[key];
        QList<QByteArray> expected;
        for (int round = 0; round < kRounds; ++round)
            expected << ts(round) + " " + QByteArray::number(round) + " " + key;
        QCOMPARE(rows, expected);
    }
    QVERIFY2(log->count() == 0, qPrintable(log->lines().value(0).text));
    figure = QString::asprintf("two clients, 4 vgroups, %d tables: %d tables' rows to one, %d to the other",
                               kTables, int(ofA.size()), int(ofB.size()));
}

// One write of a database of one vgroup, read through a topic of the whole database: one message
// whose blocks have the same number of columns but different types, the wider text ones after
// the numbers. The client library writes every block's fields into one array; Halvern must size
// each row from the fields of its own block.
void QueueTest::columnsChangeWithinOneMessage()
{
    prepareDatabase("VGROUPS 1", {"CREATE TABLE nums (ts TIMESTAMP, a INT, b DOUBLE)",
                                  "CREATE TABLE texts (ts TIMESTAMP, s NCHAR(300), t VARCHAR(300))",
                                  "CREATE TOPIC " + db + "_all AS DATABASE " + db});
    Receiver r;
    auto c = rootClient();
    c->subscribe(QString::fromLatin1(db + "_all"), r.callback());
    c->start();

    QString wide;
    for (int i = 0; i < 300; ++i)
        wide += QChar(0x20AC); // three bytes in UTF-8
    const QByteArray wideUtf8 = wide.toUtf8();
    const QByteArray ascii(300, 'x');
    c->exec(QStringLiteral("INSERT INTO %3 VALUES (%5, 1, 1.5) %4 VALUES (%6, '%1', '%2') %3 VALUES (%7, -3, NULL)")
                .arg(wide, QString::fromLatin1(ascii), QString::fromLatin1(table("nums")),
                     QString::fromLatin1(table("texts")), QString::fromLatin1(ts(1)),
                     QString::fromLatin1(ts(2)), QString::fromLatin1(ts(3))));
    QTRY_COMPARE_WITH_TIMEOUT(r.count(), 3, 10000);
    // The statement's rows of each table come together, the tables in the order it names them.
    // A DOUBLE as the client library prints it: "%f" before the 3.3.6 line, "%.15g" from it.
    const QByteArray half = QByteArray(taos_get_client_info()).startsWith("3.3.2") ? "1.500000" : "1.5";
    QCOMPARE(r.texts(), (QByteArrayList{ts(1) + " 1 " + half, ts(3) + " -3 NULL",
                                         ts(2) + " " + wideUtf8 + " " + ascii}));
    QVERIFY2(log->count() == 0, qPrintable(log->lines().value(0).text));
}

// Two clients of one group on a topic of one vgroup: the first holds it, the second nothing.
// The first is destroyed from its callback at the first row of a 100-row message: the loop stops
// when the callback returns, the vgroup moves to the second, which starts after the last write
// (nothing was committed, and the group starts at latest): the other 99 rows reach nobody.
void QueueTest::leavingMemberLosesWhatItHadNotDelivered()
{
    const QByteArray tp = db + "_tp";
    prepareDatabase("VGROUPS 1", {"CREATE TABLE t (ts TIMESTAMP, v INT)", "CREATE TOPIC " + tp + " AS SELECT * FROM t"});
    Receiver first, second;
    std::unique_ptr<Halvern> leaving = rootClient();
    std::unique_ptr<Halvern> staying = rootClient();
    std::atomic<bool> left{false};
    Halvern *const leavingClient = leaving.get();
    leaving->subscribe(QString::fromLatin1(tp), [&](const char *topic, const char *text) {
        first.callback()(topic, text);
        if (!left.exchange(true))
            delete leavingClient; // allowed: the loop stops when this call returns
    });
    staying->subscribe(QString::fromLatin1(tp), second.callback());
    leaving->start();
    staying->start();

    constexpr int kMessageRows = 100;
    QByteArray sql = "INSERT INTO " + table("t") + " VALUES";
    for (int i = 0; i < kMessageRows; ++i)
        sql += " (" + ts(1 + i) + ", " + QByteArray::number(i) + ")";
    staying->exec(QString::fromLatin1(sql));
    QTRY_VERIFY(left.load());
    leaving.release(); // deleted by its own callback

    // Once the vgroup has moved, new rows reach the member that stayed, and only those.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            staying->exec(QString::fromLatin1("INSERT INTO " + table("t") + " VALUES (now, -1)"));
            return second.count() > 0;
        }(),
        20000);
    const int delivered = first.count();
    for (const QByteArray &text : second.texts())
        QVERIFY2(text.endsWith(" -1"), text.constData());
    QCOMPARE(delivered, 1);
    QVERIFY2(log->count() == 0, qPrintable(log->lines().value(0).text));
    figure = QString::asprintf("a member leaving at the first row of a %d-row message: %d delivered, "
                               "%d not delivered to the group",
                               kMessageRows, delivered, kMessageRows - delivered);
}

// A client destroyed and another started: what was written while none ran is not delivered.
void QueueTest::restartedClientMissesWhatWasWrittenMeanwhile()
{
    const QByteArray tp = db + "_tp";
    prepareDatabase("", {"CREATE TABLE t (ts TIMESTAMP, v INT)", "CREATE TOPIC " + tp + " AS SELECT * FROM t"});
    AdminConnection admin;
    RUN_OK(admin, "USE " + db);
    constexpr int kRows = 10;
    auto write = [&](int from) {
        for (int i = from; i < from + kRows; ++i)
            RUN_OK(admin, "INSERT INTO t VALUES (" + ts(i) + ", " + QByteArray::number(i) + ")");
    };
    Receiver before, after;
    {
        auto c = rootClient();
        c->subscribe(QString::fromLatin1(tp), before.callback());
        c->start();
        write(0); // right after start returns: delivered
        QTRY_COMPARE_WITH_TIMEOUT(before.count(), kRows, 10000);
    }
    write(kRows); // no client runs
    auto c = rootClient();
    c->subscribe(QString::fromLatin1(tp), after.callback());
    c->start();
    write(2 * kRows);
    QTRY_COMPARE_WITH_TIMEOUT(after.count(), kRows, 10000);
    QCOMPARE(after.texts().first(), ts(20) + " 20");
    QCOMPARE(after.texts().last(), ts(29) + " 29");
    QVERIFY2(log->count() == 0, qPrintable(log->lines().value(0).text));
    figure = QString::asprintf("a client restarted: %d rows written while none ran not delivered; "
                               "%d before and %d after delivered",
                               kRows, before.count(), after.count());
}

QTEST_GUILESS_MAIN(QueueTest)
#include "tst_queue.moc"
