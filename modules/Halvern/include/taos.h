/*
 * Declarations of the TDengine client library functions that Halvern uses.
 *
 * Written for this project from the library's documented interface: the types, values and
 * signatures match the real client library, so a module compiled against this header links
 * and runs against either the embedded library (modules/taos) or an installed libtaos.
 */
#ifndef HALVERN_TAOS_H
#define HALVERN_TAOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. Connections and results are untyped; consumer objects are opaque structs. */
typedef void TAOS;
typedef void TAOS_RES;
typedef void **TAOS_ROW;

typedef struct tmq_t tmq_t;
typedef struct tmq_conf_t tmq_conf_t;
typedef struct tmq_list_t tmq_list_t;

/* Column type codes. */
#define TSDB_DATA_TYPE_NULL 0
#define TSDB_DATA_TYPE_BOOL 1
#define TSDB_DATA_TYPE_TINYINT 2
#define TSDB_DATA_TYPE_SMALLINT 3
#define TSDB_DATA_TYPE_INT 4
#define TSDB_DATA_TYPE_BIGINT 5
#define TSDB_DATA_TYPE_FLOAT 6
#define TSDB_DATA_TYPE_DOUBLE 7
#define TSDB_DATA_TYPE_VARCHAR 8
#define TSDB_DATA_TYPE_BINARY TSDB_DATA_TYPE_VARCHAR
#define TSDB_DATA_TYPE_TIMESTAMP 9
#define TSDB_DATA_TYPE_NCHAR 10
#define TSDB_DATA_TYPE_UTINYINT 11
#define TSDB_DATA_TYPE_USMALLINT 12
#define TSDB_DATA_TYPE_UINT 13
#define TSDB_DATA_TYPE_UBIGINT 14
#define TSDB_DATA_TYPE_JSON 15
#define TSDB_DATA_TYPE_VARBINARY 16
#define TSDB_DATA_TYPE_DECIMAL 17
#define TSDB_DATA_TYPE_BLOB 18
#define TSDB_DATA_TYPE_MEDIUMBLOB 19
#define TSDB_DATA_TYPE_GEOMETRY 20

typedef struct taosField {
    char name[65];
    int8_t type;
    int32_t bytes;
} TAOS_FIELD;

typedef enum tmq_conf_res_t {
    TMQ_CONF_UNKNOWN = -2,
    TMQ_CONF_INVALID = -1,
    TMQ_CONF_OK = 0
} tmq_conf_res_t;

/* Connections and statements. taos_errno(NULL)/taos_errstr(NULL) report the calling thread's
 * last error, e.g. after a failed taos_connect. Error codes are negative; 0 is success. */
TAOS *taos_connect(const char *ip, const char *user, const char *pass, const char *db, uint16_t port);
void taos_close(TAOS *taos);
TAOS_RES *taos_query(TAOS *taos, const char *sql);
int taos_errno(TAOS_RES *res);
const char *taos_errstr(TAOS_RES *res);
void taos_free_result(TAOS_RES *res);
int taos_affected_rows(TAOS_RES *res);

/* Rows of a result or of a consumed message. */
TAOS_ROW taos_fetch_row(TAOS_RES *res);
TAOS_FIELD *taos_fetch_fields(TAOS_RES *res);
int taos_field_count(TAOS_RES *res);
int *taos_fetch_lengths(TAOS_RES *res);
int taos_print_row(char *str, TAOS_ROW row, TAOS_FIELD *fields, int num_fields);

/* Set-up, information and the variants the client library's documented examples call.
 * taos_options and taos_options_connection accept their options and change nothing here;
 * taos_result_precision gives 0 (milliseconds), 1 (microseconds) or 2 (nanoseconds);
 * taos_print_row_with_size writes at most size bytes, the NUL included. */
