#include "HalvernSqlDriver.h"

#include "HalvernSqlBind.h"
#include "HalvernValues.h"
#include "taos.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtSql/QSqlError>
#include <QtSql/QSqlField>
#include <QtSql/QSqlResult>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A query's result is freed by whoever holds it; a prepared statement's belongs to the statement,
// which releases it at its next bind or its close.
struct FreeResult {
    bool owned = true;
    void operator()(TAOS_RES *res) const
    {
        if (owned)
            taos_free_result(res);
    }
};
using ResultPtr = std::unique_ptr<TAOS_RES, FreeResult>;

struct CloseStatement {
    void operator()(TAOS_STMT *stmt) const { taos_stmt_close(stmt); }
};
using StatementPtr = std::unique_ptr<TAOS_STMT, CloseStatement>;

// The library's code as servers and documents write it: "0x80002603".
QString codeText(int code)
{
    return QStringLiteral("0x") + QString::number(quint32(code), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QSqlError libraryError(const QString &driverText, QSqlError::ErrorType type, int code, const char *text)
{
    return QSqlError(driverText, QString::fromUtf8(text ? text : ""), type, codeText(code));
}

QSqlError driverError(const QString &driverText, QSqlError::ErrorType type)
{
    return QSqlError(driverText, QString(), type);
}

QSqlField fieldOf(const TAOS_FIELD &f, const QString &tableName)
{
    const QString name = QString::fromUtf8(f.name);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QSqlField field(name, QMetaType(HalvernValues::metaTypeOf(f.type)), tableName);
#else
    QSqlField field(name, QVariant::Type(HalvernValues::metaTypeOf(f.type)), tableName);
#endif
    field.setSqlType(f.type);
    field.setLength(f.bytes);
    return field;
}

QString quoted(const QString &name)
{
    QString out = name;
    out.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + out + QLatin1Char('`');
}

bool isQuoted(const QString &name)
{
    return name.size() >= 2 && name.startsWith(QLatin1Char('`')) && name.endsWith(QLatin1Char('`'));
}

// A text literal: the server reads backslash escapes inside quotes, so both the quote and the
// backslash are escaped.
QString textLiteral(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

} // namespace

class HalvernSqlResult;

class HalvernSqlDriverPrivate
{
public:
    TAOS *conn = nullptr;
    // The results of this connection: closing it first ends every result set, whose handles
    // belong to the connection.
    std::vector<HalvernSqlResult *> results;
};

class HalvernSqlResult : public QSqlResult
{
public:
    explicit HalvernSqlResult(const HalvernSqlDriver *driver);
    ~HalvernSqlResult() override;

    QVariant handle() const override;
    // The driver's connection is closing: the result set goes with it.
    void connectionClosing();

protected:
    QVariant data(int column) override;
    bool isNull(int column) override;
    bool reset(const QString &query) override;
    bool fetch(int row) override;
    bool fetchNext() override;
    bool fetchPrevious() override;
    bool fetchFirst() override;
    bool fetchLast() override;
    int size() override { return -1; }
    int numRowsAffected() override { return affected; }
    QSqlRecord record() const override { return isSelect() ? columnsRecord : QSqlRecord(); }
    void detachFromResultSet() override { endResultSet(); }
    bool prepare(const QString &query) override;
    bool exec() override;
    bool execBatch(bool arrayBind) override;

private:
    TAOS *connection() const;
    void endResultSet();
    // Forgets the last statement's outcome: result set, columns, count.
    void clearOutcome();
    void closeStatement();
    // A statement of the library for preparedSql, asked what it is.
    bool openStatement();
    // Binds the bound values (one value a placeholder, or with batch a list of rows each), adds
    // them and executes the statement.
    bool runStatement(bool batch);
    void statementFailed(const QString &driverText, int code);
    // The precision of the table a prepared INSERT writes, looked up once; -1 if unknown.
    int insertPrecision();
    bool takeResult(ResultPtr r);
    // The next row of the result set, into row; false at its end (lastError set if it failed).
    bool readRow();
    // Cached mode: reads and keeps rows until row `index` is kept; false if there are fewer.
    bool keepUpTo(int index);
    void fetchFailed();
    // Converts the current row and appends it to kept.
    void appendCurrentRow();
    // Forward-only: the current row as the only one in kept.
    void keepCurrentRow();
    const int *currentLengths();

    // The prepared statement, declared before res: a result set of its own goes first.
    StatementPtr stmt;
    QByteArray preparedSql;
    bool stmtIsInsert = false;
    int stmtParams = -1;          // placeholders; -1 when the library could not say
    std::vector<int> paramTypes;  // of an INSERT, each placeholder's column type (-1: not known)
    int stmtPrecision = -2;       // of an INSERT's table; -2 not looked up yet
    bool stmtSpoiled = false;     // a failure stuck to the statement: prepare again first
    HalvernSqlBind::Columns binds; // the bound values' arrays, kept for the next run

    ResultPtr res;
    int columns = 0;
    int precision = 0;
    std::vector<int> types;
    QSqlRecord columnsRecord;
    int affected = -1;

    // Forward-only: the current row as the library hands it out, converted when read; after
    // last(), the last row converted in kept (lastKept).
    TAOS_ROW row = nullptr;
    bool streaming = false; // forward-only: the result set was taken so
    bool lastKept = false;
    const int *lengths = nullptr;
    bool rowLengthsRead = false;
    // Otherwise: every row read so far, converted, columns per row.
    QVector<QVariant> kept;
    int keptRows = 0;
    bool exhausted = false;
    bool fetchError = false; // the library failed to hand out a row
};

// --- the driver ---------------------------------------------------------------------------------

HalvernSqlDriver::HalvernSqlDriver(QObject *parent) : QSqlDriver(parent), d(new HalvernSqlDriverPrivate) {}

HalvernSqlDriver::~HalvernSqlDriver()
{
    close();
}

bool HalvernSqlDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case PreparedQueries:
    case PositionalPlaceholders:
    case BatchOperations:
    case BLOB:
    case Unicode:
        return true;
    default:
        return false;
    }
}

