/*
 * Declarations of the TDengine client library: every function its public interface has in the
 * 3.3.2.0 release and the 3.3.6 line, those Halvern uses among them.
 *
 * Written for this project from the library's documented interface: the types, values and
 * signatures match the real client library, so a module compiled against this header links
 * and runs against either the embedded library (modules/taos) or an installed libtaos. The
 * embedded library defines each function against these declarations; what it does not run
 * yet fails with 0x8000FF02 and a text naming the function (docs/embedded-library.md).
 */
#ifndef HALVERN_TAOS_H
#define HALVERN_TAOS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. Connections and results are untyped; consumer objects are opaque structs. */
typedef void TAOS;
typedef void TAOS_RES;
typedef void **TAOS_ROW;
typedef void TAOS_STMT2;
typedef void TAOS_SUB;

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
#define TSDB_DATA_TYPE_DECIMAL64 21 /* 3.3.6 */

typedef struct taosField {
    char name[65];
    int8_t type;
    int32_t bytes;
} TAOS_FIELD;

/* A field with the precision and scale of a DECIMAL (taos_fetch_fields_e, the statements). */
typedef struct TAOS_FIELD_E {
    char name[65];
    int8_t type;
    uint8_t precision;
    uint8_t scale;
    int32_t bytes;
} TAOS_FIELD_E;

/* What a statement's field is (TAOS_FIELD_ALL.field_type). */
typedef enum TAOS_FIELD_T {
    TAOS_FIELD_COL = 1,
    TAOS_FIELD_TAG = 2,
    TAOS_FIELD_QUERY = 3,
    TAOS_FIELD_TBNAME = 4
} TAOS_FIELD_T;

typedef struct TAOS_FIELD_ALL {
    char name[65];
    int8_t type;
    uint8_t precision;
    uint8_t scale;
    int32_t bytes;
    uint8_t field_type;
} TAOS_FIELD_ALL;

/* The callback of the asynchronous calls: the result (or null) and its code. */
typedef void (*__taos_async_fn_t)(void *param, TAOS_RES *res, int code);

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

/* More of connections: a login by the password's MD5 digest (32 hexadecimal digits), the current
 * database, notifications, and the library's settings and state. */
TAOS *taos_connect_auth(const char *ip, const char *user, const char *auth, const char *db, uint16_t port);
const char *taos_data_type(int type);
void taos_kill_query(TAOS *taos);
void taos_reset_current_db(TAOS *taos);
int taos_get_current_db(TAOS *taos, char *database, int len, int *required);

typedef enum {
    TAOS_NOTIFY_PASSVER = 0,
    TAOS_NOTIFY_WHITELIST_VER = 1,
    TAOS_NOTIFY_USER_DROPPED = 2
} TAOS_NOTIFY_TYPE;
typedef void (*__taos_notify_fn_t)(void *param, void *ext, int type);
int taos_set_notify_cb(TAOS *taos, __taos_notify_fn_t fp, void *param, int type);

typedef void (*__taos_async_whitelist_fn_t)(void *param, int code, TAOS *taos, int numOfWhiteLists,
                                            uint64_t *pWhiteLists);
void taos_fetch_whitelist_a(TAOS *taos, __taos_async_whitelist_fn_t fp, void *param);

typedef enum {
    TAOS_CONN_MODE_BI = 0
} TAOS_CONN_MODE;
int taos_set_conn_mode(TAOS *taos, int mode, int value);
void taos_set_hb_quit(int8_t quitByKill);

typedef enum {
    SET_CONF_RET_SUCC = 0,
    SET_CONF_RET_ERR_PART = -1,
    SET_CONF_RET_ERR_INNER = -2,
    SET_CONF_RET_ERR_JSON_INVALID = -3,
    SET_CONF_RET_ERR_JSON_PARSE = -4,
    SET_CONF_RET_ERR_ONLY_ONCE = -5,
    SET_CONF_RET_ERR_TOO_LONG = -6
} SET_CONF_RET_CODE;
#define RET_MSG_LENGTH 1024
typedef struct setConfRet {
    SET_CONF_RET_CODE retCode;
    char retMsg[RET_MSG_LENGTH];
} setConfRet;
setConfRet taos_set_config(const char *config);

typedef enum {
    TSDB_SRV_STATUS_UNAVAILABLE = 0,
    TSDB_SRV_STATUS_NETWORK_OK = 1,
    TSDB_SRV_STATUS_SERVICE_OK = 2,
    TSDB_SRV_STATUS_SERVICE_DEGRADED = 3,
    TSDB_SRV_STATUS_EXTING = 4
} TSDB_SERVER_STATUS;
TSDB_SERVER_STATUS taos_check_server_status(const char *fqdn, int port, char *details, int maxlen);
void taos_write_crashinfo(int signum, void *sigInfo, void *context); /* 3.3.6 */
char *getBuildInfo(void);

/* Results by block. A block is the rows one fetch brings, column by column: rows[i] points at
 * column i's values, fixed-size ones one after the other, text ones where
 * taos_get_column_data_offset says (-1 for NULL), each a 16-bit length and its bytes. A block
 * stays valid until the next fetch or taos_free_result. taos_fetch_raw_block gives the block in
 * the server's own form. taos_fetch_fields_e and taos_is_null_by_column are of the 3.3.6 line. */
