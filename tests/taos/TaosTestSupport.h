// Fixtures shared by the embedded library's tests: a connection that closes itself, statements
// run to a whole outcome (code, text, rows as printed), and small consumer helpers.
#ifndef TAOS_TEST_SUPPORT_H
#define TAOS_TEST_SUPPORT_H

#include "taos.h"
#include "taos_control.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <functional>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

// Longest text taos_print_row writes for the current row, as the library documents it.
inline int printBound(TAOS_ROW row, TAOS_FIELD *fields, int *lengths, int n)
{
    int bound = 1;
    for (int i = 0; i < n; ++i) {
        int value = 317; // a number, bool or timestamp: at most the largest double under %f
        switch (fields[i].type) {
        case TSDB_DATA_TYPE_VARBINARY: value = 2 + 2 * lengths[i]; break; // "\x" and hex pairs
        case TSDB_DATA_TYPE_VARCHAR:
        case TSDB_DATA_TYPE_NCHAR:
        case TSDB_DATA_TYPE_GEOMETRY:
        case TSDB_DATA_TYPE_JSON: value = lengths[i]; break;
        default: break;
        }
        bound += (!row[i] ? 4 : value) + 1;
    }
    return bound;
}

// The current row as taos_print_row renders it, printed into a buffer of exactly the documented
// bound plus a guard, and the guard must stay untouched. The fields are taken for this row: a
// message's blocks each have their own.
inline QString printRow(TAOS_RES *res, TAOS_ROW row)
{
    const int n = taos_field_count(res);
    TAOS_FIELD *fields = taos_fetch_fields(res);
    int *lengths = taos_fetch_lengths(res);
    const int bound = printBound(row, fields, lengths, n);
    QByteArray buf(bound + 16, '\x7f');
    const int len = taos_print_row(buf.data(), row, fields, n);
    if (len < 0 || len >= bound || buf[len] != '\0' || buf[bound] != '\x7f')
        return QStringLiteral("<print_row overflow: %1 of %2>").arg(len).arg(bound);
    return QString::fromUtf8(buf.constData(), len);
}

// Every row of a result or message, as printRow renders it.
inline QStringList fetchAll(TAOS_RES *res)
{
    QStringList rows;
    while (TAOS_ROW row = taos_fetch_row(res)) rows << printRow(res, row);
    return rows;
}

struct Outcome {
    int code = 0;
    QString error;
    int affected = 0;
    int fields = 0;
    QStringList rows;
};

// What SHOW DATABASES lists: the server's two system databases, then those given.
inline QStringList withSystemDatabases(const QStringList &names = {})
{
    return QStringList{QStringLiteral("information_schema"), QStringLiteral("performance_schema")} + names;
}

inline Outcome run(TAOS *conn, const QByteArray &sql)
{
    Outcome o;
    TAOS_RES *res = taos_query(conn, sql.constData());
    o.code = taos_errno(res);
    o.error = QString::fromUtf8(taos_errstr(res));
    o.affected = taos_affected_rows(res);
    o.fields = taos_field_count(res);
    o.rows = fetchAll(res);
    taos_free_result(res);
    return o;
}

// A connection as root, closed when the fixture goes.
class Connection {
public:
    explicit Connection(const char *db = nullptr) : conn_(taos_connect(nullptr, "root", "taosdata", db, 0)) {}
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void close()
    {
        if (conn_) taos_close(conn_);
        conn_ = nullptr;
    }
    TAOS *get() const { return conn_; }
    Outcome run(const QByteArray &sql) const { return ::run(conn_, sql); }
    // Runs a statement that must succeed (the test fails otherwise); returns its rows.
    QStringList ok(const QByteArray &sql) const
    {
        const Outcome o = run(sql);
        if (o.code != 0)
            QTest::qFail(qPrintable(QStringLiteral("statement failed: %1: %2").arg(QString::fromUtf8(sql), o.error)),
                         __FILE__, __LINE__);
        return o.rows;
    }

private:
    TAOS *conn_;
};

// A consumer made from key/value settings, closed when the fixture goes.
class Consumer {
public:
    using Setting = std::pair<const char *, const char *>;
    using Settings = std::vector<Setting>;

