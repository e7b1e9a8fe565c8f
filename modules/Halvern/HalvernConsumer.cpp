#include "HalvernConsumer.h"

#include "ConsumeLoop.h"
#include "HalvernBatches.h"
#include "taos.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

// Off by default: a host turns it on with QT_LOGGING_RULES="halvern.consumer.debug=true".
Q_LOGGING_CATEGORY(lcHalvernConsumer, "halvern.consumer", QtInfoMsg)

using namespace HalvernInternal;

namespace {

// What servers take: a group id of at most 192 bytes, a client id of at most 255; from 3.3.6.9
// on neither may hold a ':' (the server keys a group's topics as "group:topic").
constexpr int kMaxGroupIdBytes = 192;
constexpr int kMaxClientIdBytes = 255;

// How long the destructor waits for the consumer's close: a real server takes 2 to 4 s.
constexpr auto kCloseWait = std::chrono::seconds(10);

// Every batch's sequence is unique in the process, so that a batch of an earlier start never
// names a message of a later one.
std::atomic<quint64> g_sequence{0};

int registerTypes()
{
    qRegisterMetaType<HalvernRowBatch>("HalvernRowBatch");
    qRegisterMetaType<HalvernError>("HalvernError");
    qRegisterMetaType<HalvernField>("HalvernField");
    qRegisterMetaType<HalvernConsumer::State>("HalvernConsumer::State");
    return 0;
}

// Why a group or client id would be refused, empty when it would not.
QString refusedId(const char *what, const QString &id, int maxBytes)
{
    const QByteArray utf8 = id.toUtf8();
    const QString name = QLatin1String(what);
    if (utf8.isEmpty())
        return name + QStringLiteral(" is empty");
    if (utf8.size() > maxBytes)
        return name + QStringLiteral(" is longer than %1 bytes").arg(maxBytes);
    if (utf8.contains(':'))
        return name + QStringLiteral(" holds a ':', which servers refuse");
    return QString();
}

struct Settings
{
    QByteArray host, user, password, groupId, clientId;
    quint16 port = 0;
    QList<QByteArray> topics;
    HalvernConsumer::OffsetReset offsetReset = HalvernConsumer::Latest;
    HalvernConsumer::CommitMode commitMode = HalvernConsumer::CommitAfterDelivery;
    int maxPendingRows = 100000;
};

} // namespace

// What one start() shares between the consumer object and its thread. The thread holds its own
// reference: it outlives the object when the destructor's wait runs out.
struct ConsumerRun
{
    std::shared_ptr<LoopControl> loop = std::make_shared<LoopControl>();
    Settings settings;

    // Guarded by loop->mutex.
    HalvernConsumer *object = nullptr; // null once the object is gone
    qint64 pendingRows = 0;
    quint64 deliveredSequence = 0;     // the last message whose batches were all delivered
    std::vector<quint64> commitRequests;
    HalvernConsumer::State state = HalvernConsumer::Connecting;
    bool finished = false;
    // What the thread hands to the object, in order: taken on the object's thread, told whether
    // this run is still the object's current one. An event wakes the object for them.
    std::deque<std::function<void(HalvernConsumer *object, bool current)>> inbox;
    bool wakePosted = false;
};

namespace {

// The event that tells a consumer object its runs have handed it something.
int handOverEventType()
{
    static const int type = QEvent::registerEventType();
    return type;
}

} // namespace

class HalvernConsumerPrivate
{
public:
    HalvernConsumer *q;
    static HalvernConsumerPrivate *get(HalvernConsumer *object) { return object->d.get(); }
    QString hostName = QStringLiteral("localhost");
    quint16 port = 0;
    QString userName = QStringLiteral("root");
    QString password;
    QString groupId;
    QString clientId;
    QStringList topics;
    HalvernConsumer::OffsetReset offsetReset = HalvernConsumer::Latest;
    HalvernConsumer::CommitMode commitMode = HalvernConsumer::CommitAfterDelivery;
    int maxPendingRows = 100000;
    HalvernConsumer::State state = HalvernConsumer::Unconnected;
    HalvernError lastError;

