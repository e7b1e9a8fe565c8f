// Soak of Halvern on the embedded library: several clients and consumer groups, a million rows
// inserted from several threads, every row received once per group and in order, and nothing
// left on the heap once the clients are gone and the server is reset.
//
//   HALVERN_SOAK_ROWS=N   rows to insert (default 1,000,000)
#include "Halvern.h"

#include "TestSupport.h"

#include <QtCore/QElapsedTimer>

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVERN_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HALVERN_SOAK_SANITIZED 1
#endif
#endif
#ifdef HALVERN_SOAK_SANITIZED
// The sanitizer runtimes export this; GCC ships no header that declares it.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#endif

namespace {

// Set while the soak's consumers are being stopped: rows after that are not counted.
std::atomic<bool> g_tearingDown{false};

// One producer thread, child table, topic and Halvern client per table.
constexpr int kTables = 4;
constexpr int kRawGroups = 2;
constexpr int kRawConsumersPerGroup = 2;
constexpr int kRowsPerStatement = 1000;
constexpr qint64 kFirstTs = 1700000000000LL;
constexpr qint64 kHeapTolerance = 2 << 20;
// Bounds the wait for the last row; the ctest limit (600 s) stays above it.
constexpr int kReceiveTimeoutMs = 480 * 1000;

QByteArray tableName(int k)
{
    return "soak_" + QByteArray::number(k);
}

QByteArray topicName(int k)
{
    return "soak_topic_" + QByteArray::number(k);
}

// The table whose topic this is, or -1.
int tableOfTopic(const char *topic)
{
    static const char prefix[] = "soak_topic_";
    if (std::strncmp(topic, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *digit = topic + sizeof prefix - 1;
    if (digit[0] < '0' || digit[0] >= '0' + kTables || digit[1] != '\0')
        return -1;
    return digit[0] - '0';
}

// Bytes the allocator has handed out and not yet got back. The sanitizers replace malloc, so
// glibc's figures would miss everything; glibc serves large blocks by mmap, counted apart.
size_t heapInUse()
{
#ifdef HALVERN_SOAK_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

const char *heapSource()
{
#ifdef HALVERN_SOAK_SANITIZED
    return "sanitizer allocator";
#else
    return "mallinfo2 uordblks+hblkhd";
#endif
}

// What went wrong anywhere in the soak, from any thread; the first few are kept as text.
class Problems
{
public:
    void add(const QByteArray &what) { add(QString::fromUtf8(what)); }
    void add(const QString &what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++total;
        if (kept.size() < 20)
            kept << what;
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return total;
    }
    QString text() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return QString::number(total) + QStringLiteral(" problems, first: ") + kept.join(QStringLiteral("; "));
    }

private:
    mutable std::mutex mutex;
    int total = 0;
    QStringList kept;
};

// Every row of one consumer group, and how many were received for the first time.
class GroupTally
{
public:
    GroupTally(QByteArray groupName, const std::vector<qint64> &rowsPerTable)
        : name(std::move(groupName))
        , rows(rowsPerTable)
    {
        for (qint64 n : rows)
            seen.emplace_back(new std::atomic<bool>[size_t(n)]());
    }

    // False when the row was received before.
    bool record(int table, qint64 seq)
    {
        if (seen[size_t(table)][size_t(seq)].exchange(true))
            return false;
        unique.fetch_add(1);
        return true;
    }

    qint64 rowsOf(int table) const { return rows[size_t(table)]; }

    const QByteArray name;
    std::atomic<qint64> unique{0};

private:
    std::vector<qint64> rows;
    std::vector<std::unique_ptr<std::atomic<bool>[]>> seen;
};

// One consumer of a group. Rows reach it on one thread at a time.
class Consumer
{
public:
    Consumer(GroupTally &tally, Problems &problems, QByteArray consumerName)
        : group(tally)
        , problems(problems)
        , name(std::move(consumerName))
    {
        last.fill(-1);
    }

    // A row is "ts seq src soak" with ts = kFirstTs + seq, from the topic over table src.
    void deliver(const char *topic, const char *text)
    {
        // Members leaving at the end hand their vgroups on, and the group reads them again.
        if (g_tearingDown.load())
            return;
        ++received;
        const int table = tableOfTopic(topic);
        char *end = nullptr;
        const qint64 ts = std::strtoll(text, &end, 10);
        const qint64 seq = *end == ' ' ? std::strtoll(end + 1, &end, 10) : -1;
        const long src = *end == ' ' ? std::strtol(end + 1, &end, 10) : -1;
        if (table < 0 || src != table || seq < 0 || seq >= group.rowsOf(table)
            || ts != kFirstTs + seq || std::strcmp(end, " soak") != 0) {
            problems.add(QStringLiteral("%1: unexpected row '%2' from topic '%3'")
                             .arg(QString::fromLatin1(name), QString::fromUtf8(text),
                                  QString::fromUtf8(topic)));
            return;
        }
        if (seq <= last[size_t(table)])
            problems.add(QStringLiteral("%1: %2 row %3 after row %4")
                             .arg(QString::fromLatin1(name), QString::fromLatin1(tableName(table)))
                             .arg(seq)
                             .arg(last[size_t(table)]));
        last[size_t(table)] = seq;
        if (!group.record(table, seq))
            problems.add(QStringLiteral("%1: %2 row %3 received again in group %4")
                             .arg(QString::fromLatin1(name), QString::fromLatin1(tableName(table)))
                             .arg(seq)
                             .arg(QString::fromLatin1(group.name)));
    }

    Halvern::RowCallback callback()
    {
        return [this](const char *topic, const char *text) { deliver(topic, text); };
    }

    GroupTally &group;
    Problems &problems;
    const QByteArray name;
    qint64 received = 0;

private:
    std::array<qint64, kTables> last;
};

// A consumer of the library's own interface in a group of the test's choosing, polling on its
// own thread until told to stop.
void runRawConsumer(Consumer *consumer, const std::atomic<bool> *stop)
{
    tmq_conf_t *conf = tmq_conf_new();
    if (!conf) {
        consumer->problems.add(consumer->name + ": tmq_conf_new failed");
        return;
    }
    const std::pair<const char *, const char *> settings[] = {
        {"group.id", consumer->group.name.constData()},
        {"client.id", consumer->name.constData()},
        {"td.connect.user", "root"},
        {"td.connect.pass", "taosdata"},
        {"auto.offset.reset", "earliest"},
        {"enable.auto.commit", "true"},
    };
    for (const auto &setting : settings) {
        if (tmq_conf_set(conf, setting.first, setting.second) != TMQ_CONF_OK) {
            consumer->problems.add(consumer->name + ": refused " + setting.first);
            tmq_conf_destroy(conf);
            return;
        }
    }
    char errstr[256] = {};
    tmq_t *tmq = tmq_consumer_new(conf, errstr, int32_t(sizeof errstr));
    tmq_conf_destroy(conf);
    if (!tmq) {
        consumer->problems.add(consumer->name + ": tmq_consumer_new: " + QByteArray(errstr));
        return;
    }

    tmq_list_t *list = tmq_list_new();
    for (int k = 0; k < kTables; ++k)
        tmq_list_append(list, topicName(k).constData());
    const int32_t code = tmq_subscribe(tmq, list);
    tmq_list_destroy(list);
    if (code != 0)
        consumer->problems.add(consumer->name + ": tmq_subscribe: " + tmq_err2str(code));

    char text[256];
    while (code == 0 && !stop->load()) {
        TAOS_RES *msg = tmq_consumer_poll(tmq, 100);
        if (!msg)
            continue;
        const char *topic = tmq_get_topic_name(msg);
        while (TAOS_ROW row = taos_fetch_row(msg)) {
            taos_print_row(text, row, taos_fetch_fields(msg), taos_field_count(msg));
            consumer->deliver(topic ? topic : "", text);
        }
        taos_free_result(msg);
    }
    tmq_consumer_close(tmq);
}

// One producer: multi-row INSERTs of its table's rows, in sequence order, through its client.
void runProducer(Halvern *client, int table, qint64 rows, std::atomic<qint64> *inserted)
{
    const QByteArray head = "INSERT INTO " + tableName(table) + " VALUES";
    const QByteArray tail = ", " + QByteArray::number(table) + ", 'soak')";
    QByteArray sql;
    for (qint64 first = 0; first < rows; first += kRowsPerStatement) {
        const qint64 end = qMin(rows, first + kRowsPerStatement);
        sql = head;
        for (qint64 seq = first; seq < end; ++seq)
            sql += " (" + QByteArray::number(kFirstTs + seq) + ", " + QByteArray::number(seq) + tail;
        client->exec(QString::fromLatin1(sql));
        inserted->fetch_add(end - first);
    }
}

// Threads of one soak; on any way out they are told to stop and joined.
struct SoakThreads
{
    std::atomic<bool> stopConsumers{false};
    std::vector<std::thread> producers;
    std::vector<std::thread> consumers;

    void joinProducers()
    {
        for (std::thread &t : producers)
            t.join();
        producers.clear();
    }
    void stopAndJoinConsumers()
    {
        stopConsumers.store(true);
        for (std::thread &t : consumers)
            t.join();
        consumers.clear();
    }
    ~SoakThreads()
    {
        joinProducers();
        stopAndJoinConsumers();
    }
};

void prepareServer()
{
    AdminConnection admin;
    QVERIFY(admin.isOpen());
    RUN_OK(admin, "CREATE DATABASE taosdata");
    RUN_OK(admin, "USE taosdata");
    RUN_OK(admin, "CREATE STABLE soak (ts TIMESTAMP, seq BIGINT, src INT, note BINARY(8)) TAGS (k INT)");
    for (int k = 0; k < kTables; ++k) {
        RUN_OK(admin, "CREATE TABLE " + tableName(k) + " USING soak TAGS (" + QByteArray::number(k) + ")");
        RUN_OK(admin, "CREATE TOPIC " + topicName(k) + " AS SELECT * FROM " + tableName(k));
    }
}

// One started client a table, the kth subscribed to table k's topic with consumers[k]'s callback.
// Construction empties the process-wide topic registry: every client exists before the first
// subscribe, so each loop subscribes to every table's topic.
std::vector<std::unique_ptr<Halvern>> startClients(const std::vector<std::unique_ptr<Consumer>> &consumers)
{
    std::vector<std::unique_ptr<Halvern>> clients;
    for (int k = 0; k < kTables; ++k) {
        clients.push_back(std::make_unique<Halvern>());
        clients.back()->Setup("localhost", "root", "taosdata", 0);
    }
    for (int k = 0; k < kTables; ++k)
        clients[size_t(k)]->subscribe(QString::fromLatin1(topicName(k)), consumers[size_t(k)]->callback());
    for (auto &client : clients)
        client->start();
    return clients;
}

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void soak();
};

// One-time allocations (the global pool and as many threads as the soak's loops use, the
// server's own structures, Qt's logging) are made here, so that the heap figure taken before
// the soak already holds them.
void SoakTest::initTestCase()
{
    taosctl_reset();
    prepareServer();
    if (QTest::currentTestFailed())
        return;
    {
        Problems problems;
        std::vector<qint64> rows(kTables, 1);
        GroupTally tally("cgrpName", rows);
        std::vector<std::unique_ptr<Consumer>> consumers;
        for (int k = 0; k < kTables; ++k)
            consumers.push_back(std::make_unique<Consumer>(tally, problems, "warm-up"));
        std::vector<std::unique_ptr<Halvern>> clients = startClients(consumers);
        QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), kTables, 30000);
        std::atomic<qint64> inserted{0};
        for (int k = 0; k < kTables; ++k)
            runProducer(clients[size_t(k)].get(), k, 1, &inserted);
        QTRY_COMPARE_WITH_TIMEOUT(tally.unique.load(), qint64(kTables), 30000);
        QCOMPARE(problems.count(), 0);
    }
    taosctl_reset();
}

