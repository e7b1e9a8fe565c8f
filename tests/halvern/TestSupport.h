// Fixtures shared by the Halvern tests: captured diagnostic lines and the library's journal.
#ifndef HALVERN_TEST_SUPPORT_H
#define HALVERN_TEST_SUPPORT_H

#include "Halvern.h"
#include "LogCapture.h"
#include "taos.h"
#include "taos_control.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Checks that a line came from the module at debug level and has exactly the given text after
// its file and line.
#define COMPARE_LINE(logLine, message)                                                           \
    do {                                                                                         \
        const LogLine &l_ = (logLine);                                                           \
        QCOMPARE(l_.type, QtDebugMsg);                                                           \
        QVERIFY2(l_.file.endsWith(QLatin1String("modules/Halvern/Halvern.cpp")),                 \
                 qPrintable(l_.file));                                                           \
        QVERIFY(l_.line > 0);                                                                    \
        QVERIFY(!l_.function.isEmpty());                                                         \
        QCOMPARE(l_.text, l_.expected(message));                                                 \
    } while (false)

using Arg = std::optional<std::string>;

inline std::vector<TaosCtlCall> callsOf(const char *function)
{
    std::vector<TaosCtlCall> calls;
    for (TaosCtlCall &call : taosctl_journal())
        if (call.function == function)
            calls.push_back(std::move(call));
    return calls;
}

inline int countCalls(const char *function)
{
    return int(callsOf(function).size());
}

inline QString argText(const Arg &arg)
{
    return arg ? QString::fromStdString(*arg) : QStringLiteral("<null>");
}

// A direct connection of the test itself, as root, for preparing and inspecting the server.
class AdminConnection
{
public:
    explicit AdminConnection(const char *db = nullptr)
        : conn(taos_connect("localhost", "root", "taosdata", db, 0))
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

// Every test function starts from the server's initial state with the journal on and its
// lines captured, and ends by putting the server back.
inline std::unique_ptr<LogCapture> beginServerCase()
{
    taosctl_reset();
    taosctl_journal_enable(true);
    return std::make_unique<LogCapture>();
}

inline void endServerCase(std::unique_ptr<LogCapture> &log)
{
    log.reset();
    taosctl_journal_enable(false);
    taosctl_reset();
}

// A client set up as root for the default database, not started.
inline std::unique_ptr<Halvern> rootClient()
{
    auto client = std::make_unique<Halvern>();
    client->Setup("localhost", "root", "taosdata", 0);
    return client;
}

// The same client, started: connected when the default database exists.
inline std::unique_ptr<Halvern> connectedClient()
{
    auto client = rootClient();
    client->start();
    return client;
}

// Creates the database every client names by default, runs the statements in it and empties
// the journal, so that a test's journal starts with its own calls.
inline void createDefaultDatabase(const QList<QByteArray> &statements = {})
{
    AdminConnection admin;
    QVERIFY(admin.isOpen());
    QCOMPARE(admin.run("CREATE DATABASE taosdata"), QString());
    QCOMPARE(admin.run("USE taosdata"), QString());
    for (const QByteArray &sql : statements)
        QCOMPARE(admin.run(sql), QString());
    taosctl_journal_clear();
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

#endif // HALVERN_TEST_SUPPORT_H
