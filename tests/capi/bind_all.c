/* Binds every function of the client library's public interface, as a connector of another
 * language does when it loads, and runs against the embedded library: each function must be
 * exported under its name (what dlsym finds is what the linker bound), and each one the library
 * does not run yet must fail soundly when called, as the real function reports a failure, with
 * 0x8000FF02 and a text naming the function. Written in C, as such hosts bind it. */
#define _GNU_SOURCE
#include <taos.h>

#include <dlfcn.h>
#include <stdatomic.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The literal does not fit a signed 32-bit int, so it starts as unsigned; the cast gives the
   negative int (-2147418366) that the library's int-returning functions are compared with. */
#define UNSUPPORTED ((int)0x8000FF02)

/* One pointer type for functions of differing signatures. Addresses cast to it are only compared,
   never called through it, since a call through the wrong type would be undefined. */
typedef void (*AnyFn)(void);
/* Pairs the name that dlsym is asked for with the address the linker resolved, so that main can
   compare the two lookups. */
struct Bound {
    const char *name;
    AnyFn address;
};
/* The # operator makes the string from the same token that gives the address, so name and pointer
   cannot drift apart. A name the header does not declare stops the build, and one the library does
   not define stops the link. */
#define FN(f) {#f, (AnyFn)f}

/* The 3.3.6 line's public functions, those of 3.3.2.0 among them. */
static const struct Bound all[] = {
    FN(getBuildInfo),
    FN(taos_affected_rows),
    FN(taos_affected_rows64),
    FN(taos_check_server_status),
    FN(taos_cleanup),
    FN(taos_close),
    FN(taos_connect),
    FN(taos_connect_auth),
    FN(taos_data_type),
    FN(taos_errno),
    FN(taos_errstr),
    FN(taos_fetch_block),
    FN(taos_fetch_block_s),
    FN(taos_fetch_fields),
    FN(taos_fetch_fields_e),
    FN(taos_fetch_lengths),
    FN(taos_fetch_raw_block),
    FN(taos_fetch_raw_block_a),
    FN(taos_fetch_row),
    FN(taos_fetch_rows_a),
    FN(taos_fetch_whitelist_a),
    FN(taos_field_count),
    FN(taos_free_result),
    FN(taos_get_client_info),
    FN(taos_get_column_data_offset),
    FN(taos_get_current_db),
    FN(taos_get_db_route_info),
    FN(taos_get_raw_block),
    FN(taos_get_server_info),
    FN(taos_get_table_vgId),
    FN(taos_get_tables_vgId),
    FN(taos_init),
    FN(taos_is_null),
    FN(taos_is_null_by_column),
    FN(taos_is_update_query),
    FN(taos_kill_query),
    FN(taos_load_table_info),
    FN(taos_num_fields),
    FN(taos_options),
    FN(taos_options_connection),
    FN(taos_print_row),
    FN(taos_print_row_with_size),
    FN(taos_query),
    FN(taos_query_a),
    FN(taos_query_a_with_reqid),
    FN(taos_query_with_reqid),
    FN(taos_reset_current_db),
    FN(taos_result_block),
    FN(taos_result_precision),
    FN(taos_schemaless_insert),
    FN(taos_schemaless_insert_raw),
    FN(taos_schemaless_insert_raw_ttl),
    FN(taos_schemaless_insert_raw_ttl_with_reqid),
    FN(taos_schemaless_insert_raw_ttl_with_reqid_tbname_key),
    FN(taos_schemaless_insert_raw_with_reqid),
    FN(taos_schemaless_insert_ttl),
    FN(taos_schemaless_insert_ttl_with_reqid),
    FN(taos_schemaless_insert_ttl_with_reqid_tbname_key),
    FN(taos_schemaless_insert_with_reqid),
    FN(taos_select_db),
    FN(taos_set_config),
    FN(taos_set_conn_mode),
    FN(taos_set_hb_quit),
    FN(taos_set_notify_cb),
    FN(taos_stmt2_bind_param),
    FN(taos_stmt2_bind_param_a),
    FN(taos_stmt2_close),
    FN(taos_stmt2_error),
    FN(taos_stmt2_exec),
    FN(taos_stmt2_free_fields),
    FN(taos_stmt2_get_fields),
    FN(taos_stmt2_init),
    FN(taos_stmt2_is_insert),
    FN(taos_stmt2_prepare),
    FN(taos_stmt2_result),
    FN(taos_stmt_add_batch),
    FN(taos_stmt_affected_rows),
    FN(taos_stmt_affected_rows_once),
    FN(taos_stmt_bind_param),
    FN(taos_stmt_bind_param_batch),
    FN(taos_stmt_bind_single_param_batch),
    FN(taos_stmt_close),
    FN(taos_stmt_errstr),
    FN(taos_stmt_execute),
    FN(taos_stmt_get_col_fields),
    FN(taos_stmt_get_param),
    FN(taos_stmt_get_tag_fields),
    FN(taos_stmt_init),
    FN(taos_stmt_init_with_options),
    FN(taos_stmt_init_with_reqid),
    FN(taos_stmt_is_insert),
    FN(taos_stmt_num_params),
    FN(taos_stmt_prepare),
    FN(taos_stmt_reclaim_fields),
    FN(taos_stmt_set_sub_tbname),
    FN(taos_stmt_set_tags),
    FN(taos_stmt_set_tbname),
    FN(taos_stmt_set_tbname_tags),
    FN(taos_stmt_use_result),
    FN(taos_stop_query),
    FN(taos_validate_sql),
    FN(taos_write_crashinfo),
    FN(taos_write_raw_block),
    FN(taos_write_raw_block_with_fields),
    FN(taos_write_raw_block_with_fields_with_reqid),
    FN(taos_write_raw_block_with_reqid),
    FN(tmq_commit_async),
    FN(tmq_commit_offset_async),
    FN(tmq_commit_offset_sync),
    FN(tmq_commit_sync),
    FN(tmq_committed),
    FN(tmq_conf_destroy),
    FN(tmq_conf_new),
    FN(tmq_conf_set),
    FN(tmq_conf_set_auto_commit_cb),
    FN(tmq_consumer_close),
    FN(tmq_consumer_new),
    FN(tmq_consumer_poll),
    FN(tmq_err2str),
    FN(tmq_free_assignment),
    FN(tmq_free_json_meta),
    FN(tmq_free_raw),
    FN(tmq_get_connect),
    FN(tmq_get_db_name),
    FN(tmq_get_json_meta),
    FN(tmq_get_raw),
    FN(tmq_get_res_type),
    FN(tmq_get_table_name),
    FN(tmq_get_topic_assignment),
    FN(tmq_get_topic_name),
    FN(tmq_get_vgroup_id),
    FN(tmq_get_vgroup_offset),
    FN(tmq_list_append),
    FN(tmq_list_destroy),
    FN(tmq_list_get_size),
    FN(tmq_list_new),
    FN(tmq_list_to_c_array),
    FN(tmq_offset_seek),
    FN(tmq_position),
    FN(tmq_subscribe),
    FN(tmq_subscription),
    FN(tmq_unsubscribe),
    FN(tmq_write_raw),
};

