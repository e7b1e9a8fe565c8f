// A host that starts clients and returns from main while their consume loops run.
//   exit_host parented   a client parented to the application
//   exit_host leaked     a client never deleted
//   exit_host noapp      no QCoreApplication at all
//   exit_host many       twenty clients parented to the application
//   exit_host slowclose  ten clients whose consumers take 1 s to close; prints "quit took: N ms"
//   exit_host late       a client started from a pool task once the application object is
//                        being destroyed (Qt waits for the global pool then); Halvern's lines
//                        go to standard output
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

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int> rows{0};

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
    QCoreApplication app(argc, argv);
    if (!strcmp(mode, "parented")) {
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
