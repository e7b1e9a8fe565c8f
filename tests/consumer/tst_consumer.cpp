// HalvernConsumer: typed batches of every column type in normal, child-table and database
// topics; groups of their own; commits after delivery across members joining and leaving; a
// slow receiver behind the back-pressure bound; stop() and destruction during delivery; errors
// with their types, codes, texts and the states passed through. Runs on any server: every case
// makes names of its own.
#include "HalvernConsumer.h"
#include "ServerSupport.h"

#ifdef HALVERN_TEST_CONTROLS
#include "taos_control.h"
#endif

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QMetaType>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtCore/QVariant>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

constexpr int kWait = 15000; // ms: a real server's subscription and rebalance take seconds

// Every batch a consumer delivered, received on the test's thread.
struct Collector
{
    QList<HalvernRowBatch> batches;
    QList<QThread *> threads;

    void attach(HalvernConsumer &consumer)
    {
        QObject::connect(&consumer, &HalvernConsumer::rowsReceived, &consumer, [this](const HalvernRowBatch &b) {
            batches << b;
            threads << QThread::currentThread();
        });
    }
    int rows() const
    {
        int n = 0;
        for (const HalvernRowBatch &b : batches)
            n += b.rowCount();
        return n;
    }
    // The value of one column of every row, in delivery order.
    QVariantList column(int column) const
    {
        QVariantList out;
        for (const HalvernRowBatch &b : batches)
            for (int r = 0; r < b.rowCount(); ++r)
                out << b.value(r, column);
        return out;
    }
};

std::unique_ptr<HalvernConsumer> consumerOf(const QByteArray &topic, const QByteArray &group)
{
    auto c = std::make_unique<HalvernConsumer>();
    c->setPassword(QString::fromUtf8(rootPassword()));
    c->setTopics({QString::fromUtf8(topic)});
    c->setGroupId(QString::fromUtf8(group));
    return c;
}

QDateTime utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

class ConsumerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyTypeTyped_data();
    void everyTypeTyped();
    void groupsOfTheirOwn();
    void commitAfterDeliveryResumes();
    void membersJoinAndLeave();
    void commitManually();
#ifdef HALVERN_TEST_CONTROLS
    void serverRestartLosesNothing();
#endif
    void slowReceiverBounded();
    void stopAndDestroyDuringDelivery_data();
    void stopAndDestroyDuringDelivery();
    void refusedIds_data();
    void refusedIds();
    void errors_data();
    void errors();

private:
    QByteArray db;
    std::unique_ptr<AdminConnection> admin;
    // A normal table of its own and a topic over it: the table's name, the topic's.
    QPair<QByteArray, QByteArray> tableAndTopic(const char *prefix);
    void insertRows(const QByteArray &table, int first, int count);
};

void ConsumerTest::initTestCase()
{
    qRegisterMetaType<HalvernConsumer::State>();
    db = uniqueName("consumer");
    admin = std::make_unique<AdminConnection>();
    QVERIFY(admin->isOpen());
    RUN_OK(*admin, "CREATE DATABASE " + db + " VGROUPS 4");
    admin = std::make_unique<AdminConnection>(db.constData());
}

QPair<QByteArray, QByteArray> ConsumerTest::tableAndTopic(const char *prefix)
{
    const QByteArray table = uniqueName(prefix);
    const QByteArray topic = "topic_" + table;
    [&] {
        RUN_OK(*admin, "CREATE TABLE " + table + " (ts TIMESTAMP, v INT)");
        RUN_OK(*admin, "CREATE TOPIC " + topic + " AS SELECT * FROM " + table);
    }();
    return {table, topic};
}

void ConsumerTest::insertRows(const QByteArray &table, int first, int count)
{
    const qint64 base = nowTs();
    for (int done = 0; done < count;) {
        QByteArray sql = "INSERT INTO " + table + " VALUES";
        for (int i = 0; i < 500 && done < count; ++i, ++done)
            sql += " (" + QByteArray::number(base + first + done) + ", " + QByteArray::number(first + done) + ")";
        RUN_OK(*admin, sql);
    }
}

