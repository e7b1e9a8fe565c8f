// Temporary first version of the C interface: every function exists and links; behaviour is
// being filled in by the following commits.
#include "taos.h"
#include "taos_control.h"

// C linkage keeps the function names unmangled for C callers, and default visibility exports them
// even when the library is built with hidden symbols.
#define TAOS_API extern "C" __attribute__((visibility("default")))

// These three handle types are only passed by pointer here. The functions that would hand one out
// return null, so no object of them is ever created and the destroy functions have nothing to
// release.
struct tmq_t { int unused; };
struct tmq_conf_t { int unused; };
struct tmq_list_t { int unused; };

TAOS_API TAOS *taos_connect(const char *, const char *, const char *, const char *, uint16_t) { return nullptr; }
TAOS_API void taos_close(TAOS *) {}
TAOS_API TAOS_RES *taos_query(TAOS *, const char *) { return nullptr; }
// Ignores its argument, so the null that taos_query() returns can be passed here and reads as a
// failure, with the text of taos_errstr() to go with it.
TAOS_API int taos_errno(TAOS_RES *) { return -1; }
TAOS_API const char *taos_errstr(TAOS_RES *) { return "Not implemented yet"; }
TAOS_API void taos_free_result(TAOS_RES *) {}
TAOS_API int taos_affected_rows(TAOS_RES *) { return 0; }
TAOS_API TAOS_ROW taos_fetch_row(TAOS_RES *) { return nullptr; }
TAOS_API TAOS_FIELD *taos_fetch_fields(TAOS_RES *) { return nullptr; }
TAOS_API int taos_field_count(TAOS_RES *) { return 0; }
TAOS_API int *taos_fetch_lengths(TAOS_RES *) { return nullptr; }
// Leaves an empty, terminated string in the buffer, so a caller that prints it without looking at
// the returned 0 reads no stale bytes.
TAOS_API int taos_print_row(char *str, TAOS_ROW, TAOS_FIELD *, int) { if (str) *str = 0; return 0; }
TAOS_API tmq_conf_t *tmq_conf_new(void) { return nullptr; }
TAOS_API tmq_conf_res_t tmq_conf_set(tmq_conf_t *, const char *, const char *) { return TMQ_CONF_INVALID; }
TAOS_API void tmq_conf_destroy(tmq_conf_t *) {}
TAOS_API tmq_list_t *tmq_list_new(void) { return nullptr; }
TAOS_API int32_t tmq_list_append(tmq_list_t *, const char *) { return -1; }
TAOS_API void tmq_list_destroy(tmq_list_t *) {}
TAOS_API int32_t tmq_list_get_size(const tmq_list_t *) { return 0; }
// Writes the terminator only if the buffer has room for at least one byte; a null errstr or a len
// of 0 or less is left alone.
TAOS_API tmq_t *tmq_consumer_new(tmq_conf_t *, char *errstr, int32_t len) { if (errstr && len > 0) *errstr = 0; return nullptr; }
TAOS_API int32_t tmq_subscribe(tmq_t *, const tmq_list_t *) { return -1; }
TAOS_API int32_t tmq_unsubscribe(tmq_t *) { return -1; }
TAOS_API TAOS_RES *tmq_consumer_poll(tmq_t *, int64_t) { return nullptr; }
TAOS_API int32_t tmq_consumer_close(tmq_t *) { return -1; }
TAOS_API int32_t tmq_commit_sync(tmq_t *, const TAOS_RES *) { return -1; }
TAOS_API const char *tmq_get_topic_name(TAOS_RES *) { return nullptr; }
TAOS_API const char *tmq_get_db_name(TAOS_RES *) { return nullptr; }
TAOS_API const char *tmq_get_table_name(TAOS_RES *) { return nullptr; }
// Returns string literals, so the caller must not free them.
TAOS_API const char *tmq_err2str(int32_t code) { return code == 0 ? "success" : "Not implemented yet"; }

// The control functions are defined without TAOS_API, so the macro's linkage and visibility do not
// apply to them; taosctl_journal() returns a std::vector and thus needs a C++ caller.
void taosctl_reset() {}
void taosctl_fail(const char *, int) {}
void taosctl_clear_faults() {}
void taosctl_journal_enable(bool) {}
std::vector<TaosCtlCall> taosctl_journal() { return {}; }
void taosctl_journal_clear() {}
int taosctl_live_handles(const char *) { return 0; }
