// The journal of calls and the injected faults, as the client interface sees them.
//
// Both are off unless a test turns them on, and then cost the interface one relaxed atomic load
// per call: activeHooks() says whether either may apply.
#pragma once

#include "taos_control.h"

#include <atomic>

namespace taosemb {

constexpr unsigned kHookJournal = 1;
constexpr unsigned kHookFaults = 2;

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

} // namespace taosemb
