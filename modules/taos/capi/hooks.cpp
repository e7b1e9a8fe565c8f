// Journal and fault bookkeeping behind the test controls.
#include "capi/hooks.h"

#include "capi/handles.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace taosemb {

// Keeps pending faults, recorded calls and delays, each under its own mutex, behind one word of
// flag bits. The fault and delay functions change their bit while holding the list's lock, so it
// agrees with whether the list is empty; the journal bit is a plain switch that leaves recorded
// entries alone. Relaxed order is enough because a bit only says whether to look, and the data is
// read under a mutex.
std::atomic<unsigned> g_hooks{0};

namespace {

struct Fault {
    std::string function;
    int remaining; // calls of function until (and including) the failing one
};

std::mutex g_faultMu;
std::vector<Fault> g_faults;

std::mutex g_journalMu;
std::vector<TaosCtlCall> g_journal;

std::mutex g_delayMu;
std::map<std::string, int, std::less<>> g_delays; // milliseconds, by function

} // namespace

// Every pending fault of fn counts the call: with nth 1 and 3, the first call fails and leaves the
// other at 2, the second passes and the third fails. Faults due on the same call are used up
// together.
bool consumeFault(const char *fn)
{
    std::lock_guard<std::mutex> lock(g_faultMu);
    bool hit = false;
    for (auto it = g_faults.begin(); it != g_faults.end();) {
        if (it->function == fn && --it->remaining <= 0) {
            hit = true;
            it = g_faults.erase(it);
        } else {
            ++it;
        }
    }
    if (g_faults.empty()) g_hooks.fetch_and(~kHookFaults, std::memory_order_relaxed);
    return hit;
}

void addFault(const char *fn, int nth)
{
    if (!fn) return;
    std::lock_guard<std::mutex> lock(g_faultMu);
    g_faults.push_back(Fault{fn, nth < 1 ? 1 : nth});
    g_hooks.fetch_or(kHookFaults, std::memory_order_relaxed);
}

void clearFaults()
{
    std::lock_guard<std::mutex> lock(g_faultMu);
    g_faults.clear();
    g_hooks.fetch_and(~kHookFaults, std::memory_order_relaxed);
}

void journalAppend(TaosCtlCall &&call)
{
    std::lock_guard<std::mutex> lock(g_journalMu);
    g_journal.push_back(std::move(call));
}

void enableJournal(bool on)
{
    // Turning the journal off also forgets the released handles' names; texts already recorded
    // stay.
    Registry::instance().rememberReleased(on);
    if (on) g_hooks.fetch_or(kHookJournal, std::memory_order_relaxed);
    else g_hooks.fetch_and(~kHookJournal, std::memory_order_relaxed);
}

std::vector<TaosCtlCall> journalCopy()
{
    std::lock_guard<std::mutex> lock(g_journalMu);
    return g_journal;
}

void clearJournal()
{
    std::lock_guard<std::mutex> lock(g_journalMu);
    g_journal.clear();
}

void delayCall(const char *fn)
{
    int ms = 0;
    {
        std::lock_guard<std::mutex> lock(g_delayMu);
        auto it = g_delays.find(std::string_view(fn));
        if (it == g_delays.end()) return;
        ms = it->second;
    }
    // Sleeps after the lock is released, so setDelay() and delayed calls on other threads are not
    // held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setDelay(const char *fn, int ms)
{
    if (!fn) return;
    std::lock_guard<std::mutex> lock(g_delayMu);
    // Zero or less removes the delay; the bit stays set while another function still has one.
    if (ms > 0) g_delays[fn] = ms;
    else if (auto it = g_delays.find(std::string_view(fn)); it != g_delays.end()) g_delays.erase(it);
    if (g_delays.empty()) g_hooks.fetch_and(~kHookDelays, std::memory_order_relaxed);
    else g_hooks.fetch_or(kHookDelays, std::memory_order_relaxed);
}

void clearDelays()
{
    std::lock_guard<std::mutex> lock(g_delayMu);
    g_delays.clear();
    g_hooks.fetch_and(~kHookDelays, std::memory_order_relaxed);
}

} // namespace taosemb
