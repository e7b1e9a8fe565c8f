// A tiny host built against the installed package: prepares a database, a table and a topic
// with the client library, then receives one inserted row through Halvern. Exits 0 only when
// the row arrives as expected.
#include <Halvern.h>      // the package puts include/Halvern on the include path ...
#include <Halvern/taos.h> // ... and include/ too

#include <QtCore/QCoreApplication>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>

namespace {

bool run(TAOS *conn, const char *sql)
{
    TAOS_RES *res = taos_query(conn, sql);
    const bool ok = taos_errno(res) == 0;
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", sql, taos_errstr(res));
    taos_free_result(res);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    TAOS *conn = taos_connect(nullptr, "root", "taosdata", nullptr, 0);
    if (!conn) {
        std::fprintf(stderr, "taos_connect: %s\n", taos_errstr(nullptr));
        return 1;
    }
    const bool prepared = run(conn, "CREATE DATABASE IF NOT EXISTS taosdata")
        && run(conn, "CREATE TABLE taosdata.meter (ts TIMESTAMP, v INT)")
        && run(conn, "CREATE TOPIC meter_topic AS SELECT * FROM taosdata.meter");
    taos_close(conn);
    if (!prepared)
        return 1;

    std::promise<std::string> first;
    std::once_flag once;
    {
        Halvern client;
        client.Setup("localhost", "root", "taosdata", 0);
        client.subscribe(QStringLiteral("meter_topic"), [&](const char *topic, const char *row) {
            const std::string text = std::string(topic) + ": " + row;
            std::call_once(once, [&] { first.set_value(text); });
        });
        client.start();
        client.exec(QStringLiteral("INSERT INTO meter VALUES (1700000000000, 42)"));

        std::future<std::string> received = first.get_future();
        if (received.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fprintf(stderr, "no row received within 30 s\n");
            return 1;
        }
        const std::string text = received.get();
        std::printf("received %s\n", text.c_str());
        if (text != "meter_topic: 1700000000000 42")
            return 1;
    }
    return 0;
}
