// The journal of calls, the injected faults and the delayed calls, as the client interface sees
// them.
//
// All are off unless a test turns them on, and then cost the interface one relaxed atomic load
// per call: activeHooks() says whether any may apply.
#pragma once

#include "control/taos_control.h"

#include <atomic>

namespace taosemb {

constexpr unsigned kHookJournal = 1;
constexpr unsigned kHookFaults = 2;
constexpr unsigned kHookDelays = 4;

extern std::atomic<unsigned> g_hooks;

inline unsigned activeHooks() { return g_hooks.load(std::memory_order_relaxed); }

// Counts a call of fn against the pending faults; true when this call is to fail.
bool consumeFault(const char *fn);

void journalAppend(TaosCtlCall &&call);

void enableJournal(bool on);
std::vector<TaosCtlCall> journalCopy();
void clearJournal();
void addFault(const char *fn, int nth);
void clearFaults();

// Waits as long as a test asked calls of fn to wait (taosctl_delay), if at all.
void delayCall(const char *fn);
void setDelay(const char *fn, int ms);
void clearDelays();

} // namespace taosemb