    // The current run, whose batches and states reach the object; earlier runs still closing.
    std::shared_ptr<ConsumerRun> run;
    struct Worker
    {
        std::shared_ptr<ConsumerRun> run;
        std::thread thread;
    };
    std::vector<Worker> workers;

    void setState(HalvernConsumer::State s)
    {
        if (state == s)
            return;
        state = s;
        emit q->stateChanged(s);
    }

    void fail(const HalvernError &error)
    {
        lastError = error;
        qCDebug(lcHalvernConsumer) << "error" << error.type() << Qt::hex << error.code() << error.text();
        emit q->errorOccurred(error);
    }

    // Runs what the runs handed over. A batch's slot may destroy the object: nothing of it is
    // touched after that.
    void drain()
    {
        const QPointer<HalvernConsumer> alive(q);
        std::vector<std::shared_ptr<ConsumerRun>> runs;
        for (const Worker &worker : workers)
            runs.push_back(worker.run);
        HalvernConsumer *object = q;
        for (const std::shared_ptr<ConsumerRun> &r : runs) {
            // One at a time: a slot that runs an event loop of its own takes the next ones in
            // order.
            for (;;) {
                std::function<void(HalvernConsumer *, bool)> item;
                {
                    std::lock_guard<std::mutex> lock(r->loop->mutex);
                    if (r->inbox.empty()) {
                        r->wakePosted = false;
                        break;
                    }
                    item = std::move(r->inbox.front());
                    r->inbox.pop_front();
                }
                item(object, HalvernConsumerPrivate::get(object)->run == r);
                if (!alive)
                    return;
            }
        }
    }

    // Joins the threads of runs that have ended.
    void reap()
    {
        for (auto it = workers.begin(); it != workers.end();) {
            bool finished;
            {
                std::lock_guard<std::mutex> lock(it->run->loop->mutex);
                finished = it->run->finished;
            }
            if (finished) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }
};

namespace {

// The consumer's thread: connects, subscribes, fixes its positions, polls, hands batches to the
// object's thread, commits what was delivered, and builds its consumer again after failures.
class ConsumerThread
{
public:
    explicit ConsumerThread(std::shared_ptr<ConsumerRun> r) : run(std::move(r)), loop(*run->loop), s(run->settings) {}

    void operator()()
    {
        if (!loop.enter()) {
            finish();
            return;
        }
        {
            const LeaveGuard leave{run->loop}; // leaves the registry too
            consume();
            post(HalvernConsumer::Unconnected);
        }
        finish();
    }

private:
    struct Held
    {
        quint64 sequence;
        TAOS_RES *msg;
        int rows;
        std::pair<QByteArray, int32_t> vgroup;
    };

    std::shared_ptr<ConsumerRun> run;
    LoopControl &loop;
    const Settings &s;
    tmq_t *tmq = nullptr;
    // Messages kept for their commit, in the order they were received.
    std::deque<Held> held;

    bool stopping() const { return loop.stopRequested.load() || loopRegistry().shuttingDown(); }

    void finish()
    {
        std::lock_guard<std::mutex> lock(loop.mutex);
        run->finished = true;
        loop.changed.notify_all();
    }

    // Hands f to the object's thread. Needs loop.mutex. The hand-over goes through the run's
    // own queue, under its lock, so that the race checker sees it; the event only wakes.
    void handOverLocked(std::function<void(HalvernConsumer *, bool)> f)
    {
        HalvernConsumer *object = run->object;
        if (!object)
            return;
        run->inbox.push_back(std::move(f));
        if (!run->wakePosted) {
            run->wakePosted = true;
            QCoreApplication::postEvent(object, new QEvent(QEvent::Type(handOverEventType())));
        }
    }

    void post(HalvernConsumer::State state)
    {
        qCDebug(lcHalvernConsumer) << "state" << state;
        // The state change is queued before waitForConsuming can see the new state: it then
        // delivers the change.
        std::lock_guard<std::mutex> lock(loop.mutex);
        run->state = state;
        handOverLocked([state](HalvernConsumer *object, bool current) {
            if (current)
                HalvernConsumerPrivate::get(object)->setState(state);
        });
        loop.changed.notify_all();
    }

