// A host that returns from main while HalvernConsumers consume:
//   consumer_exit_host parented   a consumer parented to the application
//   consumer_exit_host leaked     a consumer never deleted
//   consumer_exit_host slowclose  ten consumers whose close takes 1 s; prints "quit took: N ms"
// At static destruction it prints how many consumers are still open ("open consumers: N").
#include "HalvernConsumer.h"

#include "taos.h"
#include "taos_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>

#include <cstdio>
#include <cstring>

namespace {

struct OpenConsumersAtExit
{
    ~OpenConsumersAtExit()
    {
        std::printf("open consumers: %d\n", taosctl_live_handles("tmq"));
        std::fflush(stdout);
    }
};

void returning()
{
    std::puts("returning");
    std::fflush(stdout);
}

// Started, and a row delivered to it.
bool consuming(HalvernConsumer *consumer, TAOS *admin)
{
    int rows = 0;
    QObject::connect(consumer, &HalvernConsumer::rowsReceived, consumer,
                     [&rows](const HalvernRowBatch &batch) { rows += batch.rowCount(); });
    consumer->setPassword(QStringLiteral("taosdata"));
    consumer->setTopics({QStringLiteral("topic_t")});
    consumer->start();
    if (!consumer->waitForConsuming(10000))
        return false;
    taos_free_result(taos_query(admin, "INSERT INTO taosdata.t VALUES (now, 1)"));
    QElapsedTimer timer;
    timer.start();
    while (rows == 0 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QObject::disconnect(consumer, &HalvernConsumer::rowsReceived, consumer, nullptr);
    return rows > 0;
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
    static OpenConsumersAtExit check;

    QElapsedTimer clock;
    {
        QCoreApplication app(argc, argv);
        if (!std::strcmp(mode, "parented")) {
            if (!consuming(new HalvernConsumer(&app), admin))
                return 1;
        } else if (!std::strcmp(mode, "leaked")) {
            if (!consuming(new HalvernConsumer, admin))
                return 1;
        } else if (!std::strcmp(mode, "slowclose")) {
            TaosCtlWaits waits;
            waits.closeMs = 1000;
            taosctl_set_waits(waits);
            for (int i = 0; i < 10; ++i) {
                auto *consumer = new HalvernConsumer(&app);
                consumer->setGroupId(QStringLiteral("group%1").arg(i)); // each gets the row
                if (!consuming(consumer, admin))
                    return 1;
            }
        } else {
            return 2;
        }
        taos_close(admin);
        returning();
        clock.start();
    }
    std::printf("quit took: %lld ms\n", static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
    return 0;
}