bool HalvernSqlDriver::open(const QString &db, const QString &user, const QString &password, const QString &host,
                            int port, const QString &connectOptions)
{
    Q_UNUSED(connectOptions);
    if (isOpen())
        close();
    const QByteArray hostText = host.toUtf8();
    const QByteArray userText = user.toUtf8();
    const QByteArray passwordText = password.toUtf8();
    const QByteArray dbText = db.toUtf8();
    // Port 0 is the client library's own (its configuration, else 6030), as is an empty host.
    const uint16_t portNumber = port > 0 && port <= 65535 ? uint16_t(port) : 0;
    if (port > 65535) {
        setLastError(driverError(tr("Unable to connect: the port %1 is not a port number").arg(port),
                                 QSqlError::ConnectionError));
        setOpenError(true);
        return false;
    }
    d->conn = taos_connect(host.isEmpty() ? nullptr : hostText.constData(),
                           user.isEmpty() ? nullptr : userText.constData(), passwordText.constData(),
                           db.isEmpty() ? nullptr : dbText.constData(), portNumber);
    if (!d->conn) {
        setLastError(libraryError(tr("Unable to connect"), QSqlError::ConnectionError, taos_errno(nullptr),
                                  taos_errstr(nullptr)));
        setOpenError(true);
        return false;
    }
    setLastError(QSqlError());
    setOpen(true);
    setOpenError(false);
    return true;
}

void HalvernSqlDriver::close()
{
    if (!d->conn)
        return;
    const std::vector<HalvernSqlResult *> results = d->results;
    for (HalvernSqlResult *result : results)
        result->connectionClosing();
    taos_close(d->conn);
    d->conn = nullptr;
    setOpen(false);
    setOpenError(false);
}