/* Plain int because only the main thread touches it: the callbacks below store a code and leave
   the judging to main. */
static int failures = 0;

/* Records a failure and returns, so one run reports as many broken functions as it can; main turns
   the count into the exit status at its end. */
static void fail(const char *what, const char *detail)
{
    fprintf(stderr, "FAIL %s: %s\n", what, detail);
    ++failures;
}

/* A refusal as code and text: 0x8000FF02 and "<fn> is not supported by the embedded library". */
static void refusedWith(const char *fn, int code, const char *text)
{
    /* Bounds the message: snprintf cuts a long library text short instead of overrunning the
       buffer. */
    char detail[512];
    if (code != UNSUPPORTED) {
        snprintf(detail, sizeof detail, "code 0x%08X, not 0x8000FF02", (unsigned)code);
        fail(fn, detail);
    }
    /* Needs both the function's name and the fixed phrase, and takes a null text as a failure
       before strstr could read it. For taos_query, "taos_query is not supported by the embedded
       library" would pass, while the phrase alone would not. */
    if (!text || !strstr(text, fn) || !strstr(text, " is not supported by the embedded library")) {
        snprintf(detail, sizeof detail, "text '%s' does not name the function", text ? text : "(null)");
        fail(fn, detail);
    }
}

/* The thread's last error is the refusal. */
static void refusedOnThread(const char *fn) { refusedWith(fn, taos_errno(NULL), taos_errstr(NULL)); }

/* A function returning a code: that code, and the thread's last error. */
static void refusedCode(const char *fn, int code)
{
    if (code != UNSUPPORTED) refusedWith(fn, code, "");
    /* Checked even when the returned code was right, since a function could return the refusal and
       forget to set the thread's error. */
    refusedOnThread(fn);
}

/* A function returning a pointer: null, and the thread's last error. */
static void refusedNull(const char *fn, const void *p)
{
    if (p) fail(fn, "gave a pointer, not null");
    refusedOnThread(fn);
}