TAOS_FIELD_E *taos_fetch_fields_e(TAOS_RES *res);
int taos_fetch_block(TAOS_RES *res, TAOS_ROW *rows);
int taos_fetch_block_s(TAOS_RES *res, int *numOfRows, TAOS_ROW *rows);
int taos_fetch_raw_block(TAOS_RES *res, int *numOfRows, void **pData);
int *taos_get_column_data_offset(TAOS_RES *res, int columnIndex);
bool taos_is_null(TAOS_RES *res, int32_t row, int32_t col);
int taos_is_null_by_column(TAOS_RES *res, int columnIndex, bool result[], int *rows);
bool taos_is_update_query(TAOS_RES *res);
TAOS_ROW *taos_result_block(TAOS_RES *res);
const void *taos_get_raw_block(TAOS_RES *res);
void taos_stop_query(TAOS_RES *res);
int taos_validate_sql(TAOS *taos, const char *sql);

/* Asynchronous queries and fetches: fp is called once, with the result and its code (a fetch:
 * the number of rows of the block fetched, 0 at the end and for a failed query). */
void taos_query_a(TAOS *taos, const char *sql, __taos_async_fn_t fp, void *param);
void taos_query_a_with_reqid(TAOS *taos, const char *sql, __taos_async_fn_t fp, void *param, int64_t reqid);
void taos_fetch_rows_a(TAOS_RES *res, __taos_async_fn_t fp, void *param);
void taos_fetch_raw_block_a(TAOS_RES *res, __taos_async_fn_t fp, void *param);

/* Tables and their vgroups. */
typedef struct TAOS_VGROUP_HASH_INFO {
    int32_t vgId;
    uint32_t hashBegin;
    uint32_t hashEnd;
} TAOS_VGROUP_HASH_INFO;

typedef struct TAOS_DB_ROUTE_INFO {
    int32_t routeVersion;
    int16_t hashPrefix;
    int16_t hashSuffix;
    int8_t hashMethod;
    int32_t vgNum;
    TAOS_VGROUP_HASH_INFO *vgHash;
} TAOS_DB_ROUTE_INFO;

int taos_get_db_route_info(TAOS *taos, const char *db, TAOS_DB_ROUTE_INFO *dbInfo);
int taos_get_table_vgId(TAOS *taos, const char *db, const char *table, int *vgId);
int taos_get_tables_vgId(TAOS *taos, const char *db, const char *table[], int tableNum, int *vgId);
int taos_load_table_info(TAOS *taos, const char *tableNameList);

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

/* The statements' options and fields, declared for connectors that bind them. */
typedef struct TAOS_STMT_OPTIONS {
    int64_t reqId;
    bool singleStbInsert;
    bool singleTableBindOnce;
} TAOS_STMT_OPTIONS;

TAOS_STMT *taos_stmt_init_with_options(TAOS *taos, TAOS_STMT_OPTIONS *options);
int taos_stmt_get_tag_fields(TAOS_STMT *stmt, int *fieldNum, TAOS_FIELD_E **fields);
int taos_stmt_get_col_fields(TAOS_STMT *stmt, int *fieldNum, TAOS_FIELD_E **fields);
void taos_stmt_reclaim_fields(TAOS_STMT *stmt, TAOS_FIELD_E *fields);

/* The statements' second generation (3.3.6): one call binds the rows of many tables. */
typedef struct TAOS_STMT2_OPTION {
    int64_t reqid;
    bool singleStbInsert;
    bool singleTableBindOnce;
    __taos_async_fn_t asyncExecFn;
    void *userdata;
} TAOS_STMT2_OPTION;

typedef struct TAOS_STMT2_BIND {
    int buffer_type;
    void *buffer;
    int32_t *length;
    char *is_null;
    int num;
} TAOS_STMT2_BIND;

typedef struct TAOS_STMT2_BINDV {
    int count;
    char **tbnames;
    TAOS_STMT2_BIND **tags;
    TAOS_STMT2_BIND **bind_cols;
} TAOS_STMT2_BINDV;

TAOS_STMT2 *taos_stmt2_init(TAOS *taos, TAOS_STMT2_OPTION *option);
int taos_stmt2_prepare(TAOS_STMT2 *stmt, const char *sql, unsigned long length);
int taos_stmt2_bind_param(TAOS_STMT2 *stmt, TAOS_STMT2_BINDV *bindv, int32_t col_idx);
int taos_stmt2_bind_param_a(TAOS_STMT2 *stmt, TAOS_STMT2_BINDV *bindv, int32_t col_idx, __taos_async_fn_t fp,
                            void *param);
int taos_stmt2_exec(TAOS_STMT2 *stmt, int *affected_rows);
int taos_stmt2_close(TAOS_STMT2 *stmt);
int taos_stmt2_is_insert(TAOS_STMT2 *stmt, int *insert);
int taos_stmt2_get_fields(TAOS_STMT2 *stmt, int *count, TAOS_FIELD_ALL **fields);
void taos_stmt2_free_fields(TAOS_STMT2 *stmt, TAOS_FIELD_ALL *fields);
TAOS_RES *taos_stmt2_result(TAOS_STMT2 *stmt);
char *taos_stmt2_error(TAOS_STMT2 *stmt);

