#include "Halvern.h"

#include "TestSupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QtCore/QTextCodec>
#endif

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

using Rows = QList<QPair<QByteArray, QByteArray>>;

// The process's locale encoding for a test, restored after it: in Qt 5 Qt's codec for the
// locale (as a host sets it), in Qt 6 the C library's locale, the only one there is.
class LocaleEncoding
{
public:
    explicit LocaleEncoding(const QByteArray &name)
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        saved_ = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName(name));
#else
        saved_ = std::setlocale(LC_ALL, nullptr);
        QVERIFY(std::setlocale(LC_ALL, name.constData()));
#endif
    }
    ~LocaleEncoding()
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        QTextCodec::setCodecForLocale(saved_);
#else
        std::setlocale(LC_ALL, saved_.constData());
#endif
    }

private:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec *saved_ = nullptr;
#else
    QByteArray saved_;
#endif
};

std::vector<Arg> args(std::initializer_list<Arg> list)
{
    return std::vector<Arg>(list);
}

// A consumer of the test's own that reads a topic from its first row.
class TopicReader
{
public:
    explicit TopicReader(const char *topic)
    {
        tmq_conf_t *conf = tmq_conf_new();
        tmq_conf_set(conf, "group.id", "reader");
        tmq_conf_set(conf, "auto.offset.reset", "earliest"); // the rows are written already
        tmq = tmq_consumer_new(conf, nullptr, 0);
        tmq_conf_destroy(conf);
        tmq_list_t *list = tmq_list_new();
        tmq_list_append(list, topic);
        subscribed = tmq_subscribe(tmq, list) == 0;
        tmq_list_destroy(list);
    }
    ~TopicReader() { tmq_consumer_close(tmq); }
    TopicReader(const TopicReader &) = delete;
    TopicReader &operator=(const TopicReader &) = delete;

    // The next message, or null after 5 s without one.
    TAOS_RES *poll() { return tmq_consumer_poll(tmq, 5000); }

    tmq_t *tmq = nullptr;
    bool subscribed = false;
};

// Runs fn on a thread of the pool. The pool hands tasks over under a mutex the race checker
// cannot see; this mutex, held while the task is queued and taken first by the task, makes the
// hand-over of fn visible to it.
template <typename F>
void runInPool(QThreadPool *pool, F fn)
{
    static std::mutex handOver;
    const std::lock_guard<std::mutex> queuing(handOver);
    pool->start([fn = std::move(fn)]() mutable {
        { const std::lock_guard<std::mutex> queued(handOver); }
        fn();
    });
}

// The global pool limited to a few threads for one test, with tasks that stay busy until the
// fixture goes; it opens them and puts the limit back however the test ends.
class PoolLimit
{
public:
    explicit PoolLimit(int maxThreads)
        : pool(QThreadPool::globalInstance())
        , previous(pool->maxThreadCount())
    {
        pool->waitForDone(5000);
        pool->setMaxThreadCount(maxThreads);
    }
    ~PoolLimit()
    {
        gate.release(1 << 20);
        pool->setMaxThreadCount(previous);
        pool->waitForDone(10000);
    }

    // Runs a task that holds its thread until open() (or the end of the test) and returns once
    // it runs.
    bool occupy()
    {
        const int before = busy.load();
        runInPool(pool, [this] {
            ++busy;
            gate.acquire();
        });
        return QTest::qWaitFor([&] { return busy.load() > before; }, 10000);
    }
    void open() { gate.release(1 << 20); }

    QThreadPool *const pool;

private:
    const int previous;
    QSemaphore gate;
    std::atomic<int> busy{0};
};

} // namespace

// Topic registry, consumer configuration, the consume loop and its stop.
class ConsumeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void consumerConfiguration_data();
    void consumerConfiguration();
    void configurationRefusedAtEachKey_data();
    void configurationRefusedAtEachKey();
    void refusedConsumerIsBuiltAgain_data();
    void refusedConsumerIsBuiltAgain();

    void registryFeedsTopicList_data();
    void registryFeedsTopicList();
    void topicNamesInLocaleEncoding_data();
    void topicNamesInLocaleEncoding();
    void constructionEmptiesRegistry();
    void twoClientsShareRegistry();
    void topicListRefusals();

    void failedSubscriptionIsMadeAgain();
    void resumesAfterServerLosesConsumer_data();
    void resumesAfterServerLosesConsumer();
    void restartLosesNoAcknowledgedRow();
    void rowsReachCallbackInOrder();
    void twoTopicsOneCallback();
    void lastRegisteredCallbackWins();
    void msgProcessCounts();
    void deliveryFailuresReported_data();
    void deliveryFailuresReported();
    void nullTopicNameDeliversEmptyTopic();
    void rowWithNulDeliveredWhole();
    void geometryDeliveredAsItsBytes();
    void longRowsDeliveredWhole_data();
    void longRowsDeliveredWhole();
    void tenThousandRowsInOrder();

    void failingPollsDoNotSpin();
    void slowPollFailureCounts();
    void failingPollsSaySoOnce_data();
    void failingPollsSaySoOnce();

    void destructionStopsLoop();
    void destructionLeavesSlowCallbackRunning();
    void destructionBeforeTaskBegins();
    void destructionFromOwnCallback();
    void failedDeliveryEndsLoop_data();
    void failedDeliveryEndsLoop();
    void hostPoolTasksStillRun();
    void statementOnlyClientStartsNoLoop_data();
    void statementOnlyClientStartsNoLoop();
    void statementOnlyClientTakesNoRows();
    void startReturnsOnceSubscribed_data();
    void startReturnsOnceSubscribed();
    void startFixesPositions_data();
    void startFixesPositions();
    void startSaysWhenPositionsAreNotFixed_data();
    void startSaysWhenPositionsAreNotFixed();
    void startFromBusyPoolTask();
    void endedLoopsGiveTheirSlotBack();
    void registrationsWhileLoopStarts();
    void startDeliversWithRealWaits_data();
    void startDeliversWithRealWaits();
    void startAllWaitsForOneSubscription();
    void destructionDuringSlowClose_data();
    void destructionDuringSlowClose();

private:
    void prepare(const QList<QByteArray> &statements = {});

    std::unique_ptr<LogCapture> log;
};

void ConsumeTest::init()
{
    log = beginServerCase();
}

void ConsumeTest::cleanup()
{
    endServerCase(log);
}

// The default database with a table t and a topic over it, plus any further statements.
void ConsumeTest::prepare(const QList<QByteArray> &statements)
{
    createDefaultDatabase(QList<QByteArray>{"CREATE TABLE t (ts TIMESTAMP, v INT, s BINARY(16))",
                                            "CREATE TOPIC topic_t AS SELECT * FROM t"}
                          + statements);
}


void ConsumeTest::consumerConfiguration_data()
{
    QTest::addColumn<bool>("setup");
    QTest::addColumn<QByteArrayList>("values"); // host, user, password given to Setup
    QTest::addColumn<uint>("port");             // the port given to Setup
    QTest::addColumn<QByteArrayList>("sent");   // host, user, password set on the configuration
    QTest::addColumn<QByteArray>("sentPort");   // td.connect.port set after them, or none

    QTest::newRow("defaults") << false << QByteArrayList{} << 0u << QByteArrayList{"localhost", "root", ""}
                              << QByteArray();
    QTest::newRow("set up") << true << QByteArrayList{"127.0.0.1", "alice", "pw"} << 6030u
                            << QByteArrayList{"127.0.0.1", "alice", "pw"} << QByteArray("6030");
    QTest::newRow("another port") << true << QByteArrayList{"localhost", "root", "pw"} << 7031u
                                  << QByteArrayList{"localhost", "root", "pw"} << QByteArray("7031");
    QTest::newRow("highest port") << true << QByteArrayList{"localhost", "root", "pw"} << 65535u
                                  << QByteArrayList{"localhost", "root", "pw"} << QByteArray("65535");
    QTest::newRow("port 0: the library's") << true << QByteArrayList{"localhost", "root", "pw"} << 0u
                                           << QByteArrayList{"localhost", "root", "pw"} << QByteArray();
    QTest::newRow("null values") << true << QByteArrayList{"<null>", "<null>", "<null>"} << 6030u
                                 << QByteArrayList{"", "", ""} << QByteArray("6030");
    QTest::newRow("empty values") << true << QByteArrayList{"", "", ""} << 6030u << QByteArrayList{"", "", ""}
                                  << QByteArray("6030");
    QTest::newRow("non-ascii") << true << QByteArrayList{"h\xc3\xb4st", "\xc3\xa9", "\xe2\x82\xac"} << 6030u
                               << QByteArrayList{"h\xc3\xb4st", "\xc3\xa9", "\xe2\x82\xac"} << QByteArray("6030");
}

