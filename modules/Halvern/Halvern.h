/// \file Halvern.h
/// \brief Halvern: a Qt client for a TDengine time-series server.
#ifndef HALVERN_H
#define HALVERN_H

#include "HalvernExport.h"
#include "HalvernVersion.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>

// The client library's handle types, declared exactly as the library declares them, so that a
// host may include the library's own header before or after this one.
/// The client library's connection handle.
typedef void TAOS;
/// The client library's result handle: a statement's result or a consumed message.
typedef void TAOS_RES;
/// The client library's message-queue consumer.
typedef struct tmq_t tmq_t;
/// The client library's list of topic names.
typedef struct tmq_list_t tmq_list_t;

class HalvernPrivate;

/// \brief A client of one TDengine server: SQL statements on one connection, and the rows of
/// message-queue topics handed to a callback.
///
/// A host creates a Halvern, gives it the server's host, user, password and port with Setup(),
/// registers the topics it wants with subscribe() together with a row callback, calls start()
/// once, and then runs SQL statements with exec():
///
/// \code
/// Halvern client;                                   // construct every client first
/// client.Setup("localhost", "root", password, 6030);
/// client.subscribe(QStringLiteral("topic_meters"), [](const char *topic, const char *row) { ... });
/// client.start();                                   // connects, then starts consuming
/// client.exec(QStringLiteral("INSERT INTO d1001 VALUES (now, 10.3, 219, 0.31)"));
/// \endcode
///
/// Threads: rows reach the callback on a thread of QThreadPool::globalInstance(), never on the
/// host's thread, one call at a time, each with the topic name and the row as text; both
/// pointers are valid only during the call. Setup(), subscribe(), start() and the destructor
/// belong to one thread; exec() may be called from several, from the moment start() is called.
///
/// Failures are never returned: each is one line on the Qt debug stream (`qDebug`, in the
/// default logging category), which HalvernDiagnostic classifies for a message handler.
class HALVERN_EXPORT Halvern : public QObject
{
    Q_OBJECT

public:
    /// \brief The row callback: called with the topic name and the row's text, both
    /// NUL-terminated UTF-8, on the consume loop's pool thread.
    using RowCallback = std::function<void(const char *, const char *)>;

    /// \brief Makes a client that is not connected, with the settings localhost, root, an empty
    /// password and port 0 (the client library's default).
    ///
    /// Topic names go into one registry for the whole process, and every constructor empties it:
    /// construct all clients first, then subscribe, then start. A constructor that takes the
    /// topics of a client that subscribed and has not started says so in one line (the first
    /// time in the process).
    /// \param parent the QObject parent, which destroys the client with it.
    explicit Halvern(QObject *parent = nullptr);

    /// \brief Stops the consume loop, then closes the SQL connection.
    ///
    /// Waits for at most one poll (100 ms), and as long for a callback that is running, which
    /// finishes its row; no later row is delivered. A callback still running then (a slow one,
    /// or one waiting for this thread) is left to return: one line says so, and the loop ends
    /// once it returns, using nothing of this object. A loop that stopped in time closes its
    /// consumer before the SQL connection is closed, and that close is waited for (2 to 4 s on
    /// a real server). It may run inside the client's own callback: the loop then stops when
    /// the callback returns.
    ~Halvern() override;

    /// \brief Sets the server's address and the credentials; call it before start().
    /// \param _host the server's host name or address (UTF-8; null gives an empty value).
    /// \param _user the user name (UTF-8; null gives an empty value).
    /// \param _passwd the password (UTF-8; null gives an empty value). Never printed.
    /// \param _port the SQL connection's port, 0 for the client library's default. A port above
    ///        65535 makes start() fail without a connection attempt.
    void Setup(const char *_host, const char *_user, const char *_passwd, unsigned int _port);

    /// \brief Registers one topic for every consume loop started afterwards, and makes \p fn this
    /// client's row callback.
    ///
    /// The last callback given receives every row of the client. Call it before start().
    /// \param ch the topic's name, taken literally.
    /// \param fn the row callback; an empty one makes a statement-only client.
    void subscribe(QString ch, RowCallback fn);

    /// \brief The same as subscribe(): \p ch is a topic name, taken literally (no pattern).
    /// \param ch the topic's name.
    /// \param fn the row callback.
    void psubscribe(QString ch, RowCallback fn);

    /// \brief Opens the SQL connection and, when it succeeds and the client has a row callback,
    /// starts the consume loop.
    ///
    /// Returns once the loop has made its subscription attempt (at most 5 s): from then on the
    /// client's topics are fixed, and every row written afterwards is delivered. A loop whose
    /// consumer or subscription is refused, or whose polls keep failing, builds its consumer
    /// again and subscribes again to those topics, waiting longer each time. Once the
    /// application's shutdown has begun, start() connects but launches no loop. A client
    /// without a callback runs statements only. A second call on a connected client changes
    /// nothing; after a failed connection it tries again. A failed connection is two lines:
    /// `td conn err.`, then the client library's reason.
    void start();

    /// \brief Starts every client of the list as start() does, their loops all at once.
    ///
    /// Returns once every loop has made its subscription attempt (each at most 5 s). On a real
    /// server a subscription waits for its consumer group's rebalance, about 2 s: clients started
    /// here wait for it together instead of one after another. Null entries are skipped, and so
    /// is a client already connected.
    /// \param clients the clients to start, each set up and subscribed.
    static void startAll(const QList<Halvern *> &clients);

    /// \brief Runs one statement on the SQL connection.
    ///
    /// A failed statement is reported in two lines on the debug stream. On a client that is not
    /// connected (start() failed or was not called) the statement is dropped, and the first such
    /// statement of the client says so in one line. May be called from several threads at once,
    /// also while start() runs on another (a statement then waits for the connection attempt).
    /// \param sql the statement, sent as UTF-8.
    void exec(QString sql);

    /// \brief The version of the library that runs, "major.minor.patch".
    ///
    /// HALVERN_VERSION_STR is the version of the headers a host was compiled against.
    /// \return a static string.
    static const char *version();

    /// \name The consume loop's steps
    /// Run by the loop on its pool thread; a host does not call them.
    ///@{

    /// \brief Makes the loop's consumer from the settings (group `cgrpName`, no automatic
    /// commit). \return the consumer, or null when the library refused it.
    tmq_t *buildConsumer();
    /// \brief The topic list the loop subscribes to: the registry as it stands.
    /// \return the list, which the caller destroys, or null when the library could not make it.
    tmq_list_t *buildTopicList();
    /// \brief Subscribes, then polls and delivers until the client or the application stops it.
    void topicLoop();
    /// \brief Hands each row of one consumed message to the row callback.
    /// \param msg the message, which the caller frees.
    /// \return the number of rows delivered.
    int32_t msgProcess(TAOS_RES *msg);
    ///@}

private:
    // start() in two halves: connect and launch the loop (true when a loop was launched); wait
    // for its subscription attempt.
    bool launch();
    void waitStarted();

    QString host;
    uint32_t port;
    QString user;
    QString dbName;
    QString password;
    TAOS *pConn;
    RowCallback callback;

    // The consume loop's control block and the state the loop steps share.
    std::unique_ptr<HalvernPrivate> d;
};

#endif // HALVERN_H
