#include "Halvern.h"

#include "ConsumeLoop.h"
#include "QtText.h"
#include "RowTextBound.h"
#include "StatementMasking.h"
#include "taos.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


// Every diagnostic line starts with the emitting file and line; the message context carries
// them too (QT_MESSAGELOGCONTEXT is defined for this module).
#define HALVERN_LOG qDebug() << __FILE__ << __LINE__

namespace {

using HalvernInternal::ConfGuard;
using HalvernInternal::ConsumerGuard;
using HalvernInternal::DeliveryGuard;
using HalvernInternal::kDeliveryStopWaitMs;
using HalvernInternal::ensureShutdownHooks;
using HalvernInternal::fixPositions;
using HalvernInternal::kStartWaitMs;
using HalvernInternal::LeaveGuard;
using HalvernInternal::LoopControl;
using HalvernInternal::loopRegistry;
using HalvernInternal::MessageGuard;
using HalvernInternal::PollStep;
using HalvernInternal::PoolSlotReserve;
using HalvernInternal::quotedForLine;
using HalvernInternal::reasonForLines;
using HalvernInternal::Retrying;
using HalvernInternal::RowTextBound;
using HalvernInternal::rowTextForCallback;
using HalvernInternal::settingFromUtf8;
using HalvernInternal::StatementForLines;
using HalvernInternal::statementForLines;
using HalvernInternal::TopicListGuard;
using HalvernInternal::topicListOf;

// Guards the topic registry and every client's settings and row callback: the host's thread
// writes them while a loop may be starting on a pool thread.
std::mutex g_mutex;

// Held while a loop is handed to the pool and taken first by the loop's task: the pool's own
// hand-over is invisible to the race checker, this makes the order visible.
std::mutex g_launchMutex;

// The process-wide topic registry, in the locale's 8-bit encoding, in registration order.
QList<QByteArray> g_lstTopics;
// Live clients that subscribed and have not started: a constructor that empties the registry
// now takes their topics away, which is worth a line (once per process).
int g_subscribedUnstarted = 0;
bool g_registryEmptiedSaid = false;

// Row text up to this size is rendered on the stack; longer rows get a buffer of their own.
constexpr size_t kSmallRowBuffer = 1024;

// Written at shutdown for loops whose callbacks had not returned within the bound, and again
// for those still running once the calls they waited for on the shutting thread were cancelled
// (the application's wait for the global pool waits for them).
void sayLoopsNotStopped(int loops, bool afterCancelling)
{
    const QString why = afterCancelling
        ? QStringLiteral("%1 row callback(s) still running %2 ms into the shutdown").arg(loops).arg(2 * kDeliveryStopWaitMs)
        : QStringLiteral("%1 row callback(s) still running %2 ms into the shutdown; calls waiting for "
                         "this thread are cancelled, their rows not delivered")
              .arg(loops)
              .arg(kDeliveryStopWaitMs);
    HALVERN_LOG << "consume loop not stopped, reason:" << qUtf8Printable(why);
}

} // namespace

class HalvernPrivate
{
public:
    std::shared_ptr<LoopControl> loop;
    // Why buildConsumer returned null, for the "err" line.
    QByteArray consumerError;
    // Counted in g_subscribedUnstarted (guarded by g_mutex).
    bool subscribedUnstarted = false;
    // Whether the line about a statement dropped unconnected was written.
    std::atomic<bool> droppedStatementSaid{false};
    // Guards pConn: start() writes it on the host's thread while exec() may read it on others.
    // Held for the connection attempt, so an exec() made meanwhile waits for its outcome.
    std::mutex connMutex;

    // The client's topics are no longer waiting in the registry for its start. Needs g_mutex.
    void leaveRegistryWait()
    {
        if (subscribedUnstarted) {
            subscribedUnstarted = false;
            --g_subscribedUnstarted;
        }
    }
};