QSqlResult *HalvernSqlDriver::createResult() const
{
    return new HalvernSqlResult(this);
}

QStringList HalvernSqlDriver::tables(QSql::TableType type) const
{
    QStringList names;
    if (!d->conn || !(type & QSql::Tables))
        return names;
    ResultPtr r(taos_query(d->conn, "SHOW TABLES"));
    if (taos_errno(r.get()) != 0)
        return names;
    const int count = taos_field_count(r.get());
    TAOS_FIELD *fields = taos_fetch_fields(r.get());
    int nameColumn = 0;
    for (int i = 0; i < count; ++i)
        if (qstrcmp(fields[i].name, "table_name") == 0)
            nameColumn = i;
    while (TAOS_ROW row = taos_fetch_row(r.get())) {
        const int *lengths = taos_fetch_lengths(r.get());
        if (row[nameColumn])
            names << QString::fromUtf8(static_cast<const char *>(row[nameColumn]), lengths[nameColumn]);
    }
    return names;
}

QSqlRecord HalvernSqlDriver::record(const QString &tableName) const
{
    QSqlRecord rec;
    if (!d->conn || tableName.isEmpty())
        return rec;
    // A query that reads no row still names every column with the types its rows would have.
    const QString sql = QStringLiteral("SELECT * FROM ") + escapeIdentifier(tableName, TableName)
                        + QStringLiteral(" LIMIT 0");
    ResultPtr r(taos_query(d->conn, sql.toUtf8().constData()));
    if (taos_errno(r.get()) != 0)
        return rec;
    const int count = taos_field_count(r.get());
    const TAOS_FIELD *fields = taos_fetch_fields(r.get());
    const QString table = stripDelimiters(tableName.section(QLatin1Char('.'), -1), TableName);
    for (int i = 0; i < count; ++i)
        rec.append(fieldOf(fields[i], table));
    return rec;
}

bool HalvernSqlDriver::isIdentifierEscaped(const QString &identifier, IdentifierType type) const
{
    Q_UNUSED(type);
    return isQuoted(identifier);
}

QString HalvernSqlDriver::escapeIdentifier(const QString &identifier, IdentifierType type) const
{
    if (identifier.isEmpty() || isQuoted(identifier))
        return identifier;
    if (type == TableName && identifier.contains(QLatin1Char('.'))) {
        QStringList parts = identifier.split(QLatin1Char('.'));
        for (QString &part : parts)
            if (!isQuoted(part))
                part = quoted(part);
        return parts.join(QLatin1Char('.'));
    }
    return quoted(identifier);
}

QString HalvernSqlDriver::formatValue(const QSqlField &field, bool trimStrings) const
{
    if (field.isNull())
        return QStringLiteral("NULL");
    const QVariant value = field.value();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const int type = value.metaType().id();
#else
    const int type = value.userType();
#endif
    switch (type) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Float:
        return QString::number(double(value.toFloat()), 'g', 9);
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QDateTime:
        // The instant with its UTC offset, so that the server's time zone does not move it.
        return QLatin1Char('\'') + value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
               + QStringLiteral("Z'");
    case QMetaType::QByteArray:
        return QStringLiteral("'\\x") + QString::fromLatin1(value.toByteArray().toHex().toUpper())
               + QLatin1Char('\'');
    case QMetaType::QString:
    case QMetaType::QChar: {
        QString text = value.toString();
        if (trimStrings) {
            int end = text.size();
            while (end > 0 && text.at(end - 1).isSpace())
                --end;
            text.truncate(end);
        }
        return textLiteral(text);
    }
    default:
        break;
    }
    if (value.canConvert<qlonglong>() && type != QMetaType::QString)
        return QSqlDriver::formatValue(field, trimStrings);
    return textLiteral(value.toString());
}

QVariant HalvernSqlDriver::handle() const
{
    return QVariant::fromValue(static_cast<void *>(d->conn));
}

