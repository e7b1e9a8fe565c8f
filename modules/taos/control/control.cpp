// The test controls (taos_control.h).
#include "base/version.h"
#include "capi/capi.h"
#include "capi/handles.h"
#include "capi/hooks.h"
#include "server/server.h"
#include "control/taos_control.h"

using namespace taosemb;

// Turns test controls into process-wide settings that later client calls and the server work from,
// so a test's changes outlast it until replaced or cleared. The chosen version also decides the
// float format, unless one was set explicitly, and the leave times taosctl_version_waits computes.
// Those waits are only returned: they apply once passed to taosctl_set_waits.
void taosctl_reset()
{
    // Server first: waiting polls see their consumer gone and return null.
    Server::instance().reset();
    Registry::instance().clear();
    clearFaults();
    clearDelays();
    clearJournal();
    // Goes back to the format given in the environment, or without one to following the version.
    resetFloatFormat();
    resetServerVersion();
}

void taosctl_set_version(TaosCtlVersion version)
{
    setServerVersion(version == TaosCtlVersion::V3_3_2 ? ServerVersion::V3_3_2 : ServerVersion::V3_3_6);
}

TaosCtlWaits taosctl_version_waits(double scale)
{
    const int leave = answersAs332() ? 4000 : 2000;
    // Adding 0.5 before the cast rounds to the nearest millisecond for scales from zero up: at
    // 0.25, 250 gives 62.5 and so 63.
    auto scaled = [scale](int ms) { return static_cast<int>(ms * scale + 0.5); };
    TaosCtlWaits w;
    w.subscribeMs = scaled(2000);
    w.assignMs = scaled(250);
    w.closeMs = scaled(leave);
    w.unsubscribeMs = scaled(leave);
    return w;
}

TaosCtlVersion taosctl_version() { return answersAs332() ? TaosCtlVersion::V3_3_2 : TaosCtlVersion::V3_3_6; }

void taosctl_restart(int downMs) { Server::instance().restart(downMs); }

void taosctl_set_float_format(TaosCtlFloatFormat format)
{
    // Overrides the version's format, so a later taosctl_set_version leaves it unchanged.
    setFloatFormat(format == TaosCtlFloatFormat::General ? FloatFormat::General : FloatFormat::Fixed);
}

void taosctl_fail(const char *function, int nth) { addFault(function, nth); }

void taosctl_clear_faults() { clearFaults(); }

void taosctl_journal_enable(bool on) { enableJournal(on); }

std::vector<TaosCtlCall> taosctl_journal() { return journalCopy(); }

void taosctl_journal_clear() { clearJournal(); }

int taosctl_live_handles(const char *kind)
{
    Kind k;
    if (!kindFromName(kind, k)) return 0;
    return Registry::instance().count(k);
}

int taosctl_waiting_polls() { return Server::instance().waitingPolls(); }

void taosctl_set_waits(const TaosCtlWaits &waits)
{
    // Filled by position: the values must follow the order in which ConsumerWaits declares its
    // members.
    Server::instance().setWaits(ConsumerWaits{waits.subscribeMs, waits.assignMs, waits.closeMs, waits.unsubscribeMs});
}

TaosCtlWaits taosctl_waits()
{
    const ConsumerWaits w = Server::instance().waits();
    TaosCtlWaits out;
    out.subscribeMs = w.subscribeMs;
    out.assignMs = w.assignMs;
    out.closeMs = w.closeMs;
    out.unsubscribeMs = w.unsubscribeMs;
    return out;
}

void taosctl_delay(const char *function, int ms) { setDelay(function, ms); }

void taosctl_clear_delays() { clearDelays(); }
