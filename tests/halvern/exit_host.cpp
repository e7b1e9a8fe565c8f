// A host that starts clients and returns from main while their consume loops run.
//   exit_host parented   a client parented to the application
//   exit_host leaked     a client never deleted
//   exit_host noapp      no QCoreApplication at all
//   exit_host many       twenty clients parented to the application
//   exit_host slowclose  ten clients whose consumers take 1 s to close; prints "quit took: N ms"
//   exit_host late       a client started from a pool task once the application object is
//                        being destroyed (Qt waits for the global pool then); Halvern's lines
//                        go to standard output
//   exit_host afterhooks a client started from a pool task by a post routine that runs after
//                        Halvern's shutdown routine, before Qt marks the application closing
//   exit_host blockdelete  a callback hands each row to the main thread with a blocking queued
//                        call while rows keep arriving; the main thread deletes the client from
//                        the slot of one row (so the callback waits for the deleting thread);
//                        prints "delete took: N ms" and "rows after delete: N"
//   exit_host blockexit  the same callback, the client parented to the application; the slot
//                        quits the application and main returns while rows keep arriving
// Halvern's lines go to standard output in the modes late, afterhooks, blockdelete and blockexit.
// At static destruction it prints how many consumers are still open ("open consumers: N"); in
// the mode "many" also how many polls were made after the first loop closed its consumer
// ("polls after the first close: N").
#include "Halvern.h"

#include "taos.h"
#include "taos_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<int> rows{0};
// Rows a blocking callback began to hand over to the main thread.
std::atomic<int> handingOver{0};

// Destroyed after the loops' exit handler has run (it is registered later, by start) and
// before the client library's own statics.
struct OpenConsumersAtExit
{
    ~OpenConsumersAtExit()
    {
        std::printf("open consumers: %d\n", taosctl_live_handles("tmq"));
        std::fflush(stdout);
    }
};

void run(Halvern *client)
{
    client->Setup("localhost", "root", "taosdata", 0);
    client->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) { ++rows; });
    client->start();
}

// The loops are polling once a row came through.
void writeAndWait(Halvern *client, int expected)
{
    client->exec(QStringLiteral("INSERT INTO t VALUES (now, 1)"));
    while (rows.load() < expected)
        QThread::msleep(1);
}