Halvern::Halvern(QObject *parent)
    : QObject(parent)
    , host(QStringLiteral("localhost"))
    , port(0)
    , user(QStringLiteral("root"))
    , dbName(QStringLiteral("taosdata"))
    , password()
    , pConn(nullptr)
    , callback()
    , d(new HalvernPrivate)
{
    int lost = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_subscribedUnstarted > 0 && !g_lstTopics.isEmpty() && !g_registryEmptiedSaid) {
            g_registryEmptiedSaid = true;
            lost = g_lstTopics.size();
        }
        g_lstTopics.clear();
    }
    // Written without the lock: a message handler may call into Halvern.
    if (lost)
        HALVERN_LOG << "topic registry emptied, reason:"
                    << qUtf8Printable(QStringLiteral("a client was constructed after another "
                                                     "subscribed and before it started; %1 "
                                                     "topic(s) gone (construct every client "
                                                     "first)")
                                          .arg(lost));
}

Halvern::~Halvern()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        d->leaveRegistryWait();
    }
    // The loop uses this object until it stops; it closes its consumer before it ends. A
    // callback that does not return within the bound (one that waits for this thread, say) is
    // left running: the loop ends once it returns, touching nothing of this object.
    if (d->loop) {
        if (d->loop->stop())
            loopRegistry().remove(d->loop); // also a loop whose task never began
        else
            HALVERN_LOG << "consume loop not stopped, reason:"
                        << qUtf8Printable(QStringLiteral("its row callback has not returned within %1 ms; "
                                                         "the loop ends once it returns")
                                              .arg(kDeliveryStopWaitMs));
    }
    std::lock_guard<std::mutex> lock(d->connMutex);
    taos_close(pConn);
    pConn = nullptr;
}

const char *Halvern::version()
{
    return HALVERN_VERSION_STR;
}

void Halvern::Setup(const char *_host, const char *_user, const char *_passwd, unsigned int _port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    host = settingFromUtf8(_host);
    user = settingFromUtf8(_user);
    password = settingFromUtf8(_passwd);
    port = _port;
}

void Halvern::subscribe(QString ch, RowCallback fn)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    callback = std::move(fn);
    g_lstTopics.append(ch.toLocal8Bit());
    if (!d->subscribedUnstarted && !pConn) {
        d->subscribedUnstarted = true;
        ++g_subscribedUnstarted;
    }
}

void Halvern::psubscribe(QString ch, RowCallback fn)
{
    subscribe(std::move(ch), std::move(fn));
}

void Halvern::start()
{
    if (launch())
        waitStarted();
}

void Halvern::startAll(const QList<Halvern *> &clients)
{
    // Every loop subscribes on its own thread: launched all first, they wait for the server
    // together, and the clients pay about one subscription wait instead of one each.
    QList<Halvern *> launched;
    for (Halvern *client : clients)
        if (client && client->launch())
            launched << client;
    for (Halvern *client : std::as_const(launched))
        client->waitStarted();
}

bool Halvern::launch()
{
    // exec() may run on other threads from now on: pConn is written under connMutex, and no
    // line is written with it held (a message handler may call exec).
    std::unique_lock<std::mutex> connLock(d->connMutex);
    if (pConn)
        return false; // already connected: no second connection, no second loop

    // A port that does not fit in 16 bits names no server; its low bits would name another.
    if (port > 0xFFFFu) {
        connLock.unlock();
        HALVERN_LOG << "td conn err.";
        HALVERN_LOG << "connection failed, reason:"
                    << qUtf8Printable(QStringLiteral("port %1 is above 65535; no connection "
                                                     "attempted")
                                          .arg(port));
        return false;
    }

    const QByteArray db = dbName.toUtf8();
    const QByteArray pass = password.toUtf8();
    const QByteArray usr = user.toUtf8();
    const QByteArray ip = host.toUtf8();
    pConn = taos_connect(ip.constData(), usr.constData(), pass.constData(), db.constData(),
                         uint16_t(port));
    if (!pConn) {
        // The library keeps the reason of a failed connection for the thread that asked.
        const char *reason = taos_errstr(nullptr);
        connLock.unlock();
        HALVERN_LOG << "td conn err.";
        HALVERN_LOG << "connection failed, reason:" << (reason && *reason ? reason : "(none given)");
        return false;
    }

    connLock.unlock();

    // A client without a row callback runs statements only: a loop of its own would join the
    // shared consumer group and take rows that no callback of it can receive. From here on the
    // client's topics no longer wait in the registry: its loop takes them as start returns.
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        d->leaveRegistryWait();
        if (!callback)
            return false;
    }

    // Once the application waits for the global pool (or the process exits), nothing would
    // stop a loop started now, and that wait would never end: the client stays statement-only.
    auto loop = std::make_shared<LoopControl>();
    loop->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    if (!loopRegistry().add(loop)) {
        HALVERN_LOG << "consume loop not started, reason:" << "the application is shutting down";
        return false;
    }
    d->loop = loop;
    ensureShutdownHooks(sayLoopsNotStopped);
    QThreadPool *pool = QThreadPool::globalInstance();
    {
        const std::lock_guard<std::mutex> launching(g_launchMutex);
        // Ahead of every queued task, so that the slot released below goes to this loop even
        // when the pool is busy and other tasks wait.
        pool->start(
            [this, loop] {
                { const std::lock_guard<std::mutex> launched(g_launchMutex); }
                const PoolSlotReserve slot;
                // A client destroyed before the task began has asked it to stop: then `this`
                // is gone.
                if (!loop->enter())
                    return;
                const LeaveGuard leave{loop};
                topicLoop();
            },
            std::numeric_limits<int>::max());
    }
    pool->releaseThread();
    return true;
}