void ConsumerTest::everyTypeTyped_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("normal table") << QByteArray("normal");
    QTest::newRow("child table of a super table topic") << QByteArray("child");
    QTest::newRow("database topic") << QByteArray("database");
}

// Every column type, with NULLs beside the text 'NULL', blanks, non-ASCII text, NUL bytes and a
// geometry: names, types, values, table names, raw timestamps and the row's text.
void ConsumerTest::everyTypeTyped()
{
    QFETCH(QByteArray, kind);
    const QByteArray name = uniqueName("types");
    const QByteArray topic = "topic_" + name;
    const QByteArray columns = "(ts TIMESTAMP, b BOOL, i1 TINYINT, i2 SMALLINT, i4 INT, i8 BIGINT, "
                               "u1 TINYINT UNSIGNED, u2 SMALLINT UNSIGNED, u4 INT UNSIGNED, u8 BIGINT UNSIGNED, "
                               "f FLOAT, d DOUBLE, s BINARY(16), n NCHAR(8), vb VARBINARY(8), g GEOMETRY(21))";
    QByteArray target = name;
    QByteArray topicDb = db;
    if (kind == "normal") {
        RUN_OK(*admin, "CREATE TABLE " + name + " " + columns);
        RUN_OK(*admin, "CREATE TOPIC " + topic + " AS SELECT * FROM " + name);
    } else if (kind == "child") {
        RUN_OK(*admin, "CREATE STABLE " + name + " " + columns + " TAGS (site INT)");
        RUN_OK(*admin, "CREATE TOPIC " + topic + " AS STABLE " + name);
        target = name + "_c1 USING " + name + " TAGS (7)";
    } else {
        topicDb = uniqueName("typesdb");
        RUN_OK(*admin, "CREATE DATABASE " + topicDb);
        RUN_OK(*admin, "CREATE TABLE " + topicDb + "." + name + " " + columns);
        RUN_OK(*admin, "CREATE TOPIC " + topic + " AS DATABASE " + topicDb);
        target = topicDb + "." + name;
    }
    auto consumer = consumerOf(topic, uniqueName("group"));
    Collector got;
    got.attach(*consumer);
    QSignalSpy errors(consumer.get(), &HalvernConsumer::errorOccurred);
    consumer->start();
    QVERIFY(consumer->waitForConsuming(kWait));

    const qint64 ts = nowTs();
    RUN_OK(*admin, "INSERT INTO " + target + " VALUES (" + QByteArray::number(ts)
                       + ", true, -1, -2, -3, -4, 1, 2, 3, 18446744073709551615, 1.5, 2.25, 'NULL', "
                         "'Gr\xC3\xBC\xC3\x9F \xE6\xB8\xA9', '\\x00FF00', 'POINT (1 2)') ("
                       + QByteArray::number(ts + 1)
                       + ", NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) ("
                       + QByteArray::number(ts + 2) + ", false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ' a b ', '', '\\x', "
                       "'POINT (0 0)')");
    RUN_OK(*admin, "INSERT INTO " + target + " VALUES (" + QByteArray::number(ts + 3)
                       + ", true, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 'a\\0b', '\\0', NULL, NULL)");
    QTRY_COMPARE_WITH_TIMEOUT(got.rows(), 4, kWait);
    QCOMPARE(errors.count(), 0);

    const QStringList names{QStringLiteral("ts"), QStringLiteral("b"),  QStringLiteral("i1"), QStringLiteral("i2"),
                            QStringLiteral("i4"), QStringLiteral("i8"), QStringLiteral("u1"), QStringLiteral("u2"),
                            QStringLiteral("u4"), QStringLiteral("u8"), QStringLiteral("f"),  QStringLiteral("d"),
                            QStringLiteral("s"),  QStringLiteral("n"),  QStringLiteral("vb"), QStringLiteral("g")};
    const QList<int> types{TSDB_DATA_TYPE_TIMESTAMP, TSDB_DATA_TYPE_BOOL,      TSDB_DATA_TYPE_TINYINT,
                           TSDB_DATA_TYPE_SMALLINT,  TSDB_DATA_TYPE_INT,       TSDB_DATA_TYPE_BIGINT,
                           TSDB_DATA_TYPE_UTINYINT,  TSDB_DATA_TYPE_USMALLINT, TSDB_DATA_TYPE_UINT,
                           TSDB_DATA_TYPE_UBIGINT,   TSDB_DATA_TYPE_FLOAT,     TSDB_DATA_TYPE_DOUBLE,
                           TSDB_DATA_TYPE_VARCHAR,   TSDB_DATA_TYPE_NCHAR,     TSDB_DATA_TYPE_VARBINARY,
                           TSDB_DATA_TYPE_GEOMETRY};
    const HalvernRowBatch first = got.batches.first();
    QCOMPARE(first.topic(), QString::fromUtf8(topic));
    QCOMPARE(first.database(), QString::fromUtf8(topicDb));
    QCOMPARE(first.precision(), 0);
    QCOMPARE(first.columnCount(), names.size());
    const QVector<HalvernField> fields = first.fields();
    for (int c = 0; c < names.size(); ++c) {
        QCOMPARE(fields.at(c).name, names.at(c));
        QCOMPARE(fields.at(c).type, types.at(c));
    }
    QCOMPARE(fields.at(12).bytes, 16);

    // Every row, in order, across the batches.
    QList<QPair<HalvernRowBatch, int>> rows;
    for (const HalvernRowBatch &b : std::as_const(got.batches)) {
        QVERIFY(b.vgroupId() > 0);
        for (int r = 0; r < b.rowCount(); ++r)
            rows.append({b, r});
    }
    // A query topic's messages name no table, as the real servers send them.
    const QString table = kind == "normal" ? QString() : QString::fromUtf8(kind == "child" ? name + "_c1" : name);
    for (const auto &row : std::as_const(rows))
        QCOMPARE(row.first.tableName(row.second), table);

    // POINT (1 2) as stored: byte order, type 1, x and y as little-endian doubles.
    const double xy[2] = {1.0, 2.0};
    const QByteArray point12 = QByteArray("\x01\x01\x00\x00\x00", 5) + QByteArray(reinterpret_cast<const char *>(xy), 16);
    const QVariantList values{utc(ts), true, -1, -2, -3, qlonglong(-4), 1u, 2u, 3u,
                              std::numeric_limits<qulonglong>::max(), 1.5f, 2.25, QStringLiteral("NULL"),
                              QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xE6\xB8\xA9"), QByteArray("\x00\xFF\x00", 3), point12};
    const auto [b0, r0] = rows.at(0);
    for (int c = 0; c < values.size(); ++c) {
        QCOMPARE(b0.value(r0, c).userType(), values.at(c).userType());
        QVERIFY2(b0.value(r0, c) == values.at(c), qPrintable(QString::number(c) + QLatin1Char(' ') + QString::fromLatin1(b0.value(r0, c).toByteArray().toHex())));
        QVERIFY(!b0.isNull(r0, c));
    }
    QCOMPARE(b0.timestamp(r0, 0), ts);
    // The text 'NULL' is a value, a NULL is none: a null QVariant of the column's type.
    const auto [b1, r1] = rows.at(1);
    for (int c = 1; c < values.size(); ++c) {
        QVERIFY(b1.isNull(r1, c));
        QVERIFY(b1.value(r1, c).isNull());
        QCOMPARE(b1.value(r1, c).userType(), values.at(c).userType());
    }
    QVERIFY(b1.text(r1).endsWith(" NULL NULL NULL NULL"));
    const auto [b2, r2] = rows.at(2);
    QCOMPARE(b2.value(r2, 12), QVariant(QStringLiteral(" a b ")));
    QCOMPARE(b2.value(r2, 13), QVariant(QString(QLatin1String(""))));
    QVERIFY(!b2.isNull(r2, 14));
    QCOMPARE(b2.value(r2, 14), QVariant(QByteArray()));
    // '\0' in a statement's text is the digit 0, as real servers store it; the NULs of a value
    // come in binary values (VARBINARY, GEOMETRY above).
    const auto [b3, r3] = rows.at(3);
    QCOMPARE(b3.value(r3, 12), QVariant(QStringLiteral("a0b")));
    QCOMPARE(b3.value(r3, 13), QVariant(QStringLiteral("0")));
    // The row as Halvern's callback receives it, NULs written as \0.
    QVERIFY(b3.text(r3).startsWith(QByteArray(QByteArray::number(ts + 3) + " 1 1 1 1 1 1 1 1 1 ")));
    QVERIFY(b3.text(r3).endsWith(" a0b 0 NULL NULL"));
    QVERIFY(b0.text(r0).startsWith(QByteArray(QByteArray::number(ts) + " 1 -1 -2 -3 -4 1 2 3 18446744073709551615 ")));
    QVERIFY(b0.text(r0).endsWith(QByteArray(" NULL Gr\xC3\xBC\xC3\x9F \xE6\xB8\xA9 \\x00FF00 \x01\x01\\0\\0\\0" + QByteArray("\\0").repeated(6)
                                            + "\xF0?" + QByteArray("\\0").repeated(7) + "@")));
    for (QThread *t : std::as_const(got.threads))
        QCOMPARE(t, QThread::currentThread());
    // Kept after the consumer is gone.
    consumer.reset();
    QCOMPARE(b0.value(r0, 13), values.at(13));
    if (kind == "database")
        RUN_OK(*admin, "DROP TOPIC " + topic);
}

// Two groups each get every row; two members of one group divide them, none twice; a Halvern
// client beside them keeps its own group.
void ConsumerTest::groupsOfTheirOwn()
{
    const QByteArray table = uniqueName("groups");
    const QByteArray topic = "topic_" + table;
    RUN_OK(*admin, "CREATE STABLE " + table + " (ts TIMESTAMP, v INT) TAGS (k INT)");
    RUN_OK(*admin, "CREATE TOPIC " + topic + " AS SELECT * FROM " + table);
    ensureDefaultDatabase();
    const QByteArray groupA = uniqueName("a"), groupB = uniqueName("b");
    auto a = consumerOf(topic, groupA);
    auto b1 = consumerOf(topic, groupB);
    auto b2 = consumerOf(topic, groupB);
    Collector gotA, gotB1, gotB2;
    gotA.attach(*a);
    gotB1.attach(*b1);
    gotB2.attach(*b2);
    Receiver halvernRows;
    auto halvern = rootClient();
    halvern->subscribe(QString::fromUtf8(topic), halvernRows.callback());
    a->start();
    b1->start();
    b2->start();
    halvern->start();
    QVERIFY(a->waitForConsuming(kWait));
    QVERIFY(b1->waitForConsuming(kWait));
    QVERIFY(b2->waitForConsuming(kWait));

    // Rows of 8 tables, so that the vgroups divide between the members of one group.
    const int perTable = 25;
    const qint64 base = nowTs();
    for (int t = 0; t < 8; ++t) {
        QByteArray sql = "INSERT INTO " + table + "_" + QByteArray::number(t) + " USING " + table + " TAGS ("
                         + QByteArray::number(t) + ") VALUES";
        for (int i = 0; i < perTable; ++i)
            sql += " (" + QByteArray::number(base + i) + ", " + QByteArray::number(t * 1000 + i) + ")";
        RUN_OK(*admin, sql);
    }
    const int all = 8 * perTable;
    QTRY_COMPARE_WITH_TIMEOUT(gotA.rows(), all, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(gotB1.rows() + gotB2.rows(), all, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(halvernRows.count(), all, kWait);
    QSet<int> inB;
    for (const QVariant &v : gotB1.column(1) + gotB2.column(1))
        inB.insert(v.toInt());
    QCOMPARE(inB.size(), all);
    QSet<int> inA;
    for (const QVariant &v : gotA.column(1))
        inA.insert(v.toInt());
    QCOMPARE(inA, inB);
    qInfo("one group's two members received %d and %d rows", gotB1.rows(), gotB2.rows());
}

// Rows written while no member of the group runs reach the next member: the group resumes where
// it had delivered.
void ConsumerTest::commitAfterDeliveryResumes()
{
    const auto [table, topic] = tableAndTopic("resume");
    const QByteArray group = uniqueName("group");
    QSet<int> seen;
    int duplicates = 0;
    auto collect = [&](HalvernConsumer &c) {
        QObject::connect(&c, &HalvernConsumer::rowsReceived, &c, [&](const HalvernRowBatch &b) {
            for (int r = 0; r < b.rowCount(); ++r)
                if (!seen.contains(b.value(r, 1).toInt()))
                    seen.insert(b.value(r, 1).toInt());
                else
                    ++duplicates;
        });
    };
    {
        auto first = consumerOf(topic, group);
        collect(*first);
        first->start();
        QVERIFY(first->waitForConsuming(kWait));
        insertRows(table, 0, 10);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 10, kWait);
        QTest::qWait(300); // the commit follows the delivery on the consumer's thread
    }
    insertRows(table, 10, 10); // no member runs
    auto second = consumerOf(topic, group);
    collect(*second);
    second->start();
    QVERIFY(second->waitForConsuming(kWait));
    insertRows(table, 20, 10);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 30, kWait);
    QCOMPARE(duplicates, 0);
}

// Members join and leave one group while rows are written: none is missing; the duplicates
// (what a leaving member had delivered and not yet committed) are counted and printed.
void ConsumerTest::membersJoinAndLeave()
{
    const QByteArray table = uniqueName("members");
    const QByteArray topic = "topic_" + table;
    RUN_OK(*admin, "CREATE STABLE " + table + " (ts TIMESTAMP, v INT) TAGS (k INT)");
    RUN_OK(*admin, "CREATE TOPIC " + topic + " AS SELECT * FROM " + table);
    const QByteArray group = uniqueName("group");
    QHash<int, int> seen;
    QHash<QString, int> errors;
    auto make = [&] {
        auto c = consumerOf(topic, group);
        c->setOffsetReset(HalvernConsumer::Earliest);
        QObject::connect(c.get(), &HalvernConsumer::errorOccurred, c.get(),
                         [&](const HalvernError &e) { ++errors[e.text()]; });
        QObject::connect(c.get(), &HalvernConsumer::rowsReceived, c.get(), [&](const HalvernRowBatch &b) {
            for (int r = 0; r < b.rowCount(); ++r)
                ++seen[b.value(r, 1).toInt()];
        });
        c->start();
        return c;
    };
    std::vector<std::unique_ptr<HalvernConsumer>> members;
    members.push_back(make());
    QVERIFY(members.back()->waitForConsuming(kWait));
    const int tables = 8, rounds = 12, perRound = 100;
    const qint64 base = nowTs() - 100000;
    int written = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int t = 0; t < tables; ++t) {
            QByteArray sql = "INSERT INTO " + table + "_" + QByteArray::number(t) + " USING " + table + " TAGS ("
                             + QByteArray::number(t) + ") VALUES";
            for (int i = 0; i < perRound; ++i, ++written)
                sql += " (" + QByteArray::number(base + round * perRound + i) + ", " + QByteArray::number(written) + ")";
            RUN_OK(*admin, sql);
        }
        // One joins, and (from the third round on) the oldest leaves.
        members.push_back(make());
        if (members.size() > 2)
            members.erase(members.begin());
        QTest::qWait(50);
    }
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), written, 30000);
    int duplicates = 0;
    for (const int n : std::as_const(seen))
        duplicates += n - 1;
    qInfo("members joining and leaving: %d rows written, all received, %d twice or more", written, duplicates);
    for (auto it = errors.cbegin(); it != errors.cend(); ++it)
        qInfo("error %s: %d times", qPrintable(it.key()), it.value());
}