void SoakTest::soak()
{
    const QByteArray env = qgetenv("HALVERN_SOAK_ROWS");
    bool ok = env.isEmpty();
    const qint64 total = env.isEmpty() ? 1000000 : env.toLongLong(&ok);
    QVERIFY2(ok && total >= kTables, "HALVERN_SOAK_ROWS must be a number of at least 4");
    std::vector<qint64> rowsPerTable;
    for (int k = 0; k < kTables; ++k)
        rowsPerTable.push_back(total / kTables + (k < total % kTables ? 1 : 0));

    QList<QByteArray> groupNames{"cgrpName"};
    for (int g = 0; g < kRawGroups; ++g)
        groupNames << "soak_raw_" + QByteArray::number(g);

    g_tearingDown.store(false);
    const size_t heapBefore = heapInUse();
    size_t heapPeak = 0;
    double insertSeconds = 0;
    double receiveSeconds = 0;
    double destroySeconds = 0;
    QStringList perConsumer;
    {
        auto log = std::make_unique<LogCapture>();
        prepareServer();
        if (QTest::currentTestFailed())
            return;
        Problems problems;
        std::vector<std::unique_ptr<GroupTally>> groups;
        for (const QByteArray &name : qAsConst(groupNames))
            groups.push_back(std::make_unique<GroupTally>(name, rowsPerTable));
        std::vector<std::unique_ptr<Consumer>> consumers;
        for (int k = 0; k < kTables; ++k)
            consumers.push_back(std::make_unique<Consumer>(*groups[0], problems,
                                                           "halvern_" + QByteArray::number(k)));
        for (int g = 1; g <= kRawGroups; ++g)
            for (int c = 0; c < kRawConsumersPerGroup; ++c)
                consumers.push_back(std::make_unique<Consumer>(
                    *groups[size_t(g)], problems, groups[size_t(g)]->name + '_' + QByteArray::number(c)));
        std::vector<std::unique_ptr<Halvern>> clients = startClients(consumers);

        SoakThreads threads;
        for (size_t c = kTables; c < consumers.size(); ++c)
            threads.consumers.emplace_back(runRawConsumer, consumers[c].get(), &threads.stopConsumers);
        // Every consumer has subscribed (it waits in a poll) before the first row: a group's
        // vgroups move between members as they join, and rows read before that would be read again.
        QTRY_COMPARE_WITH_TIMEOUT(taosctl_waiting_polls(), int(consumers.size()), 30000);
        std::atomic<qint64> inserted{0};
        QElapsedTimer clock;
        clock.start();
        for (int k = 0; k < kTables; ++k)
            threads.producers.emplace_back(runProducer, clients[size_t(k)].get(), k,
                                           rowsPerTable[size_t(k)], &inserted);
        threads.joinProducers();
        insertSeconds = clock.nsecsElapsed() / 1e9;
        QCOMPARE(inserted.load(), total);

        auto allReceived = [&] {
            for (const auto &group : groups)
                if (group->unique.load() != total)
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allReceived() || problems.count() > 0 || log->count() > 0,
                                 kReceiveTimeoutMs);
        receiveSeconds = clock.nsecsElapsed() / 1e9;
        heapPeak = heapInUse();

        clock.restart();
        g_tearingDown.store(true);
        clients.clear();
        destroySeconds = clock.nsecsElapsed() / 1e9;
        threads.stopAndJoinConsumers();

        QVERIFY2(problems.count() == 0, qPrintable(problems.text()));
        const QList<LogLine> lines = log->lines();
        QVERIFY2(lines.isEmpty(), qPrintable(lines.isEmpty() ? QString() : lines.first().text));
        for (const auto &group : groups)
            QCOMPARE(group->unique.load(), total);
        for (const auto &consumer : consumers)
            perConsumer << QStringLiteral("%1=%2").arg(QString::fromLatin1(consumer->name)).arg(consumer->received);
        for (const char *kind : {"tmq", "conn", "res", "list", "conf"})
            QVERIFY2(taosctl_live_handles(kind) == 0, kind);
    }
    taosctl_reset();
    const size_t heapAfter = heapInUse();

    const qint64 consumerCount = kTables + kRawGroups * kRawConsumersPerGroup;
    qInfo("soak: %lld rows into %d tables from %d threads; %d groups, %lld consumers",
          static_cast<long long>(total), kTables, kTables, int(groupNames.size()),
          static_cast<long long>(consumerCount));
    qInfo("soak: inserted in %.2f s (%.0f rows/s); every group had every row after %.2f s "
          "(%.0f rows/s, %.0f deliveries/s)",
          insertSeconds, total / insertSeconds, receiveSeconds, total / receiveSeconds,
          total * groupNames.size() / receiveSeconds);
    qInfo("soak: rows per consumer: %s", qPrintable(perConsumer.join(QLatin1Char(' '))));
    qInfo("soak: %d clients destroyed in %.3f s", kTables, destroySeconds);
    qInfo("soak: heap in use (%s): before %zu bytes, at the end %zu, after reset %zu (%+lld)",
          heapSource(), heapBefore, heapPeak, heapAfter,
          static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore));
    QVERIFY2(qint64(heapAfter) - qint64(heapBefore) <= kHeapTolerance,
             "heap in use grew by more than 2 MiB across the soak");
}

QTEST_GUILESS_MAIN(SoakTest)
#include "tst_soak.moc"