void ConsumeTest::consumerConfiguration()
{
    QFETCH(bool, setup);
    QFETCH(QByteArrayList, values);
    QFETCH(uint, port);
    QFETCH(QByteArrayList, sent);
    QFETCH(QByteArray, sentPort);

    Halvern client;
    auto pick = [](const QByteArray &v) { return v == "<null>" ? nullptr : v.constData(); };
    if (setup)
        client.Setup(pick(values[0]), pick(values[1]), pick(values[2]), port);
    tmq_t *tmq = client.buildConsumer();
    tmq_consumer_close(tmq);

    const auto sets = callsOf("tmq_conf_set");
    const Arg conf = callsOf("tmq_conf_new").at(0).result;
    QVERIFY(conf);
    std::vector<std::pair<const char *, std::string>> expected{
        {"td.connect.ip", sent[0].toStdString()},   {"enable.auto.commit", "false"},
        {"group.id", "cgrpName"},                   {"client.id", "user defined name"},
        {"td.connect.user", sent[1].toStdString()}, {"td.connect.pass", sent[2].toStdString()},
    };
    if (!sentPort.isEmpty())
        expected.emplace_back("td.connect.port", sentPort.toStdString());
    QCOMPARE(sets.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        QCOMPARE(sets[i].args, args({conf, expected[i].first, expected[i].second}));

    const auto news = callsOf("tmq_consumer_new");
    QCOMPARE(int(news.size()), 1);
    QCOMPARE(news[0].args.at(0), conf);
    const auto destroys = callsOf("tmq_conf_destroy");
    QCOMPARE(int(destroys.size()), 1);
    QCOMPARE(destroys[0].args.at(0), conf);
    QCOMPARE(taosctl_live_handles("conf"), 0);
}

void ConsumeTest::configurationRefusedAtEachKey_data()
{
    QTest::addColumn<int>("position");
    const char *keys[] = {"td.connect.ip", "enable.auto.commit", "group.id",
                          "client.id", "td.connect.user", "td.connect.pass", "td.connect.port"};
    for (int i = 1; i <= 7; ++i)
        QTest::newRow(keys[i - 1]) << i;
}

void ConsumeTest::configurationRefusedAtEachKey()
{
    QFETCH(int, position);
    Halvern client;
    client.Setup("localhost", "root", "taosdata", 6030);
    taosctl_fail("tmq_conf_set", position);

    QCOMPARE(client.buildConsumer(), static_cast<tmq_t *>(nullptr));
    QCOMPARE(countCalls("tmq_conf_set"), position);
    QCOMPARE(countCalls("tmq_conf_destroy"), 1);
    QCOMPARE(countCalls("tmq_consumer_new"), 0);
    QCOMPARE(taosctl_live_handles("conf"), 0);
    QCOMPARE(log->count(), 0);
}

void ConsumeTest::refusedConsumerIsBuiltAgain_data()
{
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("reason");

    QTest::newRow("consumer refused") << QByteArray("tmq_consumer_new") << 1
                                      << QStringLiteral("Injected failure");
    QTest::newRow("no configuration") << QByteArray("tmq_conf_new") << 1
                                      << QStringLiteral("tmq_conf_new failed");
    QTest::newRow("setting refused") << QByteArray("tmq_conf_set") << 3
                                     << QStringLiteral("consumer setting refused: group.id");
}

// Writes a row now and then through a connection of the test's own until one reaches the
// receiver: a consumer built again starts after the last write, so rows written before it
// subscribed are not the point.
static void writeUntilDelivered(const Receiver &receiver, int bound = 20000)
{
    AdminConnection admin("taosdata");
    QVERIFY(admin.isOpen());
    QElapsedTimer timer;
    timer.start();
    const int before = receiver.count();
    for (int ts = 5000; receiver.count() == before; ++ts) {
        QVERIFY2(timer.elapsed() < bound, "no row was delivered again");
        QCOMPARE(admin.run("INSERT INTO t VALUES (" + QByteArray::number(ts) + ", 1, 'a')"), QString());
        QTest::qWait(50);
    }
}

// A consumer the library refused once is built again: said once, then rows flow (before, the
// loop ended at the first refusal).
void ConsumeTest::refusedConsumerIsBuiltAgain()
{
    QFETCH(QByteArray, function);
    QFETCH(int, nth);
    QFETCH(QString, reason);
    prepare();
    taosctl_fail(function.constData(), nth);

    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();

    QTRY_COMPARE(log->count(), 2);
    COMPARE_LINE(log->lines().at(0), QStringLiteral("err ") + reason);
    COMPARE_LINE(log->lines().at(1), QStringLiteral("consume loop retrying, reason: ") + reason);
    writeUntilDelivered(receiver);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(log->count(), 3);
    COMPARE_LINE(log->lines().at(2), QStringLiteral("consume loop resumed"));
    QCOMPARE(countCalls("tmq_consumer_new"), function == "tmq_consumer_new" ? 2 : 1);
    c.reset();
    QCOMPARE(taosctl_live_handles("conf"), 0);
    QCOMPARE(taosctl_live_handles("tmq"), 0);
}

void ConsumeTest::registryFeedsTopicList_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArrayList>("appended");

    QTest::newRow("none") << QStringList{} << QByteArrayList{};
    QTest::newRow("order kept") << QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")} << QByteArrayList{"b", "a", "c"};
    QTest::newRow("duplicates kept") << QStringList{QStringLiteral("a"), QStringLiteral("a")} << QByteArrayList{"a", "a"};
    // Whether the library takes an empty name is its business; it is offered as "", not null.
    QTest::newRow("empty name") << QStringList{QStringLiteral("")} << QByteArrayList{""};
    QTest::newRow("U+0000 ends the name") << QStringList{QString::fromUtf8("ab\0cd", 5)}
                                          << QByteArrayList{"ab"};
}

void ConsumeTest::registryFeedsTopicList()
{
    QFETCH(QStringList, names);
    QFETCH(QByteArrayList, appended);

    Halvern client;
    for (int i = 0; i < names.size(); ++i) {
        if (i % 2)
            client.psubscribe(names[i], {});
        else
            client.subscribe(names[i], {});
    }
    tmq_list_t *list = client.buildTopicList();
    const auto appends = callsOf("tmq_list_append");
    QCOMPARE(int(appends.size()), appended.size());
    for (int i = 0; i < appended.size(); ++i)
        QCOMPARE(appends[i].args.at(1), Arg(appended[i].toStdString()));
    const bool accepted = std::all_of(appends.begin(), appends.end(),
                                      [](const TaosCtlCall &c) { return c.result == Arg("0"); });
    QCOMPARE(list != nullptr, accepted);
    if (list)
        QCOMPARE(tmq_list_get_size(list), int32_t(appended.size()));
    tmq_list_destroy(list);

    // Building a list leaves the registry as it was.
    taosctl_journal_clear();
    tmq_list_destroy(client.buildTopicList());
    QCOMPARE(countCalls("tmq_list_append"), appended.size());
    QCOMPARE(taosctl_live_handles("list"), 0);
}

// Topic names go to the library in the locale's 8-bit encoding (QString::toLocal8Bit). In the
// Qt 5 build that is Qt's codec for the locale; Qt 6 takes UTF-8 as every Unix locale's
// encoding, so its build sends UTF-8 under a locale of another encoding too.
void ConsumeTest::topicNamesInLocaleEncoding_data()
{
    QTest::addColumn<QByteArray>("locale"); // Qt 5: a codec name; Qt 6: a C library locale
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("appended");

    const QString cafe = QStringLiteral("caf\u00e9");
    const QString euro = QStringLiteral("\u20ac1");
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTest::newRow("UTF-8 locale") << QByteArray("UTF-8") << cafe << QByteArray("caf\xc3\xa9");
    QTest::newRow("ISO-8859-1 locale") << QByteArray("ISO-8859-1") << cafe << QByteArray("caf\xe9");
    // What the encoding cannot represent is lost.
    QTest::newRow("ISO-8859-1 locale, a character it lacks")
        << QByteArray("ISO-8859-1") << euro << QByteArray("?1");
#else
    QTest::newRow("UTF-8 locale") << QByteArray("C.UTF-8") << cafe << QByteArray("caf\xc3\xa9");
    QTest::newRow("ASCII locale") << QByteArray("C") << cafe << QByteArray("caf\xc3\xa9");
    QTest::newRow("ASCII locale, a character it lacks")
        << QByteArray("C") << euro << QByteArray("\xe2\x82\xac" "1");
#endif
}

void ConsumeTest::topicNamesInLocaleEncoding()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, name);
    QFETCH(QByteArray, appended);

    Halvern client;
    {
        LocaleEncoding encoding(locale);
        client.subscribe(name, {});
    }
    tmq_list_destroy(client.buildTopicList());
    const auto appends = callsOf("tmq_list_append");
    QCOMPARE(int(appends.size()), 1);
    QCOMPARE(appends[0].args.at(1), Arg(appended.toStdString()));
}

void ConsumeTest::constructionEmptiesRegistry()
{
    Halvern first;
    first.subscribe(QStringLiteral("a"), {});
    Halvern second;
    tmq_list_t *list = first.buildTopicList();
    QCOMPARE(tmq_list_get_size(list), 0);
    tmq_list_destroy(list);
}

