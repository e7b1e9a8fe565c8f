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
    /// \brief A driver with no connection; QSqlDatabase::open() opens one.
    /// \param parent The driver's QObject parent (QSqlDatabase takes it over either way).
    explicit HalvernSqlDriver(QObject *parent = nullptr);
    /// \brief Closes the connection, ending every result set of it.
    ~HalvernSqlDriver() override;

    /// \brief What the driver offers.
    /// \param feature A QtSql driver feature.
    /// \return true for PreparedQueries, PositionalPlaceholders, BatchOperations, BLOB and
    /// Unicode; false for the others (no query size, transactions, last insert id or named
    /// placeholders: QtSql maps names to positions itself).
    bool hasFeature(DriverFeature feature) const override;
    /// \brief Connects to the server.
    /// \param db The current database; empty: none, so that a host can create one first.
    /// \param user The user; empty: the client library's default.
    /// \param password The password, as given.
    /// \param host The server's host name; empty: the client library's own setting.
    /// \param port The server's port; 0 or unset (-1): the client library's own.
    /// \param connectOptions Not used.
    /// \return Whether the connection is open; otherwise lastError() is a ConnectionError.
    bool open(const QString &db, const QString &user, const QString &password, const QString &host, int port,
              const QString &connectOptions) override;
    /// \brief Closes the connection; the result sets of its queries end first.
    void close() override;
    /// \brief A result for a QSqlQuery on this connection.
    /// \return A new result, owned by the caller (QSqlQuery).
    QSqlResult *createResult() const override;

    /// \brief The current database's tables.
    /// \param type Which kinds; only QSql::Tables lists anything.
    /// \return The names of its normal and child tables.
    QStringList tables(QSql::TableType type) const override;
    /// \brief A table's columns.
    /// \param tableName A table of the current database, or one named `db.table`.
    /// \return Its columns with their Qt types and lengths, as a query of it names them; empty
    /// for a table that does not exist.
    QSqlRecord record(const QString &tableName) const override;
    /// \brief Quotes a name for SQL.
    /// \param identifier The name; one in backquotes already is returned as it is.
    /// \param type For a TableName, a `db.` part is quoted apart.
    /// \return The name in backquotes, a backquote in it doubled.
    QString escapeIdentifier(const QString &identifier, IdentifierType type) const override;
    /// \brief Whether a name is quoted already.
    /// \param identifier The name.
    /// \param type Any kind: all are quoted alike.
    /// \return Whether it starts and ends with a backquote.
    bool isIdentifierEscaped(const QString &identifier, IdentifierType type) const override;
    /// \brief A literal of a value, for SQL a host generates (never used for bound values).
    /// \param field The field holding the value.
    /// \param trimStrings Whether blanks at the end of a text are dropped.
    /// \return NULL, true/false, a number, a timestamp in quotes in UTC, text in quotes with
    /// quotes and backslashes escaped, bytes as a hex literal ('\\x' and two hex digits a byte).
    QString formatValue(const QSqlField &field, bool trimStrings = false) const override;
    /// \brief The client library's connection.
    /// \return The TAOS pointer as a QVariant of void *; null when the driver is closed.
    QVariant handle() const override;

private:
    friend class HalvernSqlResult;
    std::unique_ptr<HalvernSqlDriverPrivate> d;
};

#endif // HALVERN_SQL_DRIVER_H