    void error(HalvernError::Type type, int code, const QString &text)
    {
        const HalvernError e(type, code, text);
        std::lock_guard<std::mutex> lock(loop.mutex);
        handOverLocked([e](HalvernConsumer *object, bool current) {
            if (current)
                HalvernConsumerPrivate::get(object)->fail(e);
        });
    }

    tmq_t *build()
    {
        // Guarded, as Halvern's loop guards its own: an exception before the release releases it.
        ConfGuard conf{tmq_conf_new()};
        if (!conf.conf) {
            error(HalvernError::ConsumerError, taos_errno(nullptr), QStringLiteral("the client library made no configuration"));
            return nullptr;
        }
        const QByteArray portText = QByteArray::number(s.port);
        struct Setting
        {
            const char *key;
            const char *value;
        };
        std::vector<Setting> settings{
            {"td.connect.ip", s.host.constData()},
            {"td.connect.user", s.user.constData()},
            {"td.connect.pass", s.password.constData()},
            {"group.id", s.groupId.constData()},
            {"client.id", s.clientId.constData()},
            // Commits are this class's own, after delivery.
            {"enable.auto.commit", "false"},
            {"auto.offset.reset", s.offsetReset == HalvernConsumer::Earliest ? "earliest" : "latest"},
            {"msg.with.table.name", "true"},
        };
        if (s.port != 0)
            settings.push_back({"td.connect.port", portText.constData()});
        for (const Setting &setting : settings) {
            const tmq_conf_res_t result = tmq_conf_set(conf.conf, setting.key, setting.value);
            if (result != TMQ_CONF_OK) {
                conf.destroy();
                error(HalvernError::ConsumerError, int(result),
                      QStringLiteral("consumer setting refused: ") + QLatin1String(setting.key));
                return nullptr;
            }
        }
        char errstr[512] = {};
        tmq_t *made = tmq_consumer_new(conf.conf, errstr, int32_t(sizeof errstr));
        conf.destroy();
        if (!made) {
            // The library keeps the reason for the thread that asked; its errstr may say less.
            errstr[sizeof errstr - 1] = '\0';
            const int code = taos_errno(nullptr);
            const char *text = taos_errstr(nullptr);
            error(HalvernError::ConnectionError, code,
                  QString::fromUtf8(code != 0 && text && *text ? text : errstr[0] ? errstr : "consumer refused"));
        }
        return made;
    }

    void commit(TAOS_RES *msg)
    {
        const int32_t code = tmq_commit_sync(tmq, msg);
        if (code != 0)
            error(HalvernError::CommitError, code, QString::fromUtf8(tmq_err2str(code)));
    }

    // Commits what the object has delivered (or, in CommitManually, was asked to commit) and
    // lets go of the messages no commit needs any more.
    void settleDelivered()
    {
        quint64 delivered;
        std::vector<quint64> requests;
        {
            std::lock_guard<std::mutex> lock(loop.mutex);
            delivered = run->deliveredSequence;
            requests.swap(run->commitRequests);
        }
        if (s.commitMode == HalvernConsumer::CommitAfterDelivery) {
            // The last delivered message of each vgroup commits every one before it.
            std::map<std::pair<QByteArray, int32_t>, TAOS_RES *> last;
            std::vector<TAOS_RES *> done;
            while (!held.empty() && held.front().sequence <= delivered) {
                last[held.front().vgroup] = held.front().msg;
                done.push_back(held.front().msg);
                held.pop_front();
            }
            for (const auto &entry : last)
                commit(entry.second);
            for (TAOS_RES *msg : done)
                taos_free_result(msg);
        } else if (s.commitMode == HalvernConsumer::CommitManually) {
            for (const quint64 request : requests) {
                const auto it = std::find_if(held.begin(), held.end(), [request](const Held &h) { return h.sequence == request; });
                if (it == held.end())
                    continue; // committed already, or of an earlier consumer
                commit(it->msg);
                const auto vgroup = it->vgroup;
                qint64 released = 0;
                for (auto h = held.begin(); h != held.end();) {
                    if (h->vgroup == vgroup && h->sequence <= request) {
                        released += h->rows;
                        taos_free_result(h->msg);
                        h = held.erase(h);
                    } else {
                        ++h;
                    }
                }
                release(released);
            }
        }
    }