/* A function returning a result: the result holds the refusal. */
static void refusedResult(const char *fn, TAOS_RES *res)
{
    /* Must return here: with a null argument, taos_errno and taos_errstr report the thread's last
       error, so the checks below could pass on an error that no result holds. */
    if (!res) {
        fail(fn, "gave no result");
        return;
    }
    /* Code and text are read before the result is freed. This helper takes over the result, so
       callers must not use or free it afterwards. */
    refusedWith(fn, taos_errno(res), taos_errstr(res));
    taos_free_result(res);
}

/* Clears the thread's last error, so that each check sees its own call's. */
static void clearError(TAOS *taos) { taos_free_result(taos_query(taos, "SHOW DATABASES")); }

/* The asynchronous refusals report on the library's callback thread. */
static atomic_int whitelistCode = 0;
/* 0 means "not called yet", which works because the expected code is not 0. Atomic, as the
   callback's thread writes it while main polls it. */
static atomic_int rawBlockCode = 0;
static void whitelistCb(void *param, int code, TAOS *taos, int n, uint64_t *lists)
{
    (void)param, (void)taos, (void)n, (void)lists;
    /* The store is the callback's only effect; reporting from here would race with main on the
       failure count. */
    atomic_store(&whitelistCode, code);
}
static void rawBlockCb(void *param, TAOS_RES *res, int code)
{
    (void)param, (void)res;
    /* Here the code is the third parameter, not the second as in the whitelist callback. */
    atomic_store(&rawBlockCode, code);
}

/* Waits up to 5 s for a callback to have stored its code. */
static int awaitCode(atomic_int *code)
{
    /* 500 rounds of 10 ms make the 5 s. The loop ends at the first non-zero code, so a prompt
       callback costs almost nothing. */
    for (int i = 0; i < 500 && atomic_load(code) == 0; ++i) {
        const struct timespec tick = {0, 10 * 1000 * 1000};
        nanosleep(&tick, NULL);
    }
    /* Still 0 after a timeout, or if the callback was handed 0; either differs from UNSUPPORTED,
       so the caller reports a failure. */
    return atomic_load(code);
}

