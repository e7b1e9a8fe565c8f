/// \file HalvernSqlDriver.h
/// \brief HalvernSqlDriver: TDengine through QtSql (QSqlDatabase, QSqlQuery, QSqlQueryModel).
#ifndef HALVERN_SQL_DRIVER_H
#define HALVERN_SQL_DRIVER_H

#include "HalvernExport.h"

#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtSql/QSqlDriver>
#include <QtSql/QSqlRecord>

#include <memory>

class QSqlField;
class QSqlResult;
class HalvernSqlDriverPrivate;

/// \brief A QtSql driver for a TDengine server, on the same client library as Halvern.
///
/// A host adds a connection either through the plugin, with the key "QTDENGINE" (the plugin's
/// folder, `<prefix>/lib/qt5/plugins` or `<prefix>/lib/qt6/plugins`, on Qt's library path), or
/// with a driver object of its own, which needs no plugin at all:
///
/// \code
/// QSqlDatabase db = QSqlDatabase::addDatabase(new HalvernSqlDriver);   // or ("QTDENGINE")
/// db.setHostName("localhost");
/// db.setUserName("root");
/// db.setPassword(password);
/// if (!db.open()) qWarning() << db.lastError().text();
/// QSqlQuery q(db);
/// q.exec("CREATE DATABASE IF NOT EXISTS power");
/// q.prepare("INSERT INTO power.meter VALUES (?, ?)");
/// q.addBindValue(QDateTime::currentDateTimeUtc());
/// q.addBindValue(219);
/// q.exec();
/// \endcode
///
/// open() takes the host name, the port (0 or unset: the client library's own), the user, the
/// password and the database (empty: none, so that a host can create one first). A failure
/// leaves isOpen() false and lastError() a ConnectionError.
///
/// Every statement runs through the client library as it is. A statement with result columns
/// is a SELECT for QtSql: its record() names each column with its Qt type and length, and its
/// values are typed as HalvernConsumer's batches type them (BOOL bool; TINYINT, SMALLINT, INT
/// int; BIGINT qlonglong; the unsigned ones uint and qulonglong; FLOAT float; DOUBLE double;
/// TIMESTAMP a QDateTime in UTC to the millisecond; VARCHAR, NCHAR and JSON QString; VARBINARY
/// and GEOMETRY QByteArray). NULL is a null QVariant of the column's type. A forward-only query
/// streams its rows; any other keeps the rows it has read, so that seek(), previous() and last()
/// work. size() is -1: the server does not say how many rows a query has before they are read.
///
/// Prepared statements run through the client library's statement interface: bound values are
/// never written into the statement's text. Positional placeholders (`?`) are the server's own;
/// QtSql maps named ones (`:name`) to positions itself.
///
/// Errors: QSqlError::nativeErrorCode() is the client library's code in hex ("0x80002603"),
/// databaseText() the library's text, driverText() what the driver was doing. No text holds the
/// password.
///
/// Threads: as for any QtSql driver, a connection is used in the thread that opened it; several
/// connections in several threads work at once.
class HALVERN_EXPORT HalvernSqlDriver : public QSqlDriver
{
    Q_OBJECT
public:
    explicit HalvernSqlDriver(QObject *parent = nullptr);
    ~HalvernSqlDriver() override;

    /// PreparedQueries, PositionalPlaceholders, BatchOperations, BLOB and Unicode; no query size,
    /// transactions, last insert id or named placeholders.
    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString &db, const QString &user, const QString &password, const QString &host, int port,
              const QString &connectOptions) override;
    void close() override;
    QSqlResult *createResult() const override;

    /// The current database's tables, normal and child (QSql::Tables); none of the other kinds.
    QStringList tables(QSql::TableType type) const override;
    /// The columns of a table of the current database (or one named `db.table`).
    QSqlRecord record(const QString &tableName) const override;
    /// The name in backquotes, a backquote in it doubled; a table name's `db.` part quoted apart.
    QString escapeIdentifier(const QString &identifier, IdentifierType type) const override;
    /// A literal of the field's value for SQL a host generates (never used for bound values):
    /// NULL, true/false, numbers, a timestamp in quotes with its UTC offset, text in quotes with
    /// quotes and backslashes escaped, bytes as a '\x...' literal.
    QString formatValue(const QSqlField &field, bool trimStrings = false) const override;
    /// The client library's connection (TAOS *), as a QVariant of void *; null when closed.
    QVariant handle() const override;
    bool isIdentifierEscaped(const QString &identifier, IdentifierType type) const override;

private:
    friend class HalvernSqlResult;
    std::unique_ptr<HalvernSqlDriverPrivate> d;
};

#endif // HALVERN_SQL_DRIVER_H
