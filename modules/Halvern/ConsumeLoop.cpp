#include "ConsumeLoop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace HalvernInternal {

int LoopRegistry::stopAll()
{
    std::set<std::shared_ptr<LoopControl>> running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        running.swap(loops);
    }
    // Every loop is asked first, so that all of them wind down in the same poll timeout.
    for (const auto &loop : running)
        loop->requestStop();
    const auto bound = std::chrono::milliseconds(kDeliveryStopWaitMs);
    std::vector<std::shared_ptr<LoopControl>> inCallback;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (const auto &loop : running)
        if (!loop->waitStopped(deadline))
            inCallback.push_back(loop);
    if (inCallback.empty())
        return 0;
    void (*say)(int, bool) = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        say = sayNotStopped;
    }
    if (say)
        say(int(inCallback.size()), false);

    // A callback that hands its row to this thread and waits for it (a blocking queued call)
    // would wait for ever: this thread runs no event loop any more, and the application's
    // destruction waits for the loop's pool thread. Such calls can no longer be delivered;
    // cancelling them returns them (Qt releases a blocked caller when its call event is
    // destroyed). A callback may post its call just after a cancelling, so it is done again
    // until the loops stop or the bound passes.
    const auto released = std::chrono::steady_clock::now() + bound;
    int still = 0;
    for (const auto &loop : inCallback) {
        for (;;) {
            QCoreApplication::removePostedEvents(nullptr, QEvent::MetaCall);
            const auto now = std::chrono::steady_clock::now();
            if (loop->waitStopped(std::min(released, now + std::chrono::milliseconds(10))))
                break;
            if (std::chrono::steady_clock::now() >= released) {
                ++still;
                break;
            }
        }
    }
    if (still && say)
        say(still, true);
    return still;
}

LoopRegistry &loopRegistry()
{
    static LoopRegistry *registry = new LoopRegistry;
    return *registry;
}

namespace {

void stopLoopsAtAppShutdown()
{
    LoopRegistry &registry = loopRegistry();
    {
        // From now on no loop starts: one started later, by another post routine or a pool
        // task, would be stopped by nobody, and the application's wait for the pool never end.
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.appClosing.store(true);
        registry.postRoutineAdded = false; // Qt drops post routines once it has run them
    }
    registry.stopAll();
}

void stopLoopsAtExit()
{
    LoopRegistry &registry = loopRegistry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.exiting.store(true);
    }
    registry.stopAll();
}

// Run by every application object's constructor (and at once where one exists when the library
// is loaded): the shutdown routine is in place before any start() can run, however late, and a
// new application object lets loops start again.
void onApplicationConstructed()
{
    LoopRegistry &registry = loopRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.appClosing.store(false);
    if (!registry.postRoutineAdded) {
        qAddPostRoutine(stopLoopsAtAppShutdown);
        registry.postRoutineAdded = true;
    }
}
Q_COREAPP_STARTUP_FUNCTION(onApplicationConstructed)

} // namespace

void ensureShutdownHooks(void (*sayNotStopped)(int loops, bool afterCancelling))
{
    // The exit handler must be registered after the global pool exists, so that it runs
    // before the pool's destructor waits for its tasks (exit runs handlers in reverse order).
    QThreadPool::globalInstance();
    LoopRegistry &registry = loopRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (sayNotStopped)
        registry.sayNotStopped = sayNotStopped;
    if (!registry.exitHandlerAdded) {
        std::atexit(stopLoopsAtExit);
        registry.exitHandlerAdded = true;
    }
    // Without an application object so far, the routine runs when one is destroyed.
    if (!registry.postRoutineAdded && !registry.appClosing.load()) {
        qAddPostRoutine(stopLoopsAtAppShutdown);
        registry.postRoutineAdded = true;
    }
}

bool PollFailures::failed()
{
    const QByteArray reason = taos_errno(nullptr) != 0 ? QByteArray(taos_errstr(nullptr))
                                                       : QByteArrayLiteral("the poll returned before its timeout");
    if (reported && reason == lastReason)
        return false;
    reported = true;
    lastReason = reason;
    return true;
}

PollStep::Outcome PollStep::next(tmq_t *tmq, TAOS_RES *&msg)
{
    const auto timeout = std::chrono::milliseconds(kPollTimeoutMs);
    const auto polled = std::chrono::steady_clock::now();
    say = false;
    msg = tmq_consumer_poll(tmq, kPollTimeoutMs);
    if (msg) {
        failingSince = {};
        failures.succeeded();
        return Message;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto waited = now - polled;
    if (waited >= timeout * 9 / 10) {
        failingSince = {};
        return Idle;
    }
    say = failures.failed();
    if (failingSince == std::chrono::steady_clock::time_point{})
        failingSince = now;
    if (now - failingSince >= std::chrono::milliseconds(kRebuildAfterMs))
        return Rebuild;
    restOfTimeout = timeout - waited;
    return Failed;
}

QByteArray fixPositions(tmq_t *tmq, tmq_list_t *topics, LoopControl *loop, bool keepCommitted)
{
    char **names = tmq_list_to_c_array(topics);
    const int32_t count = tmq_list_get_size(topics);
    if (!names || count < 0)
        return QByteArrayLiteral("the topic list cannot be read");
    std::vector<bool> fixed(size_t(count), false);
    for (;;) {
        int32_t code = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (fixed[size_t(i)])
                continue;
            // Many topics, or a slow server, may outlast start()'s bound; the first attempt of
            // a loop without one (a test driving it directly) goes through the list once.
            if (loop && !loop->mayFixPositions())
                return QByteArray("not every position fixed within ") + QByteArray::number(kStartWaitMs / 1000)
                    + " s";
            AssignmentGuard assignment;
            int32_t vgroups = 0;
            code = tmq_get_topic_assignment(tmq, names[i], &assignment.rows, &vgroups);
            for (int32_t k = 0; code == 0 && k < vgroups; ++k) {
                const tmq_topic_assignment &a = assignment.rows[k];
                if (keepCommitted && tmq_committed(tmq, names[i], a.vgId) >= 0)
                    continue;
                code = tmq_offset_seek(tmq, names[i], a.vgId, a.end);
            }
            if (code != 0)
                break;
            fixed[size_t(i)] = true;
        }
        if (code == 0)
            return QByteArray();
        const auto now = std::chrono::steady_clock::now();
        if (!loop || now >= loop->deadline)
            return QByteArray(tmq_err2str(code));
        const std::chrono::steady_clock::duration retry = std::chrono::milliseconds(kPositionRetryMs);
        if (!loop->pause(std::min(loop->deadline - now, retry)) || std::chrono::steady_clock::now() >= loop->deadline)
            return QByteArray(tmq_err2str(code)); // asked to stop, or the bound passed
    }
}

tmq_list_t *topicListOf(const QList<QByteArray> &names)
{
    TopicListGuard list{tmq_list_new()};
    if (!list.list)
        return list.release();
    for (const QByteArray &name : names) {
        if (tmq_list_append(list.list, name.constData()) != 0)
            return nullptr; // the guard destroys the partial list
    }
    return list.release();
}

PoolSlotReserve::~PoolSlotReserve()
{
    QThreadPool::globalInstance()->reserveThread();
}

} // namespace HalvernInternal
