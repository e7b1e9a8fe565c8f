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

#include <initializer_list>
#include <utility>
#include <vector>

// Longest text taos_print_row writes for the current row, as the library documents it.
inline int printBound(TAOS_ROW row, TAOS_FIELD *fields, int *lengths, int n)
{
    int bound = 1;
    for (int i = 0; i < n; ++i) {
        const bool text = fields[i].type == TSDB_DATA_TYPE_VARCHAR || fields[i].type == TSDB_DATA_TYPE_NCHAR;
        bound += (!row[i] ? 4 : text ? lengths[i] : 317) + 1; // 317: the largest double under %f
    }
    return bound;
}

// Every row of a result or message as taos_print_row renders it. Rows are printed into a buffer
// of exactly the documented bound plus a guard, and the guard must stay untouched.
inline QStringList fetchAll(TAOS_RES *res)
{
    QStringList rows;
    const int n = taos_field_count(res);
    TAOS_FIELD *fields = taos_fetch_fields(res);
    TAOS_ROW row;
    while ((row = taos_fetch_row(res))) {
        int *lengths = taos_fetch_lengths(res);
        const int bound = printBound(row, fields, lengths, n);
        QByteArray buf(bound + 16, '\x7f');
        const int len = taos_print_row(buf.data(), row, fields, n);
        if (len < 0 || len >= bound || buf[len] != '\0' || buf[bound] != '\x7f') {
            rows << QStringLiteral("<print_row overflow: %1 of %2>").arg(len).arg(bound);
            continue;
        }
        rows << QString::fromUtf8(buf.constData(), len);
    }
    return rows;
}

struct Outcome {
    int code = 0;
    QString error;
    int affected = 0;
    int fields = 0;
    QStringList rows;
};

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
    // Runs a statement that must succeed; returns its rows.
    QStringList ok(const QByteArray &sql) const
    {
        const Outcome o = run(sql);
        if (o.code != 0) qWarning("statement failed: %s: %s", sql.constData(), qPrintable(o.error));
        return o.rows;
    }

private:
    TAOS *conn_;
};

// A consumer made from key/value settings, closed when the fixture goes.
class Consumer {
public:
    explicit Consumer(std::initializer_list<std::pair<const char *, const char *>> settings)
    {
        tmq_conf_t *conf = tmq_conf_new();
        for (const auto &kv : settings) tmq_conf_set(conf, kv.first, kv.second);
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

    // "topic table: row | row" for the next message, or an empty string when none came in time.
    QString next(int64_t timeoutMs = 1000, TAOS_RES **keep = nullptr) const
    {
        TAOS_RES *msg = tmq_consumer_poll(tmq_, timeoutMs);
        if (!msg) return QString();
        const char *table = tmq_get_table_name(msg);
        QString s = QString::fromUtf8(tmq_get_topic_name(msg)) + QLatin1Char(' ')
                    + QString::fromUtf8(table ? table : "(null)") + QStringLiteral(": ")
                    + fetchAll(msg).join(QStringLiteral(" | "));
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

#endif // TAOS_TEST_SUPPORT_H