    void release(qint64 rows)
    {
        if (rows == 0)
            return;
        std::lock_guard<std::mutex> lock(loop.mutex);
        run->pendingRows -= rows;
        loop.changed.notify_all();
    }

    // Lets go of every message kept: the consumer that received them closes.
    void dropHeld()
    {
        qint64 released = 0;
        for (const Held &h : held) {
            taos_free_result(h.msg);
            released += h.rows;
        }
        held.clear();
        if (s.commitMode == HalvernConsumer::CommitManually)
            release(released);
    }

    // Hands the batches of one message to the object's thread; true when the message is kept.
    bool deliver(TAOS_RES *msg)
    {
        const quint64 sequence = ++g_sequence;
        const char *topic = tmq_get_topic_name(msg);
        const int32_t vgroup = tmq_get_vgroup_id(msg);
        const qint64 offset = tmq_position(tmq, topic, vgroup);
        const QVector<HalvernRowBatch> batches = batchesOf(msg, offset, sequence);
        int rows = 0;
        for (const HalvernRowBatch &batch : batches)
            rows += batch.rowCount();
        const bool manual = s.commitMode == HalvernConsumer::CommitManually;
        // The run outlives its queue's items: they hold a plain pointer to it.
        ConsumerRun *r = run.get();
        {
            std::lock_guard<std::mutex> lock(loop.mutex);
            if (!run->object)
                return false;
            run->pendingRows += rows;
            for (int i = 0; i < batches.size(); ++i) {
                const HalvernRowBatch batch = batches.at(i);
                const bool lastOfMessage = i == batches.size() - 1;
                handOverLocked([r, batch, lastOfMessage, sequence, manual](HalvernConsumer *object, bool current) {
                    // Nothing is delivered once stop() was called (nor to a later start).
                    const bool deliver = current && !r->loop->stopRequested.load();
                    if (deliver)
                        emit object->rowsReceived(batch);
                    // A slot may have destroyed the object: only the run is used from here.
                    std::lock_guard<std::mutex> lock(r->loop->mutex);
                    if (!manual)
                        r->pendingRows -= batch.rowCount();
                    if (deliver && lastOfMessage)
                        r->deliveredSequence = std::max(r->deliveredSequence, sequence);
                    r->loop->changed.notify_all();
                });
            }
        }
        if (s.commitMode == HalvernConsumer::NeverCommit || batches.isEmpty())
            return false;
        held.push_back({sequence, msg, rows, {QByteArray(topic ? topic : ""), vgroup}});
        return true;
    }