void toStdout(QtMsgType, const QMessageLogContext &, const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

void returning()
{
    std::puts("returning");
    std::fflush(stdout);
}

// Writes a row a millisecond on a connection of its own until stopped (at most 30 s).
class Writer
{
public:
    Writer()
        : thread([this] {
            TAOS *conn = taos_connect("localhost", "root", "taosdata", "taosdata", 0);
            const long long first = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
            for (int i = 0; i < 30000 && !stopped.load(); ++i) {
                const std::string sql = "INSERT INTO t VALUES (" + std::to_string(first + i) + ", " + std::to_string(i) + ")";
                taos_free_result(taos_query(conn, sql.c_str()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            taos_close(conn);
        })
    {
    }
    ~Writer()
    {
        stopped = true;
        thread.join();
    }

private:
    std::atomic<bool> stopped{false};
    std::thread thread;
};

// A callback that hands each row to the main thread and waits until the main thread took it.
Halvern::RowCallback blockingHandOver(QObject *mainThreadObject, void (*slot)())
{
    return [mainThreadObject, slot](const char *, const char *) {
        ++handingOver;
        QMetaObject::invokeMethod(mainThreadObject, slot, Qt::BlockingQueuedConnection);
    };
}

Halvern *blockingClient(QObject *parent, void (*slot)())
{
    auto *client = new Halvern(parent);
    client->Setup("localhost", "root", "taosdata", 0);
    client->subscribe(QStringLiteral("topic_t"), blockingHandOver(QCoreApplication::instance(), slot));
    client->start();
    return client;
}

Halvern *g_blocking = nullptr;
std::atomic<bool> g_deleted{false};
std::atomic<int> g_rowsAfterDelete{0};

// The slot of the mode blockdelete: the fifth row's deletes the client, while the loop's
// callback waits for this very slot to return.
void deleteAtFifthRow()
{
    if (g_deleted.load()) {
        ++g_rowsAfterDelete;
        return;
    }
    if (++rows < 5)
        return;
    returning();
    QElapsedTimer clock;
    clock.start();
    delete g_blocking;
    g_deleted = true;
    std::printf("delete took: %lld ms\n", static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
    // The loop ends once this slot has returned and its callback with it.
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [] {
        if (taosctl_live_handles("tmq") == 0)
            QCoreApplication::quit();
    });
    poll->start(10);
}

void quitAtFifthRow()
{
    if (++rows == 5)
        QCoreApplication::quit();
}

// Registered before the application object exists, so that it runs after Halvern's shutdown
// routine (Qt runs the routines last added first) and before Qt marks the application closing.
void startFromPoolTaskAfterShutdownRoutine()
{
    std::atomic<bool> started{false};
    QThreadPool::globalInstance()->start([&started] {
        auto *late = new Halvern;
        run(late);
        std::puts("late start returned");
        std::fflush(stdout);
        started = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!started.load() && clock.elapsed() < 10000)
        QThread::msleep(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const char *mode = argv[1];

    TAOS *admin = taos_connect("localhost", "root", "taosdata", nullptr, 0);
    taos_free_result(taos_query(admin, "CREATE DATABASE taosdata VGROUPS 1"));
    taos_free_result(taos_query(admin, "CREATE TABLE taosdata.t (ts TIMESTAMP, v INT)"));
    taos_free_result(taos_query(admin, "CREATE TOPIC topic_t AS SELECT * FROM taosdata.t"));
    taos_close(admin);
    static OpenConsumersAtExit check;

    if (!strcmp(mode, "noapp")) {
        auto *client = new Halvern;
        run(client);
        writeAndWait(client, 1);
        returning();
        return 0;
    }
    if (!strcmp(mode, "slowclose")) {
        // Ten clients whose consumers take a second each to close, as on a real server, all
        // started at once: the application's destruction stops them together.
        QElapsedTimer clock;
        {
            QCoreApplication app(argc, argv);
            TaosCtlWaits waits;
            waits.closeMs = 1000;
            taosctl_set_waits(waits);
            QList<Halvern *> clients;
            for (int i = 0; i < 10; ++i)
                clients << new Halvern(&app);
            for (Halvern *client : clients) {
                client->Setup("localhost", "root", "taosdata", 0);
                client->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) {});
            }
            Halvern::startAll(clients);
            returning();
            clock.start();
        }
        std::printf("quit took: %lld ms\n", static_cast<long long>(clock.elapsed()));
        std::fflush(stdout);
        return 0;
    }
    if (!strcmp(mode, "many")) {
        {
            QCoreApplication app(argc, argv);
            // Each client its own group member: every one of them polls until the end.
            Halvern *clients[20];
            for (Halvern *&client : clients)
                client = new Halvern(&app);
            for (Halvern *client : clients)
                run(client);
            taosctl_journal_enable(true);
            returning();
        }
        int firstClose = -1;
        int polls = 0;
        const auto journal = taosctl_journal();
        for (int i = 0; i < int(journal.size()); ++i) {
            if (journal[size_t(i)].function == "tmq_consumer_close" && firstClose < 0)
                firstClose = i;
            if (journal[size_t(i)].function == "tmq_consumer_poll" && firstClose >= 0)
                ++polls;
        }
        std::printf("polls after the first close: %d\n", polls);
        std::fflush(stdout);
        return 0;
    }
    if (!strcmp(mode, "afterhooks"))
        qAddPostRoutine(startFromPoolTaskAfterShutdownRoutine);
    if (!strcmp(mode, "blockdelete") || !strcmp(mode, "blockexit")) {
        qInstallMessageHandler(toStdout);
        const bool exiting = !strcmp(mode, "blockexit");
        {
            // Rows go on arriving until the application is gone.
            Writer writer;
            QCoreApplication app(argc, argv);
            g_blocking = blockingClient(exiting ? &app : nullptr, exiting ? quitAtFifthRow : deleteAtFifthRow);
            app.exec();
            if (exiting) {
                // Main returns once the loop's callback waits for the main thread.
                QElapsedTimer clock;
                clock.start();
                while (handingOver.load() <= rows.load() && clock.elapsed() < 10000)
                    QThread::msleep(1);
                returning();
            }
        }
        if (!exiting) {
            std::printf("rows after delete: %d\n", g_rowsAfterDelete.load());
            std::fflush(stdout);
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    if (!strcmp(mode, "afterhooks")) {
        qInstallMessageHandler(toStdout);
        auto *client = new Halvern(&app);
        run(client);
        writeAndWait(client, 1);
    } else if (!strcmp(mode, "parented")) {
        auto *client = new Halvern(&app);
        run(client);
        writeAndWait(client, 1);
    } else if (!strcmp(mode, "late")) {
        qInstallMessageHandler(toStdout);
        auto *client = new Halvern(&app);
        run(client);
        writeAndWait(client, 1);
        // Waits until the application object is past its post routines, then starts a client
        // while ~QCoreApplication waits for the global pool.
        QThreadPool::globalInstance()->start([] {
            while (QCoreApplication::instance())
                QThread::msleep(1);
            auto *late = new Halvern;
            run(late);
            std::puts("late start returned");
            std::fflush(stdout);
        });
    } else if (!strcmp(mode, "leaked")) {
        auto *client = new Halvern;
        run(client);
        writeAndWait(client, 1);
    } else {
        return 2;
    }
    returning();
    return 0;
}
