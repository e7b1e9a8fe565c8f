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
// - handles as "<kind>#<id>", kind one of "conn", "res", "conf", "list", "tmq", "stmt", with an id that
//   is unique for the life of the process; a handle passed again after its release keeps its
//   text while the journal is on (so "res#7" released twice shows as two calls with the same
//   text; released addresses are remembered up to a bound); a pointer the library never handed
//   out as "?<hex>";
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

// Which real server and client library the embedded library answers as: codes and texts,
// statement forms, consumer settings, row text of floats, version strings. A process starts with
// the environment setting HALVERN_TAOS_VERSION ("3.3.2" or "3.3.6"; default the newer line);
// taosctl_reset puts that starting version back.
enum class TaosCtlVersion { V3_3_2, V3_3_6 };
TAOSCTL_API void taosctl_set_version(TaosCtlVersion version);
TAOSCTL_API TaosCtlVersion taosctl_version();

// How taos_print_row writes FLOAT and DOUBLE values: as the version in use does (3.3.2 with %f,
// "1.500000"; the 3.3.6 line with %.6g for FLOAT and %.15g for DOUBLE, "1.5"), unless chosen here
// or by the environment setting HALVERN_TAOS_FLOAT_FORMAT ("fixed" or "general"), which then holds
// for every version; taosctl_reset puts the process's starting choice back.
enum class TaosCtlFloatFormat { Fixed, General };
TAOSCTL_API void taosctl_set_float_format(TaosCtlFloatFormat format);

// Puts the server back to its initial state: one user "root" with password "taosdata" (or the
// setting HALVERN_TAOS_ROOT_PASSWORD), no databases, tables, topics or consumer groups. Every
// handle handed out before becomes released (using it afterwards gives the usual error value,
// and no later handle has its value); waiting polls return null; the version and the float
// format are the process's starting ones again. Pending faults, waits and delays are dropped and
// the journal is emptied; whether the journal is enabled stays as it was.
TAOSCTL_API void taosctl_reset();

// Restarts the server as its clients see a real restart: for downMs milliseconds every call
// that reaches the server (taos_connect, taos_query, taos_select_db, tmq_consumer_new,
// tmq_subscribe, tmq_consumer_poll, tmq_commit_sync) fails with 0x8000000B "Unable to
// establish connection", and a waiting poll returns null at once; then the same connections and
// consumers work again. Unlike taosctl_reset, everything survives: users, databases, tables,
// rows, topics, consumer groups and each consumer's place, faults, waits and delays.
TAOSCTL_API void taosctl_restart(int downMs);

// Makes the nth next call (1 = the very next) of the named C function return its failure value:
// null for functions returning a pointer (with the thread's last error or errstr set to
// "Injected failure"), TMQ_CONF_INVALID for tmq_conf_set, a non-zero error code for functions
// returning int32_t codes, an error result for taos_query. Calls before the nth run normally.
// Several faults may be pending at once, for the same or different functions.
//
// The failure value of each function, in detail (the injected code is 0x8000FF03,
// a negative int, "Injected failure"):
//   null, last error set:  taos_connect, taos_fetch_row, taos_fetch_fields, taos_fetch_lengths,
//                          tmq_conf_new, tmq_list_new, tmq_consumer_poll, tmq_get_topic_name,
//                          tmq_get_db_name, tmq_get_table_name, taos_get_server_info,
//                          tmq_list_to_c_array; tmq_consumer_new also writes "Injected failure"
//                          into errstr
//   null:                  taos_errstr, tmq_err2str, taos_get_client_info
//   an error result:       taos_query, taos_query_with_reqid (the statement is not run)
//   TMQ_CONF_INVALID:      tmq_conf_set (nothing is set)
//   the injected code:     taos_errno, taos_affected_rows, taos_field_count, tmq_list_append,
//                          tmq_list_get_size, tmq_subscribe, tmq_unsubscribe, tmq_commit_sync
//                          (nothing is changed or committed), taos_print_row and
//                          taos_print_row_with_size (write ""), taos_affected_rows64,
//                          taos_num_fields, taos_result_precision, taos_select_db (the current
//                          database stays), taos_init, taos_options, taos_options_connection
//   the injected code:     tmq_get_vgroup_id, tmq_get_topic_assignment (no array),
//                          tmq_offset_seek (the position stays), tmq_position, tmq_committed,
//                          tmq_subscription (the list is not touched); tmq_commit_async passes it
//                          to its callback (nothing is committed)
//   TMQ_RES_INVALID:       tmq_get_res_type
//   nothing set:           tmq_conf_set_auto_commit_cb
//   the injected code:     tmq_consumer_close, which still closes and releases the consumer
// The void functions (taos_close, taos_free_result, tmq_conf_destroy, tmq_list_destroy,
// taos_cleanup, tmq_free_assignment) count their calls but have no failure value: they run
// normally.
TAOSCTL_API void taosctl_fail(const char *function, int nth = 1);
TAOSCTL_API void taosctl_clear_faults();

