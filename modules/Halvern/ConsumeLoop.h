// The consume loop's machinery, apart from the class whose loop it runs: the control block a
// client shares with its loop, the registry of running loops and the application's shutdown
// hooks that stop them, the fixing of a new consumer's positions, the retry policy, the pacing
// of poll failures' lines and the guards of the library's handles a loop holds. It writes no
// diagnostic line itself: Halvern's lines all name Halvern.cpp.
#pragma once

#include "taos.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace HalvernInternal {

// How long one poll waits for a message, in milliseconds; also bounds how long a stop waits.
constexpr int32_t kPollTimeoutMs = 100;

// How long polls fail without a pause before the loop builds its consumer again.
constexpr int kRebuildAfterMs = 2000;

// How long start() waits at most for its loop to subscribe and fix its positions.
constexpr int kStartWaitMs = 5000;

// How long the loop waits before it asks again for an assignment or a seek the library refused.
constexpr int kPositionRetryMs = 50;

// How long a stop waits for a loop that is delivering a message: the row in hand reaches a
// callback that returns at once well within it. A callback still running then (a slow one, or
// one waiting for the thread that stops the loop) is left to return by itself.
constexpr int kDeliveryStopWaitMs = kPollTimeoutMs;

// Shared between a client and its consume loop. The loop holds its own reference, so that it
// can still see a stop request after the client was destroyed from inside its callback.
struct LoopControl
{
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopRequested{false};
    bool running = false;
    // The loop is handing a message's rows to the callback (between beginDelivery and
    // endDelivery); only then may it be in the callback.
    bool delivering = false;
    // The loop has built its consumer, made its subscription attempt and fixed its positions
    // (or given up on them), or it has ended.
    bool settled = false;
    // Why the loop's positions are not fixed, when it settled without them.
    QByteArray unpositioned;
    // Until when the loop keeps trying to fix its positions: start()'s bound.
    std::chrono::steady_clock::time_point deadline;
    // start() has returned without them: from then on a seek could skip rows the host wrote
    // after start returned, so the loop makes none.
    bool abandoned = false;
    std::thread::id thread;

    // Called by the pool task before it touches the client: false once a stop was requested,
    // in which case the client may already be gone.
    bool enter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopRequested.load())
            return false;
        running = true;
        thread = std::this_thread::get_id();
        return true;
    }

    void settle(const QByteArray &why = QByteArray())
    {
        std::lock_guard<std::mutex> lock(mutex);
        settled = true;
        unpositioned = why;
        changed.notify_all();
    }

    void leave()
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        settled = true;
        changed.notify_all();
    }

    // start()'s wait: true once the loop settled by its deadline (and a moment more, for a
    // loop giving up at its deadline to say why), or was asked to stop (a task stopped before
    // it began never settles).
    bool waitSettled(std::unique_lock<std::mutex> &lock)
    {
        const bool done = changed.wait_until(lock, deadline + std::chrono::milliseconds(250),
                                             [this] { return settled || stopRequested.load(); });
        abandoned = !done;
        return done;
    }

    // Whether the loop may still ask for positions: start() is waiting and its bound has not
    // passed.
    bool mayFixPositions()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !abandoned && std::chrono::steady_clock::now() < deadline;
    }

    // Asks the loop to stop; a loop waiting after a failed poll wakes at once.
    void requestStop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested.store(true);
        changed.notify_all();
    }

    // The loop is about to hand a message's rows to the callback: false once a stop was
    // requested, and then it delivers none (a stop that found the loop polling waits for it
    // without a bound, sure that no callback begins).
    bool beginDelivery()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopRequested.load())
            return false;
        delivering = true;
        return true;
    }

    void endDelivery()
    {
        std::lock_guard<std::mutex> lock(mutex);
        delivering = false;
        changed.notify_all();
    }

    // Waits until a loop asked to stop has closed its consumer: a loop polling or closing is
    // waited for (each poll ends within its timeout, a close when the library is done), a loop
    // delivering a message until deliveryDeadline. False when it is still delivering then, its
    // callback running: the loop stops once the callback returns, using nothing but its own
    // state. On the loop's own thread (a callback destroying its client) it returns true at
    // once: the loop stops when the callback returns.
    bool waitStopped(std::chrono::steady_clock::time_point deliveryDeadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (running && thread == std::this_thread::get_id())
            return true;
        if (!changed.wait_until(lock, deliveryDeadline, [this] { return !running || !delivering; }))
            return false;
        changed.wait(lock, [this] { return !running; });
        return true;
    }

    // Asks the loop to stop and waits for it, a delivery for at most kDeliveryStopWaitMs. False
    // when its callback was still running then.
    bool stop()
    {
        requestStop();
        return waitStopped(std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeliveryStopWaitMs));
    }

    // The loop's wait after a failed poll; false when a stop ended it.
    bool pause(std::chrono::steady_clock::duration length)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !changed.wait_for(lock, length, [this] { return stopRequested.load(); });
    }
};

