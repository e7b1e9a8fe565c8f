// halvern-waits: what a host waits for, on whichever client library it is built with (the
// embedded one, or a real server's with HALVERN_SYSTEM_TAOS=ON; the server is the one the client
// library's configuration names, e.g. TAOS_FIRST_EP and TAOS_SERVER_PORT). Prints figures, no
// verdicts: the client library's own waits (a subscription, the close of a subscribed consumer,
// an unsubscription, ten closes at once, a connection to a closed port) beside Halvern's (start,
// destroying a started client, ten clients started one after another and with startAll, quitting
// an application with ten started clients, a failed start against a closed port); then Halvern's
// delivery against the raw poll/fetch/print loop in paired rounds, raw and Halvern alternating,
// whose figure is the median of the rounds' ratios; last, the QtSql driver's SELECT and
// execBatch against the raw calls (sql_bench.cpp; --sql-rounds 0 leaves them out).
//
//   halvern-waits [--rows N] [--rounds N] [--samples N] [--sql-rows N] [--batch-rows N]
//                 [--sql-rounds N]
#include "Halvern.h"
#include "HalvernConsumer.h"
#include "SqlBench.h"
#include "taos.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QProcess>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QByteArray rootPassword()
{
    const QByteArray setting = qgetenv("HALVERN_TAOS_ROOT_PASSWORD");
    return setting.isNull() ? QByteArray("taosdata") : setting;
}

// A port of localhost where nothing listens: bound once by the system's choice, then freed.
uint16_t closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

class Admin
{
public:
    Admin() : conn(taos_connect("localhost", "root", rootPassword().constData(), nullptr, 0)) {}
    ~Admin() { taos_close(conn); }
    bool isOpen() const { return conn != nullptr; }
    bool runQuiet(const QByteArray &sql)
    {
        TAOS_RES *res = taos_query(conn, sql.constData());
        const bool ok = taos_errno(res) == 0;
        taos_free_result(res);
        return ok;
    }
    bool run(const QByteArray &sql)
    {
        TAOS_RES *res = taos_query(conn, sql.constData());
        const bool ok = taos_errno(res) == 0;
        if (!ok)
            std::fprintf(stderr, "halvern-waits: %s: %s\n", sql.constData(), taos_errstr(res));
        taos_free_result(res);
        return ok;
    }

private:
    TAOS *conn;
};

// Names of this run's own: the server keeps what every run made.
QByteArray runName()
{
    static const QByteArray name = "hw" + QByteArray::number(QCoreApplication::applicationPid()) + "_"
                                   + QByteArray::number(QDateTime::currentMSecsSinceEpoch() % 100000000, 36);
    return name;
}

// The topics made and not dropped yet.
std::vector<QByteArray> g_topics;

// A fresh table and a topic over it; returns the topic's name.
QByteArray freshTopic(Admin &admin, const char *what)
{
    static int counter = 0;
    const QByteArray n = runName() + "_" + what + QByteArray::number(counter++);
    if (!admin.run("CREATE TABLE " + runName() + "." + n + " (ts TIMESTAMP, v INT, s BINARY(16))")
        || !admin.run("CREATE TOPIC " + n + " AS SELECT * FROM " + runName() + "." + n))
        std::exit(1);
    g_topics.push_back(n);
    return n;
}

