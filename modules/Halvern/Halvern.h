// Halvern: a Qt client for a TDengine time-series server.
//
// A host creates a Halvern, gives it the server's host, user, password and port with Setup(),
// registers the message-queue topics it wants with subscribe() together with a row callback,
// calls start() once, and then runs SQL statements with exec().
//
// Threads: rows reach the callback on a thread of QThreadPool::globalInstance(), never on the
// host's thread, one call at a time, each with the topic name and the row as text; both pointers
// are valid only during the call. Destroying the client (or destroying the QCoreApplication)
// stops its consume loop and waits for a running callback to return.
#ifndef HALVERN_H
#define HALVERN_H

#include "HalvernVersion.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>

// The client library's handle types, declared exactly as the library declares them, so that a
// host may include the library's own header before or after this one.
typedef void TAOS;
typedef void TAOS_RES;
typedef struct tmq_t tmq_t;
typedef struct tmq_list_t tmq_list_t;

#if defined(HALVERN_BUILDING_LIBRARY)
#define HALVERN_EXPORT Q_DECL_EXPORT
#else
#define HALVERN_EXPORT Q_DECL_IMPORT
#endif

class HalvernPrivate;

class HALVERN_EXPORT Halvern : public QObject
{
    Q_OBJECT

public:
    // Called with the topic name and the row text, on the consume loop's pool thread.
    using RowCallback = std::function<void(const char *, const char *)>;

    explicit Halvern(QObject *parent = nullptr);
    ~Halvern() override;

    // Server address and credentials (UTF-8; null gives an empty value). Call before start().
    void Setup(const char *_host, const char *_user, const char *_passwd, unsigned int _port);

    // Registers one topic for every consume loop started afterwards, and makes fn this
    // client's row callback. The two are the same operation; names are taken literally.
    void subscribe(QString ch, RowCallback fn);
    void psubscribe(QString ch, RowCallback fn);

    // Opens the SQL connection and, when it succeeds and the client has a row callback, starts
    // the consume loop; returns once the loop has made its subscription attempt (at most 5 s).
    // A client without a callback runs statements only. A second call on a connected client
    // changes nothing.
    void start();

    // Runs one statement on the SQL connection; failures are reported on the debug stream. May
    // be called from several threads at once.
    void exec(QString sql);

    // The version of the library that runs, "major.minor.patch"; HALVERN_VERSION_STR is the
    // version of the headers a host was compiled against.
    static const char *version();

    // The consume loop's steps, run on the loop's pool thread.
    tmq_t *buildConsumer();
    tmq_list_t *buildTopicList();
    void topicLoop();
    int32_t msgProcess(TAOS_RES *msg);

private:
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