int main(void)
{
    const size_t n = sizeof all / sizeof all[0];
    for (size_t i = 0; i < n; ++i) {
        /* RTLD_DEFAULT searches the program and its loaded libraries in the default order, as a
           lookup by name at run time would. */
        void *found = dlsym(RTLD_DEFAULT, all[i].name);
        /* A missing name and a name that leads to a different address are told apart, since the
           second means that linked callers and dlsym callers would run different code. */
        if (!found) fail(all[i].name, "not exported");
        else if ((AnyFn)found != all[i].address) fail(all[i].name, "exported as another function");
    }

    /* The calls below need a live connection, so failing to get one ends the run at once instead
       of adding to the count. */
    TAOS *taos = taos_connect("localhost", "root", "taosdata", NULL, 0);
    if (!taos) {
        fprintf(stderr, "FAIL connect: %s\n", taos_errstr(NULL));
        return 1;
    }
    char *lines[] = {(char *)"m,t=1 v=1i 1700000000000"};
    char raw[] = "m,t=1 v=1i 1700000000000";
    /* Starts at -1 so that finding 0 after the first raw insert proves the call wrote it. */
    int32_t total = -1;
    TAOS_FIELD_E *fieldsE = NULL;
    TAOS_FIELD_ALL *fieldsAll = NULL;
    int num = 0;
    /* Dummy memory for several roles: the raw block to write, the raw data for the consumer calls,
       and the address that stands in for a statement. */
    char block[16] = {0};

    /* The pattern from here on is clear, call, check. The call is an argument of the helper, so it
       has finished before the helper reads the thread's error; without the clearing, a function
       that set no error could pass on the refusal left by the one before it. */
    clearError(taos);
    refusedCode("taos_set_notify_cb", taos_set_notify_cb(taos, NULL, NULL, TAOS_NOTIFY_PASSVER));
    clearError(taos);
    refusedCode("taos_set_conn_mode", taos_set_conn_mode(taos, TAOS_CONN_MODE_BI, 1));
    clearError(taos);
    TAOS_DB_ROUTE_INFO route;
    refusedCode("taos_get_db_route_info", taos_get_db_route_info(taos, "information_schema", &route));
    clearError(taos);
    refusedCode("taos_write_raw_block", taos_write_raw_block(taos, 1, block, "t"));
    clearError(taos);
    refusedCode("taos_write_raw_block_with_reqid", taos_write_raw_block_with_reqid(taos, 1, block, "t", 7));
    clearError(taos);
    refusedCode("taos_write_raw_block_with_fields", taos_write_raw_block_with_fields(taos, 1, block, "t", NULL, 0));
    clearError(taos);
    refusedCode("taos_write_raw_block_with_fields_with_reqid",
                taos_write_raw_block_with_fields_with_reqid(taos, 1, block, "t", NULL, 0, 7));
    clearError(taos);
    /* Returns nothing, so the thread's last error is the only sign of the refusal. */
    taos_kill_query(taos);
    refusedOnThread("taos_kill_query");
    clearError(taos);
    taos_set_hb_quit(1);
    refusedOnThread("taos_set_hb_quit");
    clearError(taos);
    refusedNull("getBuildInfo", getBuildInfo());
    clearError(taos);
    taos_write_crashinfo(0, NULL, NULL);
    refusedOnThread("taos_write_crashinfo");
    clearError(taos);
    setConfRet conf = taos_set_config("{\"debugFlag\":\"131\"}");
    if (conf.retCode == SET_CONF_RET_SUCC) fail("taos_set_config", "succeeded");
    /* The struct's own return code is no 0x8000FF02, so the constant is passed to satisfy the code
       check and only the message is really tested. */
    refusedWith("taos_set_config", UNSUPPORTED, conf.retMsg);
    clearError(taos);
    /* Prefilled so that a call which leaves the buffer alone fails the text check below. */
    char details[128] = "untouched";
    if (taos_check_server_status("localhost", 6030, details, sizeof details) != TSDB_SRV_STATUS_UNAVAILABLE)
        fail("taos_check_server_status", "not unavailable");
    refusedWith("taos_check_server_status", UNSUPPORTED, details);
    clearError(taos);
    taos_fetch_whitelist_a(taos, whitelistCb, NULL);
    /* The refusal is expected twice: at once on the calling thread, and as the code given to the
       callback. */
    refusedOnThread("taos_fetch_whitelist_a");
    if (awaitCode(&whitelistCode) != UNSUPPORTED) fail("taos_fetch_whitelist_a", "its callback was not told the refusal");

    /* No clearing between these calls: each refusal is read from the result returned, not from the
       thread. */
    refusedResult("taos_schemaless_insert",
                  taos_schemaless_insert(taos, lines, 1, TSDB_SML_LINE_PROTOCOL, TSDB_SML_TIMESTAMP_MILLI_SECONDS));
    refusedResult("taos_schemaless_insert_with_reqid",
                  taos_schemaless_insert_with_reqid(taos, lines, 1, TSDB_SML_LINE_PROTOCOL, 0, 7));
    refusedResult("taos_schemaless_insert_raw",
                  taos_schemaless_insert_raw(taos, raw, (int)strlen(raw), &total, TSDB_SML_LINE_PROTOCOL, 0));
    if (total != 0) fail("taos_schemaless_insert_raw", "totalRows not 0");
    refusedResult("taos_schemaless_insert_raw_with_reqid",
                  taos_schemaless_insert_raw_with_reqid(taos, raw, (int)strlen(raw), &total, 1, 0, 7));
    refusedResult("taos_schemaless_insert_ttl", taos_schemaless_insert_ttl(taos, lines, 1, 1, 0, 30));
    refusedResult("taos_schemaless_insert_ttl_with_reqid",
                  taos_schemaless_insert_ttl_with_reqid(taos, lines, 1, 1, 0, 30, 7));
    refusedResult("taos_schemaless_insert_raw_ttl",
                  taos_schemaless_insert_raw_ttl(taos, raw, (int)strlen(raw), &total, 1, 0, 30));
    refusedResult("taos_schemaless_insert_raw_ttl_with_reqid",
                  taos_schemaless_insert_raw_ttl_with_reqid(taos, raw, (int)strlen(raw), &total, 1, 0, 30, 7));
    refusedResult("taos_schemaless_insert_ttl_with_reqid_tbname_key",
                  taos_schemaless_insert_ttl_with_reqid_tbname_key(taos, lines, 1, 1, 0, 30, 7, (char *)"k"));
    refusedResult("taos_schemaless_insert_raw_ttl_with_reqid_tbname_key",
                  taos_schemaless_insert_raw_ttl_with_reqid_tbname_key(taos, raw, (int)strlen(raw), &total, 1, 0,
                                                                       30, 7, (char *)"k"));

    /* Results by block in the server's own form. */
    TAOS_RES *res = taos_query(taos, "SHOW DATABASES");
    /* Clearing uses a result of its own, so res stays open for the block calls below. */
    clearError(taos);
    refusedNull("taos_result_block", taos_result_block(res));
    clearError(taos);
    refusedNull("taos_get_raw_block", taos_get_raw_block(res));
    clearError(taos);
    taos_fetch_raw_block_a(res, rawBlockCb, NULL);
    refusedOnThread("taos_fetch_raw_block_a");
    if (awaitCode(&rawBlockCode) != UNSUPPORTED) fail("taos_fetch_raw_block_a", "its callback was not told the refusal");
    clearError(taos);
    /* Pointer and length start non-zero, so the check after the call shows that they were reset
       and not merely left alone. */
    tmq_raw_data got = {block, 1, 1};
    refusedCode("tmq_get_raw", tmq_get_raw(res, &got));
    if (got.raw || got.raw_len) fail("tmq_get_raw", "gave data");
    clearError(taos);
    refusedNull("tmq_get_json_meta", tmq_get_json_meta(res));
    taos_free_result(res);

    /* Consumers: raw data and metadata. */
    clearError(taos);
    tmq_raw_data rawData = {block, 1, 2};
    refusedCode("tmq_write_raw", tmq_write_raw(taos, rawData));
    /* This and the next call report nothing; the test is that they return, here with memory that
       is a local array and then with null. */
    tmq_free_raw(rawData);
    tmq_free_json_meta(NULL);
    tmq_conf_t *tmqConf = tmq_conf_new();
    tmq_conf_set(tmqConf, "group.id", "bind_all");
    tmq_t *tmq = tmq_consumer_new(tmqConf, NULL, 0);
    /* The configuration is destroyed while the consumer lives on, so the consumer must not depend
       on it after creation. */
    tmq_conf_destroy(tmqConf);
    if (!tmq) fail("tmq_consumer_new", taos_errstr(NULL));
    clearError(taos);
    refusedNull("tmq_get_connect", tmq_get_connect(tmq));
    tmq_consumer_close(tmq);

    /* Statements, both generations. */
    TAOS_STMT_OPTIONS options = {7, false, false};
    TAOS_STMT2_OPTION options2 = {7, false, false, NULL, NULL};
    TAOS_STMT2_BINDV bindv = {0, NULL, NULL, NULL};
    /* Unlike its neighbours this function is expected to work: a null statement is the failure,
       and the statement made is closed again. */
    TAOS_STMT *withOptions = taos_stmt_init_with_options(taos, &options);
    if (!withOptions) fail("taos_stmt_init_with_options", taos_errstr(NULL));
    taos_stmt_close(withOptions);
    clearError(taos);
    refusedNull("taos_stmt2_init", taos_stmt2_init(taos, &options2));
    /* No statement was made: the calls on one are given a pointer that never was a statement. */
    TAOS_STMT *stmt = block;
    const char *sql = "INSERT INTO ? VALUES (?, ?)";
    /* Unchecked: it only has to return when given no fields. */
    taos_stmt_reclaim_fields(stmt, fieldsE);
    clearError(taos);
    refusedCode("taos_stmt2_prepare", taos_stmt2_prepare(stmt, sql, 0));
    clearError(taos);
    refusedCode("taos_stmt2_bind_param", taos_stmt2_bind_param(stmt, &bindv, -1));
    clearError(taos);
    refusedCode("taos_stmt2_bind_param_a", taos_stmt2_bind_param_a(stmt, &bindv, -1, NULL, NULL));
    clearError(taos);
    refusedCode("taos_stmt2_exec", taos_stmt2_exec(stmt, &num));
    clearError(taos);
    refusedCode("taos_stmt2_is_insert", taos_stmt2_is_insert(stmt, &num));
    clearError(taos);
    refusedCode("taos_stmt2_get_fields", taos_stmt2_get_fields(stmt, &num, &fieldsAll));
    clearError(taos);
    /* fieldsAll is still null here unless the refused taos_stmt2_get_fields wrote to it. */
    taos_stmt2_free_fields(stmt, fieldsAll);
    refusedOnThread("taos_stmt2_free_fields");
    clearError(taos);
    refusedNull("taos_stmt2_result", taos_stmt2_result(stmt));
    clearError(taos);
    /* This function returns the text itself, so that is checked directly, with the constant
       filling the place of the code. */
    refusedWith("taos_stmt2_error", UNSUPPORTED, taos_stmt2_error(stmt));
    clearError(taos);
    refusedCode("taos_stmt2_close", taos_stmt2_close(stmt));

    /* The connection is closed before the library's global cleanup, and after the results,
       consumer and statement made on it are gone. */
    taos_close(taos);
    taos_cleanup();
    /* A non-zero exit status tells the test runner of failures; the details have already gone to
       stderr. */
    if (failures) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf("%zu functions bound; the unbuilt ones refuse soundly\n", n);
    return 0;
}