    explicit Consumer(std::initializer_list<Setting> settings) : Consumer(Settings(settings), nullptr, nullptr) {}
    // autoCommitted: tmq_conf_set_auto_commit_cb's callback and parameter, when given.
    Consumer(const Settings &settings, tmq_commit_cb *autoCommitted, void *param)
    {
        tmq_conf_t *conf = tmq_conf_new();
        for (const auto &kv : settings) tmq_conf_set(conf, kv.first, kv.second);
        if (autoCommitted) tmq_conf_set_auto_commit_cb(conf, autoCommitted, param);
        char errstr[256] = {};
        tmq_ = tmq_consumer_new(conf, errstr, sizeof errstr);
        error_ = QString::fromUtf8(errstr);
        tmq_conf_destroy(conf);
    }
    ~Consumer() { close(); }
    Consumer(const Consumer &) = delete;
    Consumer &operator=(const Consumer &) = delete;

    int close()
    {
        int rc = 0;
        if (tmq_) rc = tmq_consumer_close(tmq_);
        tmq_ = nullptr;
        return rc;
    }
    tmq_t *get() const { return tmq_; }
    QString error() const { return error_; }

    int subscribe(const QStringList &topics) const
    {
        tmq_list_t *list = tmq_list_new();
        for (const QString &t : topics) tmq_list_append(list, t.toUtf8().constData());
        const int rc = tmq_subscribe(tmq_, list);
        tmq_list_destroy(list);
        return rc;
    }
    // The tests' usual form, subscribe({"tp"}): names as written in the test.
    int subscribe(std::initializer_list<const char *> topics) const
    {
        QStringList names;
        for (const char *t : topics) names << QString::fromUtf8(t);
        return subscribe(names);
    }

    // "topic table: row | row" for the next message, each further block of it adding
    // "; table: row | row"; an empty string when none came in time.
    QString next(int64_t timeoutMs = 1000, TAOS_RES **keep = nullptr) const
    {
        TAOS_RES *msg = tmq_consumer_poll(tmq_, timeoutMs);
        if (!msg) return QString();
        QString s = QString::fromUtf8(tmq_get_topic_name(msg)) + QLatin1Char(' ');
        QString table;
        QStringList rows;
        bool first = true;
        while (TAOS_ROW row = taos_fetch_row(msg)) {
            const char *name = tmq_get_table_name(msg);
            const QString t = QString::fromUtf8(name ? name : "(null)");
            if (first || t != table) {
                if (!first) s += rows.join(QStringLiteral(" | ")) + QStringLiteral("; ");
                s += t + QStringLiteral(": ");
                rows.clear();
                table = t;
                first = false;
            }
            rows << printRow(msg, row);
        }
        s += rows.join(QStringLiteral(" | "));
        if (keep) *keep = msg;
        else taos_free_result(msg);
        return s;
    }

    // Every message available now (short poll), as next() renders them.
    QStringList drain(int64_t timeoutMs = 50) const
    {
        QStringList out;
        for (QString m = next(timeoutMs); !m.isEmpty(); m = next(timeoutMs)) out << m;
        return out;
    }

private:
    tmq_t *tmq_ = nullptr;
    QString error_;
};

// A thread that is stopped (by a server reset, which wakes any poll) and joined however the
// test ends, so a failing check cannot leave it running.
class Worker {
public:
    explicit Worker(std::function<void()> body) : thread_(std::move(body)) {}
    ~Worker()
    {
        if (thread_.joinable()) {
            taosctl_reset();
            thread_.join();
        }
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    void join() { thread_.join(); }

private:
    std::thread thread_;
};

// The vgroups a consumer holds of a topic, by id, from tmq_get_topic_assignment.
inline QList<int> vgroupsHeld(tmq_t *tmq, const char *topic)
{
    QList<int> ids;
    tmq_topic_assignment *a = nullptr;
    int32_t n = 0;
    if (tmq_get_topic_assignment(tmq, topic, &a, &n) != 0) return {-1};
    for (int32_t i = 0; i < n; ++i) ids << a[i].vgId;
    tmq_free_assignment(a);
    return ids;
}

#endif // TAOS_TEST_SUPPORT_H