    // Waits while more rows than the bound are pending; a stop ends the wait at once.
    void backPressure()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(loop.mutex);
                loop.changed.wait(lock, [this] {
                    return loop.stopRequested.load() || run->pendingRows <= s.maxPendingRows
                        || !run->commitRequests.empty();
                });
                if (loop.stopRequested.load() || run->pendingRows <= s.maxPendingRows)
                    return;
            }
            settleDelivered();
        }
    }

    void consume()
    {
        Retrying retrying;
        PollStep polls;
        for (bool first = true; !stopping(); first = false) {
            if (!first) {
                post(HalvernConsumer::Retrying);
                if (!loop.pause(retrying.nextWait()) || stopping())
                    break;
            }
            post(HalvernConsumer::Connecting);
            tmq = build();
            if (!tmq) {
                retrying.start();
                continue;
            }
            const ConsumerGuard consumer{tmq};

            TopicListGuard topicList{topicListOf(s.topics)};
            const int32_t code = tmq_subscribe(tmq, topicList.list);
            if (code != 0) {
                topicList.destroy();
                error(HalvernError::SubscriptionError, code, QString::fromUtf8(tmq_err2str(code)));
                retrying.start();
                continue;
            }
            // Where the group has committed a position the library resumes there; elsewhere a
            // new member starting at `latest` is placed now (fixPositions says why).
            QByteArray unpositioned;
            if (s.offsetReset == HalvernConsumer::Latest) {
                {
                    std::lock_guard<std::mutex> lock(loop.mutex);
                    loop.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
                }
                unpositioned = fixPositions(tmq, topicList.list, &loop, true);
            }
            topicList.destroy();
            if (!unpositioned.isEmpty())
                error(HalvernError::ConsumerError, 0,
                      QStringLiteral("consumer position not fixed, reason: ") + QString::fromUtf8(unpositioned));
            if (stopping())
                break;
            post(HalvernConsumer::Consuming);

            bool rebuild = false;
            polls.newConsumer();
            while (!stopping()) {
                settleDelivered();
                TAOS_RES *msg = nullptr;
                const PollStep::Outcome outcome = polls.next(tmq, msg);
                if (polls.sayFailure())
                    error(HalvernError::PollError, taos_errno(nullptr), QString::fromUtf8(polls.reason()));
                if (outcome == PollStep::Idle)
                    continue;
                if (outcome == PollStep::Rebuild) {
                    retrying.start();
                    rebuild = true;
                    break;
                }
                if (outcome == PollStep::Failed) {
                    loop.pause(polls.rest());
                    continue;
                }
                retrying.resumed();
                if (!deliver(msg))
                    taos_free_result(msg);
                backPressure();
            }
            // What was delivered is committed before the consumer closes; the rest is the
            // group's to deliver again.
            settleDelivered();
            dropHeld();
            tmq = nullptr;
            if (!rebuild)
                break;
        }
    }
};

} // namespace

HalvernConsumer::HalvernConsumer(QObject *parent) : QObject(parent), d(new HalvernConsumerPrivate)
{
    static const int registered = registerTypes();
    Q_UNUSED(registered);
    d->q = this;
    d->groupId = QCoreApplication::applicationName();
    d->clientId = d->groupId;
}

HalvernConsumer::~HalvernConsumer()
{
    for (const auto &worker : d->workers) {
        std::lock_guard<std::mutex> lock(worker.run->loop->mutex);
        worker.run->object = nullptr;
    }
    for (const auto &worker : d->workers)
        worker.run->loop->requestStop();
    const auto until = std::chrono::steady_clock::now() + kCloseWait;
    for (auto &worker : d->workers) {
        bool finished;
        {
            std::unique_lock<std::mutex> lock(worker.run->loop->mutex);
            finished = worker.run->loop->changed.wait_until(lock, until, [&] { return worker.run->finished; });
        }
        // A consumer still closing after the bound keeps what it uses through its run.
        if (finished)
            worker.thread.join();
        else
            worker.thread.detach();
    }
}

#define HALVERN_SETTER(Type, name, setter, signal)                                                 \
    Type HalvernConsumer::name() const { return d->name; }                                       \
    void HalvernConsumer::setter(const Type &value)                                              \
    {                                                                                            \
        if (d->name == value)                                                                    \
            return;                                                                              \
        d->name = value;                                                                         \
        emit signal();                                                                           \
    }

HALVERN_SETTER(QString, hostName, setHostName, hostNameChanged)
HALVERN_SETTER(QString, userName, setUserName, userNameChanged)
HALVERN_SETTER(QString, password, setPassword, passwordChanged)
HALVERN_SETTER(QString, groupId, setGroupId, groupIdChanged)
HALVERN_SETTER(QString, clientId, setClientId, clientIdChanged)
HALVERN_SETTER(QStringList, topics, setTopics, topicsChanged)
#undef HALVERN_SETTER

quint16 HalvernConsumer::port() const { return d->port; }
void HalvernConsumer::setPort(quint16 port)
{
    if (d->port == port)
        return;
    d->port = port;
    emit portChanged();
}