void ConsumeTest::twoClientsShareRegistry()
{
    Halvern a;
    Halvern b;
    a.subscribe(QStringLiteral("x"), {});
    b.subscribe(QStringLiteral("y"), {});
    for (Halvern *c : {&a, &b}) {
        tmq_list_t *list = c->buildTopicList();
        QCOMPARE(tmq_list_get_size(list), 2);
        tmq_list_destroy(list);
    }
    const auto appends = callsOf("tmq_list_append");
    QCOMPARE(int(appends.size()), 4);
    QCOMPARE(appends[2].args.at(1), Arg("x"));
    QCOMPARE(appends[3].args.at(1), Arg("y"));
}

void ConsumeTest::topicListRefusals()
{
    Halvern client;
    for (const char *name : {"a", "b", "c"})
        client.subscribe(QString::fromLatin1(name), {});

    // An append refused midway: the partial list is destroyed and no further name offered.
    taosctl_fail("tmq_list_append", 2);
    QCOMPARE(client.buildTopicList(), static_cast<tmq_list_t *>(nullptr));
    QCOMPARE(countCalls("tmq_list_append"), 2);
    QCOMPARE(countCalls("tmq_list_destroy"), 1);

    taosctl_journal_clear();
    taosctl_fail("tmq_list_new");
    QCOMPARE(client.buildTopicList(), static_cast<tmq_list_t *>(nullptr));
    QCOMPARE(countCalls("tmq_list_append"), 0);
    QCOMPARE(taosctl_live_handles("list"), 0);
}

// A refused subscription is made again, with the topics of start, until the server takes it.
void ConsumeTest::failedSubscriptionIsMadeAgain()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("late_topic"), receiver.callback());
    c->start();

    QTRY_COMPARE(log->count(), 2);
    const auto subscribes = callsOf("tmq_subscribe");
    QVERIFY(subscribes[0].result && *subscribes[0].result != "0");
    const auto texts = callsOf("tmq_err2str");
    QCOMPARE(texts[0].args.at(0), subscribes[0].result);
    const QString reason = QString::fromStdString(texts[0].result.value());
    COMPARE_LINE(log->lines().at(0), QStringLiteral("Failed to tmq_subscribe():  ") + reason);
    COMPARE_LINE(log->lines().at(1), QStringLiteral("consume loop retrying, reason: ") + reason);
    // Another client constructed meanwhile empties the registry: the loop keeps its topics.
    Halvern other;
    QTRY_VERIFY(countCalls("tmq_subscribe") >= 2);
    QCOMPARE(log->count(), 2);

    AdminConnection admin("taosdata");
    QCOMPARE(admin.run("CREATE TOPIC late_topic AS SELECT * FROM t"), QString());
    writeUntilDelivered(receiver);
    QCOMPARE(receiver.received().at(0).first, QByteArray("late_topic"));
    QTRY_COMPARE(log->count(), 3);
    COMPARE_LINE(log->lines().at(2), QStringLiteral("consume loop resumed"));
    for (const TaosCtlCall &append : callsOf("tmq_list_append"))
        QCOMPARE(append.args.at(1), Arg("late_topic"));
}

void ConsumeTest::resumesAfterServerLosesConsumer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("server reset") << QStringLiteral("reset");
    QTest::newRow("topic dropped and created again") << QStringLiteral("topic");
    QTest::newRow("one subscription refused") << QStringLiteral("subscribe");
    QTest::newRow("one consumer refused") << QStringLiteral("consumer");
}

// Faults the server recovers from: the loop builds its consumer again once polls have kept
// failing, says so once, and says once that rows flow again (before, it never delivered again).
void ConsumeTest::resumesAfterServerLosesConsumer()
{
    QFETCH(QString, fault);
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
    QTRY_COMPARE(receiver.count(), 1);
    QCOMPARE(log->count(), 0);

    AdminConnection admin("taosdata");
    if (fault == QLatin1String("reset")) {
        taosctl_reset();
        taosctl_journal_enable(true);
        AdminConnection fresh;
        QCOMPARE(fresh.run("CREATE DATABASE taosdata KEEP 36500"), QString());
        QCOMPARE(fresh.run("CREATE TABLE taosdata.t (ts TIMESTAMP, v INT, s BINARY(16))"), QString());
        QCOMPARE(fresh.run("CREATE TOPIC topic_t AS SELECT * FROM taosdata.t"), QString());
    } else {
        // The server loses the topic; in the last two rows the first consumer built again, or
        // its subscription, is refused too. A subscribed topic is dropped with FORCE, which the
        // 3.3.6 line has.
        if (fault == QLatin1String("subscribe"))
            taosctl_fail("tmq_subscribe");
        else if (fault == QLatin1String("consumer"))
            taosctl_fail("tmq_consumer_new");
        const TaosCtlVersion version = taosctl_version();
        taosctl_set_version(TaosCtlVersion::V3_3_6);
        QCOMPARE(admin.run("DROP TOPIC FORCE topic_t"), QString());
        taosctl_set_version(version);
        QCOMPARE(admin.run("CREATE TOPIC topic_t AS SELECT * FROM t"), QString());
    }
    QTRY_VERIFY_WITH_TIMEOUT(log->count() >= 2, 10000);
    // Rows written from now on reach the callback again.
    writeUntilDelivered(receiver);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(!log->lines().isEmpty()
                && log->lines().last().text.endsWith(QLatin1String("consume loop resumed")));
    int retrying = 0, resumed = 0;
    for (const LogLine &line : log->lines()) {
        retrying += line.text.contains(QLatin1String(" consume loop retrying, reason: "));
        resumed += line.text.endsWith(QLatin1String(" consume loop resumed"));
    }
    QCOMPARE(retrying, 1);
    QCOMPARE(resumed, 1);
    c.reset();
    QCOMPARE(taosctl_live_handles("tmq"), 0);
}

// A server restart keeps data, topics and the consumers' places: every row the server
// acknowledged, before, during and after the restart, is delivered, once, and the SQL
// connection works again.
void ConsumeTest::restartLosesNoAcknowledgedRow()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    AdminConnection admin("taosdata");
    QByteArrayList acknowledged;
    auto write = [&](int ts) {
        const QByteArray sql = "INSERT INTO t VALUES (" + QByteArray::number(ts) + ", 1, 'a')";
        if (admin.run(sql).isEmpty())
            acknowledged << QByteArray::number(ts) + " 1 a";
    };
    for (int ts = 1000; ts < 1100; ++ts)
        write(ts);
    taosctl_restart(300);
    for (int ts = 2000; ts < 2100; ++ts) {
        write(ts);
        QTest::qWait(5);
    }
    QTRY_VERIFY(admin.run("SELECT * FROM t").isEmpty());
    for (int ts = 3000; ts < 3100; ++ts)
        write(ts);
    QVERIFY(acknowledged.size() >= 200);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.count(), acknowledged.size(), 10000);
    QCOMPARE(receiver.texts(), acknowledged);
    c->exec(QStringLiteral("INSERT INTO t VALUES (4000, 1, 'a')"));
    QTRY_COMPARE(receiver.count(), acknowledged.size() + 1);
    // The server's consumers came back by themselves: nothing was built again.
    for (const LogLine &line : log->lines())
        QVERIFY2(!line.text.contains(QLatin1String("consume loop retrying")), qPrintable(line.text));
}

void ConsumeTest::rowsReachCallbackInOrder()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'one') (2000, NULL, 'two') (3000, -3, '')"));
    c->exec(QStringLiteral("INSERT INTO t VALUES (4000, 4, 'four')"));

    QTRY_COMPARE(receiver.count(), 4);
    const Rows expected{{"topic_t", "1000 1 one"}, {"topic_t", "2000 NULL two"},
                        {"topic_t", "3000 -3 "}, {"topic_t", "4000 4 four"}};
    QCOMPARE(receiver.received(), expected);
    QCOMPARE(log->count(), 0);
    // Every message delivered was freed.
    QTRY_COMPARE(taosctl_live_handles("res"), 0);
}

void ConsumeTest::twoTopicsOneCallback()
{
    prepare({"CREATE TABLE u (ts TIMESTAMP, x DOUBLE)", "CREATE TOPIC topic_u AS SELECT * FROM u"});
    // The DOUBLE's text as the 3.3.2 client prints it, however the test was launched (the
    // process's version setting comes from CTest; run by hand, the newer line prints "2.5").
    taosctl_set_float_format(TaosCtlFloatFormat::Fixed);
    Receiver first;
    Receiver last;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), first.callback());
    c->psubscribe(QStringLiteral("topic_u"), last.callback());
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
    c->exec(QStringLiteral("INSERT INTO u VALUES (2000, 2.5)"));

    QTRY_COMPARE(last.count(), 2);
    // A consumer reads each topic's vgroups on their own, and a real server's gives no order
    // between them: each topic's row, in either order.
    Rows received = last.received();
    std::sort(received.begin(), received.end());
    QCOMPARE(received, (Rows{{"topic_t", "1000 1 a"}, {"topic_u", "2000 2.500000"}}));
    QCOMPARE(first.count(), 0);
}

void ConsumeTest::lastRegisteredCallbackWins()
{
    prepare();
    Receiver a;
    Receiver b;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), a.callback());
    c->subscribe(QStringLiteral("topic_t"), b.callback());
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
    QTRY_COMPARE(b.count(), 1);
    QCOMPARE(a.count(), 0);
}