// --- the result ---------------------------------------------------------------------------------

HalvernSqlResult::HalvernSqlResult(const HalvernSqlDriver *driver) : QSqlResult(driver)
{
    driver->d->results.push_back(this);
}

HalvernSqlResult::~HalvernSqlResult()
{
    endResultSet();
    closeStatement();
    // The driver may be gone before its results (QSqlResult keeps a guarded pointer to it).
    if (const auto *drv = static_cast<const HalvernSqlDriver *>(driver())) {
        auto &results = drv->d->results;
        results.erase(std::remove(results.begin(), results.end(), this), results.end());
    }
}

QVariant HalvernSqlResult::handle() const
{
    return QVariant::fromValue(static_cast<void *>(res.get()));
}

void HalvernSqlResult::connectionClosing()
{
    endResultSet();
    closeStatement();
    setActive(false);
    setAt(QSql::BeforeFirstRow);
}

TAOS *HalvernSqlResult::connection() const
{
    const auto *drv = static_cast<const HalvernSqlDriver *>(driver());
    return drv ? drv->d->conn : nullptr;
}

void HalvernSqlResult::endResultSet()
{
    res.reset();
    row = nullptr;
    lengths = nullptr;
    rowLengthsRead = false;
    lastKept = false;
    streaming = false;
    kept.clear();
    keptRows = 0;
    exhausted = false;
    fetchError = false;
}

void HalvernSqlResult::clearOutcome()
{
    // QSqlQuery::exec() of a prepared statement leaves the position to the result.
    setAt(QSql::BeforeFirstRow);
    setActive(false);
    endResultSet();
    columns = 0;
    types.clear();
    columnsRecord.clear();
    affected = -1;
}

bool HalvernSqlResult::reset(const QString &query)
{
    clearOutcome();
    closeStatement();
    preparedSql.clear();
    TAOS *conn = connection();
    if (!conn) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to execute statement: the connection is not open"),
                                 QSqlError::ConnectionError));
        return false;
    }
    // The client library reads a statement up to its first NUL: what follows would be dropped
    // without a word.
    if (query.contains(QChar(0))) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to execute statement: it holds a NUL character"),
                                 QSqlError::StatementError));
        return false;
    }
    ResultPtr r(taos_query(conn, query.toUtf8().constData()));
    const int code = taos_errno(r.get());
    if (code != 0) {
        setLastError(libraryError(QCoreApplication::translate("HalvernSqlResult", "Unable to execute statement"),
                                  QSqlError::StatementError, code, taos_errstr(r.get())));
        return false;
    }
    return takeResult(std::move(r));
}

bool HalvernSqlResult::takeResult(ResultPtr r)
{
    columns = taos_field_count(r.get());
    if (columns <= 0) {
        columns = 0;
        affected = taos_affected_rows(r.get());
        setSelect(false);
        setActive(true);
        return true;
    }
    precision = taos_result_precision(r.get());
    // QtSql takes the mode before a query runs; it holds for this result set.
    streaming = isForwardOnly();
    const TAOS_FIELD *fields = taos_fetch_fields(r.get());
    types.resize(std::size_t(columns));
    for (int i = 0; i < columns; ++i) {
        types[std::size_t(i)] = fields[i].type;
        columnsRecord.append(fieldOf(fields[i], QString()));
    }
    res = std::move(r);
    setSelect(true);
    setActive(true);
    return true;
}

void HalvernSqlResult::fetchFailed()
{
    const int code = taos_errno(res.get());
    fetchError = code != 0;
    if (fetchError)
        setLastError(libraryError(QCoreApplication::translate("HalvernSqlResult", "Unable to fetch row"),
                                  QSqlError::StatementError, code, taos_errstr(res.get())));
}

bool HalvernSqlResult::readRow()
{
    if (!res || exhausted)
        return false;
    row = taos_fetch_row(res.get());
    rowLengthsRead = false;
    if (!row) {
        exhausted = true;
        fetchFailed();
        return false;
    }
    return true;
}