HalvernConsumer::OffsetReset HalvernConsumer::offsetReset() const { return d->offsetReset; }
void HalvernConsumer::setOffsetReset(OffsetReset offsetReset)
{
    if (d->offsetReset == offsetReset)
        return;
    d->offsetReset = offsetReset;
    emit offsetResetChanged();
}

HalvernConsumer::CommitMode HalvernConsumer::commitMode() const { return d->commitMode; }
void HalvernConsumer::setCommitMode(CommitMode commitMode)
{
    if (d->commitMode == commitMode)
        return;
    d->commitMode = commitMode;
    emit commitModeChanged();
}

int HalvernConsumer::maxPendingRows() const { return d->maxPendingRows; }
void HalvernConsumer::setMaxPendingRows(int rows)
{
    rows = std::max(rows, 1);
    if (d->maxPendingRows == rows)
        return;
    d->maxPendingRows = rows;
    emit maxPendingRowsChanged();
}

bool HalvernConsumer::event(QEvent *event)
{
    if (event->type() != handOverEventType())
        return QObject::event(event);
    d->drain();
    return true;
}

HalvernConsumer::State HalvernConsumer::state() const { return d->state; }
HalvernError HalvernConsumer::lastError() const { return d->lastError; }

void HalvernConsumer::start()
{
    if (d->run)
        return; // started already: stop() first
    d->reap();
    QString refused = refusedId("the group id", d->groupId, kMaxGroupIdBytes);
    if (refused.isEmpty())
        refused = refusedId("the client id", d->clientId, kMaxClientIdBytes);
    if (!refused.isEmpty()) {
        d->fail(HalvernError(HalvernError::ConsumerError, 0, refused));
        return;
    }
    if (d->topics.isEmpty()) {
        d->fail(HalvernError(HalvernError::SubscriptionError, 0, QStringLiteral("no topic to subscribe to")));
        return;
    }
    auto run = std::make_shared<ConsumerRun>();
    Settings &s = run->settings;
    s.host = d->hostName.toUtf8();
    s.port = d->port;
    s.user = d->userName.toUtf8();
    s.password = d->password.toUtf8();
    s.groupId = d->groupId.toUtf8();
    s.clientId = d->clientId.toUtf8();
    for (const QString &topic : std::as_const(d->topics))
        s.topics << topic.toUtf8();
    s.offsetReset = d->offsetReset;
    s.commitMode = d->commitMode;
    s.maxPendingRows = d->maxPendingRows;
    run->object = this;
    // Application shutdown stops this run as it stops Halvern's loops.
    if (!loopRegistry().add(run->loop)) {
        d->fail(HalvernError(HalvernError::ConsumerError, 0, QStringLiteral("the application is shutting down")));
        return;
    }
    ensureShutdownHooks();
    d->run = run;
    d->setState(Connecting);
    qCDebug(lcHalvernConsumer) << "starting" << d->groupId << d->topics << "on" << d->hostName << d->port;
    d->workers.push_back({run, std::thread(ConsumerThread(run))});
}

void HalvernConsumer::stop()
{
    const std::shared_ptr<ConsumerRun> run = std::move(d->run);
    d->run.reset();
    if (run)
        run->loop->requestStop();
    d->setState(Unconnected);
}

void HalvernConsumer::commit(const HalvernRowBatch &batch)
{
    const HalvernRowBatchData *data = HalvernRowBatchData::of(batch);
    if (!d->run || !data->sequence)
        return;
    std::lock_guard<std::mutex> lock(d->run->loop->mutex);
    d->run->commitRequests.push_back(data->sequence);
    d->run->loop->changed.notify_all();
}

bool HalvernConsumer::waitForConsuming(int msecs)
{
    const std::shared_ptr<ConsumerRun> run = d->run;
    if (!run)
        return false;
    {
        std::unique_lock<std::mutex> lock(run->loop->mutex);
        run->loop->changed.wait_for(lock, std::chrono::milliseconds(std::max(msecs, 0)), [&] {
            return run->state == Consuming || run->finished;
        });
    }
    // The state change waits in the run's queue, behind any batch received before it.
    d->drain();
    return d->state == Consuming;
}