void ConsumeTest::msgProcessCounts()
{
    prepare({"INSERT INTO t VALUES (1000, 1, 'a') (2000, 2, 'b') (3000, 3, 'c')",
             "CREATE TABLE empty_t (ts TIMESTAMP, v INT)"});
    Receiver receiver;
    Halvern c;
    c.subscribe(QStringLiteral("topic_t"), receiver.callback());

    // A message of three rows, consumed by a consumer of the test's own.
    {
        TopicReader reader("topic_t");
        QVERIFY(reader.subscribed);
        TAOS_RES *msg = reader.poll();
        QVERIFY(msg);
        QCOMPARE(c.msgProcess(msg), 3);
        QCOMPARE(receiver.texts(), (QByteArrayList{"1000 1 a", "2000 2 b", "3000 3 c"}));
        taos_free_result(msg);
    }

    // A result without rows delivers nothing.
    TAOS *conn = taos_connect("localhost", "root", "taosdata", "taosdata", 0);
    TAOS_RES *none = taos_query(conn, "SELECT * FROM empty_t");
    QCOMPARE(c.msgProcess(none), 0);
    taos_free_result(none);
    taos_close(conn);
    QCOMPARE(receiver.count(), 3);
}

void ConsumeTest::deliveryFailuresReported_data()
{
    QTest::addColumn<QByteArray>("function"); // the library call made to fail
    QTest::addColumn<int>("nth");
    QTest::addColumn<QByteArrayList>("delivered");
    QTest::addColumn<QString>("line");         // the message of the one line printed
    QTest::addColumn<QByteArray>("reasonFrom"); // the library call whose text the line shows, if any

    QTest::newRow("a row fails to print")
        << QByteArray("taos_print_row") << 2 << QByteArrayList{"1000 1 a", "3000 3 c"}
        << QStringLiteral("failed to print row, reason:") << QByteArray("tmq_err2str");
    // Rows of a declared width that fits the buffer on the stack need no lengths: t has
    // BINARY(300) for that.
    QTest::newRow("a row without value lengths")
        << QByteArray("taos_fetch_lengths") << 1 << QByteArrayList{"2000 2 b", "3000 3 c"}
        << QStringLiteral("failed to print row, reason: the library gave no value lengths") << QByteArray();
    // The real client answers taos_errno 0 for a consumed message; a failed fetch sets the
    // thread's last error (before, such a message was cut short without a word).
    QTest::newRow("a fetch fails part-way")
        << QByteArray("taos_fetch_row") << 2 << QByteArrayList{"1000 1 a"}
        << QStringLiteral("failed to fetch rows, reason:") << QByteArray("taos_errstr");
    QTest::newRow("the first fetch fails")
        << QByteArray("taos_fetch_row") << 1 << QByteArrayList{}
        << QStringLiteral("failed to fetch rows, reason:") << QByteArray("taos_errstr");
}

// A row the library cannot render is not delivered (before, it arrived as an empty text) and a
// message whose rows end in an error says so; the rows that rendered are delivered.
void ConsumeTest::deliveryFailuresReported()
{
    QFETCH(QByteArray, function);
    QFETCH(int, nth);
    QFETCH(QByteArrayList, delivered);
    QFETCH(QString, line);
    QFETCH(QByteArray, reasonFrom);
    createDefaultDatabase({"CREATE TABLE t (ts TIMESTAMP, v INT, s BINARY(300))",
                           "CREATE TOPIC topic_t AS SELECT * FROM t",
                           "INSERT INTO t VALUES (1000, 1, 'a') (2000, 2, 'b') (3000, 3, 'c')"});
    Receiver receiver;
    Halvern c;
    c.subscribe(QStringLiteral("topic_t"), receiver.callback());
    TopicReader reader("topic_t");
    TAOS_RES *msg = reader.poll();
    QVERIFY(msg);
    taosctl_journal_clear();

    taosctl_fail(function.constData(), nth);
    QCOMPARE(c.msgProcess(msg), int32_t(delivered.size()));
    // As the real client answers for a consumed message, whatever its fetches met.
    QCOMPARE(taos_errno(msg), 0);
    taos_free_result(msg);

    QCOMPARE(receiver.texts(), delivered);
    QCOMPARE(log->count(), 1);
    QString expected = line;
    if (!reasonFrom.isEmpty()) {
        const auto texts = callsOf(reasonFrom.constData());
        QCOMPARE(int(texts.size()), 1);
        QVERIFY(texts[0].result && !texts[0].result->empty());
        expected += QLatin1Char(' ') + QString::fromStdString(*texts[0].result);
    }
    COMPARE_LINE(log->lines().at(0), expected);
}

// A text value holding a NUL byte reaches the callback whole, the NUL written as \0, with the
// columns after it (before, the row ended at the NUL without a word). SQL cannot write a NUL into
// a text ('\0' is the digit 0, as a real server stores it), so the NUL comes from a GEOMETRY's
// bytes here, beside texts of that escape.
void ConsumeTest::rowWithNulDeliveredWhole()
{
    prepare({"CREATE TABLE n (ts TIMESTAMP, s BINARY(16), g GEOMETRY(21), w NCHAR(8), v INT)",
             "CREATE TOPIC topic_n AS SELECT * FROM n"});
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_n"), receiver.callback());
    c->start();
    c->exec(QStringLiteral("INSERT INTO n VALUES (1000, 'a\\0b', 'POINT (0 0)', '\\0', 7) "
                           "(2000, 'plain', NULL, 'x', 8)"));
    QTRY_COMPARE(receiver.count(), 2);
    const QByteArray origin = "\x01\x01" + QByteArray("\\0").repeated(19);
    QCOMPARE(receiver.texts(), (QByteArrayList{"1000 a0b " + origin + " 0 7", "2000 plain NULL x 8"}));
    QCOMPARE(log->count(), 0);
}

// A GEOMETRY value is its well-known binary form, as on a real server: a POINT's 21 bytes, each
// NUL among them written as \0, and the columns after it.
void ConsumeTest::geometryDeliveredAsItsBytes()
{
    prepare({"CREATE TABLE g (ts TIMESTAMP, p GEOMETRY(21), v INT)", "CREATE TOPIC topic_g AS SELECT * FROM g"});
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_g"), receiver.callback());
    c->start();
    c->exec(QStringLiteral("INSERT INTO g VALUES (1000, 'POINT (1 2)', 7)"));
    QTRY_COMPARE(receiver.count(), 1);
    // 01, type 1, x = 1.0 and y = 2.0 as little-endian doubles.
    const QByteArray point = "\x01\x01\\0\\0\\0" + QByteArray("\\0").repeated(6) + "\xF0?"
                             + QByteArray("\\0").repeated(7) + "@";
    QCOMPARE(receiver.texts(), QByteArrayList{"1000 " + point + " 7"});
    QCOMPARE(log->count(), 0);
}

void ConsumeTest::nullTopicNameDeliversEmptyTopic()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    taosctl_fail("tmq_get_topic_name");
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a') (2000, 2, 'b')"));
    // Received before the next write, which would otherwise join it in one message.
    QTRY_COMPARE(receiver.count(), 2);
    c->exec(QStringLiteral("INSERT INTO t VALUES (3000, 3, 'c')"));

    QTRY_COMPARE(receiver.count(), 3);
    QCOMPARE(receiver.received(),
             (Rows{{"", "1000 1 a"}, {"", "2000 2 b"}, {"topic_t", "3000 3 c"}}));
    QCOMPARE(log->count(), 0);
}