void Halvern::waitStarted()
{
    const std::shared_ptr<LoopControl> loop = d->loop;
    if (!loop)
        return;
    // What the loop subscribes to is fixed once it has made its subscription attempt, and rows
    // written from now on reach it once its position on each of its vgroups is fixed. Bounded,
    // for a server slow to answer; the wait holds no lock the loop needs.
    QByteArray unpositioned;
    {
        std::unique_lock<std::mutex> lock(loop->mutex);
        if (!loop->waitSettled(lock))
            unpositioned = QByteArray("no answer within ") + QByteArray::number(kStartWaitMs / 1000) + " s";
        else
            unpositioned = loop->unpositioned;
    }
    if (!unpositioned.isEmpty())
        HALVERN_LOG << "consumer position not fixed, reason:" << unpositioned.constData();
}

void Halvern::exec(QString sql)
{
    TAOS *conn;
    {
        std::lock_guard<std::mutex> lock(d->connMutex);
        conn = pConn;
    }
    if (!conn) {
        // Said once per client: a host that never started, or whose start failed, would
        // otherwise lose every statement without a word.
        if (!d->droppedStatementSaid.exchange(true))
            HALVERN_LOG << "statement dropped, reason:"
                        << "the client is not connected (start failed or was not called)";
        return;
    }

    // Nothing kept between calls: exec is as safe to call from several threads as the
    // library's connection is.
    const QByteArray utf8 = sql.toUtf8();
    TAOS_RES *pRes = taos_query(conn, utf8.constData());
    if (taos_errno(pRes) != 0) {
        const StatementForLines shown = statementForLines(sql);
        HALVERN_LOG << "failed to insert into tab, reason:"
                    << reasonForLines(taos_errstr(pRes), shown).constData();
        // Quoted by Halvern, not by the stream, whose quoting depends on the Qt version.
        HALVERN_LOG << "err sql" << qUtf8Printable(quotedForLine(shown.text));
    }
    taos_free_result(pRes);
}