// Drops a topic once its consumers are gone (a server takes 20 by default). The server may still
// count a consumer that just closed: a few tries.
void dropTopic(Admin &admin, const QByteArray &topic)
{
    for (int i = 0; i < 10; ++i) {
        if (admin.runQuiet("DROP TOPIC IF EXISTS " + topic)) {
            g_topics.erase(std::remove(g_topics.begin(), g_topics.end(), topic), g_topics.end());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::fprintf(stderr, "halvern-waits: topic %s left on the server\n", topic.constData());
}

void dropTopics(Admin &admin)
{
    for (const QByteArray &topic : std::vector<QByteArray>(g_topics))
        dropTopic(admin, topic);
}

tmq_t *newConsumer(const QByteArray &group, const char *reset = "latest")
{
    const QByteArray password = rootPassword();
    tmq_conf_t *conf = tmq_conf_new();
    tmq_conf_set(conf, "group.id", group.constData());
    tmq_conf_set(conf, "td.connect.user", "root");
    tmq_conf_set(conf, "td.connect.pass", password.constData());
    tmq_conf_set(conf, "auto.offset.reset", reset);
    tmq_conf_set(conf, "enable.auto.commit", "false");
    char err[256] = {};
    tmq_t *tmq = tmq_consumer_new(conf, err, int32_t(sizeof err));
    tmq_conf_destroy(conf);
    if (!tmq) {
        std::fprintf(stderr, "halvern-waits: tmq_consumer_new: %s\n", err);
        std::exit(1);
    }
    return tmq;
}

int32_t subscribeTo(tmq_t *tmq, const QByteArray &topic)
{
    tmq_list_t *list = tmq_list_new();
    tmq_list_append(list, topic.constData());
    const int32_t code = tmq_subscribe(tmq, list);
    tmq_list_destroy(list);
    return code;
}

void noRows(const char *, const char *) {}

void setUp(Halvern &c, const QByteArray &topic, Halvern::RowCallback fn, unsigned port = 0)
{
    c.Setup("localhost", "root", rootPassword().constData(), port);
    c.subscribe(QString::fromLatin1(topic), std::move(fn));
}

std::unique_ptr<Halvern> client(const QByteArray &topic, Halvern::RowCallback fn, unsigned port = 0)
{
    auto c = std::make_unique<Halvern>();
    setUp(*c, topic, std::move(fn), port);
    return c;
}

// Ten clients of one topic: all constructed first (each constructor empties the registry of
// topic names), then set up.
std::vector<std::unique_ptr<Halvern>> tenClients(const QByteArray &topic)
{
    std::vector<std::unique_ptr<Halvern>> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back(std::make_unique<Halvern>());
    for (auto &c : clients)
        setUp(*c, topic, noRows);
    return clients;
}

// ---- one delivery round ----

// Holds the consumer at its first row until every row is stored, then counts the rest; the
// clock runs from the release to the last row.
class RoundCounter
{
public:
    explicit RoundCounter(qint64 rows) : rows(rows) {}

    void row()
    {
        if (seen == 0) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return released; });
        }
        if (++seen == rows) {
            std::lock_guard<std::mutex> lock(mutex);
            last = Clock::now();
            done = true;
            changed.notify_all();
        }
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        start = Clock::now();
        changed.notify_all();
    }
    // Rows per second after the release, or 0 when they did not all come within 60 s.
    double wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [this] { return done; }))
            return 0;
        return double(rows - 1) / std::chrono::duration<double>(last - start).count();
    }

private:
    const qint64 rows;
    qint64 seen = 0; // the consumer's thread only
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool done = false;
    Clock::time_point start, last;
};

void writeRows(Admin &admin, const QByteArray &table, qint64 rows)
{
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - rows;
    for (qint64 first = 0; first < rows; first += 1000) {
        QByteArray sql = "INSERT INTO " + runName() + "." + table + " VALUES";
        for (qint64 i = first; i < std::min(rows, first + 1000); ++i)
            sql += " (" + QByteArray::number(base + i) + ", " + QByteArray::number(i) + ", 'r')";
        if (!admin.run(sql))
            std::exit(1);
    }
}

double rawRound(Admin &admin, qint64 rows)
{
    const QByteArray topic = freshTopic(admin, "raw");
    RoundCounter counter(rows);
    // A fresh table: its earliest row is this round's first.
    tmq_t *tmq = newConsumer(topic, "earliest");
    subscribeTo(tmq, topic);
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        std::vector<char> buf(4096);
        while (!stop.load()) {
            TAOS_RES *msg = tmq_consumer_poll(tmq, 100);
            if (!msg)
                continue;
            while (TAOS_ROW row = taos_fetch_row(msg)) {
                taos_print_row(buf.data(), row, taos_fetch_fields(msg), taos_field_count(msg));
                counter.row();
            }
            taos_free_result(msg);
        }
    });
    writeRows(admin, topic, rows);
    counter.release();
    const double rate = counter.wait();
    stop.store(true);
    loop.join();
    tmq_consumer_close(tmq);
    dropTopic(admin, topic);
    return rate;
}

double halvernRound(Admin &admin, qint64 rows)
{
    const QByteArray topic = freshTopic(admin, "lib");
    RoundCounter counter(rows);
    auto c = client(topic, [&](const char *, const char *) { counter.row(); });
    c->start();
    writeRows(admin, topic, rows);
    counter.release();
    const double rate = counter.wait();
    c.reset();
    dropTopic(admin, topic);
    return rate;
}

// ---- the child that quits with ten started clients ----

