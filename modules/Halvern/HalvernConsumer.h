/// \file HalvernConsumer.h
/// \brief HalvernConsumer: the rows of TDengine topics as typed batches, delivered as signals on
/// the consumer object's thread, in a consumer group of the application's own.
#ifndef HALVERN_CONSUMER_H
#define HALVERN_CONSUMER_H

#include "HalvernExport.h"
#include "HalvernVersion.h"

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QVector>

#include <memory>

/// \brief One column of a batch: its name, TDengine's type code (TSDB_DATA_TYPE_*) and its
/// declared width in bytes (characters for NCHAR).
struct HALVERN_EXPORT HalvernField
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int type MEMBER type)
    Q_PROPERTY(int bytes MEMBER bytes)

public:
    QString name;   ///< the column's name
    int type = 0;   ///< TDengine's type code
    int bytes = 0;  ///< the declared width

    bool operator==(const HalvernField &other) const
    {
        return name == other.name && type == other.type && bytes == other.bytes;
    }
    bool operator!=(const HalvernField &other) const { return !(*this == other); }
};

class HalvernRowBatchData;

/// \brief The rows of one consumed message: a value type, implicitly shared, cheap to copy and
/// safe to keep.
///
/// Every row of a batch has the same columns (fields()); a message whose tables have different
/// columns (a database topic) comes as one batch per run of tables with the same columns.
class HALVERN_EXPORT HalvernRowBatch
{
    Q_GADGET
    Q_PROPERTY(QString topic READ topic)
    Q_PROPERTY(QString database READ database)
    Q_PROPERTY(int vgroupId READ vgroupId)
    Q_PROPERTY(qint64 offset READ offset)
    Q_PROPERTY(int precision READ precision)
    Q_PROPERTY(int rowCount READ rowCount)
    Q_PROPERTY(int columnCount READ columnCount)

public:
    /// \brief An empty batch: no topic, no rows.
    HalvernRowBatch();
    HalvernRowBatch(const HalvernRowBatch &other);
    HalvernRowBatch &operator=(const HalvernRowBatch &other);
    ~HalvernRowBatch();

    /// \brief The topic the message came from, as the server names it.
    QString topic() const;
    /// \brief The database of the topic.
    QString database() const;
    /// \brief The vgroup the message came from.
    int vgroupId() const;
    /// \brief The vgroup's position after this message: where the group resumes once it is
    /// committed.
    qint64 offset() const;
    /// \brief The database's timestamp precision: 0 milliseconds, 1 microseconds, 2 nanoseconds.
    int precision() const;
    /// \brief The number of rows.
    int rowCount() const;
    /// \brief The number of columns of every row.
    int columnCount() const;
    /// \brief The columns: names, type codes, widths.
    QVector<HalvernField> fields() const;
    /// \brief The child or normal table \p row came from; empty where the message names none.
    Q_INVOKABLE QString tableName(int row) const;
    /// \brief The value of a cell, typed by its column: BOOL bool; TINYINT, SMALLINT, INT int;
    /// BIGINT qlonglong; the unsigned ones uint and qulonglong; FLOAT float; DOUBLE double;
    /// TIMESTAMP QDateTime in UTC to the millisecond (timestamp() gives the raw integer);
    /// VARCHAR, NCHAR and JSON QString; VARBINARY and GEOMETRY QByteArray, as stored.
    ///
    /// A NULL is a null QVariant of the column's type; a cell outside the batch an invalid one.
    Q_INVOKABLE QVariant value(int row, int column) const;
    /// \brief Whether a cell holds NULL (false outside the batch).
    Q_INVOKABLE bool isNull(int row, int column) const;
    /// \brief A TIMESTAMP cell's raw integer, in the batch's precision; 0 for NULL, another
    /// type or a cell outside the batch.
    Q_INVOKABLE qint64 timestamp(int row, int column) const;
    /// \brief The row as Halvern's row callback receives it: the client library's text of the
    /// row, each NUL of a value written as \\0.
    Q_INVOKABLE QByteArray text(int row) const;

private:
    friend class HalvernRowBatchData;
    friend class HalvernConsumer;
    QSharedDataPointer<HalvernRowBatchData> d;
};