// Waits the real client library makes and this library, by default, does not: with them a test
// sees what a host waits for on a real server, scaled down so that it stays fast. All are in
// milliseconds; 0 (the default, and again after taosctl_reset) is no wait.
//
// What the real client waits, measured on one-node servers on localhost: tmq_subscribe 0.5 to
// 2.0 s (it asks every 500 ms until the group's rebalance has placed the consumer); closing a
// subscribed consumer 2.0 s (3.3.6) to 4.0 s (3.3.2.0), tmq_unsubscribe the same. And a new
// consumer's `latest` position is fixed only once its requests reach the vgroups, after
// tmq_subscribe has returned: a row written at once is lost.
struct TaosCtlWaits {
    // tmq_subscribe makes the subscription at once (the group divides its vgroups) and returns
    // this much later: the rebalance interval.
    int subscribeMs = 0;
    // Late assignment: a consumer that subscribed is placed on its vgroups this long after
    // tmq_subscribe returned. Until then its polls read nothing, and its position on each vgroup
    // is not fixed: at that moment it starts at the group's committed offset or, without one,
    // where its auto.offset.reset says (latest: after what was written by then, so rows written
    // in between are not delivered). tmq_get_topic_assignment lists its vgroups meanwhile (a
    // current offset and end of what was written so far), and tmq_offset_seek on one of them
    // places the consumer there at once, at the offset sought.
    int assignMs = 0;
    // tmq_consumer_close of a subscribed consumer waits this long before it leaves its group,
    // and tmq_unsubscribe of a subscribed one this long before it unsubscribes; meanwhile the
    // consumer keeps its vgroups. A consumer without a subscription closes at once.
    int closeMs = 0;
    int unsubscribeMs = 0;
};
TAOSCTL_API void taosctl_set_waits(const TaosCtlWaits &waits);
TAOSCTL_API TaosCtlWaits taosctl_waits();

// The waits of the real client of the version in use (taosctl_set_version), each multiplied by
// scale, for taosctl_set_waits: tmq_subscribe 2000 ms on both, the late assignment 250 ms (a row
// written at once after tmq_subscribe is lost, one written 0.5 s later arrives), the close and
// unsubscribe of a subscribed consumer 4000 ms on 3.3.2 and 2000 ms on the 3.3.6 line.
TAOSCTL_API TaosCtlWaits taosctl_version_waits(double scale);

// Makes every call of the named C function from now on wait ms milliseconds before it runs
// (and before an injected fault applies), on the calling thread; ms 0 ends that function's
// delay. Any function of the library may be named, several at once. taosctl_reset and
// taosctl_clear_delays end them all. The call then runs as it would have: a delay of
// tmq_subscribe adds to the waits above.
TAOSCTL_API void taosctl_delay(const char *function, int ms);
TAOSCTL_API void taosctl_clear_delays();

// The journal is off by default (benchmarks must not pay for it). Enabling it does not clear it.
TAOSCTL_API void taosctl_journal_enable(bool on);
TAOSCTL_API std::vector<TaosCtlCall> taosctl_journal();
TAOSCTL_API void taosctl_journal_clear();

// Number of handles of a kind ("conn", "res", "conf", "list", "tmq", "stmt") handed out and not yet
// released, counted by the library itself whether or not the journal is on.
TAOSCTL_API int taosctl_live_handles(const char *kind);

// Number of tmq_consumer_poll calls blocked waiting for a message right now, so a test can know
// a poll is waiting before it inserts, closes or resets.
TAOSCTL_API int taosctl_waiting_polls();

#endif // HALVERN_TAOS_CONTROL_H