typedef enum {
    TSDB_OPTION_LOCALE,
    TSDB_OPTION_CHARSET,
    TSDB_OPTION_TIMEZONE,
    TSDB_OPTION_CONFIGDIR,
    TSDB_OPTION_SHELL_ACTIVITY_TIMER,
    TSDB_OPTION_USE_ADAPTER,
    TSDB_OPTION_DRIVER,
    TSDB_MAX_OPTIONS
} TSDB_OPTION;

typedef enum {
    TSDB_OPTION_CONNECTION_CLEAR = -1,
    TSDB_OPTION_CONNECTION_CHARSET,
    TSDB_OPTION_CONNECTION_TIMEZONE,
    TSDB_OPTION_CONNECTION_USER_IP,
    TSDB_OPTION_CONNECTION_USER_APP,
    TSDB_MAX_OPTIONS_CONNECTION
} TSDB_OPTION_CONNECTION;

int taos_init(void);
void taos_cleanup(void);
int taos_options(TSDB_OPTION option, const void *arg, ...);
int taos_options_connection(TAOS *taos, TSDB_OPTION_CONNECTION option, const void *arg, ...);
int taos_select_db(TAOS *taos, const char *db);
const char *taos_get_server_info(TAOS *taos);
const char *taos_get_client_info(void);
TAOS_RES *taos_query_with_reqid(TAOS *taos, const char *sql, int64_t reqId);
int taos_num_fields(TAOS_RES *res);
int taos_result_precision(TAOS_RES *res);
int64_t taos_affected_rows64(TAOS_RES *res);
int taos_print_row_with_size(char *str, uint32_t size, TAOS_ROW row, TAOS_FIELD *fields, int num_fields);

/* Prepared statements. The text is read once, with '?' markers for values (and for the table
 * name and tags of an INSERT); values are bound as typed arrays, never written into the text.
 * Steps: taos_stmt_prepare, [taos_stmt_set_tbname[_tags]], taos_stmt_bind_param (one row) or
 * taos_stmt_bind_param_batch (num rows, a column an array each) or column by column, then
 * taos_stmt_add_batch, and taos_stmt_execute to write what was added (or run a query, whose
 * rows taos_stmt_use_result gives). The first failure sticks to the statement: every later
 * step gives it again (but a new taos_stmt_prepare on 3.3.2); taos_stmt_errstr says why. */
typedef void TAOS_STMT;

typedef struct TAOS_MULTI_BIND {
    int buffer_type;        /* a TSDB_DATA_TYPE_*: the column's own type */
    void *buffer;           /* num values; fixed types at their size apart, texts buffer_length apart */
    uintptr_t buffer_length;
    int32_t *length;        /* bytes of each text value */
    char *is_null;          /* num flags; null: no NULLs */
    int num;
} TAOS_MULTI_BIND;

TAOS_STMT *taos_stmt_init(TAOS *taos);
TAOS_STMT *taos_stmt_init_with_reqid(TAOS *taos, int64_t reqid);
int taos_stmt_prepare(TAOS_STMT *stmt, const char *sql, unsigned long length);
int taos_stmt_set_tbname_tags(TAOS_STMT *stmt, const char *name, TAOS_MULTI_BIND *tags);
int taos_stmt_set_tbname(TAOS_STMT *stmt, const char *name);
int taos_stmt_set_tags(TAOS_STMT *stmt, TAOS_MULTI_BIND *tags);
int taos_stmt_set_sub_tbname(TAOS_STMT *stmt, const char *name);
int taos_stmt_is_insert(TAOS_STMT *stmt, int *insert);
int taos_stmt_num_params(TAOS_STMT *stmt, int *nums);
int taos_stmt_get_param(TAOS_STMT *stmt, int idx, int *type, int *bytes);
int taos_stmt_bind_param(TAOS_STMT *stmt, TAOS_MULTI_BIND *bind);
int taos_stmt_bind_param_batch(TAOS_STMT *stmt, TAOS_MULTI_BIND *bind);
int taos_stmt_bind_single_param_batch(TAOS_STMT *stmt, TAOS_MULTI_BIND *bind, int colIdx);
int taos_stmt_add_batch(TAOS_STMT *stmt);
int taos_stmt_execute(TAOS_STMT *stmt);
TAOS_RES *taos_stmt_use_result(TAOS_STMT *stmt);
int taos_stmt_close(TAOS_STMT *stmt);
char *taos_stmt_errstr(TAOS_STMT *stmt);
int taos_stmt_affected_rows(TAOS_STMT *stmt);
int taos_stmt_affected_rows_once(TAOS_STMT *stmt);