/// \brief A failure of a HalvernConsumer: what failed, the client library's code and text.
class HALVERN_EXPORT HalvernError
{
    Q_GADGET
    Q_PROPERTY(Type type READ type)
    Q_PROPERTY(int code READ code)
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(bool valid READ isValid)

public:
    /// \brief What failed.
    enum Type {
        NoError,           ///< nothing
        ConnectionError,   ///< the consumer could not reach or log in to the server
        SubscriptionError, ///< the server refused the subscription (a missing topic, say)
        ConsumerError,     ///< the consumer's settings or positions (a refused group id, say)
        PollError,         ///< polls failed
        CommitError,       ///< a commit failed
    };
    Q_ENUM(Type)

    /// \brief No error.
    HalvernError() = default;
    /// \brief An error of \p type with the library's \p code and \p text.
    HalvernError(Type type, int code, const QString &text) : m_type(type), m_code(code), m_text(text) {}

    /// \brief What failed.
    Type type() const { return m_type; }
    /// \brief The client library's code (such as 0x80000357 as an int), 0 where none was made.
    int code() const { return m_code; }
    /// \brief The client library's text, or Halvern's sentence where the library gives none.
    QString text() const { return m_text; }
    /// \brief Whether this is an error at all.
    bool isValid() const { return m_type != NoError; }

private:
    Type m_type = NoError;
    int m_code = 0;
    QString m_text;
};

class HalvernConsumerPrivate;