// Every loop that may still run, so that process shutdown can stop them: QCoreApplication
// waits for the global pool after its post routines, the global pool waits for its tasks when
// it is destroyed at exit, and a loop never finishes on its own.
struct LoopRegistry
{
    std::mutex mutex;
    std::set<std::shared_ptr<LoopControl>> loops;
    bool postRoutineAdded = false;
    bool exitHandlerAdded = false;
    // The exit handler has run: the global pool's destructor waits for its tasks next.
    std::atomic<bool> exiting{false};
    // The application object's shutdown routine has run (it waits for the global pool next),
    // until another application object is made. Set by that routine on the thread that destroys
    // the application, read by every loop: Qt's own closing flag is a plain variable, and set
    // only once every post routine has run.
    std::atomic<bool> appClosing{false};
    // Says that loops did not stop at shutdown within the bound (their callbacks did not
    // return), and again if they still run once their blocked calls were cancelled; for the
    // owner of the diagnostic lines.
    void (*sayNotStopped)(int loops, bool afterCancelling) = nullptr;

    // Whether a loop launched now would outlive the routine that stops loops: the application's
    // shutdown routine has run, or the process is exiting.
    bool shuttingDown() const { return exiting.load() || appClosing.load(); }

    // False, and the loop is not registered, once shutdown has begun; otherwise the next
    // stopAll reaches it.
    bool add(const std::shared_ptr<LoopControl> &loop)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (shuttingDown())
            return false;
        loops.insert(loop);
        return true;
    }

    void remove(const std::shared_ptr<LoopControl> &loop)
    {
        std::lock_guard<std::mutex> lock(mutex);
        loops.erase(loop);
    }

    // Stops every loop, at shutdown: how many are still in their callbacks afterwards.
    int stopAll();
};

// Never destroyed: clients that outlive static destruction still reach it.
LoopRegistry &loopRegistry();

// Called by start() before a loop is launched; sayNotStopped, where given, writes the line of
// loops that did not stop at shutdown.
void ensureShutdownHooks(void (*sayNotStopped)(int loops, bool afterCancelling) = nullptr);

// Whether polls that fail are worth a line: once, with the library's reason, and again only
// when the reason changes or polls succeeded in between. The line itself is the caller's.
class PollFailures
{
public:
    // A poll failed: true when this failure is to be said (reason() gives why).
    bool failed();
    void succeeded() { reported = false; }
    // The reason of the last failure.
    const QByteArray &reason() const { return lastReason; }

private:
    bool reported = false;
    QByteArray lastReason;
};

struct AssignmentGuard
{
    tmq_topic_assignment *rows = nullptr;
    ~AssignmentGuard() { tmq_free_assignment(rows); }
};

// Fixes the consumer's position on every vgroup of the subscribed topics at what was written
// so far. A server fixes a new consumer's `latest` position only when the consumer's first
// requests reach the vgroups, which may be after tmq_subscribe has returned and after the host
// has written its first rows: a seek of each assigned vgroup to the end its assignment reports
// fixes it now, where `latest` would have put it. A refused call is tried again until the
// loop's deadline. Once that has passed no call is made: start() has returned, and a seek to
// an end reported later could skip rows written since. With keepCommitted, a vgroup on which
// the consumer's group has committed a position keeps it: the library resumes there. Empty when
// every position is fixed, else why not.
QByteArray fixPositions(tmq_t *tmq, tmq_list_t *topics, LoopControl *loop, bool keepCommitted = false);