/* Consumer configuration. */
tmq_conf_t *tmq_conf_new(void);
tmq_conf_res_t tmq_conf_set(tmq_conf_t *conf, const char *key, const char *value);
void tmq_conf_destroy(tmq_conf_t *conf);

/* Topic lists. */
tmq_list_t *tmq_list_new(void);
int32_t tmq_list_append(tmq_list_t *, const char *);
void tmq_list_destroy(tmq_list_t *);
int32_t tmq_list_get_size(const tmq_list_t *);

/* Consumers. */
tmq_t *tmq_consumer_new(tmq_conf_t *conf, char *errstr, int32_t errstrLen);
int32_t tmq_subscribe(tmq_t *tmq, const tmq_list_t *topic_list);
int32_t tmq_unsubscribe(tmq_t *tmq);
TAOS_RES *tmq_consumer_poll(tmq_t *tmq, int64_t timeout);
int32_t tmq_consumer_close(tmq_t *tmq);
int32_t tmq_commit_sync(tmq_t *tmq, const TAOS_RES *msg);

/* Consumed messages. */
const char *tmq_get_topic_name(TAOS_RES *res);
const char *tmq_get_db_name(TAOS_RES *res);
const char *tmq_get_table_name(TAOS_RES *res);
const char *tmq_err2str(int32_t code);

/* Message-queue consumers: what a message holds, callbacks, subscriptions and offsets.
 * A consumed message holds data of one vgroup as blocks of one table each; taos_fetch_row moves
 * from block to block, and the fields, their count and the table name follow the block of the
 * current row. Offsets are versions of a vgroup's write log. */
typedef enum tmq_res_t {
    TMQ_RES_INVALID = -1,
    TMQ_RES_DATA = 1,
    TMQ_RES_TABLE_META = 2,
    TMQ_RES_METADATA = 3
} tmq_res_t;

typedef struct tmq_topic_assignment {
    int32_t vgId;
    int64_t currentOffset;
    int64_t begin;
    int64_t end; /* one past the last version */
} tmq_topic_assignment;

typedef void tmq_commit_cb(tmq_t *tmq, int32_t code, void *param);

void tmq_conf_set_auto_commit_cb(tmq_conf_t *conf, tmq_commit_cb *cb, void *param);
void tmq_commit_async(tmq_t *tmq, const TAOS_RES *msg, tmq_commit_cb *cb, void *param);
int32_t tmq_subscription(tmq_t *tmq, tmq_list_t **topics);
char **tmq_list_to_c_array(const tmq_list_t *);
int32_t tmq_get_vgroup_id(TAOS_RES *res);
tmq_res_t tmq_get_res_type(TAOS_RES *res);
int32_t tmq_get_topic_assignment(tmq_t *tmq, const char *pTopicName, tmq_topic_assignment **assignment,
                                 int32_t *numOfAssignment);
void tmq_free_assignment(tmq_topic_assignment *pAssignment);
int32_t tmq_offset_seek(tmq_t *tmq, const char *pTopicName, int32_t vgId, int64_t offset);
int64_t tmq_position(tmq_t *tmq, const char *pTopicName, int32_t vgId);
int64_t tmq_committed(tmq_t *tmq, const char *pTopicName, int32_t vgId);

#ifdef __cplusplus
}
#endif

#endif /* HALVERN_TAOS_H */