/// \brief Consumes TDengine topics in a consumer group of its own, and delivers their rows as
/// typed batches with rowsReceived() in the thread the object lives in.
///
/// \code
/// HalvernConsumer consumer;                    // group: the application's name
/// consumer.setTopics({QStringLiteral("topic_meters")});
/// QObject::connect(&consumer, &HalvernConsumer::rowsReceived, [](const HalvernRowBatch &batch) {
///     for (int row = 0; row < batch.rowCount(); ++row)
///         qInfo() << batch.tableName(row) << batch.value(row, 0).toDateTime() << batch.value(row, 1);
/// });
/// consumer.start();                            // returns at once; stateChanged(Consuming) follows
/// \endcode
///
/// The consumer connects, subscribes, polls and commits on a thread of its own. Set the
/// properties before start(); changes made while it runs apply at the next start().
class HALVERN_EXPORT HalvernConsumer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString hostName READ hostName WRITE setHostName NOTIFY hostNameChanged)
    Q_PROPERTY(quint16 port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId NOTIFY groupIdChanged)
    Q_PROPERTY(QString clientId READ clientId WRITE setClientId NOTIFY clientIdChanged)
    Q_PROPERTY(QStringList topics READ topics WRITE setTopics NOTIFY topicsChanged)
    Q_PROPERTY(OffsetReset offsetReset READ offsetReset WRITE setOffsetReset NOTIFY offsetResetChanged)
    Q_PROPERTY(CommitMode commitMode READ commitMode WRITE setCommitMode NOTIFY commitModeChanged)
    Q_PROPERTY(int maxPendingRows READ maxPendingRows WRITE setMaxPendingRows NOTIFY maxPendingRowsChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(HalvernError lastError READ lastError NOTIFY errorOccurred)

public:
    /// \brief Where the consumer is.
    enum State {
        Unconnected, ///< not started, or stopped
        Connecting,  ///< connecting, subscribing and fixing its positions
        Consuming,   ///< every row written from now on is delivered
        Retrying,    ///< waiting to connect and subscribe again after a failure
    };
    Q_ENUM(State)

    /// \brief Where a group without a committed position starts on a vgroup.
    enum OffsetReset {
        Latest,   ///< after the last row written (the default)
        Earliest, ///< at the first row the server keeps
    };
    Q_ENUM(OffsetReset)

    /// \brief When the consumer commits the group's positions.
    enum CommitMode {
        CommitAfterDelivery, ///< once rowsReceived() has returned for a batch (the default)
        CommitManually,      ///< only through commit()
        NeverCommit,         ///< never: the server chooses where a new member starts
    };
    Q_ENUM(CommitMode)

    /// \brief A consumer of no topic, with the settings localhost, the client library's port,
    /// root, an empty password and the application's name as group and client id.
    explicit HalvernConsumer(QObject *parent = nullptr);
    /// \brief Stops the consumer, commits what was delivered (per commitMode) and waits for the
    /// consumer's close, at most 10 s.
    ~HalvernConsumer() override;

    QString hostName() const;
    void setHostName(const QString &hostName);
    quint16 port() const;
    /// \brief The server's port; 0 takes the client library's own.
    void setPort(quint16 port);
    QString userName() const;
    void setUserName(const QString &userName);
    QString password() const;
    /// \brief The password; never part of an error's text or of a logged line.
    void setPassword(const QString &password);
    QString groupId() const;
    /// \brief The consumer group: members of one group divide a topic's rows, each group gets
    /// all of them. 1 to 192 bytes of UTF-8, without ':'.
    void setGroupId(const QString &groupId);
    QString clientId() const;
    /// \brief The consumer's client id, as the server lists it: 1 to 255 bytes, without ':'.
    void setClientId(const QString &clientId);
    QStringList topics() const;
    void setTopics(const QStringList &topics);
    OffsetReset offsetReset() const;
    void setOffsetReset(OffsetReset offsetReset);
    CommitMode commitMode() const;
    void setCommitMode(CommitMode commitMode);
    int maxPendingRows() const;
    /// \brief At most this many rows (default 100,000) are received and not yet delivered (in
    /// CommitManually: not yet committed); beyond that the consumer waits for the receiver.
    void setMaxPendingRows(int rows);

    /// \brief Where the consumer is, as stateChanged() last said.
    State state() const;
    /// \brief The last error errorOccurred() reported; one that is not valid when none was.
    HalvernError lastError() const;

    /// \brief Blocks until the consumer is Consuming, or \p msecs pass; true when it is.
    ///
    /// For console hosts and tests. Called on the object's thread; the state change (and any
    /// batch received before it) is delivered before it returns.
    bool waitForConsuming(int msecs = 30000);

public Q_SLOTS:
    /// \brief Starts consuming on the consumer's own thread and returns at once. A group or
    /// client id a server would refuse, or no topic, fails at once with errorOccurred().
    Q_INVOKABLE void start();
    /// \brief Stops consuming and returns at once: the consumer commits what was delivered (per
    /// commitMode) and closes on its thread; no batch is delivered after stop().
    Q_INVOKABLE void stop();
    /// \brief In CommitManually, commits the position after \p batch on its vgroup.
    Q_INVOKABLE void commit(const HalvernRowBatch &batch);

Q_SIGNALS:
    /// \brief The rows of one consumed message, in the thread of the consumer object.
    void rowsReceived(const HalvernRowBatch &batch);
    void stateChanged(HalvernConsumer::State state);
    /// \brief A failure: emitted for every one; lastError() holds the last.
    void errorOccurred(const HalvernError &error);
    void hostNameChanged();
    void portChanged();
    void userNameChanged();
    void passwordChanged();
    void groupIdChanged();
    void clientIdChanged();
    void topicsChanged();
    void offsetResetChanged();
    void commitModeChanged();
    void maxPendingRowsChanged();

protected:
    /// \brief Takes what the consumer's thread handed over (batches, states, errors).
    bool event(QEvent *event) override;

private:
    friend class HalvernConsumerPrivate;
    std::unique_ptr<HalvernConsumerPrivate> d;
};

Q_DECLARE_METATYPE(HalvernField)
Q_DECLARE_METATYPE(HalvernRowBatch)
Q_DECLARE_METATYPE(HalvernError)

#endif // HALVERN_CONSUMER_H