tmq_t *Halvern::buildConsumer()
{
    d->consumerError.clear();
    ConfGuard conf{tmq_conf_new()};
    if (!conf.conf) {
        d->consumerError = "tmq_conf_new failed";
        return nullptr;
    }

    QByteArray ip, usr, pass, serverPort;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ip = host.toUtf8();
        usr = user.toUtf8();
        pass = password.toUtf8();
        // The consumer reaches the server the SQL connection reaches: Setup's port, where one
        // was given; without it the library's configured port (default 6030).
        if (port != 0 && port <= 0xFFFFu)
            serverPort = QByteArray::number(port);
    }
    struct Setting
    {
        const char *key;
        const char *value;
    };
    std::vector<Setting> settings{
        {"td.connect.ip", ip.constData()},
        {"enable.auto.commit", "false"},
        {"group.id", "cgrpName"},
        {"client.id", "user defined name"},
        {"td.connect.user", usr.constData()},
        {"td.connect.pass", pass.constData()},
    };
    if (!serverPort.isEmpty())
        settings.push_back({"td.connect.port", serverPort.constData()});
    for (const Setting &setting : settings) {
        if (tmq_conf_set(conf.conf, setting.key, setting.value) != TMQ_CONF_OK) {
            conf.destroy();
            d->consumerError = QByteArray("consumer setting refused: ") + setting.key;
            return nullptr;
        }
    }

    char errstr[512] = {};
    tmq_t *tmq = tmq_consumer_new(conf.conf, errstr, int32_t(sizeof errstr));
    conf.destroy();
    if (!tmq) {
        errstr[sizeof errstr - 1] = '\0';
        d->consumerError = errstr[0] ? QByteArray(errstr) : QByteArray("consumer refused");
    }
    return tmq;
}

tmq_list_t *Halvern::buildTopicList()
{
    QList<QByteArray> names;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        names = g_lstTopics;
    }
    return topicListOf(names);
}

void Halvern::topicLoop()
{
    // Only locals are used once a message is being delivered: a callback may destroy the
    // client, after which the loop must reach its end without touching it. A destroyed client
    // has asked the loop to stop first, so `stopping` is checked before the client is used.
    const std::shared_ptr<LoopControl> loop = d->loop;
    auto stopping = [&loop] {
        return (loop && loop->stopRequested.load()) || loopRegistry().shuttingDown();
    };
    // A wait that a stop ends at once; false when it did.
    auto wait = [&](std::chrono::steady_clock::duration length) {
        if (loop)
            loop->pause(length);
        else
            std::this_thread::sleep_for(length);
        return !stopping();
    };

    // An exception (a throwing or empty callback, exhausted memory) ends the loop; the guards
    // have freed the message and closed the consumer by the time it is reported.
    try {
        // The topics of start: every consumer the loop builds subscribes to these.
        QList<QByteArray> topics;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            topics = g_lstTopics;
        }
        Retrying retrying;
        auto startRetrying = [&retrying](const QByteArray &reason) {
            if (retrying.start())
                HALVERN_LOG << "consume loop retrying, reason:" << reason.constData();
        };
        PollStep polls;
        for (bool first = true; !stopping(); first = false) {
            // Every attempt after the first waits, longer each time.
            if (!first && !wait(retrying.nextWait()))
                break;
            tmq_t *tmq = buildConsumer();
            if (!tmq) {
                if (!retrying.active())
                    HALVERN_LOG << "err" << d->consumerError.constData();
                startRetrying(d->consumerError);
                if (first && loop)
                    loop->settle();
                continue;
            }
            const ConsumerGuard consumer{tmq};

            TopicListGuard topic_list{topicListOf(topics)};
            const int32_t code = tmq_subscribe(tmq, topic_list.list);
            if (code != 0) {
                const char *reason = tmq_err2str(code);
                if (!retrying.active())
                    HALVERN_LOG << "Failed to tmq_subscribe(): " << reason;
                startRetrying(reason ? reason : "");
            }
            QByteArray unpositioned;
            if (code == 0 && topic_list.list)
                unpositioned = fixPositions(tmq, topic_list.list, loop.get());
            topic_list.destroy();
            // start() returns now: the subscription is made, its line printed, every row
            // written from now on is delivered.
            if (first && loop)
                loop->settle(unpositioned);
            if (code != 0)
                continue;

            // Polls failing for a while mean the server lost the consumer or its topic (a
            // reset, a topic dropped): the consumer is built again.
            polls.newConsumer();
            while (!stopping()) {
                TAOS_RES *tmqmsg = nullptr;
                const PollStep::Outcome outcome = polls.next(tmq, tmqmsg);
                if (polls.sayFailure())
                    HALVERN_LOG << "consumer poll failed, reason:" << polls.reason().constData();
                if (outcome == PollStep::Idle)
                    continue;
                if (outcome == PollStep::Rebuild) {
                    startRetrying(polls.reason());
                    break;
                }
                if (outcome == PollStep::Failed) {
                    wait(polls.rest());
                    continue;
                }
                if (retrying.resumed())
                    HALVERN_LOG << "consume loop resumed";
                const MessageGuard message{tmqmsg};
                // A stop requested by now delivers none of the message's rows.
                if (loop && !loop->beginDelivery())
                    break;
                const DeliveryGuard delivery{loop.get()};
                msgProcess(tmqmsg);
            }
        }
    } catch (const std::bad_function_call &) {
        HALVERN_LOG << "consume loop ended, reason:" << "no row callback";
    } catch (const std::exception &e) {
        HALVERN_LOG << "consume loop ended, reason:" << e.what();
    } catch (...) {
        HALVERN_LOG << "consume loop ended, reason:" << "unknown exception";
    }
}

