// Fixtures of the Halvern tests that run on any server, the embedded one or a real one shared by
// every suite: names of the test's own, a connection of its own, captured lines, received rows.
#ifndef HALVERN_SERVER_SUPPORT_H
#define HALVERN_SERVER_SUPPORT_H

#include "Halvern.h"
#include "LogCapture.h"
#include "taos.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

inline QByteArray rootPassword()
{
    const QByteArray setting = qgetenv("HALVERN_TAOS_ROOT_PASSWORD");
    return setting.isNull() ? QByteArray("taosdata") : setting;
}

// A name no other process and no earlier case uses, for a database, a table or a topic: a real
// server keeps what every test made, and several suites share it at once. Starts with prefix.
inline QByteArray uniqueName(const char *prefix)
{
    static const QByteArray run = QByteArray::number(QCoreApplication::applicationPid()) + "_"
                                  + QByteArray::number(QDateTime::currentMSecsSinceEpoch() % 100000000, 36);
    static std::atomic<int> counter{0};
    return QByteArray(prefix) + "_" + run + "_" + QByteArray::number(counter++);
}

// Milliseconds since the epoch now: a real server refuses timestamps outside the database's KEEP.
inline qint64 nowTs() { return QDateTime::currentMSecsSinceEpoch(); }

// A direct connection of the test itself, as root, for preparing and inspecting the server.
class AdminConnection
{
public:
    explicit AdminConnection(const char *db = nullptr)
        : conn(taos_connect("localhost", "root", rootPassword().constData(), db, 0))
    {
    }
    ~AdminConnection() { taos_close(conn); }
    AdminConnection(const AdminConnection &) = delete;
    AdminConnection &operator=(const AdminConnection &) = delete;

    bool isOpen() const { return conn != nullptr; }

    // Runs a statement and returns the library's error text, empty on success.
    QString run(const QByteArray &sql)
    {
        TAOS_RES *res = taos_query(conn, sql.constData());
        const QString error = taos_errno(res) == 0 ? QString() : QString::fromUtf8(taos_errstr(res));
        taos_free_result(res);
        return error;
    }

    // Runs a query and returns its rows as taos_print_row renders them.
    QStringList rows(const QByteArray &sql)
    {
        QStringList out;
        TAOS_RES *res = taos_query(conn, sql.constData());
        if (taos_errno(res) == 0) {
            std::vector<char> buf(1 << 20);
            while (TAOS_ROW row = taos_fetch_row(res)) {
                taos_print_row(buf.data(), row, taos_fetch_fields(res), taos_field_count(res));
                out << QString::fromUtf8(buf.data());
            }
        }
        taos_free_result(res);
        return out;
    }

private:
    TAOS *conn;
};

// Creates the database every client names by default where it is missing (a shared real server
// has it already).
inline void ensureDefaultDatabase()
{
    AdminConnection admin;
    QVERIFY(admin.isOpen());
    QCOMPARE(admin.run("CREATE DATABASE IF NOT EXISTS taosdata"), QString());
}

// A client set up as root for the default database, not started.
inline std::unique_ptr<Halvern> rootClient()
{
    auto client = std::make_unique<Halvern>();
    client->Setup("localhost", "root", rootPassword().constData(), 0);
    return client;
}

// Collects what reaches a row callback, from the loop's thread.
class Receiver
{
public:
    Halvern::RowCallback callback()
    {
        return [this](const char *topic, const char *text) {
            std::lock_guard<std::mutex> lock(mutex);
            rows.append({QByteArray(topic), QByteArray(text)});
        };
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return rows.size();
    }
    QList<QPair<QByteArray, QByteArray>> received() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return rows;
    }
    QByteArrayList texts() const
    {
        QByteArrayList out;
        for (const auto &row : received())
            out << row.second;
        return out;
    }

private:
    mutable std::mutex mutex;
    QList<QPair<QByteArray, QByteArray>> rows;
};

#define RUN_OK(admin, sql) QCOMPARE((admin).run(sql), QString())

#endif // HALVERN_SERVER_SUPPORT_H