const int *HalvernSqlResult::currentLengths()
{
    if (!rowLengthsRead) {
        lengths = taos_fetch_lengths(res.get());
        rowLengthsRead = true;
    }
    return lengths;
}

bool HalvernSqlResult::keepUpTo(int index)
{
    while (keptRows <= index) {
        if (!readRow())
            return false;
        appendCurrentRow();
        ++keptRows;
    }
    return true;
}

void HalvernSqlResult::appendCurrentRow()
{
    for (int i = 0; i < columns; ++i) {
        const int type = types[std::size_t(i)];
        const int length = row[i] && HalvernValues::hasLength(type) ? currentLengths()[i] : 0;
        kept.append(HalvernValues::valueOf(type, row[i], length, precision));
    }
}

void HalvernSqlResult::keepCurrentRow()
{
    kept.clear();
    appendCurrentRow();
    lastKept = true;
}

bool HalvernSqlResult::fetch(int index)
{
    if (!isActive() || !isSelect() || index < 0)
        return false;
    if (streaming) {
        // Forward only: rows before the current one are gone.
        if (index < at())
            return false;
        while (at() < index) {
            if (!readRow())
                return false;
            setAt(at() == QSql::BeforeFirstRow ? 0 : at() + 1);
        }
        return at() == index;
    }
    if (!keepUpTo(index))
        return false;
    setAt(index);
    return true;
}

bool HalvernSqlResult::fetchNext()
{
    if (!res)
        return false;
    if (streaming) {
        if (!readRow())
            return false;
        setAt(at() < 0 ? 0 : at() + 1);
        return true;
    }
    return fetch(at() < 0 ? 0 : at() + 1);
}

bool HalvernSqlResult::fetchPrevious()
{
    if (streaming || at() <= 0)
        return false;
    return fetch(at() - 1);
}

bool HalvernSqlResult::fetchFirst()
{
    if (streaming && at() != QSql::BeforeFirstRow)
        return at() == 0;
    return fetch(0);
}

bool HalvernSqlResult::fetchLast()
{
    if (!isActive() || !isSelect())
        return false;
    if (streaming) {
        // Only the end of the result set tells which row was the last, and the library's row
        // is gone by then: each row is kept, converted, until the next one has come.
        if (at() == QSql::AfterLastRow || !fetchNext())
            return false;
        for (;;) {
            keepCurrentRow();
            if (!readRow())
                return !fetchError;
            setAt(at() + 1);
        }
    }
    while (keepUpTo(keptRows)) {
    }
    if (keptRows == 0)
        return false;
    setAt(keptRows - 1);
    return true;
}

// QSqlQuery asks for a value only on a valid row; a streamed row is the library's current one
// (row null before the first and after the last), so that path asks Qt Sql for nothing per cell.
QVariant HalvernSqlResult::data(int column)
{
    if (column < 0 || column >= columns)
        return QVariant();
    if (streaming) {
        if (lastKept)
            return kept.at(column);
        if (!row)
            return QVariant();
        const int type = types[std::size_t(column)];
        const void *value = row[column];
        const int length = value && HalvernValues::hasLength(type) ? currentLengths()[column] : 0;
        return HalvernValues::valueOf(type, value, length, precision);
    }
    const int index = at();
    return index >= 0 && index < keptRows ? kept.at(index * columns + column) : QVariant();
}

bool HalvernSqlResult::isNull(int column)
{
    if (column < 0 || column >= columns)
        return true;
    if (streaming) {
        if (lastKept)
            return kept.at(column).isNull();
        return !row || !row[column];
    }
    const int index = at();
    return index < 0 || index >= keptRows || kept.at(index * columns + column).isNull();
}

// --- prepared statements ------------------------------------------------------------------------

