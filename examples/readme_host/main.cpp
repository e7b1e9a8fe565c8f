#include <Halvern.h>
#include <taos.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QMetaObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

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
    const QByteArray password =
        qEnvironmentVariable("HALVERN_TAOS_ROOT_PASSWORD", QStringLiteral("taosdata")).toUtf8();

    // Halvern's connection names the database taosdata: create it, a table and a topic first.
    // Port 0: the client library's own (its taos.cfg, else 6030), for both connections.
    TAOS *conn = taos_connect("localhost", "root", password.constData(), nullptr, 0);
    if (!conn) {
        qCritical() << "cannot connect:" << taos_errstr(nullptr);
        return 1;
    }
    const bool ready = run(conn, "CREATE DATABASE IF NOT EXISTS taosdata")
        && run(conn, "CREATE TABLE IF NOT EXISTS taosdata.host_meter "
                     "(ts TIMESTAMP, current FLOAT, voltage INT, phase FLOAT)")
        && run(conn, "CREATE TOPIC IF NOT EXISTS topic_host AS SELECT * FROM taosdata.host_meter");
    taos_close(conn);
    if (!ready)
        return 1;

    const int rows = 3;
    QSet<int> received;                                 // the voltages of the rows back
    Halvern client;                                     // construct every client first
    client.Setup("localhost", "root", password.constData(), 0);
    client.subscribe(QStringLiteral("topic_host"), [&](const char *topic, const char *row) {
        // Runs on a pool thread: copy the text and hand it to the main thread.
        const QByteArray t(topic), r(row);
        QMetaObject::invokeMethod(&app, [&, t, r] {
            qInfo() << t << r;
            received.insert(r.split(' ').value(2).toInt());
            if (received.size() == rows)
                app.quit();                             // every row is in: done
        }, Qt::QueuedConnection);
    });
    client.start();                                     // returns once rows written now arrive
    for (int i = 0; i < rows; ++i)
        client.exec(QStringLiteral("INSERT INTO host_meter VALUES (now + %1s, %2, %3, 0.31)")
                        .arg(i).arg(10.3 + i).arg(219 + i));
    // A row that is not back within 10 s is not coming: say which, and fail.
    QTimer::singleShot(10000, &app, [&] {
        QStringList missing;
        for (int i = 0; i < rows; ++i)
            if (!received.contains(219 + i))
                missing << QString::number(219 + i);
        qCritical() << "rows not received within 10 s, voltage" << missing.join(QLatin1String(", "));
        app.exit(1);
    });
    return app.exec();
}