void ConsumeTest::longRowsDeliveredWhole_data()
{
    QTest::addColumn<QByteArray>("create");
    QTest::addColumn<QByteArray>("insert");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("general"); // FLOAT and DOUBLE printed as newer clients do

    const QByteArray kib(1024, 'k');
    QTest::newRow("1 KiB text") << QByteArray("CREATE TABLE w (ts TIMESTAMP, s BINARY(2048))")
                                << "INSERT INTO w VALUES (1000, '" + kib + "')" << "1000 " + kib << false;

    // Three bytes of UTF-8 for each character of an NCHAR column.
    QByteArray euros;
    for (int i = 0; i < 1000; ++i)
        euros += "\xe2\x82\xac";
    QTest::newRow("3 KiB of multi-byte NCHAR")
        << QByteArray("CREATE TABLE w (ts TIMESTAMP, n NCHAR(1000), s BINARY(8))")
        << "INSERT INTO w VALUES (1000, '" + euros + "', 'x')" << "1000 " + euros + " x" << false;

    QByteArray create64 = "CREATE TABLE w (ts TIMESTAMP";
    QByteArray insert64 = "INSERT INTO w VALUES (1000";
    QByteArray text64 = "1000";
    for (int i = 0; i < 5; ++i) {
        const QByteArray part(13200, char('a' + i));
        create64 += ", s" + QByteArray::number(i) + " BINARY(13200)";
        insert64 += ", '" + part + "'";
        text64 += " " + part;
    }
    QTest::newRow("64 KiB of text") << create64 + ")" << insert64 + ")" << text64 << false;

    QByteArray createWide = "CREATE TABLE w (ts TIMESTAMP";
    QByteArray insertWide = "INSERT INTO w VALUES (1000";
    QByteArray textWide = "1000";
    for (int i = 0; i < 300; ++i) {
        createWide += ", c" + QByteArray::number(i) + " BIGINT";
        insertWide += ", -9223372036854775807";
        textWide += " -9223372036854775807";
    }
    QTest::newRow("300 wide columns") << createWide + ")" << insertWide + ")" << textWide << false;

    // Rows that overflowed a bound of twice the declared width plus 8 for text and 64 for a
    // number. NCHAR(n) is n characters of up to four bytes each.
    const QByteArray faces = QByteArray("\xf0\x9f\x98\x80").repeated(300);
    QTest::newRow("NCHAR(300) of 300 four-byte characters")
        << QByteArray("CREATE TABLE w (ts TIMESTAMP, n NCHAR(300))")
        << "INSERT INTO w VALUES (1000, '" + faces + "')" << "1000 " + faces << false;
    // VARBINARY prints in hex, "\x" and two characters a byte: 700 bytes are 1,402 characters,
    // beyond the buffer on the stack that the declared width would choose without the doubling.
    QByteArray bytes;
    for (int i = 0; i < 700; ++i)
        bytes += char(i % 251 + 1);
    QTest::newRow("VARBINARY(700) of 700 bytes")
        << QByteArray("CREATE TABLE w (ts TIMESTAMP, b VARBINARY(700))")
        << "INSERT INTO w VALUES (1000, '\\x" + bytes.toHex() + "')" << "1000 \\x" + bytes.toHex().toUpper()
        << false;
    // The 3.3 series prints a DOUBLE with %f: the largest is 309 digits and six decimals.
    for (const bool general : {false, true}) {
        char largest[400];
        std::snprintf(largest, sizeof largest, general ? "%.15g" : "%f", -1.7976931348623157e308);
        QByteArray text = "1000";
        for (int i = 0; i < 4; ++i)
            text += ' ' + QByteArray(largest);
        QTest::addRow("four largest doubles, %s", general ? "%.15g" : "%f")
            << QByteArray("CREATE TABLE w (ts TIMESTAMP, a DOUBLE, b DOUBLE, c DOUBLE, d DOUBLE)")
            << QByteArray("INSERT INTO w VALUES (1000, -1.7976931348623157e308, -1.7976931348623157e308, "
                          "-1.7976931348623157e308, -1.7976931348623157e308)")
            << text << general;
    }
    char printed[400];
    std::snprintf(printed, sizeof printed, "%f", double(-3.4028234663852886e38f));
    const QByteArray largestFloat(printed);
    QTest::newRow("largest floats and NCHAR")
        << QByteArray("CREATE TABLE w (ts TIMESTAMP, f FLOAT, g FLOAT, n NCHAR(240))")
        << "INSERT INTO w VALUES (1000, -3.4028234663852886e38, -3.4028234663852886e38, '"
               + QByteArray("\xf0\x9f\x98\x80").repeated(240) + "')"
        << QByteArray("1000 ") + largestFloat + " " + largestFloat + " "
               + QByteArray("\xf0\x9f\x98\x80").repeated(240)
        << false;
}

void ConsumeTest::longRowsDeliveredWhole()
{
    QFETCH(QByteArray, create);
    QFETCH(QByteArray, insert);
    QFETCH(QByteArray, text);
    QFETCH(bool, general);
    prepare({create, "CREATE TOPIC topic_w AS SELECT * FROM w"});
    taosctl_set_float_format(general ? TaosCtlFloatFormat::General : TaosCtlFloatFormat::Fixed);

    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_w"), receiver.callback());
    c->start();
    c->exec(QString::fromUtf8(insert));
    c->exec(QStringLiteral("INSERT INTO w (ts) VALUES (2000)"));

    QTRY_COMPARE(receiver.count(), 2);
    const QByteArrayList texts = receiver.texts();
    QCOMPARE(texts[0].size(), text.size());
    QCOMPARE(texts[0], text);
    QVERIFY(texts[1].startsWith("2000 NULL"));
    QCOMPARE(log->count(), 0);
}

void ConsumeTest::tenThousandRowsInOrder()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    const int total = 10000;
    for (int i = 0; i < total; ++i)
        c->exec(QStringLiteral("INSERT INTO t VALUES (%1, %2, 'r')").arg(1000 + i).arg(i));

    QTRY_COMPARE_WITH_TIMEOUT(receiver.count(), total, 30000);
    const Rows rows = receiver.received();
    for (int i = 0; i < total; ++i) {
        QCOMPARE(rows[i].first, QByteArray("topic_t"));
        QCOMPARE(rows[i].second, QByteArray::number(1000 + i) + ' ' + QByteArray::number(i) + " r");
    }
    c.reset();
    QCOMPARE(taosctl_live_handles("tmq"), 0);
    QCOMPARE(taosctl_live_handles("res"), 0);
    QCOMPARE(log->count(), 0);
}

// After a server reset every poll of the loop's consumer fails at once. The loop says so and
// waits out each poll's timeout instead of polling again at once (which burnt a core).
void ConsumeTest::failingPollsDoNotSpin()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    QTRY_VERIFY(taosctl_waiting_polls() == 1);

    taosctl_reset();
    const QString failed = QStringLiteral("consumer poll failed, reason: ");
    QTRY_VERIFY(log->count() >= 1);
    const int polls = countCalls("tmq_consumer_poll");
    QElapsedTimer timer;
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(countCalls("tmq_consumer_poll") >= polls + 5, 10000);
    // About one poll per poll timeout (100 ms); a loop that polls again at once makes
    // hundreds of thousands a second.
    const int made = countCalls("tmq_consumer_poll") - polls;
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(made <= elapsed / 50 + 3,
             qPrintable(QStringLiteral("%1 polls in %2 ms").arg(made).arg(elapsed)));

    // The reason the library gave last is the one shown, once; nothing more is said while it
    // stays the same.
    const QList<LogLine> lines = log->lines();
    QVERIFY(lines.size() <= 2);
    for (const LogLine &line : lines)
        QVERIFY2(line.text.startsWith(line.expected(failed)), qPrintable(line.text));
    const auto reasons = callsOf("taos_errstr");
    QVERIFY(!reasons.empty());
    COMPARE_LINE(lines.last(), failed + argText(reasons.back().result));
    const int more = countCalls("tmq_consumer_poll");
    QTRY_VERIFY_WITH_TIMEOUT(countCalls("tmq_consumer_poll") >= more + 3, 10000);
    QCOMPARE(log->count(), lines.size());
    c.reset();
    QCOMPARE(receiver.count(), 0);
}

// A poll that fails after 30 ms of its 100 failed too: the loop says so and waits out the rest
// (the embedded library's polls fail at once, which left the threshold untried).
void ConsumeTest::slowPollFailureCounts()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    QTRY_VERIFY(taosctl_waiting_polls() == 1);

    taosctl_delay("tmq_consumer_poll", 30);
    for (int nth = 1; nth <= 10; ++nth)
        taosctl_fail("tmq_consumer_poll", nth);
    QTRY_COMPARE(log->count(), 1);
    COMPARE_LINE(log->lines().at(0), QStringLiteral("consumer poll failed, reason: Injected failure"));
    // The failures pass: rows flow again on the same consumer, and nothing more is said.
    taosctl_delay("tmq_consumer_poll", 0);
    QTRY_VERIFY(countCalls("tmq_consumer_poll") >= 12);
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
    QTRY_COMPARE(receiver.count(), 1);
    QCOMPARE(log->count(), 1);
    QCOMPARE(countCalls("tmq_consumer_new"), 1);
}

void ConsumeTest::failingPollsSaySoOnce_data()
{
    QTest::addColumn<bool>("messageBetween"); // a poll returns a message between the failures
    QTest::addColumn<int>("lines");

    QTest::newRow("failures in a row") << false << 1;
    QTest::newRow("a message between failures") << true << 2;
}

// Polls made to fail one after another give one line; a failure after a poll that returned a
// message gives another.
void ConsumeTest::failingPollsSaySoOnce()
{
    QFETCH(bool, messageBetween);
    QFETCH(int, lines);
    prepare();
    Receiver receiver;
    std::atomic<int> rows{0};
    auto c = rootClient();
    // Each row makes the loop's next poll fail; the first row also writes the next one, which
    // the poll after the failures returns.
    c->subscribe(QStringLiteral("topic_t"), [&](const char *topic, const char *text) {
        receiver.callback()(topic, text);
        const int row = ++rows;
        if (row == 1) {
            AdminConnection admin("taosdata");
            admin.run("INSERT INTO t VALUES (2000, 2, 'b')");
            taosctl_fail("tmq_consumer_poll", 1);
            if (!messageBetween)
                taosctl_fail("tmq_consumer_poll", 2);
        } else if (row == 2 && messageBetween) {
            AdminConnection admin("taosdata");
            admin.run("INSERT INTO t VALUES (3000, 3, 'c')");
            taosctl_fail("tmq_consumer_poll", 1);
        }
    });
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));

    const QByteArrayList expected = messageBetween ? QByteArrayList{"1000 1 a", "2000 2 b", "3000 3 c"}
                                                   : QByteArrayList{"1000 1 a", "2000 2 b"};
    QTRY_COMPARE(receiver.texts(), expected);
    QTRY_COMPARE(log->count(), lines);
    const int polls = countCalls("tmq_consumer_poll");
    QTRY_VERIFY(countCalls("tmq_consumer_poll") >= polls + 2);
    QCOMPARE(log->count(), lines);
    const auto reasons = callsOf("taos_errstr");
    QVERIFY(!reasons.empty());
    for (const LogLine &line : log->lines())
        COMPARE_LINE(line, QStringLiteral("consumer poll failed, reason: ") + argText(reasons.front().result));
}

