// A host that starts a client and returns from main while its consume loop runs.
//   exit_host parented   client parented to the application
//   exit_host leaked     client never deleted
//   exit_host noapp      no QCoreApplication at all
#include "Halvern.h"

#include "taos.h"
#include "taos_control.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <atomic>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const char *mode = argv[1];

    TAOS *admin = taos_connect("localhost", "root", "taosdata", nullptr, 0);
    taos_free_result(taos_query(admin, "CREATE DATABASE taosdata"));
    taos_free_result(taos_query(admin, "CREATE TABLE taosdata.t (ts TIMESTAMP, v INT)"));
    taos_free_result(taos_query(admin, "CREATE TOPIC topic_t AS SELECT * FROM taosdata.t"));
    taos_close(admin);

    static std::atomic<int> rows{0};
    auto run = [](Halvern *client) {
        client->Setup("localhost", "root", "taosdata", 0);
        client->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) { ++rows; });
        client->start();
        client->exec(QStringLiteral("INSERT INTO t VALUES (1000, 1)"));
        // The loop is polling once the row came through.
        while (rows.load() == 0)
            QThread::msleep(1);
    };

    if (!strcmp(mode, "noapp")) {
        run(new Halvern);
        std::puts("returning");
        std::fflush(stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    if (!strcmp(mode, "parented"))
        run(new Halvern(&app));
    else if (!strcmp(mode, "leaked"))
        run(new Halvern);
    else
        return 2;
    std::puts("returning");
    std::fflush(stdout);
    return 0;
}
