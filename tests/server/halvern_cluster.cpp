// The cluster scenario of the real-server stage: Halvern clients in two processes on a
// three-node TDengine cluster (a database of 4 vgroups, REPLICA 3).
//
//   halvern-cluster run SYNC_DIR       the coordinator: prepares the database and topic, starts
//                                      two consumer processes, writes rows and prints figures
//   halvern-cluster run-group SYNC_DIR the same with HalvernConsumer members of one group that
//                                      commit after delivery (below)
//   halvern-cluster consume TOPIC FILE one Halvern client: each row it receives is appended to
//                                      FILE as "<v> <ms since the epoch>"; ends at "quit" or EOF
//   halvern-cluster member TOPIC GROUP FILE
//                                      one HalvernConsumer (CommitAfterDelivery), likewise
//
// First, while no client leaves, the two clients must divide every row exactly once. Then one
// server, the one leading most vgroups, is killed while a row is written every 10 ms and later
// started again; the coordinator prints what reached the clients across the failover (rows
// delivered, missing, delivered twice, how long delivery and writes stalled). The killing and the
// restart are the stage script's: the coordinator asks for them through files in SYNC_DIR
// ("kill" holds the port of the server to kill; the script answers "killed", then "restarted"
// after "restart").
//
// With HalvernConsumer members (run-group) the failover is followed, once the server is back, by
// one member leaving and a new one joining the group while rows are still written: the group
// resumes where the leaving member had committed, so every acknowledged row must reach a member
// (the scenario fails when one is missing); what the leaving member delivered after its last
// commit may come twice, and is counted.
#include "Halvern.h"
#include "HalvernConsumer.h"
#include "taos.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QByteArray rootPassword()
{
    const QByteArray setting = qgetenv("HALVERN_TAOS_ROOT_PASSWORD");
    return setting.isNull() ? QByteArray("taosdata") : setting;
}

// ---- the consumer process ----

