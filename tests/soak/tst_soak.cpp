// Soak of Halvern and raw consumers on the embedded library's message queue, in two phases, each
// a million rows inserted from one thread per table into tables spread over four vgroups:
//
//   steady: every member has subscribed before the first row and none leaves. Each group (the
//           Halvern clients' cgrpName and two groups of raw consumers) receives every row exactly
//           once, each table's rows in order.
//   churn:  members come and go while the rows flow. A group of raw consumers that commits every
//           message with tmq_commit_sync receives every row at least once (what a leaving member
//           had not committed comes again); the Halvern clients, whose group never commits and
//           starts at latest, receive no row twice, and the rows none of them received are counted
//           and printed.
//
// Nothing is left on the heap once the clients are gone and the server is reset (with the
// embedded library; on a real server, which the soak also runs on, in databases and under topic
// names of its own, the heap and handle checks need the test controls and are left out).
//
//   HALVERN_SOAK_ROWS=N   rows to insert in each phase (default 1,000,000)
#include "Halvern.h"

#include "ServerSupport.h"
#if defined(HALVERN_TEST_CONTROLS)
#include "taos_control.h"
#endif

#include <QtCore/QElapsedTimer>

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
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

constexpr int kTables = 8;
constexpr int kVgroups = 4;
constexpr int kHalvernClients = 4;
constexpr int kRawGroups = 2;
constexpr int kRawConsumersPerGroup = 2;
constexpr int kChurnSteps = 24;
constexpr int kRowsPerStatement = 1000;
constexpr qint64 kFirstTs = 1700000000000LL;
constexpr qint64 kHeapTolerance = 2 << 20;
// Bounds the wait for the last row of a phase; the ctest limit (600 s) stays above both.
constexpr int kReceiveTimeoutMs = 240 * 1000;

// The database of the run, made by prepareServer(): a new one each time.
QByteArray soakDb;

// The phases' super tables, child tables and topics, in soakDb.
struct Phase
{
    const char *name;

    QByteArray stable() const { return soakDb + "." + name; }
    QByteArray topic() const { return soakDb + "_" + name; }
    QByteArray table(int k) const { return stable() + "_" + QByteArray::number(k); }
};
const Phase kSteady{"steady"};
const Phase kChurn{"churn"};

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

// Every row of one consumer group in one phase: how often each arrived, and which table's end
// marker (the row after its last) arrived.
class GroupTally
{
public:
    GroupTally(QByteArray groupName, const std::vector<qint64> &rowsPerTable)
        : name(std::move(groupName))
        , rows(rowsPerTable)
    {
        for (qint64 n : rows)
            counts.emplace_back(new std::atomic<uint32_t>[size_t(n)]());
        for (auto &m : markers)
            m.store(false);
    }

    // How often the row had arrived before.
    uint32_t record(int table, qint64 seq)
    {
        const uint32_t before = counts[size_t(table)][size_t(seq)].fetch_add(1);
        if (before == 0)
            unique.fetch_add(1);
        else
            repeats.fetch_add(1);
        return before;
    }
    void marker(int table) { markers[size_t(table)].store(true); }
    bool allMarkers() const
    {
        for (const auto &m : markers)
            if (!m.load())
                return false;
        return true;
    }

    qint64 rowsOf(int table) const { return rows[size_t(table)]; }

    const QByteArray name;
    std::atomic<qint64> unique{0};
    std::atomic<qint64> repeats{0};
    // Set when the phase's members are being stopped: each leaving member hands its vgroups to
    // the others, which read them again, and nothing is counted any more.
    std::atomic<bool> closing{false};

private:
    std::vector<qint64> rows;
    std::vector<std::unique_ptr<std::atomic<uint32_t>[]>> counts;
    std::array<std::atomic<bool>, kTables> markers;
};

// One consumer of a group: checks each row it receives and records it. Rows reach it on one
// thread at a time.
class Consumer
{
public:
    enum Expect { ExactlyOnce, AtLeastOnce };

