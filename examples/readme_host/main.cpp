#include <Halvern.h>
#include <taos.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QMetaObject>

// One statement on the client library's own connection; false, with a line, when it fails.
static bool run(TAOS *conn, const char *sql)
{
    TAOS_RES *res = taos_query(conn, sql);
    const int code = taos_errno(res);
    if (code != 0)
        qCritical() << sql << taos_errstr(res);
    taos_free_result(res);
    return code == 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray password = qEnvironmentVariable("HALVERN_TAOS_ROOT_PASSWORD", "taosdata").toUtf8();

    // Halvern's connection names the database taosdata: create it, a table and a topic first.
    // Port 0: the client library's own (its taos.cfg, else 6030), for both connections.
    TAOS *conn = taos_connect("localhost", "root", password.constData(), nullptr, 0);
    if (!conn) {
        qCritical() << "cannot connect:" << taos_errstr(nullptr);
        return 1;
    }
    const bool ready = run(conn, "CREATE DATABASE IF NOT EXISTS taosdata")
        && run(conn, "CREATE TABLE IF NOT EXISTS taosdata.d1001 "
                     "(ts TIMESTAMP, current FLOAT, voltage INT, phase FLOAT)")
        && run(conn, "CREATE TOPIC IF NOT EXISTS topic_meters AS SELECT * FROM taosdata.d1001");
    taos_close(conn);
    if (!ready)
        return 1;

    const int rows = 3;
    int received = 0;
    Halvern client;                                     // construct every client first
    client.Setup("localhost", "root", password.constData(), 0);
    client.subscribe("topic_meters", [&](const char *topic, const char *row) {
        // Runs on a pool thread: copy the text and hand it to the main thread.
        const QByteArray t(topic), r(row);
        QMetaObject::invokeMethod(&app, [&, t, r] {
            qInfo() << t << r;
            if (++received == rows)
                app.quit();                             // every row is in: done
        }, Qt::QueuedConnection);
    });
    client.start();                                     // connects, then starts consuming
    for (int i = 0; i < rows; ++i)
        client.exec(QStringLiteral("INSERT INTO d1001 VALUES (now + %1s, %2, 219, 0.31)")
                        .arg(i).arg(10.3 + i));
    return app.exec();
}