/* Schemaless insertion: lines of the InfluxDB line, OpenTSDB telnet or OpenTSDB JSON protocol. */
typedef enum {
    TSDB_SML_UNKNOWN_PROTOCOL = 0,
    TSDB_SML_LINE_PROTOCOL = 1,
    TSDB_SML_TELNET_PROTOCOL = 2,
    TSDB_SML_JSON_PROTOCOL = 3
} TSDB_SML_PROTOCOL_TYPE;

typedef enum {
    TSDB_SML_TIMESTAMP_NOT_CONFIGURED = 0,
    TSDB_SML_TIMESTAMP_HOURS = 1,
    TSDB_SML_TIMESTAMP_MINUTES = 2,
    TSDB_SML_TIMESTAMP_SECONDS = 3,
    TSDB_SML_TIMESTAMP_MILLI_SECONDS = 4,
    TSDB_SML_TIMESTAMP_MICRO_SECONDS = 5,
    TSDB_SML_TIMESTAMP_NANO_SECONDS = 6
} TSDB_SML_TIMESTAMP_TYPE;

TAOS_RES *taos_schemaless_insert(TAOS *taos, char *lines[], int numLines, int protocol, int precision);
TAOS_RES *taos_schemaless_insert_with_reqid(TAOS *taos, char *lines[], int numLines, int protocol, int precision,
                                            int64_t reqid);
TAOS_RES *taos_schemaless_insert_raw(TAOS *taos, char *lines, int len, int32_t *totalRows, int protocol,
                                     int precision);
TAOS_RES *taos_schemaless_insert_raw_with_reqid(TAOS *taos, char *lines, int len, int32_t *totalRows, int protocol,
                                                int precision, int64_t reqid);
TAOS_RES *taos_schemaless_insert_ttl(TAOS *taos, char *lines[], int numLines, int protocol, int precision,
                                     int32_t ttl);
TAOS_RES *taos_schemaless_insert_ttl_with_reqid(TAOS *taos, char *lines[], int numLines, int protocol, int precision,
                                                int32_t ttl, int64_t reqid);
TAOS_RES *taos_schemaless_insert_raw_ttl(TAOS *taos, char *lines, int len, int32_t *totalRows, int protocol,
                                         int precision, int32_t ttl);
TAOS_RES *taos_schemaless_insert_raw_ttl_with_reqid(TAOS *taos, char *lines, int len, int32_t *totalRows,
                                                    int protocol, int precision, int32_t ttl, int64_t reqid);
/* 3.3.6 */
TAOS_RES *taos_schemaless_insert_ttl_with_reqid_tbname_key(TAOS *taos, char *lines[], int numLines, int protocol,
                                                           int precision, int32_t ttl, int64_t reqid,
                                                           char *tbnameKey);
TAOS_RES *taos_schemaless_insert_raw_ttl_with_reqid_tbname_key(TAOS *taos, char *lines, int len, int32_t *totalRows,
                                                               int protocol, int precision, int32_t ttl,
                                                               int64_t reqid, char *tbnameKey);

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
    TMQ_RES_METADATA = 3,
    TMQ_RES_RAWDATA = 4 /* 3.3.6 */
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
int32_t tmq_commit_offset_sync(tmq_t *tmq, const char *pTopicName, int32_t vgId, int64_t offset);
void tmq_commit_offset_async(tmq_t *tmq, const char *pTopicName, int32_t vgId, int64_t offset, tmq_commit_cb *cb,
                             void *param);
int64_t tmq_get_vgroup_offset(TAOS_RES *res);
TAOS *tmq_get_connect(tmq_t *tmq);

/* Raw messages and metadata as JSON, for replicating one server into another. */
typedef struct tmq_raw_data {
    void *raw;
    uint32_t raw_len;
    uint16_t raw_type;
} tmq_raw_data;

int32_t tmq_get_raw(TAOS_RES *res, tmq_raw_data *raw);
int32_t tmq_write_raw(TAOS *taos, tmq_raw_data raw);
void tmq_free_raw(tmq_raw_data raw);
char *tmq_get_json_meta(TAOS_RES *res);
void tmq_free_json_meta(char *jsonMeta);
int taos_write_raw_block(TAOS *taos, int numOfRows, char *pData, const char *tbname);
int taos_write_raw_block_with_reqid(TAOS *taos, int numOfRows, char *pData, const char *tbname, int64_t reqid);
int taos_write_raw_block_with_fields(TAOS *taos, int rows, char *pData, const char *tbname, TAOS_FIELD *fields,
                                     int numFields);
int taos_write_raw_block_with_fields_with_reqid(TAOS *taos, int rows, char *pData, const char *tbname,
                                                TAOS_FIELD *fields, int numFields, int64_t reqid);

#ifdef __cplusplus
}
#endif

#endif /* HALVERN_TAOS_H */
