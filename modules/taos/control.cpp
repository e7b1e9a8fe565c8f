// The test controls (taos_control.h).
#include "capi/capi.h"
#include "capi/handles.h"
#include "capi/hooks.h"
#include "server.h"
#include "taos_control.h"

using namespace taosemb;

// Forwards test controls to process-wide state (server, handle registry, faults, journal, float
// format), so what one test sets is still there for the next until cleared or reset.
void taosctl_reset()
{
    // Server first: waiting polls see their consumer gone and return null.
    Server::instance().reset();
    Registry::instance().clear();
    clearFaults();
    clearJournal();
    resetFloatFormat();
}

void taosctl_set_float_format(TaosCtlFloatFormat format)
{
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
    // An unknown kind name gives 0, just like a known kind without live handles; k has no value
    // until the name matches.
    if (!kindFromName(kind, k)) return 0;
    return Registry::instance().count(k);
}

int taosctl_waiting_polls() { return Server::instance().waitingPolls(); }