void HalvernSqlResult::closeStatement()
{
    endResultSet(); // a result of the statement's goes with it
    stmt.reset();
    stmtIsInsert = false;
    stmtParams = -1;
    paramTypes.clear();
    stmtPrecision = -2;
    stmtSpoiled = false;
}

void HalvernSqlResult::statementFailed(const QString &driverText, int code)
{
    const char *text = stmt ? taos_stmt_errstr(stmt.get()) : taos_errstr(nullptr);
    setLastError(libraryError(driverText, QSqlError::StatementError, code, text));
    // The statement keeps its first failure for every later step: the next run starts afresh.
    stmtSpoiled = true;
}

bool HalvernSqlResult::openStatement()
{
    closeStatement();
    TAOS *conn = connection();
    if (!conn) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to prepare statement: the connection is not open"),
                                 QSqlError::ConnectionError));
        return false;
    }
    const QString cannot = QCoreApplication::translate("HalvernSqlResult", "Unable to prepare statement");
    stmt.reset(taos_stmt_init(conn));
    if (!stmt) {
        setLastError(libraryError(cannot, QSqlError::StatementError, taos_errno(nullptr), taos_errstr(nullptr)));
        return false;
    }
    int code = taos_stmt_prepare(stmt.get(), preparedSql.constData(), 0);
    if (code != 0) {
        setLastError(libraryError(cannot + QCoreApplication::translate("HalvernSqlResult", ": the statement interface refused it"),
                                  QSqlError::StatementError, code, taos_stmt_errstr(stmt.get())));
        stmt.reset();
        return false;
    }
    int insert = 0;
    int params = 0;
    bool asked = taos_stmt_is_insert(stmt.get(), &insert) == 0 && taos_stmt_num_params(stmt.get(), &params) == 0;
    std::vector<int> columnTypes;
    if (asked && insert) {
        // An INSERT takes each value as its column's own type.
        for (int i = 0; i < params && asked; ++i) {
            int type = -1, bytes = 0;
            asked = taos_stmt_get_param(stmt.get(), i, &type, &bytes) == 0;
            columnTypes.push_back(type);
        }
    }
    if (!asked) {
        // What the library could not say may stick to the statement as a failure: a fresh one
        // runs, with the values' own types.
        stmt.reset(taos_stmt_init(conn));
        code = stmt ? taos_stmt_prepare(stmt.get(), preparedSql.constData(), 0) : taos_errno(nullptr);
        if (code != 0) {
            setLastError(libraryError(cannot, QSqlError::StatementError, code,
                                      stmt ? taos_stmt_errstr(stmt.get()) : taos_errstr(nullptr)));
            stmt.reset();
            return false;
        }
        params = -1;
        columnTypes.clear();
    }
    stmtIsInsert = insert != 0;
    stmtParams = params;
    paramTypes = std::move(columnTypes);
    return true;
}

bool HalvernSqlResult::prepare(const QString &query)
{
    clearOutcome();
    closeStatement();
    preparedSql.clear();
    if (query.contains(QChar(0))) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to prepare statement: it holds a NUL character"),
                                 QSqlError::StatementError));
        return false;
    }
    preparedSql = query.toUtf8();
    return openStatement();
}