int32_t Halvern::msgProcess(TAOS_RES *msg)
{
    // Snapshots taken while the client is known to be alive: the callback may destroy it.
    const std::shared_ptr<LoopControl> loop = d->loop;
    RowCallback deliver;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        deliver = callback;
    }

    int32_t rows = 0;
    const char *topicName = tmq_get_topic_name(msg);
    // The callback's arguments are this function's own: the topic copied once per message and
    // the row rendered into a buffer that lives until the next row.
    const std::string topic(topicName ? topicName : "");
    char small[kSmallRowBuffer];
    std::vector<char> large;
    std::string withNuls; // a row whose values hold NUL bytes, each written as \0
    RowTextBound bound;
    // A fetch that fails sets the thread's last error: the real client answers taos_errno 0 for
    // every consumed message, so the message itself never tells. The error the poll left is
    // noted so that only a new one counts; a row that failed to print leaves its own.
    const int errorBefore = taos_errno(nullptr);
    bool rowFailed = false;
    while (TAOS_ROW row = taos_fetch_row(msg)) {
        TAOS_FIELD *fields = taos_fetch_fields(msg);
        const int numOfFields = taos_field_count(msg);

        // A message may hold blocks of different columns, and the library writes each block's
        // fields into one array: work the bound out again whenever the types or widths differ.
        const int columns = fields ? numOfFields : 0;
        if (!bound.sizedFor(fields, columns))
            bound.reset(fields, columns);
        // The declared widths bound most rows within the buffer on the stack; others are
        // sized from their values' lengths.
        size_t need = bound.sizedColumns.empty() ? bound.fixed : bound.declared;
        // Only text columns can hold a NUL byte, and the lengths tell where their values end.
        const int *lengths = bound.sizedColumns.empty() ? nullptr : taos_fetch_lengths(msg);
        if (bound.needsLengths(sizeof small) && !bound.forRow(lengths, need)) {
            HALVERN_LOG << "failed to print row, reason:" << "the library gave no value lengths";
            rowFailed = true;
            continue;
        }
        char *buf = small;
        if (need > sizeof small) {
            if (large.size() < need)
                large.resize(need);
            buf = large.data();
        }
        buf[0] = '\0';
        const int printed = taos_print_row(buf, row, fields, numOfFields);
        if (printed < 0) {
            HALVERN_LOG << "failed to print row, reason:" << tmq_err2str(printed);
            rowFailed = true;
            continue;
        }

        // A row whose values hold NUL bytes is delivered whole, each NUL written as \0. Only a
        // text value can hold one: the text is looked through only when one of them does (or,
        // without their lengths, whenever the row has text columns).
        const char *text = bound.mayHoldNul(row, lengths) ? rowTextForCallback(buf, printed, need, withNuls) : buf;

        // A stop delivers the row in hand (its callback may be running) and no row after it.
        if (loop && loop->stopRequested.load(std::memory_order_relaxed))
            return rows;
        ++rows;
        deliver(topic.c_str(), text);
    }
    // The rows may have ended in an error rather than at the message's end.
    const int error = taos_errno(nullptr);
    if (error != 0 && error != errorBefore && !rowFailed)
        HALVERN_LOG << "failed to fetch rows, reason:" << taos_errstr(nullptr);
    return rows;
}
