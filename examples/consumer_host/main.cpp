/*
 * Sets up a database, table and topic over a QtSql connection, then subscribes a consumer to that
 * topic and writes three rows that should come back through it. Setup runs straight through and
 * exits with 1 on the first failure. After that the event loop drives everything: reaching the
 * Consuming state triggers the inserts, arriving batches are printed and counted, and either the
 * third row or a ten-second timer ends the process.
 */
#include <HalvernConsumer.h>
#include <HalvernSqlDriver.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QTimer>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);                   // its name is the consumer group's
    // The fallback applies only when the variable is unset; one set to an empty string gives an
    // empty password.
    const QString password = qEnvironmentVariable("HALVERN_TAOS_ROOT_PASSWORD", QStringLiteral("taosdata"));

    // The database, a table and a topic, through QtSql on the same client library.
    QSqlDatabase db = QSqlDatabase::addDatabase(new HalvernSqlDriver);
    db.setHostName(QStringLiteral("localhost"));
    db.setUserName(QStringLiteral("root"));
    db.setPassword(password);
    if (!db.open()) {
        qCritical() << "cannot connect:" << db.lastError().text();
        return 1;
    }
    QSqlQuery sql(db);
    // Order matters: the table needs its database, and the topic selects from the table.
    for (const char *statement : {"CREATE DATABASE IF NOT EXISTS power",
                                  "CREATE TABLE IF NOT EXISTS power.typed_meter "
                                  "(ts TIMESTAMP, current FLOAT, voltage INT, site NCHAR(16))",
                                  "CREATE TOPIC IF NOT EXISTS topic_typed AS SELECT * FROM power.typed_meter"}) {
        if (!sql.exec(QString::fromLatin1(statement))) {
            qCritical() << statement << sql.lastError().text();
            return 1;
        }
    }

    const int rows = 3;
    int received = 0;
    // Declared after the variables the lambdas capture by reference, so it is destroyed before
    // them.
    HalvernConsumer consumer;                           // group: the application's name
    consumer.setPassword(password);
    consumer.setTopics({QStringLiteral("topic_typed")});
    // Batches arrive on this thread, typed, with their columns' names.
    QObject::connect(&consumer, &HalvernConsumer::rowsReceived, [&](const HalvernRowBatch &batch) {
        for (int row = 0; row < batch.rowCount(); ++row) {
            qInfo().noquote() << batch.value(row, 0).toDateTime().toString(Qt::ISODateWithMs)
                              << batch.fields().at(2).name << batch.value(row, 2).toInt()
                              << batch.fields().at(1).name << batch.value(row, 1).toFloat()
                              << batch.value(row, 3).toString();
            if (++received == rows)
                app.quit();                             // every row is in: done
        }
    });
    // Only logs: the run goes on until the rows arrive or the timer fires.
    QObject::connect(&consumer, &HalvernConsumer::errorOccurred, [&](const HalvernError &error) {
        qCritical() << "consumer:" << error.text();
    });
    // Once Consuming, every row written is delivered: write three.
    QObject::connect(&consumer, &HalvernConsumer::stateChanged, [&](HalvernConsumer::State state) {
        if (state != HalvernConsumer::Consuming)
            return;
        sql.prepare(QStringLiteral("INSERT INTO power.typed_meter VALUES (?, ?, ?, ?)"));
        for (int i = 0; i < rows; ++i) {
            // Inserts may fall within the same millisecond T; adding i gives T, T+1 and T+2, so no
            // two rows share a timestamp, the table's key.
            sql.addBindValue(QDateTime::currentDateTimeUtc().addMSecs(i));
            sql.addBindValue(10.3 + i);
            sql.addBindValue(219 + i);
            sql.addBindValue(QStringLiteral("Zürich"));
            if (!sql.exec())
                qCritical() << "INSERT:" << sql.lastError().text();
        }
    });
    consumer.start();                                   // returns at once
    // Turns a lost row or failed insert into exit code 1 instead of an endless wait; quit() above
    // gives 0.
    QTimer::singleShot(10000, &app, [&] {
        qCritical() << received << "of" << rows << "rows received within 10 s";
        app.exit(1);
    });
    return app.exec();
}