void ConsumeTest::destructionStopsLoop()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
    QTRY_COMPARE(receiver.count(), 1);

    c.reset();

    // The loop closed its consumer, and polled it no more, before the connection was closed.
    const auto journal = taosctl_journal();
    int consumerClose = -1;
    int connectionClose = -1;
    for (int i = 0; i < int(journal.size()); ++i) {
        if (journal[i].function == "tmq_consumer_close")
            consumerClose = i;
        if (journal[i].function == "taos_close")
            connectionClose = i;
        if (journal[i].function == "tmq_consumer_poll")
            QVERIFY2(consumerClose < 0, "polled after close");
    }
    QVERIFY(consumerClose >= 0);
    QVERIFY(consumerClose < connectionClose);
    QCOMPARE(taosctl_live_handles("tmq"), 0);
    QCOMPARE(taosctl_live_handles("conn"), 0);
    QCOMPARE(taosctl_live_handles("res"), 0);
    QCOMPARE(log->count(), 0);
}

// When start's wait runs out before the loop's task began (here the pool has no thread to
// give it), destroying the client stops the task before it touches the client.
// The destructor waits for a callback that is running only so long (it may be one waiting for
// the destroying thread): it says so in one line and returns; the loop ends once the callback
// returns, delivering no later row and touching nothing of the destroyed client (ASan).
void ConsumeTest::destructionLeavesSlowCallbackRunning()
{
    prepare();
    std::atomic<bool> entered{false};
    std::atomic<bool> destroying{false};
    std::atomic<bool> returned{false};
    std::atomic<int> calls{0};
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), [&](const char *, const char *) {
        ++calls;
        entered = true;
        QElapsedTimer waited;
        waited.start();
        while (!destroying.load() && waited.elapsed() < 10000)
            QThread::msleep(1);
        // A slow callback: it goes on well past a poll timeout once the destructor runs.
        QThread::msleep(1500);
        returned = true;
    });
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a') (2000, 2, 'b')"));
    QTRY_VERIFY(entered.load());

    destroying = true;
    c.reset();
    QVERIFY2(!returned.load(), "the destructor waited for the callback");
    QCOMPARE(log->count(), 1);
    COMPARE_LINE(log->lines().at(0), QStringLiteral("consume loop not stopped, reason: its row callback has not "
                                                    "returned within 100 ms; the loop ends once it returns"));
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 10000);
    QTRY_COMPARE(taosctl_live_handles("tmq"), 0);
    QTRY_COMPARE(taosctl_live_handles("res"), 0);
    QCOMPARE(calls.load(), 1);
    QCOMPARE(log->count(), 1);
}

void ConsumeTest::destructionBeforeTaskBegins()
{
    prepare();
    PoolLimit limit(1);
    // The pool's only thread is busy and the test holds one more slot, so even the slot start()
    // releases leaves the loop's task in the queue.
    QVERIFY(limit.occupy());
    limit.pool->reserveThread();
    {
        auto c = rootClient();
        c->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) {});
        c->start();
        QCOMPARE(countCalls("tmq_conf_new"), 0);
    }
    limit.pool->releaseThread();
    limit.open();
    QVERIFY(limit.pool->waitForDone(5000));

    // The task found its client gone and built nothing; it gave its slot back all the same.
    QCOMPARE(countCalls("tmq_conf_new"), 0);
    QCOMPARE(taosctl_live_handles("tmq"), 0);
    QCOMPARE(limit.pool->activeThreadCount(), 0);
}

void ConsumeTest::destructionFromOwnCallback()
{
    prepare();
    std::atomic<int> calls{0};
    Halvern *c = rootClient().release();
    c->subscribe(QStringLiteral("topic_t"), [&calls, c](const char *, const char *) {
        ++calls;
        delete c;
    });
    c->start();
    {
        AdminConnection admin("taosdata");
        RUN_OK(admin, "INSERT INTO t VALUES (1000, 1, 'a') (2000, 2, 'b')");
        RUN_OK(admin, "INSERT INTO t VALUES (3000, 3, 'c')");
    }

    // One row was delivered; the loop stopped, freed the message and closed its consumer.
    QTRY_COMPARE(calls.load(), 1);
    QTRY_COMPARE(taosctl_live_handles("tmq"), 0);
    QTRY_COMPARE(taosctl_live_handles("res"), 0);
    QCOMPARE(calls.load(), 1);
    QCOMPARE(taosctl_live_handles("conn"), 0);
    QCOMPARE(log->count(), 0);
}

void ConsumeTest::failedDeliveryEndsLoop_data()
{
    QTest::addColumn<bool>("emptyCallback");
    QTest::addColumn<QString>("line");

    QTest::newRow("callback emptied after start")
        << true << QStringLiteral("consume loop ended, reason: no row callback");
    QTest::newRow("throwing callback") << false << QStringLiteral("consume loop ended, reason: boom");
}

void ConsumeTest::failedDeliveryEndsLoop()
{
    QFETCH(bool, emptyCallback);
    QFETCH(QString, line);
    prepare();
    std::atomic<int> calls{0};
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), [&calls](const char *, const char *) {
        ++calls;
        throw std::runtime_error("boom");
    });
    c->start();
    if (emptyCallback)
        c->subscribe(QStringLiteral("topic_t"), {});
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a') (2000, 2, 'b')"));

    QTRY_COMPARE(log->count(), 1);
    COMPARE_LINE(log->lines().at(0), line);
    // The message was freed and the consumer closed, with no poll after the failed delivery.
    QTRY_COMPARE(taosctl_live_handles("tmq"), 0);
    QCOMPARE(taosctl_live_handles("res"), 0);
    const auto journal = taosctl_journal();
    int delivered = -1;
    int freed = -1;
    int close = -1;
    for (int i = 0; i < int(journal.size()); ++i) {
        const TaosCtlCall &call = journal[i];
        if (call.function == "tmq_consumer_poll") {
            QVERIFY2(delivered < 0 || !call.result, "a second message was polled");
            if (call.result)
                delivered = i;
        }
        if (call.function == "taos_free_result" && delivered >= 0
            && call.args.at(0) == journal[delivered].result)
            freed = i;
        if (call.function == "tmq_consumer_close")
            close = i;
    }
    QVERIFY(delivered >= 0);
    QVERIFY(freed > delivered);
    QVERIFY(close > freed);
    QCOMPARE(calls.load(), emptyCallback ? 0 : 1);
    QCOMPARE(log->count(), 1);
}

void ConsumeTest::hostPoolTasksStillRun()
{
    prepare();
    PoolLimit limit(2);

    std::vector<std::unique_ptr<Halvern>> clients;
    Receiver receiver;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<Halvern>());
        clients.back()->Setup("localhost", "root", "taosdata", 0);
    }
    for (auto &c : clients) {
        c->subscribe(QStringLiteral("topic_t"), receiver.callback());
        c->start();
    }
    QCOMPARE(countCalls("tmq_subscribe"), 2);

    // Not waitForFinished: that would run a queued task on this thread.
    std::atomic<bool> ran{false};
    runInPool(limit.pool, [&ran] { ran = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ran.load(), 5000);

    clients.clear();
    QCOMPARE(taosctl_live_handles("tmq"), 0);
}

void ConsumeTest::statementOnlyClientStartsNoLoop_data()
{
    QTest::addColumn<int>("registrations"); // 0: none; 1: an empty callback; 2: a callback, then an empty one

    QTest::newRow("never subscribed") << 0;
    QTest::newRow("empty callback") << 1;
    QTest::newRow("callback replaced by an empty one") << 2;
}

// A client whose row callback is empty when start connects builds no consumer: it runs
// statements only, however the registry stands.
void ConsumeTest::statementOnlyClientStartsNoLoop()
{
    QFETCH(int, registrations);
    prepare();
    Receiver receiver;
    auto c = rootClient();
    if (registrations == 2)
        c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    if (registrations >= 1)
        c->subscribe(QStringLiteral("topic_t"), {});
    c->start();
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));

    QCOMPARE(countCalls("taos_connect"), 1);
    QCOMPARE(countCalls("tmq_conf_new"), 0);
    QCOMPARE(taosctl_live_handles("tmq"), 0);
    AdminConnection admin("taosdata");
    QCOMPARE(admin.rows("SELECT * FROM t"), QStringList{QStringLiteral("1000 1 a")});
    c.reset();
    QCOMPARE(log->count(), 0);
    QCOMPARE(receiver.count(), 0);
}