int HalvernSqlResult::insertPrecision()
{
    if (stmtPrecision != -2)
        return stmtPrecision;
    stmtPrecision = -1;
    // The table is the name after INTO: a query of it that reads no row says its precision.
    const QString sql = QString::fromUtf8(preparedSql).simplified();
    const int into = sql.indexOf(QLatin1String(" INTO "), 0, Qt::CaseInsensitive);
    if (into < 0)
        return stmtPrecision;
    int end = into + 6;
    bool quoted = false;
    while (end < sql.size()) {
        const QChar c = sql.at(end);
        if (c == QLatin1Char('`'))
            quoted = !quoted;
        else if (!quoted && !(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.')))
            break;
        ++end;
    }
    const QString table = sql.mid(into + 6, end - into - 6);
    TAOS *conn = connection();
    if (table.isEmpty() || !conn)
        return stmtPrecision;
    ResultPtr r(taos_query(conn, (QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" LIMIT 0")).toUtf8().constData()));
    if (taos_errno(r.get()) == 0)
        stmtPrecision = taos_result_precision(r.get());
    return stmtPrecision;
}

bool HalvernSqlResult::runStatement(bool batch)
{
    const auto &values = boundValues();
    const int count = int(values.size());
    if (stmtParams >= 0 && count != stmtParams) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to bind values: the statement has %1 placeholders, %2 values are bound")
                                     .arg(stmtParams)
                                     .arg(count),
                                 QSqlError::StatementError));
        return false;
    }
    std::vector<int> columnTypes = paramTypes;
    columnTypes.resize(std::size_t(count), -1);
    std::vector<QVariantList> lists;
    lists.reserve(std::size_t(count));
    for (const QVariant &v : values)
        lists.push_back(batch ? v.toList() : QVariantList{v});
    QString why;
    const bool filled = binds.fill(columnTypes, lists, [this] { return insertPrecision(); }, why);
    if (!filled) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to bind values: ") + why,
                                 QSqlError::StatementError));
        return false;
    }
    if (count > 0) {
        const int code = batch ? taos_stmt_bind_param_batch(stmt.get(), binds.binds())
                               : taos_stmt_bind_param(stmt.get(), binds.binds());
        if (code != 0) {
            statementFailed(QCoreApplication::translate("HalvernSqlResult", "Unable to bind values: the statement interface refused them"), code);
            return false;
        }
        const int added = taos_stmt_add_batch(stmt.get());
        if (added != 0) {
            statementFailed(QCoreApplication::translate("HalvernSqlResult", "Unable to bind values: the statement interface refused them"), added);
            return false;
        }
    }
    const int code = taos_stmt_execute(stmt.get());
    if (code != 0) {
        statementFailed(QCoreApplication::translate("HalvernSqlResult", "Unable to execute statement"), code);
        return false;
    }
    if (stmtIsInsert) {
        affected = taos_stmt_affected_rows_once(stmt.get());
        setSelect(false);
        setActive(true);
        return true;
    }
    TAOS_RES *r = taos_stmt_use_result(stmt.get());
    if (!r) {
        setSelect(false);
        setActive(true);
        return true;
    }
    return takeResult(ResultPtr(r, FreeResult{false}));
}

bool HalvernSqlResult::exec()
{
    clearOutcome();
    if (preparedSql.isEmpty()) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to execute statement: none is prepared"),
                                 QSqlError::StatementError));
        return false;
    }
    if ((!stmt || stmtSpoiled) && !openStatement())
        return false;
    return runStatement(false);
}

bool HalvernSqlResult::execBatch(bool arrayBind)
{
    Q_UNUSED(arrayBind); // values are columns, one list a placeholder, either way
    clearOutcome();
    if (preparedSql.isEmpty()) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to execute batch: no statement is prepared"),
                                 QSqlError::StatementError));
        return false;
    }
    if ((!stmt || stmtSpoiled) && !openStatement())
        return false;
    if (!stmtIsInsert) {
        setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to execute batch: only an INSERT takes rows in batches"),
                                 QSqlError::StatementError));
        return false;
    }
    const auto &values = boundValues();
    int rows = -1;
    for (const QVariant &v : values) {
        const int n = v.canConvert<QVariantList>() ? int(v.toList().size()) : -1;
        if (n < 0 || (rows >= 0 && n != rows)) {
            setLastError(driverError(QCoreApplication::translate("HalvernSqlResult", "Unable to execute batch: every bound value must be a list of the same length"),
                                     QSqlError::StatementError));
            return false;
        }
        rows = n;
    }
    if (rows <= 0) {
        affected = 0;
        setSelect(false);
        setActive(true);
        return true;
    }
    return runStatement(true);
}
