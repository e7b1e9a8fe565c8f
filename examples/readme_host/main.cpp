#include <Halvern.h>
#include <HalvernSqlDriver.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QMetaObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

// Creates the database Halvern's connection names, a table and a topic, through QtSql on a
// connection with no database; false, with a line, when a statement fails.
static bool prepareServer(const QString &password)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(new HalvernSqlDriver, QStringLiteral("setup"));
    db.setHostName(QStringLiteral("localhost"));
    db.setUserName(QStringLiteral("root"));
    db.setPassword(password);
    if (!db.open()) {
        qCritical() << "cannot connect:" << db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    for (const char *sql : {"CREATE DATABASE IF NOT EXISTS taosdata",
                            "CREATE TABLE IF NOT EXISTS taosdata.host_meter "
                            "(ts TIMESTAMP, current FLOAT, voltage INT, phase FLOAT)",
                            "CREATE TOPIC IF NOT EXISTS topic_host AS SELECT * FROM taosdata.host_meter"}) {
        if (!q.exec(QString::fromLatin1(sql))) {
            qCritical() << sql << q.lastError().text();
            return false;
        }
    }
    return true;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString password = qEnvironmentVariable("HALVERN_TAOS_ROOT_PASSWORD", QStringLiteral("taosdata"));

    // Halvern's connection names the database taosdata: create it, a table and a topic first.
    // Port 0, and no port set in QtSql: the client library's own (its taos.cfg, else 6030).
    const bool ready = prepareServer(password);
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    if (!ready)
        return 1;

    const int rows = 3;
    QSet<int> received;                                 // the voltages of the rows back
    Halvern client;                                     // construct every client first
    client.Setup("localhost", "root", password.toUtf8().constData(), 0);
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