// A statement-only client that writes while another client of the process consumes takes
// none of the rows: before, its loop joined the shared group and lost what it took.
void ConsumeTest::statementOnlyClientTakesNoRows()
{
    prepare();
    Receiver receiver;
    auto consumer = rootClient();
    auto writer = rootClient();
    consumer->subscribe(QStringLiteral("topic_t"), receiver.callback());
    consumer->start();
    writer->start();
    const int total = 200;
    for (int i = 0; i < total; ++i)
        writer->exec(QStringLiteral("INSERT INTO t VALUES (%1, %2, 'w')").arg(1000 + i).arg(i));

    QTRY_COMPARE(receiver.count(), total);
    QByteArrayList expected;
    for (int i = 0; i < total; ++i)
        expected << QByteArray::number(1000 + i) + ' ' + QByteArray::number(i) + " w";
    QCOMPARE(receiver.texts(), expected);
    QCOMPARE(countCalls("tmq_consumer_new"), 1);
    QCOMPARE(log->count(), 0);
}

void ConsumeTest::startReturnsOnceSubscribed_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("fail"); // a library call made to fail, or empty
    QTest::addColumn<int>("delayMs");     // how long every tmq_subscribe waits before it runs
    QTest::addColumn<int>("subscribes");  // tmq_subscribe calls made when start returned
    QTest::addColumn<QString>("line");    // the line printed by then, or empty

    QTest::newRow("subscribed") << QStringLiteral("topic_t") << QByteArray() << 0 << 1 << QString();
    // A mere race caught start returning before the subscription; a slow one shows it.
    QTest::newRow("slow subscription") << QStringLiteral("topic_t") << QByteArray() << 400 << 1 << QString();
    QTest::newRow("subscription refused") << QStringLiteral("no_such_topic") << QByteArray() << 0 << 1
                                          << QStringLiteral("Failed to tmq_subscribe():  ");
    QTest::newRow("consumer refused") << QStringLiteral("topic_t") << QByteArray("tmq_consumer_new") << 0
                                      << 0 << QStringLiteral("err Injected failure");
}

// start returns once its loop has made its subscription attempt (or ended): what the client
// subscribed to, and the lines about it, are there when it returns, and a client constructed
// right afterwards no longer empties the registry under that loop.
void ConsumeTest::startReturnsOnceSubscribed()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, fail);
    QFETCH(int, delayMs);
    QFETCH(int, subscribes);
    QFETCH(QString, line);
    prepare();
    if (!fail.isEmpty())
        taosctl_fail(fail.constData());
    taosctl_delay("tmq_subscribe", delayMs);

    Receiver receiver;
    auto c = rootClient();
    c->subscribe(topic, receiver.callback());
    c->start();
    const auto subscribed = callsOf("tmq_subscribe");
    const QList<LogLine> lines = log->lines();
    Halvern other;

    QCOMPARE(int(subscribed.size()), subscribes);
    // A failure is said, then that the loop tries again.
    QCOMPARE(lines.size(), line.isEmpty() ? 0 : 2);
    if (!line.isEmpty()) {
        QVERIFY2(lines[0].text.startsWith(lines[0].expected(line)), qPrintable(lines[0].text));
        QVERIFY2(lines[1].text.startsWith(lines[1].expected(QStringLiteral("consume loop retrying, reason: "))),
                 qPrintable(lines[1].text));
    }
    if (subscribes) {
        const auto appends = callsOf("tmq_list_append");
        QCOMPARE(int(appends.size()), 1);
        QCOMPARE(appends[0].args.at(1), Arg(topic.toStdString()));
    }
    if (line.isEmpty()) {
        c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
        QTRY_COMPARE(receiver.texts(), QByteArrayList{"1000 1 a"});
    }
}

void ConsumeTest::startFixesPositions_data()
{
    QTest::addColumn<int>("subscribeMs");
    QTest::addColumn<int>("assignMs");
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("topics");

    QTest::newRow("placed at once") << 0 << 0 << 1 << 1;
    QTest::newRow("placed late") << 0 << 1000 << 1 << 1;
    QTest::newRow("slow subscription, placed late") << 300 << 1000 << 1 << 1;
    QTest::newRow("two topics, placed late") << 0 << 1000 << 1 << 2;
    QTest::newRow("three clients, two vgroups, placed late") << 0 << 1000 << 3 << 1;
}

// Rows written at once after start returns are delivered, also where the server places a new
// consumer on its vgroups, and fixes its `latest` position, only some time after tmq_subscribe
// returned: start fixes the position on every vgroup of every topic before it returns.
void ConsumeTest::startFixesPositions()
{
    QFETCH(int, subscribeMs);
    QFETCH(int, assignMs);
    QFETCH(int, clients);
    QFETCH(int, topics);
    // Eight tables over both vgroups of the database; a topic over all of them, and a second
    // one over the same tables.
    QList<QByteArray> statements{"CREATE STABLE st (ts TIMESTAMP, v INT) TAGS (k INT)",
                                 "CREATE TOPIC topic_a AS STABLE st", "CREATE TOPIC topic_b AS STABLE st"};
    for (int k = 0; k < 8; ++k)
        statements << "CREATE TABLE st" + QByteArray::number(k) + " USING st TAGS (" + QByteArray::number(k) + ")";
    createDefaultDatabase(statements);
    TaosCtlWaits waits;
    waits.subscribeMs = subscribeMs;
    waits.assignMs = assignMs;
    taosctl_set_waits(waits);

    Receiver receiver;
    std::vector<std::unique_ptr<Halvern>> started;
    for (int i = 0; i < clients; ++i)
        started.push_back(rootClient());
    for (const auto &c : started) {
        c->subscribe(QStringLiteral("topic_a"), receiver.callback());
        if (topics == 2)
            c->subscribe(QStringLiteral("topic_b"), receiver.callback());
    }
    QElapsedTimer sinceLastStart;
    for (int i = 0; i < clients; ++i) {
        started[size_t(i)]->start();
        sinceLastStart.start();
        // Written as soon as start returns, long before the late placement.
        for (int k = 0; k < 8; ++k)
            started[size_t(i)]->exec(QStringLiteral("INSERT INTO st%1 VALUES (%2, %1)").arg(k).arg(1000 + i));
        // Delivered before the next client joins the group: its subscription moves a vgroup to
        // it, which starts there at the end (nothing is committed, as on a real server), so
        // rows of that vgroup its last holder had not polled yet would reach nobody.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.count(), 8 * (i + 1) * topics, subscribeMs + assignMs + 5000);
    }
    const int expected = 8 * clients * topics;
    // Nothing twice, and nothing that the late placement brings on its own: the wait reaches
    // past the last client's placement.
    if (assignMs > 0)
        QTest::qWait(int(std::max<qint64>(0, assignMs + assignMs / 2 - sinceLastStart.elapsed())));
    QCOMPARE(receiver.count(), expected);
    QCOMPARE(log->count(), 0);
}

void ConsumeTest::startSaysWhenPositionsAreNotFixed_data()
{
    QTest::addColumn<QByteArray>("fail");     // a library call that fails
    QTest::addColumn<int>("times");           // how many calls of it in a row
    QTest::addColumn<QString>("line");        // the line start prints, or empty
    QTest::addColumn<bool>("delivered");      // a row written once start returned arrives

    QTest::newRow("assignment refused once") << QByteArray("tmq_get_topic_assignment") << 1 << QString() << true;
    QTest::newRow("seek refused once") << QByteArray("tmq_offset_seek") << 1 << QString() << true;
    QTest::newRow("seek refused throughout") << QByteArray("tmq_offset_seek") << 1000
                                             << QStringLiteral("consumer position not fixed, reason: Injected failure")
                                             << false;
}

// A refused assignment or seek is tried again until start's bound; when the bound passes, start
// says so in one line and the loop consumes on.
void ConsumeTest::startSaysWhenPositionsAreNotFixed()
{
    QFETCH(QByteArray, fail);
    QFETCH(int, times);
    QFETCH(QString, line);
    QFETCH(bool, delivered);
    prepare();
    TaosCtlWaits waits;
    waits.assignMs = 2000;
    taosctl_set_waits(waits);
    for (int i = 1; i <= times; ++i)
        taosctl_fail(fail.constData(), i);

    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    taosctl_clear_faults();
    const QList<LogLine> lines = log->lines();
    QCOMPARE(lines.size(), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty())
        COMPARE_LINE(lines[0], line);
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
    if (delivered)
        QTRY_COMPARE(receiver.texts(), QByteArrayList{"1000 1 a"});
    // The loop polls on: what is written once the late placement came is delivered.
    QTest::qWait(waits.assignMs);
    c->exec(QStringLiteral("INSERT INTO t VALUES (2000, 2, 'b')"));
    QTRY_VERIFY(receiver.texts().contains("2000 2 b"));
}