// One poll of a loop and what it means. A poll that gives up long before its timeout failed
// (the server dropped the consumer or restarted, the topic went): the caller waits out the rest
// of the timeout (rest()) rather than spin, and once polls have failed without a pause for
// kRebuildAfterMs, builds its consumer again. Shorter failures, such as those of a server
// restart, the library rides out by itself.
class PollStep
{
public:
    enum Outcome {
        Message, // msg is a message, the caller's to free
        Idle,    // the poll waited its timeout for nothing
        Failed,  // the poll failed; wait rest() before the next
        Rebuild, // polls kept failing: build the consumer again
    };

    Outcome next(tmq_t *tmq, TAOS_RES *&msg);
    // A new consumer polls: its failures count from now. What was said stays said.
    void newConsumer() { failingSince = {}; }
    // Whether the last failure is worth a line (PollFailures), and its reason.
    bool sayFailure() const { return say; }
    const QByteArray &reason() const { return failures.reason(); }
    std::chrono::steady_clock::duration rest() const { return restOfTimeout; }

private:
    PollFailures failures;
    std::chrono::steady_clock::time_point failingSince{};
    std::chrono::steady_clock::duration restOfTimeout{};
    bool say = false;
};

// When the loop builds its consumer again (its subscription failed, or its polls kept failing)
// and when delivery resumed, each worth one line (the caller's); paces the attempts in between.
class Retrying
{
public:
    bool active() const { return retrying; }

    // True when the loop was not retrying yet.
    bool start()
    {
        const bool began = !retrying;
        retrying = true;
        return began;
    }

    // A message arrived: true when the loop was retrying.
    bool resumed()
    {
        if (!retrying)
            return false;
        retrying = false;
        next = kFirstWait;
        return true;
    }

    // The wait before the next attempt: from one poll timeout, doubling up to a few seconds.
    std::chrono::milliseconds nextWait()
    {
        const std::chrono::milliseconds now = next;
        next = std::min(next * 2, kLongestWait);
        return now;
    }

private:
    static constexpr std::chrono::milliseconds kFirstWait{kPollTimeoutMs};
    static constexpr std::chrono::milliseconds kLongestWait{3200};
    bool retrying = false;
    std::chrono::milliseconds next = kFirstWait;
};

// The library's topic list of names, or null when the library refuses one.
tmq_list_t *topicListOf(const QList<QByteArray> &names);

// A loop's task leaves the registry when it ends, whichever way: a loop whose client was
// destroyed while its callback ran stays there until then, so that shutdown still waits for it.
struct LeaveGuard
{
    const std::shared_ptr<LoopControl> &loop;
    ~LeaveGuard()
    {
        loopRegistry().remove(loop);
        loop->leave();
    }
};

// Marks a message's delivery for the stop's wait.
struct DeliveryGuard
{
    LoopControl *loop;
    ~DeliveryGuard()
    {
        if (loop)
            loop->endDelivery();
    }
};

// The library's handles a loop holds, released on every way out of the loop.
struct ConsumerGuard
{
    tmq_t *tmq;
    ~ConsumerGuard() { tmq_consumer_close(tmq); }
};

// The consumer's configuration and the topic list between their making and their release: an
// exception in between (exhausted memory) releases them too. Each is released once, by
// destroy() where the order of the calls matters, else when the guard goes.
struct ConfGuard
{
    tmq_conf_t *conf;
    ConfGuard(const ConfGuard &) = delete;
    ConfGuard &operator=(const ConfGuard &) = delete;
    ~ConfGuard() { destroy(); }
    void destroy()
    {
        if (conf)
            tmq_conf_destroy(conf);
        conf = nullptr;
    }
};

// Destroys its list also when it is null, as the library allows.
struct TopicListGuard
{
    tmq_list_t *list;
    bool owned = true;
    TopicListGuard(const TopicListGuard &) = delete;
    TopicListGuard &operator=(const TopicListGuard &) = delete;
    ~TopicListGuard() { destroy(); }
    void destroy()
    {
        if (owned)
            tmq_list_destroy(list);
        owned = false;
        list = nullptr;
    }
    // Hands the list to the caller, who destroys it.
    tmq_list_t *release()
    {
        owned = false;
        return list;
    }
};

struct MessageGuard
{
    TAOS_RES *msg;
    ~MessageGuard() { taos_free_result(msg); }
};

// A loop blocks its pool thread for the rest of the client's life, so the global pool does not
// count it against its thread limit: start() releases a slot as soon as the loop is queued, and
// the loop's task reserves it back when it ends, whichever way.
struct PoolSlotReserve
{
    ~PoolSlotReserve();
};

} // namespace HalvernInternal