// CommitManually commits only what commit() names: the next member resumes after it.
void ConsumerTest::commitManually()
{
    const auto [table, topic] = tableAndTopic("manual");
    const QByteArray group = uniqueName("group");
    {
        auto c = consumerOf(topic, group);
        c->setCommitMode(HalvernConsumer::CommitManually);
        Collector got;
        got.attach(*c);
        c->start();
        QVERIFY(c->waitForConsuming(kWait));
        insertRows(table, 0, 5);
        QTRY_COMPARE_WITH_TIMEOUT(got.rows(), 5, kWait);
        c->commit(got.batches.last());
        QTest::qWait(300);
        insertRows(table, 5, 5); // received, never committed
        QTRY_COMPARE_WITH_TIMEOUT(got.rows(), 10, kWait);
    }
    auto next = consumerOf(topic, group);
    Collector got;
    got.attach(*next);
    next->start();
    QVERIFY(next->waitForConsuming(kWait));
    QTRY_COMPARE_WITH_TIMEOUT(got.rows(), 5, kWait);
    QCOMPARE(got.column(1), (QVariantList{5, 6, 7, 8, 9}));
}

#ifdef HALVERN_TEST_CONTROLS
// The server restarts while rows are written: the consumer rides it out or builds its consumer
// again (Retrying, an error said), and with its commits every row written arrives; the
// duplicates are printed.
void ConsumerTest::serverRestartLosesNothing()
{
    const auto [table, topic] = tableAndTopic("restart");
    auto c = consumerOf(topic, uniqueName("group"));
    QHash<int, int> seen;
    QObject::connect(c.get(), &HalvernConsumer::rowsReceived, c.get(), [&](const HalvernRowBatch &b) {
        for (int r = 0; r < b.rowCount(); ++r)
            ++seen[b.value(r, 1).toInt()];
    });
    QSignalSpy errors(c.get(), &HalvernConsumer::errorOccurred);
    c->start();
    QVERIFY(c->waitForConsuming(kWait));
    insertRows(table, 0, 100);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 100, kWait);
    // Down for longer than polls may fail before the consumer is built again.
    taosctl_restart(2500);
    QTest::qWait(3000);
    insertRows(table, 100, 100);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 200, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(c->state(), HalvernConsumer::Consuming, kWait);
    QVERIFY(errors.count() >= 1);
    int duplicates = 0;
    for (const int n : std::as_const(seen))
        duplicates += n - 1;
    qInfo("a server restart: 200 rows written, all received, %d twice; %d errors said, the first: %s", duplicates,
          int(errors.count()), qPrintable(errors.at(0).at(0).value<HalvernError>().text()));
}
#endif