// start called from a task of the global pool while every pool thread is busy and another
// task waits in the queue: the loop still gets a thread, and start returns subscribed.
void ConsumeTest::startFromBusyPoolTask()
{
    prepare();
    PoolLimit limit(2);
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());

    QVERIFY(limit.occupy());
    QSemaphore go;
    std::atomic<bool> starting{false};
    std::atomic<int> subscribedAtReturn{-1};
    runInPool(limit.pool, [&] {
        starting = true;
        go.acquire();
        c->start();
        subscribedAtReturn = countCalls("tmq_subscribe");
    });
    QTRY_VERIFY(starting.load());
    // A host task queued before start() that stays busy until start has returned: it must not
    // take the slot start() releases, or the loop would wait behind it.
    std::atomic<bool> queuedRan{false};
    runInPool(limit.pool, [&] {
        QElapsedTimer waited;
        waited.start();
        while (subscribedAtReturn.load() < 0 && waited.elapsed() < 20000)
            QThread::msleep(1);
        queuedRan = true;
    });
    go.release();

    QTRY_VERIFY_WITH_TIMEOUT(subscribedAtReturn.load() >= 0, 20000);
    QCOMPARE(subscribedAtReturn.load(), 1);
    limit.open();
    QTRY_VERIFY(queuedRan.load());
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
    QTRY_COMPARE(receiver.count(), 1);
}

// Every loop gives its slot back when it ends, whichever way it ends: afterwards the pool
// counts no active thread and runs no more tasks at once than its limit.
void ConsumeTest::endedLoopsGiveTheirSlotBack()
{
    prepare();
    PoolLimit limit(2);

    for (int i = 0; i < 3; ++i) {
        auto c = rootClient();
        c->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) {});
        c->start();
    }
    {
        auto refused = rootClient();
        refused->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) {});
        taosctl_fail("tmq_consumer_new");
        refused->start();
        auto thrown = rootClient();
        thrown->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) {
            throw std::runtime_error("boom");
        });
        thrown->start();
        thrown->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
        // The refused consumer's line and the thrown callback's; the refused loop's "retrying"
        // line may come before or after them (counting all three at once raced with it).
        const auto reported = [this] {
            int n = 0;
            for (const LogLine &l : log->lines())
                n += !l.text.contains(QLatin1String(" consume loop retrying, reason: "));
            return n;
        };
        QTRY_COMPARE(reported(), 2);
        QTRY_COMPARE(taosctl_live_handles("tmq"), 0);
    }
    QVERIFY(limit.pool->waitForDone(5000));
    QCOMPARE(limit.pool->activeThreadCount(), 0);

    std::mutex mutex;
    int running = 0;
    int most = 0;
    for (int i = 0; i < 6; ++i) {
        runInPool(limit.pool, [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                most = std::max(most, ++running);
            }
            QThread::msleep(20);
            std::lock_guard<std::mutex> lock(mutex);
            --running;
        });
    }
    QVERIFY(limit.pool->waitForDone(10000));
    QCOMPARE(most, 2);
}

// Registrations, settings and constructions made while a loop starts; the ThreadSanitizer run
// of this test is what proves them free of data races.
void ConsumeTest::registrationsWhileLoopStarts()
{
    prepare();
    Receiver receiver;
    auto c = rootClient();
    c->subscribe(QStringLiteral("topic_t"), receiver.callback());
    c->start();
    for (int i = 0; i < 200; ++i) {
        c->subscribe(QStringLiteral("topic_t"), receiver.callback());
        c->Setup("localhost", "root", "taosdata", 0);
        Halvern other;
        other.psubscribe(QStringLiteral("topic_t"), {});
    }
    c->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'a')"));
    QTRY_VERIFY(countCalls("tmq_subscribe") == 1);
    c.reset();
    QCOMPARE(taosctl_live_handles("tmq"), 0);
}

// With the real client's waits (scaled down: a subscription that returns after a rebalance
// interval, a close that waits before it leaves), every row written after start returns is
// delivered.
void ConsumeTest::startDeliversWithRealWaits_data()
{
    QTest::addColumn<int>("subscribeMs");
    QTest::addColumn<int>("closeMs");

    QTest::newRow("subscription after a rebalance interval") << 300 << 0;
    QTest::newRow("and slow closes") << 300 << 300;
}

void ConsumeTest::startDeliversWithRealWaits()
{
    QFETCH(int, subscribeMs);
    QFETCH(int, closeMs);
    prepare();
    TaosCtlWaits waits;
    waits.subscribeMs = subscribeMs;
    waits.closeMs = closeMs;
    taosctl_set_waits(waits);

    Receiver r;
    auto client = rootClient();
    client->subscribe(QStringLiteral("topic_t"), r.callback());
    QElapsedTimer clock;
    clock.start();
    client->start();
    // start waited for the subscription, not for its bound.
    QVERIFY2(clock.elapsed() >= subscribeMs - 10, qPrintable(QString::number(clock.elapsed())));
    for (int i = 0; i < 5; ++i)
        client->exec(QStringLiteral("INSERT INTO t VALUES (%1, %2, 'w')").arg(1000 + i).arg(i));
    QTRY_COMPARE(r.count(), 5);
    QCOMPARE(r.texts().first(), QByteArray("1000 0 w"));
    client.reset();
    QCOMPARE(taosctl_live_handles("tmq"), 0);
    QVERIFY2(log->count() == 0, qPrintable(log->lines().value(0).text));
}

// Clients started together with startAll wait for their subscriptions at the same time: about
// one rebalance interval for all, where one after another each adds its own. Every row written
// after it returns reaches one of them.
void ConsumeTest::startAllWaitsForOneSubscription()
{
    constexpr int kClients = 8, kSubscribeMs = 400;
    QList<QByteArray> tables;
    for (int k = 0; k < kClients; ++k)
        tables << "CREATE TABLE t" + QByteArray::number(k) + " USING st TAGS (" + QByteArray::number(k) + ")";
    createDefaultDatabase(QList<QByteArray>{"CREATE STABLE st (ts TIMESTAMP, v INT) TAGS (k INT)"} + tables
                          + QList<QByteArray>{"CREATE TOPIC topic_st AS SELECT * FROM st"});
    TaosCtlWaits waits;
    waits.subscribeMs = kSubscribeMs;
    taosctl_set_waits(waits);

    Receiver r;
    std::vector<std::unique_ptr<Halvern>> clients;
    QList<Halvern *> list;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(rootClient());
        list << clients.back().get();
    }
    for (const auto &client : clients)
        client->subscribe(QStringLiteral("topic_st"), r.callback());
    QElapsedTimer clock;
    clock.start();
    Halvern::startAll(list << nullptr);
    const qint64 took = clock.elapsed();
    QCOMPARE(countCalls("tmq_subscribe"), kClients);
    // One after another they would take kClients * 400 ms = 3.2 s.
    QVERIFY2(took >= kSubscribeMs - 10 && took < kClients * kSubscribeMs / 2,
             qPrintable(QStringLiteral("startAll took %1 ms").arg(took)));
    for (int k = 0; k < kClients; ++k)
        clients[0]->exec(QStringLiteral("INSERT INTO t%1 VALUES (1000, %1)").arg(k));
    QTRY_COMPARE(r.count(), kClients);
    // A second startAll changes nothing: every client is connected.
    Halvern::startAll(list);
    QCOMPARE(countCalls("taos_connect"), kClients);
    clients.clear();
    QCOMPARE(taosctl_live_handles("tmq"), 0);
    QVERIFY2(log->count() == 0, qPrintable(log->lines().value(0).text));
    qInfo("startAll of %d clients with a %d ms subscription wait: %lld ms", kClients, kSubscribeMs, took);
}

// A client destroyed while its loop's consumer is still closing (the close of a subscribed
// consumer takes its time on a real server) waits for the close and releases everything once:
// from the host's thread after its loop ended on a throwing callback, or from its own callback.
void ConsumeTest::destructionDuringSlowClose_data()
{
    QTest::addColumn<bool>("fromCallback");

    QTest::newRow("loop ended, then destroyed by the host") << false;
    QTest::newRow("destroyed from its own callback") << true;
}

void ConsumeTest::destructionDuringSlowClose()
{
    QFETCH(bool, fromCallback);
    constexpr int kCloseMs = 500;
    prepare();
    TaosCtlWaits waits;
    waits.closeMs = kCloseMs;
    taosctl_set_waits(waits);

    std::atomic<int> calls{0};
    auto client = rootClient();
    Halvern *const raw = client.get();
    client->subscribe(QStringLiteral("topic_t"), [&](const char *, const char *) {
        ++calls;
        if (fromCallback)
            delete raw; // the loop stops when this returns, then closes slowly
        else
            throw std::runtime_error("ends the loop"); // the loop closes slowly
    });
    client->start();
    client->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1, 'x')"));
    QTRY_COMPARE(calls.load(), 1);
    QElapsedTimer clock;
    clock.start();
    if (fromCallback)
        client.release(); // deleted by its own callback
    else
        client.reset(); // while the consumer is closing
    QTRY_COMPARE(taosctl_live_handles("tmq"), 0);
    QTRY_COMPARE(taosctl_live_handles("conn"), 0);
    QTRY_COMPARE(countCalls("tmq_consumer_close"), 1);
    QCOMPARE(calls.load(), 1);
    qInfo("destroyed during a %d ms close: gone after %lld ms", kCloseMs, clock.elapsed());
}

QTEST_GUILESS_MAIN(ConsumeTest)
#include "tst_consume.moc"