int consume(const QString &topic, const QString &path)
{
    FILE *out = std::fopen(path.toLocal8Bit().constData(), "a");
    if (!out) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    std::mutex mutex;
    auto client = std::make_unique<Halvern>();
    client->Setup("localhost", "root", rootPassword().constData(), 0);
    client->subscribe(topic, [&](const char *, const char *row) {
        // "ts v": the value is the second field.
        const char *space = std::strchr(row, ' ');
        const long long v = space ? std::atoll(space + 1) : -1;
        std::lock_guard<std::mutex> lock(mutex);
        std::fprintf(out, "%lld %lld\n", v, nowMs());
        std::fflush(out);
    });
    client->start();
    std::printf("started\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    client.reset();
    std::fclose(out);
    return 0;
}

// One HalvernConsumer of GROUP committing after delivery; its batches arrive on this thread, so
// the event loop runs here and a reader thread waits for "quit" on stdin.
int member(const QString &topic, const QString &group, const QString &path)
{
    FILE *out = std::fopen(path.toLocal8Bit().constData(), "a");
    if (!out) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    int errors = 0, retries = 0;
    QString firstError;
    auto consumer = std::make_unique<HalvernConsumer>();
    consumer->setPassword(QString::fromUtf8(rootPassword()));
    consumer->setTopics({topic});
    consumer->setGroupId(group);
    // The defaults but for the group: a joining member starts at `latest` only where the group
    // has committed no position.
    consumer->setCommitMode(HalvernConsumer::CommitAfterDelivery);
    QObject::connect(consumer.get(), &HalvernConsumer::rowsReceived, consumer.get(),
                     [&](const HalvernRowBatch &batch) {
                         const qint64 ms = nowMs();
                         for (int r = 0; r < batch.rowCount(); ++r)
                             std::fprintf(out, "%lld %lld\n", batch.value(r, 1).toLongLong(), ms);
                         std::fflush(out);
                     });
    QObject::connect(consumer.get(), &HalvernConsumer::errorOccurred, consumer.get(),
                     [&](const HalvernError &e) {
                         if (errors++ == 0)
                             firstError = e.text();
                     });
    QObject::connect(consumer.get(), &HalvernConsumer::stateChanged, consumer.get(),
                     [&](HalvernConsumer::State state) {
                         if (state == HalvernConsumer::Retrying)
                             ++retries;
                     });
    consumer->start();
    if (!consumer->waitForConsuming(60000)) {
        std::fprintf(stderr, "member of %s: not consuming within 60 s\n", qPrintable(group));
        return 1;
    }
    std::printf("started\n");
    std::fflush(stdout);
    std::thread reader([] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    reader.join();
    // The destructor commits what was delivered and waits for the close (bounded).
    consumer.reset();
    std::fclose(out);
    std::fprintf(stderr, "member %lld: %d errors, %d retries%s%s\n", QCoreApplication::applicationPid(),
                 errors, retries, errors ? ", the first: " : "", qPrintable(firstError));
    return 0;
}

// ---- the coordinator ----

class Admin
{
public:
    Admin() : conn(taos_connect("localhost", "root", rootPassword().constData(), nullptr, 0)) {}
    ~Admin() { taos_close(conn); }
    bool isOpen() const { return conn != nullptr; }

    // The library's error text, empty on success.
    QByteArray run(const QByteArray &sql)
    {
        TAOS_RES *res = taos_query(conn, sql.constData());
        const QByteArray error = taos_errno(res) == 0 ? QByteArray() : QByteArray(taos_errstr(res));
        taos_free_result(res);
        return error;
    }
    QList<QByteArrayList> rows(const QByteArray &sql)
    {
        QList<QByteArrayList> out;
        TAOS_RES *res = taos_query(conn, sql.constData());
        if (taos_errno(res) == 0) {
            std::vector<char> buf(1 << 16);
            while (TAOS_ROW row = taos_fetch_row(res)) {
                taos_print_row(buf.data(), row, taos_fetch_fields(res), taos_field_count(res));
                out << QByteArray(buf.data()).split(' ');
            }
        }
        taos_free_result(res);
        return out;
    }

private:
    TAOS *conn;
};

bool waitForFile(const QString &path, int seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!QFile::exists(path)) {
        if (Clock::now() > deadline)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void touch(const QString &path, const QByteArray &content = QByteArray())
{
    QFile f(path + QLatin1String(".part"));
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    f.close();
    QFile::rename(path + QLatin1String(".part"), path);
}

struct Receipt
{
    qint64 v;
    qint64 ms;
};

// Every receipt recorded so far in the consumers' files.
std::vector<Receipt> receipts(const QStringList &files)
{
    std::vector<Receipt> out;
    for (const QString &path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QByteArrayList parts = line.split(' ');
            if (parts.size() == 2 && line.endsWith(parts[1]))
                out.push_back({parts[0].toLongLong(), parts[1].toLongLong()});
        }
    }
    return out;
}

std::map<qint64, int> countsOf(const std::vector<Receipt> &rs)
{
    std::map<qint64, int> counts;
    for (const Receipt &r : rs)
        ++counts[r.v];
    return counts;
}

int receivedOf(const QString &path)
{
    return int(receipts({path}).size());
}

class Coordinator
{
public:
    // group: HalvernConsumer members of one group (committing after delivery) instead of
    // Halvern clients.
    Coordinator(const QString &sync, bool group) : sync(sync), group(group) {}

    int run()
    {
        tag = (group ? "hg" : "hc") + QByteArray::number(QCoreApplication::applicationPid());
        topic = tag + "_tp";
        Admin admin;
        if (!admin.isOpen())
            return fail("cannot connect: " + QByteArray(taos_errstr(nullptr)));
        const QByteArray db = tag;
        QList<QByteArray> prepare{"CREATE DATABASE IF NOT EXISTS taosdata",
                                  "CREATE DATABASE " + db + " VGROUPS 4 REPLICA 3",
                                  "CREATE STABLE " + db + ".st (ts TIMESTAMP, v BIGINT) TAGS (k INT)"};
        for (const QByteArray &sql : prepare)
            if (const QByteArray error = admin.run(sql); !error.isEmpty())
                return fail(sql + ": " + error);
        // A table's vgroup follows from a hash of its name, so a few tables may leave a vgroup
        // without any; the consumer given only such vgroups would receive nothing however well
        // the group divides. Tables are added until every vgroup holds some.
        const QByteArray spread = createTables(admin, db);
        if (spread.isEmpty())
            return fail("tables in every vgroup: " + lastError);
        if (const QByteArray sql = "CREATE TOPIC " + topic + " AS SELECT ts, v FROM " + db + ".st";
            !(lastError = admin.run(sql)).isEmpty())
            return fail(sql + ": " + lastError);
        std::printf("database %s: 4 vgroups, REPLICA 3; leaders by dnode: %s; %d tables, by vgroup: %s\n",
                    db.constData(), leaderText(admin, db).constData(), tables, spread.constData());

        // Two consumer processes, started together.
        for (int i = 0; i < 2; ++i)
            launch();
        const auto startBegan = Clock::now();
        for (auto &p : consumers)
            if (!started(*p))
                return fail("a consumer process did not start");
        std::printf("two %s processes started in %.1f s\n",
                    group ? "HalvernConsumer (commit after delivery)" : "Halvern consumer",
                    secondsSince(startBegan));
        // The group divides the vgroups again when the second member joins: wait until both
        // hold vgroups, then a moment more.
        if (!waitForDivision(admin, 30))
            return fail("the two consumers were not both given vgroups within 30 s");
        QThread::msleep(1000);

        // Phase 1: nobody leaves; every row reaches exactly one of the two.
        const qint64 phase1 = group ? kPhase1Rows / 2 : kPhase1Rows;
        for (qint64 v = 0; v < phase1; ++v)
            if (!write(admin, db, v))
                return fail("a write failed before any fault: " + lastError);
        if (!waitForDelivery(phase1, acked, 60))
            std::printf("phase 1: delivery did not complete within 60 s\n");
        const auto counts1 = countsOf(receipts(files));
        int missing1 = 0, twice1 = 0;
        for (qint64 v = 0; v < phase1; ++v) {
            const auto it = counts1.find(v);
            if (it == counts1.end())
                ++missing1;
            else if (it->second > 1)
                ++twice1;
        }
        const int a = receivedOf(files[0]), b = receivedOf(files[1]);
        std::printf("phase 1, no member leaves: %lld rows written, received %d + %d, missing %d, "
                    "delivered twice %d\n", phase1, a, b, missing1, twice1);
        const bool divided = missing1 == 0 && twice1 == 0 && a > 0 && b > 0;

        // Phase 2: a row every 10 ms; the server leading most vgroups is killed after 1,000 rows
        // (group: 500), started again 15 s later; 500 more rows after it is back (group: the first
        // member leaves after 100 of them, a new one joins 300 rows later).
        const QByteArray victim = mostLeadingPort(admin, db);
        qint64 v = phase1;
        auto next = Clock::now();
        auto paced = [&](qint64 count) {
            for (qint64 i = 0; i < count; ++i, ++v) {
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
                write(admin, db, v);
                if (Clock::now() > next)
                    next = Clock::now();
            }
        };
        paced(group ? 500 : 1000);
        const qint64 killedAtMs = nowMs();
        touch(QDir(sync).filePath(QStringLiteral("kill")), victim);
        if (!waitForFile(QDir(sync).filePath(QStringLiteral("killed")), 30))
            return fail("the stage did not kill the server");
        std::printf("killed the server on port %s (it led the most vgroups) after %lld rows\n",
                    victim.constData(), v - phase1);
        const auto down = Clock::now();
        while (Clock::now() - down < std::chrono::seconds(15))
            paced(1);
        touch(QDir(sync).filePath(QStringLiteral("restart")));
        if (!waitForFile(QDir(sync).filePath(QStringLiteral("restarted")), 90))
            return fail("the stage did not start the server again");
        std::printf("the server on port %s is back\n", victim.constData());
        if (group) {
            paced(100);
            // The oldest member leaves (it commits what it delivered on its way out) while rows
            // go on; a new one joins and takes its share from the group's committed positions.
            consumers.front()->write("quit\n");
            consumers.front()->closeWriteChannel();
            std::printf("member 1 leaves after %lld rows\n", v - phase1);
            paced(300);
            const bool left = consumers.front()->waitForFinished(30000);
            launch();
            std::printf("member 1 %s; member 3 joins after %lld rows\n",
                        left ? "ended" : "did not end within 30 s", v - phase1);
            // Rows go on while it connects.
            const auto joinBegan = Clock::now();
            QProcess &joining = *consumers.back();
            while (!joining.canReadLine()) {
                if (Clock::now() - joinBegan > std::chrono::seconds(60))
                    return fail("the joining member did not start within 60 s");
                joining.waitForReadyRead(0);
                paced(1);
            }
            joining.readLine();
            std::printf("member 3 consuming %.1f s after it was started\n", secondsSince(joinBegan));
            paced(100);
        } else {
            paced(500);
        }
        const qint64 last = v;
        waitForDelivery(last, acked, 60);

        for (auto &p : consumers)
            if (p->state() != QProcess::NotRunning) {
                p->write("quit\n");
                p->closeWriteChannel();
            }
        for (auto &p : consumers)
            if (!p->waitForFinished(60000))
                p->kill();

        // The figures.
        const std::vector<Receipt> all = receipts(files);
        const auto counts = countsOf(all);
        int delivered = 0, missing = 0, twice = 0, unackedDelivered = 0;
        qint64 ackedCount = 0;
        for (qint64 x = phase1; x < last; ++x) {
            const auto it = counts.find(x);
            const bool got = it != counts.end();
            if (acked.count(x)) {
                ++ackedCount;
                got ? ++delivered : ++missing;
            } else if (got) {
                ++unackedDelivered;
            }
            if (got && it->second > 1)
                ++twice;
        }
        // Delivery's stall: the longest time without a row arriving, from the kill on, while
        // rows were still due; the writes': the longest time between two acknowledged writes.
        std::vector<qint64> times;
        for (const Receipt &r : all)
            if (r.v >= phase1 && r.ms >= killedAtMs - 1000)
                times.push_back(r.ms);
        std::sort(times.begin(), times.end());
        qint64 deliveryStall = 0;
        for (size_t i = 1; i < times.size(); ++i)
            deliveryStall = std::max(deliveryStall, times[i] - times[i - 1]);
        qint64 writeStall = 0;
        for (size_t i = 1; i < ackTimes.size(); ++i)
            writeStall = std::max(writeStall, ackTimes[i] - ackTimes[i - 1]);
        std::printf("phase 2, failover: %lld rows attempted, %lld acknowledged, %d failed\n",
                    last - phase1, ackedCount, int(last - phase1 - ackedCount));
        std::printf("  acknowledged rows delivered   %d\n", delivered);
        std::printf("  acknowledged rows missing     %d%s\n", missing,
                    missing ? "   <- acknowledged by the server, never delivered" : "");
        std::printf("  rows delivered twice          %d\n", twice);
        std::printf("  failed writes delivered anyway %d\n", unackedDelivered);
        std::printf("  longest delivery stall        %.1f s\n", deliveryStall / 1000.0);
        std::printf("  longest write stall           %.1f s\n", writeStall / 1000.0);
        if (!divided) {
            showLogs();
            return fail("the two clients did not divide the rows exactly once");
        }
        if (group && missing > 0)
            return fail(QByteArray::number(missing) + " acknowledged rows never reached a member");
        return 0;
    }

private:
    static constexpr int kTables = 8;       // at least, and more where a vgroup holds none
    static constexpr int kMostTables = 64;
    static constexpr qint64 kPhase1Rows = 2000;

    static double secondsSince(Clock::time_point t)
    {
        return std::chrono::duration<double>(Clock::now() - t).count();
    }

    // Starts one more consumer process, writing into a file of its own.
    void launch()
    {
        const int n = files.size();
        files << QDir(sync).filePath(QStringLiteral("consumer%1.rows").arg(n));
        // The client's own diagnostic lines (retries, rebuilds) go to a file of its own, shown
        // when the division fails.
        logs << QDir(sync).filePath(QStringLiteral("consumer%1.log").arg(n));
        auto p = std::make_unique<QProcess>();
        p->setStandardErrorFile(logs.last());
        QStringList args{group ? QStringLiteral("member") : QStringLiteral("consume"),
                         QString::fromLatin1(topic)};
        if (group)
            args << QString::fromLatin1(tag + "_group");
        p->start(QCoreApplication::applicationFilePath(), args << files.last());
        consumers.push_back(std::move(p));
    }

    // Until the process says "started", at most 60 s.
    static bool started(QProcess &p)
    {
        while (!p.canReadLine())
            if (!p.waitForReadyRead(60000))
                return false;
        p.readLine();
        return true;
    }

    // Every consumer process's diagnostic lines so far.
    void showLogs() const
    {
        for (const QString &path : logs) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = f.readAll();
            std::printf("-- stderr of %s (%lld bytes):\n%s%s", qPrintable(QFileInfo(path).fileName()),
                        qint64(text.size()), text.constData(), text.endsWith('\n') || text.isEmpty() ? "" : "\n");
        }
    }

    int fail(const QByteArray &why)
    {
        std::printf("halvern-cluster: %s\n", why.constData());
        for (auto &p : consumers)
            if (p->state() != QProcess::NotRunning) {
                p->write("quit\n");
                p->closeWriteChannel();
            }
        for (auto &p : consumers)
            if (!p->waitForFinished(30000))
                p->kill();
        return 1;
    }

    bool write(Admin &admin, const QByteArray &db, qint64 v)
    {
        const QByteArray sql = "INSERT INTO " + db + ".t" + QByteArray::number(v % tables)
                               + " VALUES (" + QByteArray::number(baseTs + v) + ", "
                               + QByteArray::number(v) + ")";
        lastError = admin.run(sql);
        if (!lastError.isEmpty())
            return false;
        acked.insert(v);
        ackTimes.push_back(nowMs());
        return true;
    }

    // Creates the tables t0, t1, ... (at least kTables) until each of the database's vgroups
    // holds one; returns how many each holds ("vgroup:count ..."), empty on failure (lastError).
    QByteArray createTables(Admin &admin, const QByteArray &db)
    {
        std::map<QByteArray, int> byVgroup;
        for (const QByteArrayList &row : admin.rows(
                 "SELECT vgroup_id FROM information_schema.ins_vgroups WHERE db_name = '" + db + "'"))
            byVgroup[row.value(0).trimmed()] = 0;
        if (byVgroup.empty()) {
            lastError = "the database's vgroups are not listed";
            return QByteArray();
        }
        auto empty = [&] {
            return std::any_of(byVgroup.begin(), byVgroup.end(), [](const auto &e) { return e.second == 0; });
        };
        for (tables = 0; tables < kTables || empty(); ++tables) {
            if (tables == kMostTables) {
                lastError = QByteArray::number(tables) + " tables leave a vgroup without any";
                return QByteArray();
            }
            const QByteArray name = "t" + QByteArray::number(tables);
            lastError = admin.run("CREATE TABLE " + db + "." + name + " USING " + db + ".st TAGS ("
                                  + QByteArray::number(tables) + ")");
            if (!lastError.isEmpty())
                return QByteArray();
            const QList<QByteArrayList> rows = admin.rows(
                "SELECT vgroup_id FROM information_schema.ins_tables WHERE db_name = '" + db
                + "' AND table_name = '" + name + "'");
            const auto it = rows.isEmpty() ? byVgroup.end() : byVgroup.find(rows.first().value(0).trimmed());
            if (it == byVgroup.end()) {
                lastError = "table " + name + " is in no vgroup of the database";
                return QByteArray();
            }
            ++it->second;
        }
        QByteArray text;
        for (const auto &[vgroup, n] : byVgroup)
            text += (text.isEmpty() ? "" : " ") + vgroup + ":" + QByteArray::number(n);
        return text;
    }

    // Waits until every acknowledged row below end arrived, or for at most seconds.
    bool waitForDelivery(qint64 end, const std::set<qint64> &ackedRows, int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            const auto counts = countsOf(receipts(files));
            bool all = true;
            for (qint64 x : ackedRows)
                if (x < end && !counts.count(x)) {
                    all = false;
                    break;
                }
            if (all)
                return true;
            QThread::msleep(200);
        }
        return false;
    }

    // Until every vgroup of the topic is held, by two consumers between them.
    bool waitForDivision(Admin &admin, int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            QSet<QByteArray> holders;
            int held = 0;
            for (const QByteArrayList &row : admin.rows(
                     "SELECT consumer_id FROM information_schema.ins_subscriptions WHERE topic_name = '"
                     + topic + "'")) {
                const QByteArray id = row.value(0).trimmed();
                if (!id.isEmpty() && id != "NULL") {
                    ++held;
                    holders << id;
                }
            }
            if (held == 4 && holders.size() == 2)
                return true;
            QThread::msleep(200);
        }
        return false;
    }

    // dnode id -> how many of the database's vgroups it leads.
    std::map<QByteArray, int> leaders(Admin &admin, const QByteArray &db)
    {
        std::map<QByteArray, int> out;
        for (const QByteArrayList &row : admin.rows(
                 "SELECT v1_dnode, v1_status, v2_dnode, v2_status, v3_dnode, v3_status FROM "
                 "information_schema.ins_vgroups WHERE db_name = '" + db + "'"))
            for (int i = 0; i + 1 < row.size(); i += 2)
                if (row[i + 1].startsWith("leader"))
                    ++out[row[i]];
        return out;
    }

    QByteArray leaderText(Admin &admin, const QByteArray &db)
    {
        QByteArray text;
        for (const auto &[dnode, n] : leaders(admin, db))
            text += (text.isEmpty() ? "" : ", ") + dnode + ": " + QByteArray::number(n);
        return text.isEmpty() ? QByteArray("none yet") : text;
    }

    QByteArray mostLeadingPort(Admin &admin, const QByteArray &db)
    {
        QByteArray best;
        int most = -1;
        for (const auto &[dnode, n] : leaders(admin, db))
            if (n > most) {
                most = n;
                best = dnode;
            }
        // No leader seen (an election under way): the second server will do.
        if (best.isEmpty())
            best = "2";
        for (const QByteArrayList &row :
             admin.rows("SELECT id, endpoint FROM information_schema.ins_dnodes"))
            if (row.size() >= 2 && row[0] == best)
                return row[1].mid(row[1].lastIndexOf(':') + 1).trimmed();
        return QByteArray();
    }

    const QString sync;
    const bool group;
    QByteArray tag;
    QByteArray topic;
    QStringList files;
    QStringList logs;
    std::vector<std::unique_ptr<QProcess>> consumers;
    const qint64 baseTs = nowMs() - 3600 * 1000;
    std::set<qint64> acked;
    std::vector<qint64> ackTimes;
    QByteArray lastError;
    int tables = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("consume"))
        return consume(args[2], args[3]);
    if (args.size() == 5 && args[1] == QLatin1String("member"))
        return member(args[2], args[3], args[4]);
    if (args.size() == 3 && (args[1] == QLatin1String("run") || args[1] == QLatin1String("run-group"))) {
        // Its lines go between the stage's own ones, as they happen.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return Coordinator(args[2], args[1] == QLatin1String("run-group")).run();
    }
    std::fprintf(stderr, "usage: %s run|run-group SYNC_DIR | consume TOPIC FILE | member TOPIC GROUP FILE\n",
                 argv[0]);
    return 2;
}
