// Test controls of the embedded client library.
//
// Tests use these to put the in-process server back to its initial state, to make a chosen
// library call fail on purpose, and to read back every call that reached the library. The
// Halvern module never includes this header; only tests, benchmarks and tools do.
#ifndef HALVERN_TAOS_CONTROL_H
#define HALVERN_TAOS_CONTROL_H

#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define TAOSCTL_API __declspec(dllimport)
#else
#define TAOSCTL_API __attribute__((visibility("default")))
#endif

// One call into the library, as the journal records it.
//
// Every argument and the result are kept as text:
// - strings (const char*) as their exact bytes, up to the terminating NUL;
// - integers in decimal ("6030", "-1");
// - handles as "<kind>#<id>", kind one of "conn", "res", "conf", "list", "tmq", with an id that
//   is unique for the life of the process (so "res#7" released twice shows as two calls with the
//   same text); a pointer the library never handed out, or one already released, as "?<hex>";
// - output buffers (errstr of tmq_consumer_new, str of taos_print_row) as the text written there
//   once the call returned;
// - any other pointer (TAOS_ROW, TAOS_FIELD*) as "<hex>".
// A null pointer, argument or result, is std::nullopt, never an empty string. A function without
// a result (void) records std::nullopt as its result.
struct TaosCtlCall {
    std::string function;                         // "taos_connect", "tmq_conf_set", ...
    std::vector<std::optional<std::string>> args; // in the order of the C signature
    std::optional<std::string> result;
};

// Puts the server back to its initial state: one user "root" with password "taosdata", no
// databases, tables, topics or consumer groups. Every handle handed out before becomes released
// (using it afterwards gives the usual error value); waiting polls return null. Pending faults
// are dropped and the journal is emptied; whether the journal is enabled stays as it was.
TAOSCTL_API void taosctl_reset();

// Makes the nth next call (1 = the very next) of the named C function return its failure value:
// null for functions returning a pointer (with the thread's last error or errstr set to
// "Injected failure"), TMQ_CONF_INVALID for tmq_conf_set, a non-zero error code for functions
// returning int32_t codes, an error result for taos_query. Calls before the nth run normally.
// Several faults may be pending at once, for the same or different functions.
TAOSCTL_API void taosctl_fail(const char *function, int nth = 1);
TAOSCTL_API void taosctl_clear_faults();

// The journal is off by default (benchmarks must not pay for it). Enabling it does not clear it.
TAOSCTL_API void taosctl_journal_enable(bool on);
TAOSCTL_API std::vector<TaosCtlCall> taosctl_journal();
TAOSCTL_API void taosctl_journal_clear();

// Number of handles of a kind ("conn", "res", "conf", "list", "tmq") handed out and not yet
// released, counted by the library itself whether or not the journal is on.
TAOSCTL_API int taosctl_live_handles(const char *kind);

// Number of tmq_consumer_poll calls blocked waiting for a message right now, so a test can know
// a poll is waiting before it inserts, closes or resets.
TAOSCTL_API int taosctl_waiting_polls();

#endif // HALVERN_TAOS_CONTROL_H