int quitChild(const QByteArray &db, const QByteArray &topic)
{
    {
        // Another process: with the embedded library, another server, empty.
        Admin admin;
        if (!admin.run("CREATE DATABASE IF NOT EXISTS taosdata") || !admin.run("CREATE DATABASE IF NOT EXISTS " + db)
            || !admin.run("CREATE TABLE IF NOT EXISTS " + db + "." + topic + " (ts TIMESTAMP, v INT, s BINARY(16))")
            || !admin.run("CREATE TOPIC IF NOT EXISTS " + topic + " AS SELECT * FROM " + db + "." + topic))
            return 1;
    }
    static int argc = 1;
    static char name[] = "quit-child";
    static char *argv[] = {name, nullptr};
    auto *app = new QCoreApplication(argc, argv);
    QList<Halvern *> clients;
    for (int i = 0; i < 10; ++i)
        clients << new Halvern(app);
    for (Halvern *c : clients)
        setUp(*c, topic, noRows);
    Halvern::startAll(clients);
    const auto t = Clock::now();
    delete app; // stops every loop, then deletes the clients
    std::printf("%.0f\n", msSince(t));
    return 0;
}

struct Figure
{
    std::string name;
    double ms;
    std::string note;
};

} // namespace

// HalvernConsumer: its start to Consuming, one row written to its rowsReceived slot (the median
// and p99 of `samples` rows, each written once the last arrived), and its destruction.
void consumerFigures(Admin &admin, int samples, const std::function<void(const std::string &, double, const std::string &)> &add)
{
    const QByteArray topic = freshTopic(admin, "c");
    auto consumer = std::make_unique<HalvernConsumer>();
    consumer->setPassword(QString::fromUtf8(qgetenv("HALVERN_TAOS_ROOT_PASSWORD").isNull() ? QByteArray("taosdata")
                                                                                         : qgetenv("HALVERN_TAOS_ROOT_PASSWORD")));
    consumer->setGroupId(QString::fromUtf8(runName() + "_latency"));
    consumer->setTopics({QString::fromUtf8(topic)});
    auto t = Clock::now();
    consumer->start();
    if (!consumer->waitForConsuming(30000)) {
        std::fprintf(stderr, "halvern-waits: HalvernConsumer not consuming within 30 s\n");
        return;
    }
    add("HalvernConsumer: start to Consuming", msSince(t), "");
    std::vector<double> ms;
    Clock::time_point written;
    QEventLoop loop;
    QObject::connect(consumer.get(), &HalvernConsumer::rowsReceived, consumer.get(), [&](const HalvernRowBatch &) {
        ms.push_back(msSince(written));
        loop.quit();
    });
    for (int i = 0; i < samples; ++i) {
        const QByteArray sql = "INSERT INTO " + runName() + "." + topic + " VALUES (now, " + QByteArray::number(i) + ", 'x')";
        written = Clock::now();
        admin.run(sql);
        const size_t before = ms.size();
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (ms.size() == before)
            loop.exec();
        if (ms.size() == before) {
            std::fprintf(stderr, "halvern-waits: a row did not reach HalvernConsumer within 10 s\n");
            return;
        }
    }
    std::sort(ms.begin(), ms.end());
    add("HalvernConsumer: one row to its slot, median", ms[ms.size() / 2], "(" + std::to_string(samples) + " rows)");
    add("HalvernConsumer: one row to its slot, p99", ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], "");
    t = Clock::now();
    consumer.reset();
    add("HalvernConsumer: destroying a consuming consumer", msSince(t), "");
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--quit-child") == 0)
        return quitChild(argv[2], argv[3]);
    qint64 rows = 100000;
    int rounds = 5, samples = 3;
    int sqlRows = 200000, batchRows = 100000, sqlRounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows"))
            rows = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--samples"))
            samples = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sql-rows"))
            sqlRows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--batch-rows"))
            batchRows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sql-rounds"))
            sqlRounds = std::atoi(argv[i + 1]);
    }
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Admin admin;
    if (!admin.isOpen()) {
        std::fprintf(stderr, "halvern-waits: cannot connect: %s\n", taos_errstr(nullptr));
        return 1;
    }
    if (!admin.run("CREATE DATABASE IF NOT EXISTS taosdata") || !admin.run("CREATE DATABASE " + runName() + " VGROUPS 1"))
        return 1;
    std::printf("halvern-waits %s UTC; client library %s\n",
                qPrintable(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
                taos_get_client_info());

    std::vector<Figure> figures;
    auto add = [&](const std::string &name, double ms, const std::string &note = {}) {
        figures.push_back({name, ms, note});
        std::printf("  %-52s %9.1f ms %s\n", name.c_str(), ms, note.c_str());
    };
    const std::string ofSamples = "(median of " + std::to_string(samples) + ")";

    // The client library's own waits.
    {
        std::vector<double> sub, close;
        for (int i = 0; i < samples; ++i) {
            const QByteArray topic = freshTopic(admin, "w");
            tmq_t *tmq = newConsumer(topic);
            auto t = Clock::now();
            subscribeTo(tmq, topic);
            sub.push_back(msSince(t));
            t = Clock::now();
            tmq_consumer_close(tmq);
            close.push_back(msSince(t));
        }
        add("raw: tmq_subscribe", median(sub), ofSamples);
        add("raw: tmq_consumer_close of a subscribed consumer", median(close), ofSamples);
        const QByteArray topic = freshTopic(admin, "w");
        tmq_t *tmq = newConsumer(topic);
        subscribeTo(tmq, topic);
        const auto t = Clock::now();
        tmq_unsubscribe(tmq);
        add("raw: tmq_unsubscribe", msSince(t));
        tmq_consumer_close(tmq);
    }
    {
        const QByteArray topic = freshTopic(admin, "w");
        std::vector<tmq_t *> consumers;
        for (int i = 0; i < 10; ++i)
            consumers.push_back(newConsumer(topic + "_" + QByteArray::number(i)));
        std::vector<std::thread> threads;
        for (tmq_t *tmq : consumers)
            threads.emplace_back([tmq, &topic] { subscribeTo(tmq, topic); });
        auto t = Clock::now();
        for (auto &th : threads)
            th.join();
        add("raw: 10 tmq_subscribe at once", msSince(t));
        threads.clear();
        t = Clock::now();
        for (tmq_t *tmq : consumers)
            threads.emplace_back([tmq] { tmq_consumer_close(tmq); });
        for (auto &th : threads)
            th.join();
        add("raw: 10 closes of subscribed consumers at once", msSince(t));
    }
    const uint16_t closed = closedPort();
    {
        const auto t = Clock::now();
        TAOS *conn = taos_connect("localhost", "root", rootPassword().constData(), nullptr, closed);
        add("raw: taos_connect to a closed port", msSince(t), conn ? "(connected?)" : "");
        taos_close(conn);
    }

    // Halvern's.
    {
        std::vector<double> start, destroy;
        for (int i = 0; i < samples; ++i) {
            auto c = client(freshTopic(admin, "h"), noRows);
            auto t = Clock::now();
            c->start();
            start.push_back(msSince(t));
            t = Clock::now();
            c.reset();
            destroy.push_back(msSince(t));
        }
        add("Halvern: start", median(start), ofSamples);
        add("Halvern: destroying a started client", median(destroy), ofSamples);
    }
    {
        auto clients = tenClients(freshTopic(admin, "h"));
        auto t = Clock::now();
        for (auto &c : clients)
            c->start();
        add("Halvern: 10 clients started one after another", msSince(t));
        t = Clock::now();
        clients.clear();
        add("Halvern: 10 started clients destroyed one after another", msSince(t));
    }
    {
        auto clients = tenClients(freshTopic(admin, "h"));
        QList<Halvern *> list;
        for (auto &c : clients)
            list << c.get();
        const auto t = Clock::now();
        Halvern::startAll(list);
        add("Halvern: 10 clients with Halvern::startAll", msSince(t));
        clients.clear();
    }
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--quit-child"), QString::fromLatin1(runName()),
                     QString::fromLatin1(freshTopic(admin, "q"))});
        child.waitForFinished(120000);
        add("Halvern: quitting an application with 10 started clients",
            child.readAllStandardOutput().trimmed().toDouble(), "(the QCoreApplication's destruction)");
    }
    {
        auto c = client(freshTopic(admin, "h"), noRows, closed);
        const auto t = Clock::now();
        c->start();
        add("Halvern: a failed start against a closed port", msSince(t));
    }

    consumerFigures(admin, 200, add);
    dropTopics(admin);

    // Delivery in paired rounds.
    std::vector<double> raw, lib, ratios;
    for (int r = 0; r < rounds; ++r) {
        raw.push_back(rawRound(admin, rows));
        lib.push_back(halvernRound(admin, rows));
        ratios.push_back(raw.back() > 0 ? lib.back() / raw.back() : 0);
        std::printf("  round %d: raw %.0f rows/s, Halvern %.0f rows/s, ratio %.3f\n", r + 1, raw.back(),
                    lib.back(), ratios.back());
    }
    std::printf("\ndelivery of %lld rows a round, %d paired rounds (raw first, then Halvern)\n",
                static_cast<long long>(rows), rounds);
    std::printf("  median of the rounds' ratios, Halvern / raw   %.3f\n", median(ratios));
    std::printf("  median round, rows/s: raw %.0f, Halvern %.0f\n", median(raw), median(lib));
    std::printf("  best round, rows/s:   raw %.0f, Halvern %.0f\n", *std::max_element(raw.begin(), raw.end()),
                *std::max_element(lib.begin(), lib.end()));
    dropTopics(admin);

    // The QtSql driver against the raw calls, on this server.
    if (sqlRounds > 0)
        runSqlBench(sqlRows, batchRows, sqlRounds);
    return 0;
}
