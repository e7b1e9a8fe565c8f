// The public header comes first: it must compile in a host that includes nothing before it.
#include "Halvern.h"

#include "TestSupport.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Allocation failures in Halvern's own code: while armed with n, the nth allocation made from
// Halvern's library (whichever thread makes it) throws std::bad_alloc. Allocations the client
// library or Qt make are left alone, so every handle the client library hands out stays its own
// business and only Halvern's hold on it is tested.
namespace {

std::atomic<int> g_failAt{0};
std::atomic<int> g_failures{0};

const void *halvernBase()
{
    static const void *base = [] {
        // Looked up, not taken from &Halvern::version, which may name a stub in this program.
        Dl_info info{};
        void *version = dlsym(RTLD_DEFAULT, "_ZN7Halvern7versionEv");
        return version && dladdr(version, &info) ? info.dli_fbase : nullptr;
    }();
    return base;
}

bool fromHalvern(const void *caller)
{
    Dl_info info{};
    return dladdr(caller, &info) && info.dli_fbase == halvernBase();
}

using OperatorNew = void *(*)(std::size_t);

// The allocation itself is the one this program would have used (the C++ library's, or a
// sanitizer's), so that the matching delete frees it.
void *allocate(std::size_t size, const void *caller, const char *name)
{
    if (g_failAt.load(std::memory_order_relaxed) > 0 && fromHalvern(caller) && g_failAt.fetch_sub(1) == 1) {
        ++g_failures;
        throw std::bad_alloc();
    }
    static const OperatorNew scalar = reinterpret_cast<OperatorNew>(dlsym(RTLD_NEXT, "_Znwm"));
    static const OperatorNew array = reinterpret_cast<OperatorNew>(dlsym(RTLD_NEXT, "_Znam"));
    const OperatorNew next = name[0] == 's' ? scalar : array;
    if (!next)
        std::abort();
    return next(size);
}

// Arms the failure for its life.
class FailingAllocation
{
public:
    explicit FailingAllocation(int nth)
    {
        halvernBase();
        g_failures = 0;
        g_failAt = nth;
    }
    ~FailingAllocation() { g_failAt = 0; }
    bool failed() const { return g_failures.load() > 0; }
};

} // namespace

void *operator new(std::size_t size)
{
    return allocate(size, __builtin_return_address(0), "scalar");
}

void *operator new[](std::size_t size)
{
    return allocate(size, __builtin_return_address(0), "array");
}

// Every library handle Halvern holds has one owner that releases it on every way out, an
// exception included: the consumer's configuration, the topic list, the consumer and the
// message.
class HandlesTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { log = beginServerCase(); }
    void cleanup() { endServerCase(log); }

    void configurationReleasedWhenBuildingThrows();
    void loopHandlesReleasedWhenStartingThrows();

private:
    std::unique_ptr<LogCapture> log;
};

// Each allocation of buildConsumer fails in turn: the configuration made before it is destroyed
// all the same, and no consumer is left open.
void HandlesTest::configurationReleasedWhenBuildingThrows()
{
    auto client = rootClient();
    int thrownWithConfiguration = 0;
    for (int nth = 1; nth < 50; ++nth) {
        taosctl_journal_clear();
        tmq_t *tmq = nullptr;
        bool thrown = false;
        {
            FailingAllocation failing(nth);
            try {
                tmq = client->buildConsumer();
            } catch (const std::bad_alloc &) {
                thrown = true;
            }
        }
        if (tmq)
            tmq_consumer_close(tmq);
        QCOMPARE(taosctl_live_handles("conf"), 0);
        QCOMPARE(taosctl_live_handles("tmq"), 0);
        if (thrown && countCalls("tmq_conf_new") == 1)
            ++thrownWithConfiguration;
        if (!thrown)
            break;
    }
    // The failures did fall between the configuration's making and its release.
    QVERIFY(thrownWithConfiguration > 0);
}

// Each allocation that start() and its loop make on the way to polling fails in turn (on the
// host's thread or the loop's): whatever the loop had made by then (the configuration, the
// consumer, the topic list) is released, the loop ends with its line, and the client is
// destroyed cleanly.
void HandlesTest::loopHandlesReleasedWhenStartingThrows()
{
    int thrownWithList = 0;
    for (int nth = 1; nth < 60; ++nth) {
        taosctl_reset();
        createDefaultDatabase({"CREATE TABLE t (ts TIMESTAMP, v INT)", "CREATE TOPIC topic_t AS SELECT * FROM t"});
        log->clear();
        auto client = rootClient();
        client->subscribe(QStringLiteral("topic_t"), [](const char *, const char *) {});
        bool failed = false;
        {
            FailingAllocation failing(nth);
            bool startThrew = false;
            try {
                client->start();
            } catch (const std::bad_alloc &) {
                startThrew = true; // on the host's thread, before any loop ran
            }
            // The loop has either ended on the failure or reached its first poll.
            if (!startThrew)
                QTRY_VERIFY(log->count() > 0 || taosctl_waiting_polls() > 0);
            failed = failing.failed();
        }
        if (failed && countCalls("tmq_list_new") == 1 && countCalls("tmq_list_destroy") == 1)
            ++thrownWithList;
        client.reset();
        QTRY_COMPARE(taosctl_live_handles("tmq"), 0);
        QCOMPARE(taosctl_live_handles("list"), 0);
        QCOMPARE(taosctl_live_handles("conf"), 0);
        QCOMPARE(taosctl_live_handles("res"), 0);
        QCOMPARE(taosctl_live_handles("conn"), 0);
        for (const LogLine &line : log->lines())
            COMPARE_LINE(line, QStringLiteral("consume loop ended, reason: std::bad_alloc"));
        if (!failed)
            break;
    }
    // Some failures fell while the topic list was held.
    QVERIFY(thrownWithList > 0);
}

QTEST_GUILESS_MAIN(HandlesTest)
#include "tst_handles.moc"