    Consumer(GroupTally &tally, Problems &problems, QByteArray consumerName, Expect expect)
        : group(tally)
        , problems(problems)
        , name(std::move(consumerName))
        , expect(expect)
    {
        last.fill(-1);
    }

    // A row is "ts seq src soak k" with ts = kFirstTs + seq, from table k of the phase (src = k).
    void deliver(const char *topic, const char *text)
    {
        if (group.closing.load())
            return;
        ++received;
        char *end = nullptr;
        const qint64 ts = std::strtoll(text, &end, 10);
        const qint64 seq = *end == ' ' ? std::strtoll(end + 1, &end, 10) : -1;
        const long src = *end == ' ' ? std::strtol(end + 1, &end, 10) : -1;
        const bool tail = std::strncmp(end, " soak ", 6) == 0;
        const long k = tail ? std::strtol(end + 6, &end, 10) : -1;
        if (src < 0 || src >= kTables || k != src || *end != '\0' || seq < 0 || seq > group.rowsOf(int(src))
            || ts != kFirstTs + seq) {
            problems.add(QStringLiteral("%1: unexpected row '%2' from topic '%3'")
                             .arg(QString::fromLatin1(name), QString::fromUtf8(text), QString::fromUtf8(topic)));
            return;
        }
        const int table = int(src);
        if (seq == group.rowsOf(table)) {
            group.marker(table);
            return;
        }
        // A consumer that reads a vgroup again from the committed offset goes back in it.
        if (expect == ExactlyOnce && seq <= last[size_t(table)])
            problems.add(QStringLiteral("%1: table %2 row %3 after row %4")
                             .arg(QString::fromLatin1(name))
                             .arg(table)
                             .arg(seq)
                             .arg(last[size_t(table)]));
        last[size_t(table)] = seq;
        if (group.record(table, seq) > 0 && expect == ExactlyOnce)
            problems.add(QStringLiteral("%1: table %2 row %3 received again in group %4")
                             .arg(QString::fromLatin1(name))
                             .arg(table)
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
    const Expect expect;
    qint64 received = 0;

private:
    std::array<qint64, kTables> last;
};

// How a raw consumer commits: the library's automatic commit, or tmq_commit_sync of every
// message once its rows are delivered.
enum class Commit { Auto, EachMessage };

// A consumer of the library's own interface, polling on its own thread until told to stop; it
// closes its consumer on the way out. `subscribed` is set once its subscription is made.
void runRawConsumer(Consumer *consumer, QByteArray topic, Commit commit, const std::atomic<bool> *stop,
                    std::atomic<bool> *subscribed)
{
    const QByteArray password = rootPassword();
    tmq_conf_t *conf = tmq_conf_new();
    if (!conf) {
        consumer->problems.add(QString::fromUtf8(consumer->name + ": tmq_conf_new failed"));
        return;
    }
    const std::pair<const char *, const char *> settings[] = {
        {"group.id", consumer->group.name.constData()},
        {"client.id", consumer->name.constData()},
        {"td.connect.user", "root"},
        {"td.connect.pass", password.constData()},
        {"auto.offset.reset", "earliest"},
        {"enable.auto.commit", commit == Commit::Auto ? "true" : "false"},
    };
    for (const auto &setting : settings) {
        if (tmq_conf_set(conf, setting.first, setting.second) != TMQ_CONF_OK) {
            consumer->problems.add(QString::fromUtf8(consumer->name + ": refused " + setting.first));
            tmq_conf_destroy(conf);
            return;
        }
    }
    char errstr[256] = {};
    tmq_t *tmq = tmq_consumer_new(conf, errstr, int32_t(sizeof errstr));
    tmq_conf_destroy(conf);
    if (!tmq) {
        consumer->problems.add(QString::fromUtf8(consumer->name + ": tmq_consumer_new: " + errstr));
        return;
    }

    tmq_list_t *list = tmq_list_new();
    tmq_list_append(list, topic.constData());
    const int32_t code = tmq_subscribe(tmq, list);
    tmq_list_destroy(list);
    if (code != 0)
        consumer->problems.add(QString::fromUtf8(consumer->name + ": tmq_subscribe: " + tmq_err2str(code)));
    subscribed->store(true);

    char text[256];
    while (code == 0 && !stop->load()) {
        TAOS_RES *msg = tmq_consumer_poll(tmq, 100);
        if (!msg)
            continue;
        const char *name = tmq_get_topic_name(msg);
        while (TAOS_ROW row = taos_fetch_row(msg)) {
            taos_print_row(text, row, taos_fetch_fields(msg), taos_field_count(msg));
            consumer->deliver(name ? name : "", text);
        }
        if (commit == Commit::EachMessage) {
            // Refused when the message's vgroup has moved to another member meanwhile: that
            // member reads it again from the committed offset.
            const int32_t committed = tmq_commit_sync(tmq, msg);
            if (committed != 0 && committed != int32_t(0x80004008))
                consumer->problems.add(QString::fromUtf8(consumer->name + ": tmq_commit_sync: " + tmq_err2str(committed)));
        }
        taos_free_result(msg);
    }
    tmq_consumer_close(tmq);
}

// A raw consumer on its own thread, stopped and joined when it goes.
class RawMember
{
public:
    RawMember(Consumer *consumer, const QByteArray &topic, Commit commit)
        : thread(runRawConsumer, consumer, topic, commit, &stop, &subscribed)
    {
    }
    ~RawMember()
    {
        stop.store(true);
        thread.join();
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> subscribed{false};

private:
    std::thread thread;
};

// One producer: multi-row INSERTs of table k's rows, in sequence order, on a connection of its
// own; then, with `marker`, the end marker row.
void runProducer(Phase phase, int k, qint64 rows, std::atomic<qint64> *inserted, Problems *problems)
{
    TAOS *conn = taos_connect("localhost", "root", rootPassword().constData(), "taosdata", 0);
    if (!conn) {
        problems->add(QStringLiteral("producer %1: taos_connect failed").arg(k));
        return;
    }
    const QByteArray head = "INSERT INTO " + phase.table(k) + " VALUES";
    const QByteArray tail = ", " + QByteArray::number(k) + ", 'soak')";
    QByteArray sql;
    for (qint64 first = 0; first < rows; first += kRowsPerStatement) {
        const qint64 end = qMin(rows, first + kRowsPerStatement);
        sql = head;
        for (qint64 seq = first; seq < end; ++seq)
            sql += " (" + QByteArray::number(kFirstTs + seq) + ", " + QByteArray::number(seq) + tail;
        TAOS_RES *res = taos_query(conn, sql.constData());
        if (taos_errno(res) != 0)
            problems->add(QStringLiteral("producer %1: %2").arg(k).arg(QString::fromUtf8(taos_errstr(res))));
        taos_free_result(res);
        inserted->fetch_add(end - first);
    }
    taos_close(conn);
}

void writeMarkers(Phase phase, const std::vector<qint64> &rowsPerTable)
{
    AdminConnection admin("taosdata");
    for (int k = 0; k < kTables; ++k) {
        const qint64 seq = rowsPerTable[size_t(k)];
        RUN_OK(admin, "INSERT INTO " + phase.table(k) + " VALUES (" + QByteArray::number(kFirstTs + seq) + ", "
                          + QByteArray::number(seq) + ", " + QByteArray::number(k) + ", 'soak')");
    }
}

// Producer threads of one phase; joined on any way out.
struct Producers
{
    std::vector<std::thread> threads;
    std::atomic<qint64> inserted{0};

    void start(Phase phase, const std::vector<qint64> &rowsPerTable, Problems &problems)
    {
        for (int k = 0; k < kTables; ++k)
            threads.emplace_back(runProducer, phase, k, rowsPerTable[size_t(k)], &inserted, &problems);
    }
    void join()
    {
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }
    ~Producers() { join(); }
};

void prepareServer()
{
    AdminConnection admin;
    QVERIFY(admin.isOpen());
    soakDb = uniqueName("soak");
    // Halvern's connection names taosdata; the soak's tables are in a database of its own.
    RUN_OK(admin, "CREATE DATABASE IF NOT EXISTS taosdata");
    RUN_OK(admin, "CREATE DATABASE " + soakDb + " KEEP 36500 VGROUPS " + QByteArray::number(kVgroups));
    for (const Phase &phase : {kSteady, kChurn}) {
        RUN_OK(admin, "CREATE STABLE " + phase.stable()
                          + " (ts TIMESTAMP, seq BIGINT, src INT, note BINARY(8)) TAGS (k INT)");
        for (int k = 0; k < kTables; ++k)
            RUN_OK(admin, "CREATE TABLE " + phase.table(k) + " USING " + phase.stable() + " TAGS ("
                              + QByteArray::number(k) + ")");
        RUN_OK(admin, "CREATE TOPIC " + phase.topic() + " AS SELECT * FROM " + phase.stable());
    }
}

// A started client subscribed to topic with consumer's callback. start() returns once its loop
// has subscribed, so what it takes of the group is settled then; constructing it empties the
// process-wide registry, which no other client reads any more once started.
std::unique_ptr<Halvern> startClient(const QByteArray &topic, Consumer &consumer)
{
    auto client = rootClient();
    client->subscribe(QString::fromLatin1(topic), consumer.callback());
    client->start();
    return client;
}

std::vector<qint64> rowsPerTable(qint64 total)
{
    std::vector<qint64> rows;
    for (int k = 0; k < kTables; ++k)
        rows.push_back(total / kTables + (k < total % kTables ? 1 : 0));
    return rows;
}

// Every row of a group exactly once, what came again, what never came.
QString tallyText(const GroupTally &t, qint64 total)
{
    return QStringLiteral("%1: %2 of %3 rows, %4 again, %5 not delivered")
        .arg(QString::fromLatin1(t.name))
        .arg(t.unique.load())
        .arg(total)
        .arg(t.repeats.load())
        .arg(total - t.unique.load());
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
#if defined(HALVERN_TEST_CONTROLS)
    taosctl_reset();
#endif
    prepareServer();
    if (QTest::currentTestFailed())
        return;
    {
        Problems problems;
        const std::vector<qint64> rows(kTables, 1);
        GroupTally tally("cgrpName", rows);
        std::vector<std::unique_ptr<Consumer>> consumers;
        std::vector<std::unique_ptr<Halvern>> clients;
        for (int i = 0; i < kHalvernClients; ++i) {
            consumers.push_back(std::make_unique<Consumer>(tally, problems, "warm-up", Consumer::ExactlyOnce));
            clients.push_back(startClient(kSteady.topic(), *consumers.back()));
        }
        Producers producers;
        producers.start(kSteady, rows, problems);
        producers.join();
        QTRY_COMPARE_WITH_TIMEOUT(tally.unique.load(), qint64(kTables), 30000);
        QVERIFY2(problems.count() == 0, qPrintable(problems.text()));
    }
#if defined(HALVERN_TEST_CONTROLS)
    taosctl_reset();
#endif
}

void SoakTest::soak()
{
    const QByteArray env = qgetenv("HALVERN_SOAK_ROWS");
    bool ok = env.isEmpty();
    const qint64 total = env.isEmpty() ? 1000000 : env.toLongLong(&ok);
    QVERIFY2(ok && total >= kTables, "HALVERN_SOAK_ROWS must be a number of at least 8");
    const std::vector<qint64> rows = rowsPerTable(total);

    const size_t heapBefore = heapInUse();
    size_t heapPeak = 0;
    QStringList report;
    {
        auto log = std::make_unique<LogCapture>();
        prepareServer();
        if (QTest::currentTestFailed())
            return;
        Problems problems;

        // Steady: every member subscribed before the first row, and none leaves.
        {
            std::vector<std::unique_ptr<GroupTally>> groups;
            groups.push_back(std::make_unique<GroupTally>("cgrpName", rows));
            for (int g = 0; g < kRawGroups; ++g)
                groups.push_back(std::make_unique<GroupTally>("soak_raw_" + QByteArray::number(g), rows));
            std::vector<std::unique_ptr<Consumer>> consumers;
            std::vector<std::unique_ptr<Halvern>> clients;
            for (int i = 0; i < kHalvernClients; ++i) {
                consumers.push_back(std::make_unique<Consumer>(*groups[0], problems, "halvern_" + QByteArray::number(i),
                                                               Consumer::ExactlyOnce));
                clients.push_back(startClient(kSteady.topic(), *consumers.back()));
            }
            std::vector<std::unique_ptr<RawMember>> raw;
            for (int g = 1; g <= kRawGroups; ++g) {
                for (int c = 0; c < kRawConsumersPerGroup; ++c) {
                    consumers.push_back(std::make_unique<Consumer>(
                        *groups[size_t(g)], problems, groups[size_t(g)]->name + '_' + QByteArray::number(c),
                        Consumer::ExactlyOnce));
                    raw.push_back(std::make_unique<RawMember>(consumers.back().get(), kSteady.topic(), Commit::Auto));
                }
            }
            for (const auto &member : raw)
                QTRY_VERIFY_WITH_TIMEOUT(member->subscribed.load(), 30000);

            QElapsedTimer clock;
            clock.start();
            Producers producers;
            producers.start(kSteady, rows, problems);
            producers.join();
            const double insertSeconds = clock.nsecsElapsed() / 1e9;
            QCOMPARE(producers.inserted.load(), total);
            auto allReceived = [&] {
                for (const auto &group : groups)
                    if (group->unique.load() != total)
                        return false;
                return true;
            };
            QTRY_VERIFY_WITH_TIMEOUT(allReceived() || problems.count() > 0 || log->count() > 0, kReceiveTimeoutMs);
            const double receiveSeconds = clock.nsecsElapsed() / 1e9;
            heapPeak = heapInUse();
            QVERIFY2(problems.count() == 0, qPrintable(problems.text()));
            for (const auto &group : groups) {
                QCOMPARE(group->unique.load(), total);
                QCOMPARE(group->repeats.load(), qint64(0));
            }
            QStringList perConsumer;
            for (const auto &consumer : consumers)
                perConsumer << QStringLiteral("%1=%2").arg(QString::fromLatin1(consumer->name)).arg(consumer->received);
            report << QStringLiteral("steady: %1 rows into %2 tables over %3 vgroups from %2 threads; %4 groups, "
                                     "%5 consumers, none leaving: every group had every row exactly once")
                          .arg(total)
                          .arg(kTables)
                          .arg(kVgroups)
                          .arg(groups.size())
                          .arg(consumers.size())
                   << QStringLiteral("steady: inserted in %1 s (%2 rows/s); every group had every row after %3 s "
                                     "(%4 deliveries/s)")
                          .arg(insertSeconds, 0, 'f', 2)
                          .arg(total / insertSeconds, 0, 'f', 0)
                          .arg(receiveSeconds, 0, 'f', 2)
                          .arg(total * double(groups.size()) / receiveSeconds, 0, 'f', 0)
                   << QStringLiteral("steady: rows per consumer: %1").arg(perConsumer.join(QLatin1Char(' ')));
            for (const auto &group : groups)
                group->closing.store(true);
            clients.clear();
            raw.clear();
        }

        // Churn: Halvern clients and committing raw consumers join and leave while rows flow.
        {
            GroupTally halvernTally("cgrpName", rows), rawTally("soak_commit", rows);
            std::vector<std::unique_ptr<Consumer>> consumers; // outlive every member below
            auto newHalvern = [&] {
                consumers.push_back(std::make_unique<Consumer>(halvernTally, problems,
                                                               "halvern_" + QByteArray::number(int(consumers.size())),
                                                               Consumer::ExactlyOnce));
                return startClient(kChurn.topic(), *consumers.back());
            };
            auto newRaw = [&] {
                consumers.push_back(std::make_unique<Consumer>(rawTally, problems,
                                                               "commit_" + QByteArray::number(int(consumers.size())),
                                                               Consumer::AtLeastOnce));
                return std::make_unique<RawMember>(consumers.back().get(), kChurn.topic(), Commit::EachMessage);
            };
            std::vector<std::unique_ptr<Halvern>> clients;
            std::vector<std::unique_ptr<RawMember>> raw;
            for (int i = 0; i < 2; ++i) {
                clients.push_back(newHalvern());
                raw.push_back(newRaw());
            }
            for (const auto &member : raw)
                QTRY_VERIFY_WITH_TIMEOUT(member->subscribed.load(), 30000);

            // The membership changes kChurnSteps times, spread over the inserts: a client or a
            // raw consumer joins, or the longest-standing one leaves, keeping one to four of each.
            Producers producers;
            producers.start(kChurn, rows, problems);
            int joins = 0, leaves = 0;
            for (int step = 0; step < kChurnSteps; ++step) {
                while (producers.inserted.load() < total * (step + 1) / (kChurnSteps + 1))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const bool halvern = step % 2 == 0;
                const bool join = (step / 2) % 3 != 2; // join, join, leave, ...
                const size_t members = halvern ? clients.size() : raw.size();
                if ((join && members < 4) || members == 1) {
                    if (halvern)
                        clients.push_back(newHalvern());
                    else
                        raw.push_back(newRaw());
                    ++joins;
                } else {
                    if (halvern)
                        clients.erase(clients.begin());
                    else
                        raw.erase(raw.begin());
                    ++leaves;
                }
            }
            producers.join();
            QCOMPARE(producers.inserted.load(), total);
            writeMarkers(kChurn, rows);
            // The members are settled: each table's end marker comes after every row of it that
            // the group will still receive.
            QTRY_VERIFY_WITH_TIMEOUT((rawTally.unique.load() == total && halvernTally.allMarkers())
                                         || problems.count() > 0 || log->count() > 0,
                                     kReceiveTimeoutMs);
            QVERIFY2(problems.count() == 0, qPrintable(problems.text()));
            QCOMPARE(rawTally.unique.load(), total); // at least once, nothing skipped
            QCOMPARE(halvernTally.repeats.load(), qint64(0));
            report << QStringLiteral("churn: %1 rows; %2 joins and %3 leaves, Halvern clients and raw consumers "
                                     "in turn, while the rows flowed")
                          .arg(total)
                          .arg(joins)
                          .arg(leaves)
                   << QStringLiteral("churn: raw consumers committing each message (at least once, none skipped): %1")
                          .arg(tallyText(rawTally, total))
                   << QStringLiteral("churn: Halvern clients (never commit, start at latest; no row twice): %1")
                          .arg(tallyText(halvernTally, total));
            halvernTally.closing.store(true);
            rawTally.closing.store(true);
            clients.clear();
            raw.clear();
        }

        const QList<LogLine> lines = log->lines();
        QVERIFY2(lines.isEmpty(), qPrintable(lines.isEmpty() ? QString() : lines.first().text));
#if defined(HALVERN_TEST_CONTROLS)
        for (const char *kind : {"tmq", "conn", "res", "list", "conf"})
            QVERIFY2(taosctl_live_handles(kind) == 0, kind);
#endif
    }
#if defined(HALVERN_TEST_CONTROLS)
    taosctl_reset();
#endif
    const size_t heapAfter = heapInUse();

    for (const QString &line : std::as_const(report))
        qInfo("soak: %s", qPrintable(line));
#if !defined(HALVERN_TEST_CONTROLS)
    // The client library's own caches stay after the clients: only the embedded library, reset,
    // gives back what the soak took.
    return;
#endif
    qInfo("soak: heap in use (%s): before %zu bytes, at the end of the steady phase %zu, after reset %zu (%+lld)",
          heapSource(), heapBefore, heapPeak, heapAfter,
          static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore));
    QVERIFY2(qint64(heapAfter) - qint64(heapBefore) <= kHeapTolerance,
             "heap in use grew by more than 2 MiB across the soak");
}

QTEST_GUILESS_MAIN(SoakTest)
#include "tst_soak.moc"
