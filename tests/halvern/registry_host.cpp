// A host that constructs a client while another's topics are in the registry, one way per mode,
// and prints Halvern's "topic registry emptied" lines (the line is written once per process,
// so each case needs a process of its own):
//   registry_host unstarted   a client subscribed; another constructed
//   registry_host twice       the same twice over
//   registry_host failed      a client subscribed and failed to connect; another constructed
//   registry_host started     a client subscribed and started; another constructed
//   registry_host destroyed   a client subscribed and was destroyed; another constructed
#include "Halvern.h"
#include "HalvernDiagnostics.h"

#include "taos.h"

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void registryLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const HalvernDiagnostic line = HalvernDiagnostic::fromMessage(type, context, text);
    if (line.kind == HalvernDiagnostic::RegistryEmptied) {
        std::printf("%s\n", qPrintable(line.message));
        std::fflush(stdout);
    }
}

void rows(const char *, const char *) {}

bool prepare()
{
    TAOS *conn = taos_connect("localhost", "root", "taosdata", nullptr, 0);
    if (!conn)
        return false;
    bool ok = true;
    for (const char *sql : {"CREATE DATABASE taosdata", "CREATE TABLE taosdata.t (ts TIMESTAMP, v INT)",
                            "CREATE TOPIC topic_t AS SELECT * FROM taosdata.t"}) {
        TAOS_RES *res = taos_query(conn, sql);
        ok = ok && taos_errno(res) == 0;
        taos_free_result(res);
    }
    taos_close(conn);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "";
    qInstallMessageHandler(registryLines);

    auto first = std::make_unique<Halvern>();
    first->Setup("localhost", "root", "taosdata", 0);
    first->subscribe(QStringLiteral("topic_t"), rows);
    if (std::strcmp(mode, "failed") == 0) {
        first->Setup("localhost", "root", "taosdata", 6031);
        first->start();
    } else if (std::strcmp(mode, "started") == 0) {
        if (!prepare())
            return 3;
        first->start();
    } else if (std::strcmp(mode, "destroyed") == 0) {
        first.reset();
    } else if (std::strcmp(mode, "unstarted") != 0 && std::strcmp(mode, "twice") != 0) {
        return 2;
    }
    Halvern second;
    if (std::strcmp(mode, "twice") == 0) {
        second.subscribe(QStringLiteral("other"), rows);
        Halvern third;
    }
    std::printf("done\n");
    return 0;
}