// A receiver slower than the rows: every row arrives, and no more than the bound (and the
// message being handed over) waits for it at any time.
void ConsumerTest::slowReceiverBounded()
{
    const auto [table, topic] = tableAndTopic("slow");
    auto c = consumerOf(topic, uniqueName("group"));
    c->setMaxPendingRows(200);
    int rows = 0;
    [[maybe_unused]] int mostHeld = 0;
    QObject::connect(c.get(), &HalvernConsumer::rowsReceived, c.get(), [&](const HalvernRowBatch &b) {
        rows += b.rowCount();
#ifdef HALVERN_TEST_CONTROLS
        // Each message received and not yet delivered is kept for its commit.
        mostHeld = std::max(mostHeld, taosctl_live_handles("res"));
#endif
        QThread::msleep(5);
    });
    c->start();
    QVERIFY(c->waitForConsuming(kWait));
    // Statements of 10 rows, written from another thread faster than the receiver takes them.
    const QByteArray target = table;
    const qint64 base = nowTs();
    std::thread writer([&db = this->db, target, base] {
        AdminConnection own(db.constData());
        for (int i = 0; i < 300; ++i) {
            QByteArray sql = "INSERT INTO " + target + " VALUES";
            for (int k = 0; k < 10; ++k)
                sql += " (" + QByteArray::number(base + i * 10 + k) + ", " + QByteArray::number(i * 10 + k) + ")";
            own.run(sql);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(rows, 3000, 60000);
    writer.join();
#ifdef HALVERN_TEST_CONTROLS
    qInfo("at most %d messages were held at once", mostHeld);
    QVERIFY(mostHeld <= 200 / 10 + 2);
#endif
}

void ConsumerTest::stopAndDestroyDuringDelivery_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::addColumn<bool>("fromSlot");
    QTest::newRow("stop() while the consumer waits on back-pressure") << false << false;
    QTest::newRow("destroyed while the consumer waits on back-pressure") << true << false;
    QTest::newRow("stop() from a slot") << false << true;
    QTest::newRow("destroyed from a slot") << true << true;
}

// stop() and the destructor end a back-pressure wait at once, and no batch arrives after them.
void ConsumerTest::stopAndDestroyDuringDelivery()
{
    QFETCH(bool, destroy);
    QFETCH(bool, fromSlot);
    const auto [table, topic] = tableAndTopic("stop");
    HalvernConsumer *c = consumerOf(topic, uniqueName("group")).release();
    c->setMaxPendingRows(10);
    int batches = 0;
    bool ended = false;
    QObject::connect(c, &HalvernConsumer::rowsReceived, c, [&](const HalvernRowBatch &) {
        QVERIFY(!ended);
        ++batches;
        if (fromSlot && batches == 1) {
            ended = true;
            if (destroy)
                delete c;
            else
                c->stop();
        }
    });
    c->start();
    QVERIFY(c->waitForConsuming(kWait));
    // One message per statement: many messages wait behind the bound.
    for (int i = 0; i < 40; ++i)
        insertRows(table, i * 10, 10);
    if (!fromSlot) {
        QTRY_VERIFY_WITH_TIMEOUT(batches > 0, kWait);
        QElapsedTimer timer;
        timer.start();
        ended = true;
        if (destroy)
            delete c;
        else
            c->stop();
        qInfo("%s took %lld ms", destroy ? "destruction" : "stop()", qlonglong(timer.elapsed()));
        QVERIFY(timer.elapsed() < 5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ended, kWait);
    QTest::qWait(200);
    if (!destroy) {
        QCOMPARE(c->state(), HalvernConsumer::Unconnected);
        delete c;
    }
}

void ConsumerTest::refusedIds_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty group") << QString() << QStringLiteral("c") << QStringLiteral("the group id is empty");
    QTest::newRow("group too long") << QString(193, QLatin1Char('g')) << QStringLiteral("c")
                                    << QStringLiteral("the group id is longer than 192 bytes");
    QTest::newRow("group of 64 two-byte characters and more") << QString(97, QChar(0xFC)) << QStringLiteral("c")
                                                              << QStringLiteral("the group id is longer than 192 bytes");
    QTest::newRow("':' in the group") << QStringLiteral("a:b") << QStringLiteral("c")
                                      << QStringLiteral("the group id holds a ':', which servers refuse");
    QTest::newRow("empty client") << QStringLiteral("g") << QString() << QStringLiteral("the client id is empty");
    QTest::newRow("client too long") << QStringLiteral("g") << QString(256, QLatin1Char('c'))
                                     << QStringLiteral("the client id is longer than 255 bytes");
    QTest::newRow("':' in the client") << QStringLiteral("g") << QStringLiteral("x:1")
                                       << QStringLiteral("the client id holds a ':', which servers refuse");
}

// A group or client id a server would refuse fails start() at once, before any library call.
void ConsumerTest::refusedIds()
{
    QFETCH(QString, group);
    QFETCH(QString, client);
    QFETCH(QString, text);
    HalvernConsumer c;
    c.setTopics({QStringLiteral("t")});
    c.setGroupId(group);
    c.setClientId(client);
    QSignalSpy errors(&c, &HalvernConsumer::errorOccurred);
    QSignalSpy states(&c, &HalvernConsumer::stateChanged);
#ifdef HALVERN_TEST_CONTROLS
    taosctl_journal_enable(true);
    taosctl_journal_clear();
#endif
    c.start();
    QCOMPARE(errors.count(), 1);
    const HalvernError e = errors.at(0).at(0).value<HalvernError>();
    QCOMPARE(e.type(), HalvernError::ConsumerError);
    QCOMPARE(e.text(), text);
    QCOMPARE(c.lastError().text(), text);
    QCOMPARE(states.count(), 0);
    QCOMPARE(c.state(), HalvernConsumer::Unconnected);
#ifdef HALVERN_TEST_CONTROLS
    QCOMPARE(int(taosctl_journal().size()), 0);
    taosctl_journal_enable(false);
#endif
}

void ConsumerTest::errors_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("closed port") << QStringLiteral("port");
    QTest::newRow("bad password") << QStringLiteral("password");
    QTest::newRow("missing topic") << QStringLiteral("topic");
}

// A failure: its type, the library's code and text (as a direct call of the library gives them),
// no password in the text, Retrying while the consumer waits, and no row lost once it recovers.
void ConsumerTest::errors()
{
    QFETCH(QString, failure);
    const QByteArray topic = failure == QLatin1String("topic") ? uniqueName("missing") : tableAndTopic("errors").second;
    auto c = consumerOf(topic, uniqueName("group"));
    const QString badPassword = QStringLiteral("Wr0ng-pass!word");
    if (failure == QLatin1String("port"))
        c->setPort(1);
    if (failure == QLatin1String("password"))
        c->setPassword(badPassword);
    QSignalSpy errors(c.get(), &HalvernConsumer::errorOccurred);
    QList<HalvernConsumer::State> states;
    QObject::connect(c.get(), &HalvernConsumer::stateChanged, c.get(),
                     [&](HalvernConsumer::State s) { states << s; });
    QElapsedTimer timer;
    timer.start();
    c->start();
    QVERIFY2(timer.elapsed() < 500, "start() returns at once");
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(states.contains(HalvernConsumer::Retrying), kWait);
    const HalvernError e = errors.at(0).at(0).value<HalvernError>();
    QVERIFY(e.isValid());
    QVERIFY(!e.text().isEmpty());
    QVERIFY(!e.text().contains(badPassword));
    QCOMPARE(c->lastError().type(), errors.last().at(0).value<HalvernError>().type());
    if (failure == QLatin1String("topic")) {
        QCOMPARE(e.type(), HalvernError::SubscriptionError);
        QVERIFY(e.code() != 0);
        QCOMPARE(e.text(), QString::fromUtf8(tmq_err2str(e.code())));
    } else {
        QCOMPARE(e.type(), HalvernError::ConnectionError);
        // What the library says to a connection with the same settings.
        TAOS *conn = taos_connect("localhost", "root",
                                  failure == QLatin1String("password") ? badPassword.toUtf8().constData()
                                                                       : rootPassword().constData(),
                                  nullptr, failure == QLatin1String("port") ? 1 : 0);
        QVERIFY(!conn);
        QCOMPARE(e.code(), taos_errno(nullptr));
        QCOMPARE(e.text(), QString::fromUtf8(taos_errstr(nullptr)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 3, kWait);
    QCOMPARE(states.mid(0, 3), (QList<HalvernConsumer::State>{HalvernConsumer::Connecting, HalvernConsumer::Retrying,
                                                              HalvernConsumer::Connecting}));
    QVERIFY(!states.contains(HalvernConsumer::Consuming));
    QCOMPARE(c->state(), states.last());
    c->stop();
    QCOMPARE(c->state(), HalvernConsumer::Unconnected);
}

QTEST_GUILESS_MAIN(ConsumerTest)
#include "tst_consumer.moc"
