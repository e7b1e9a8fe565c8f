// The client interface's connections and queries: connecting, running a statement, its status
// and counts, and the library-wide settings.
#include "base/version.h"
#include "capi/call.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

using namespace taosemb;

namespace {

// taos_connect and taos_connect_auth, once their arguments are in the journal.
TAOS *connectAs(Call &c, const Login &login, const char *db)
{
    if (c.injected()) {
        injectedError();
        return c.retHandle<TAOS>(nullptr);
    }
    SessionPtr session;
    Status st = Server::instance().connect(login, db, session);
    if (!st.ok()) {
        setLastError(st.code, st.message);
        return c.retHandle<TAOS>(nullptr);
    }
    auto h = std::make_shared<ConnHandle>();
    h->session = std::move(session);
    setLastError(0, "success");
    return c.retHandle(handOut(std::move(h)));
}

} // namespace

TAOS_EXPORT TAOS *taos_connect(const char *ip, const char *user, const char *pass, const char *db, uint16_t port)
{
    Call c("taos_connect");
    c.str(ip);
    c.str(user);
    c.str(pass);
    c.str(db);
    c.num(port);
    return connectAs(c, Login{ip, user, pass, port}, db);
}

// A login by the password's MD5 digest (32 lower-case hexadecimal digits), as the client sends
// a password; no user is "root", as for the real function.
TAOS_EXPORT TAOS *taos_connect_auth(const char *ip, const char *user, const char *auth, const char *db, uint16_t port)
{
    Call c("taos_connect_auth");
    c.str(ip);
    c.str(user);
    c.ptr(auth); // as good as the password: not in the journal
    c.str(db);
    c.num(port);
    // The real function returns null here and leaves the thread's last error as it was.
    if (!auth) {
        setLastError(err::InvalidParameters, "Invalid parameters: no auth given");
        return c.retHandle<TAOS>(nullptr);
    }
    Login login{ip, user ? user : "root", nullptr, port};
    login.auth = auth;
    return connectAs(c, login, db);
}

// Checks a list of tables, "[db.]table" separated by commas (names back-quoted or of letters,
// digits and '_'), as the real client reads it before it loads their metadata. Tables that do
// not exist are no error.
TAOS_EXPORT int taos_load_table_info(TAOS *taos, const char *tableNameList)
{
    Call c("taos_load_table_info");
    c.handle(taos);
    c.str(tableNameList);
    std::shared_ptr<ConnHandle> h;
    if (const int e = lookUp(c, Kind::Conn, taos, "connection", h)) return c.retNum(e);
    if (!tableNameList || !*tableNameList) return c.retNum(0);
    const std::string_view list(tableNameList);
    const auto refuse = [&c] {
        setLastError(err::InvalidOperation, errorText(err::InvalidOperation));
        return c.retNum(err::InvalidOperation);
    };
    constexpr std::size_t kMaxList = 12 * 1024 * 1024;
    if (list.size() > kMaxList) return c.retNum(err::InvalidOperation); // refused before the last error is set
    const bool haveDb = !h->session->db.empty();
    // Each name of an entry: where it starts and its length; at most two (db and table).
    struct Part {
        std::size_t at = std::string_view::npos;
        std::size_t len = 0;
    };
    Part parts[2];
    int index = 0;
    bool quoted = false;
    const auto entryOk = [&] {
        const Part &first = parts[0];
        if (first.len == 0) return false;
        const std::size_t dbLen = parts[1].len > 0 ? first.len : (haveDb ? h->session->db.size() : 0);
        const std::size_t tableLen = parts[1].len > 0 ? parts[1].len : first.len;
        // The real client's bounds: 64 bytes for a database's name, 192 for a table's.
        return dbLen > 0 && dbLen <= 64 && tableLen > 0 && tableLen <= 192;
    };
    for (std::size_t i = 0;; ++i) {
        const char ch = i < list.size() ? list[i] : '\0';
        Part &p = parts[index];
        const auto close = [&] {
            if (p.at != std::string_view::npos && p.len == 0) p.len = i - p.at;
        };
        if (ch == '\0') {
            close();
            if (!entryOk()) return refuse();
            break;
        }
        if (ch == '`') {
            quoted = !quoted;
            if (!quoted) {
                if (p.at == std::string_view::npos) return refuse();
                p.len = i - p.at;
            }
            continue;
        }
        if (quoted) {
            if (p.at == std::string_view::npos) p.at = i;
            continue;
        }
        if (ch == '.') {
            if (p.at == std::string_view::npos) return refuse();
            close();
            if (++index >= 2) return refuse();
            continue;
        }
        if (ch == ',') {
            if (p.at == std::string_view::npos) return refuse();
            close();
            if (!entryOk()) return refuse();
            parts[0] = parts[1] = Part{};
            index = 0;
            continue;
        }
        if (ch == ' ' || ch == '\r' || ch == '\t' || ch == '\n') {
            close();
            continue;
        }
        const bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!word || p.len > 0) return refuse();
        if (p.at == std::string_view::npos) p.at = i;
    }
    return c.retNum(0);
}

// The connection then has no current database.
TAOS_EXPORT void taos_reset_current_db(TAOS *taos)
{
    Call c("taos_reset_current_db");
    c.handle(taos);
    std::shared_ptr<ConnHandle> h;
    if (lookUp(c, Kind::Conn, taos, "connection", h)) return;
    Server::instance().resetDatabase(*h->session);
}

// The current database's name and its NUL into database; a buffer too small (or none) takes
// what fits, *required says how much is needed, and the call fails with 0x80000118 (3.3.2: -1,
// the code the thread's last error).
TAOS_EXPORT int taos_get_current_db(TAOS *taos, char *database, int len, int *required)
{
    Call c("taos_get_current_db");
    c.handle(taos);
    c.ptr(database);
    c.num(len);
    c.ptr(required);
    const bool v332 = answersAs332();
    std::shared_ptr<ConnHandle> h;
    if (const int e = lookUp(c, Kind::Conn, taos, "connection", h)) return c.retNum(v332 ? -1 : e);
    const std::string db = Server::instance().currentDatabase(*h->session);
    const int needed = static_cast<int>(db.size()) + 1;
    if (database && len > 0) writeErrstr(database, len, db.c_str());
    if (!database || len < needed) {
        if (required) *required = needed;
        setLastError(err::InvalidParameters, errorText(err::InvalidParameters));
        return c.retNum(v332 ? -1 : err::InvalidParameters);
    }
    return c.retNum(0);
}

// The name of a column type, as the client library spells it.
TAOS_EXPORT const char *taos_data_type(int type)
{
    Call c("taos_data_type");
    c.num(type);
    static const char *const names[] = {
        "TSDB_DATA_TYPE_NULL",      "TSDB_DATA_TYPE_BOOL",      "TSDB_DATA_TYPE_TINYINT",
        "TSDB_DATA_TYPE_SMALLINT",  "TSDB_DATA_TYPE_INT",       "TSDB_DATA_TYPE_BIGINT",
        "TSDB_DATA_TYPE_FLOAT",     "TSDB_DATA_TYPE_DOUBLE",    "TSDB_DATA_TYPE_VARCHAR",
        "TSDB_DATA_TYPE_TIMESTAMP", "TSDB_DATA_TYPE_NCHAR",     "TSDB_DATA_TYPE_UTINYINT",
        "TSDB_DATA_TYPE_USMALLINT", "TSDB_DATA_TYPE_UINT",      "TSDB_DATA_TYPE_UBIGINT",
        "TSDB_DATA_TYPE_JSON",      "TSDB_DATA_TYPE_VARBINARY", "TSDB_DATA_TYPE_DECIMAL",
        "TSDB_DATA_TYPE_BLOB",      "TSDB_DATA_TYPE_MEDIUMBLOB", "TSDB_DATA_TYPE_GEOMETRY"};
    const bool known = type >= 0 && type < static_cast<int>(sizeof names / sizeof names[0]);
    return c.retStr(known ? names[type] : "UNKNOWN");
}

namespace {

// taos_get_table_vgId and taos_get_tables_vgId: the vgroup of each table, written only when
// every one is known.
int tableVgroups(Call &c, TAOS *taos, const char *db, const char *const *tables, int count, int *vgId)
{
    std::shared_ptr<ConnHandle> h;
    if (const int e = lookUp(c, Kind::Conn, taos, "connection", h)) return c.retNum(e);
    if (!db || !tables || !vgId || count <= 0) {
        setLastError(err::InvalidInput, errorText(err::InvalidInput));
        return c.retNum(err::InvalidInput);
    }
    std::vector<int32_t> ids(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Status st = tables[i] ? Server::instance().tableVgroup(*h->session, db, tables[i], ids[i])
                                    : fail(err::InvalidInput);
        if (!st.ok()) {
            setLastError(st.code, st.message);
            return c.retNum(st.code);
        }
    }
    std::copy(ids.begin(), ids.end(), vgId);
    setLastError(0, "success");
    return c.retNum(0);
}

} // namespace

// The table need not exist: its vgroup is where the database would put a table of that name.
TAOS_EXPORT int taos_get_table_vgId(TAOS *taos, const char *db, const char *table, int *vgId)
{
    Call c("taos_get_table_vgId");
    c.handle(taos);
    c.str(db);
    c.str(table);
    c.ptr(vgId);
    return tableVgroups(c, taos, db, &table, table ? 1 : 0, vgId);
}

TAOS_EXPORT int taos_get_tables_vgId(TAOS *taos, const char *db, const char *table[], int tableNum, int *vgId)
{
    Call c("taos_get_tables_vgId");
    c.handle(taos);
    c.str(db);
    c.ptr(table);
    c.num(tableNum);
    c.ptr(vgId);
    return tableVgroups(c, taos, db, table, tableNum, vgId);
}

TAOS_EXPORT void taos_close(TAOS *taos)
{
    Call c("taos_close");
    c.handle(taos);
    c.injected();
    if (!registry().release(Kind::Conn, taos)) invalidHandle("connection");
}

namespace {

// The connection of a query, or the result its refusal gives (no connection, a released one,
// no statement).
TAOS_RES *queryConnection(TAOS *taos, const char *sql, std::shared_ptr<ConnHandle> &conn)
{
    if (!taos) return errorResult(err::Disconnected, errorText(err::Disconnected));
    conn = registry().get<ConnHandle>(Kind::Conn, taos);
    if (!conn) return errorResult(err::InvalidHandle, "Invalid handle: connection");
    if (!sql) return errorResult(err::InvalidParameters, "Invalid parameters");
    return nullptr;
}

// Runs sql on conn; the result handed out.
TAOS_RES *runOn(ConnHandle &conn, const char *sql)
{
    auto r = std::make_shared<ResultHandle>();
    QueryResult q;
    Server::instance().query(*conn.session, sql, q);
    r->code = q.status.code;
    r->affected = q.affected;
    if (!q.status.ok()) {
        r->message = q.status.message;
        setLastError(q.status.code, q.status.message);
    }
    r->own = std::move(q.block);
    r->attach(&r->own);
    return handOut(std::move(r));
}

// taos_query and taos_query_with_reqid, once their arguments are in the journal.
TAOS_RES *runQuery(Call &c, TAOS *taos, const char *sql)
{
    if (c.injected()) return c.retHandle(errorResult(err::InjectedFailure, kInjected));
    std::shared_ptr<ConnHandle> conn;
    if (TAOS_RES *refused = queryConnection(taos, sql, conn)) return c.retHandle(refused);
    return c.retHandle(runOn(*conn, sql));
}

// taos_query_a and taos_query_a_with_reqid: the query runs on the callback thread, which then
// reports its result and code to fp (also a refusal's; none without fp).
void runQueryLater(Call &c, TAOS *taos, const char *sql, __taos_async_fn_t fp, void *param)
{
    if (!fp) return;
    auto report = [fp, param](TAOS_RES *res) {
        auto r = result(res);
        fp(param, res, r ? r->code : lastErrorCode());
    };
    if (c.injected()) {
        TAOS_RES *res = errorResult(err::InjectedFailure, kInjected);
        runLater([report, res] { report(res); });
        return;
    }
    std::shared_ptr<ConnHandle> conn;
    if (TAOS_RES *refused = queryConnection(taos, sql, conn)) {
        runLater([report, refused] { report(refused); });
        return;
    }
    runLater([report, conn, text = std::string(sql)] { report(runOn(*conn, text.c_str())); });
}

// taos_affected_rows and taos_affected_rows64.
int64_t affectedRows(Call &c, TAOS_RES *res)
{
    if (!res) return 0; // as the real client: no result, no rows
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r, OnFault::CodeOnly)) return e;
    if (r->isMessage()) return static_cast<int64_t>(r->delivery.message->rows);
    return r->affected;
}

} // namespace

TAOS_EXPORT TAOS_RES *taos_query(TAOS *taos, const char *sql)
{
    Call c("taos_query");
    c.handle(taos);
    c.str(sql);
    return runQuery(c, taos, sql);
}

TAOS_EXPORT TAOS_RES *taos_query_with_reqid(TAOS *taos, const char *sql, int64_t reqId)
{
    Call c("taos_query_with_reqid");
    c.handle(taos);
    c.str(sql);
    c.num(reqId);
    return runQuery(c, taos, sql);
}

TAOS_EXPORT void taos_query_a(TAOS *taos, const char *sql, __taos_async_fn_t fp, void *param)
{
    Call c("taos_query_a");
    c.handle(taos);
    c.str(sql);
    c.ptr(reinterpret_cast<const void *>(fp));
    c.ptr(param);
    runQueryLater(c, taos, sql, fp, param);
}

TAOS_EXPORT void taos_query_a_with_reqid(TAOS *taos, const char *sql, __taos_async_fn_t fp, void *param,
                                         int64_t reqid)
{
    Call c("taos_query_a_with_reqid");
    c.handle(taos);
    c.str(sql);
    c.ptr(reinterpret_cast<const void *>(fp));
    c.ptr(param);
    c.num(reqid);
    runQueryLater(c, taos, sql, fp, param);
}

// The code taos_query would give sql, without running what changes anything.
TAOS_EXPORT int taos_validate_sql(TAOS *taos, const char *sql)
{
    Call c("taos_validate_sql");
    c.handle(taos);
    c.str(sql);
    std::shared_ptr<ConnHandle> h;
    if (const int e = lookUp(c, Kind::Conn, taos, "connection", h)) return c.retNum(e);
    if (!sql) {
        setLastError(err::InvalidParameters, errorText(err::InvalidParameters));
        return c.retNum(err::InvalidParameters);
    }
    const Status st = Server::instance().validate(*h->session, sql);
    if (!st.ok()) setLastError(st.code, st.message);
    return c.retNum(st.code);
}

TAOS_EXPORT int taos_errno(TAOS_RES *res)
{
    Call c("taos_errno");
    c.handle(res);
    if (c.injected()) return c.retNum(err::InjectedFailure);
    if (!res) return c.retNum(lastErrorCode());
    auto r = result(res);
    // As the real client: 0 for every consumed message, whatever its fetches met (a failed
    // fetch sets the thread's last error, taos_errno(NULL)).
    if (r && r->isMessage()) return c.retNum(0);
    return c.retNum(r ? r->code : err::InvalidHandle);
}

TAOS_EXPORT const char *taos_errstr(TAOS_RES *res)
{
    Call c("taos_errstr");
    c.handle(res);
    if (c.injected()) return c.retStr(nullptr);
    if (!res) return c.retStr(lastErrorText());
    auto r = result(res);
    // The text lives in the handle, which the caller keeps until taos_free_result.
    return c.retStr(r ? r->message.c_str() : "Invalid handle: result");
}

TAOS_EXPORT void taos_free_result(TAOS_RES *res)
{
    Call c("taos_free_result");
    c.handle(res);
    c.injected();
    if (!registry().release(Kind::Res, res)) invalidHandle("result");
}

TAOS_EXPORT int taos_affected_rows(TAOS_RES *res)
{
    Call c("taos_affected_rows");
    c.handle(res);
    return c.retNum(static_cast<int>(affectedRows(c, res)));
}

TAOS_EXPORT int64_t taos_affected_rows64(TAOS_RES *res)
{
    Call c("taos_affected_rows64");
    c.handle(res);
    return c.retNum(affectedRows(c, res));
}

TAOS_EXPORT int taos_init(void)
{
    Call c("taos_init");
    if (c.injected()) return c.retNum(err::InjectedFailure);
    return c.retNum(0);
}

TAOS_EXPORT void taos_cleanup(void)
{
    Call c("taos_cleanup");
    c.injected();
}

TAOS_EXPORT int taos_options(TSDB_OPTION option, const void *arg, ...)
{
    Call c("taos_options");
    c.num(option);
    c.ptr(arg);
    if (c.injected()) return c.retNum(err::InjectedFailure);
    if (option < TSDB_OPTION_LOCALE || option >= TSDB_MAX_OPTIONS) {
        setLastError(err::InvalidParameters, "Invalid parameters: unknown option " + std::to_string(option));
        return c.retNum(err::InvalidParameters);
    }
    return c.retNum(0); // accepted; the embedded server has no locale, time zone or files to set
}

TAOS_EXPORT int taos_options_connection(TAOS *taos, TSDB_OPTION_CONNECTION option, const void *arg, ...)
{
    Call c("taos_options_connection");
    c.handle(taos);
    c.num(option);
    c.ptr(arg);
    std::shared_ptr<ConnHandle> h;
    if (const int e = lookUp(c, Kind::Conn, taos, "connection", h)) return c.retNum(e);
    if (option < TSDB_OPTION_CONNECTION_CLEAR || option >= TSDB_MAX_OPTIONS_CONNECTION) {
        setLastError(err::InvalidParameters, "Invalid parameters: unknown option " + std::to_string(option));
        return c.retNum(err::InvalidParameters);
    }
    return c.retNum(0); // accepted, no effect
}

TAOS_EXPORT int taos_select_db(TAOS *taos, const char *db)
{
    Call c("taos_select_db");
    c.handle(taos);
    c.str(db);
    std::shared_ptr<ConnHandle> h;
    if (const int e = lookUp(c, Kind::Conn, taos, "connection", h)) return c.retNum(e);
    if (!db) {
        setLastError(err::InvalidInput, errorText(err::InvalidInput));
        return c.retNum(err::InvalidInput);
    }
    const Status st = Server::instance().selectDatabase(*h->session, db);
    setLastError(st.code, st.ok() ? std::string("success") : st.message);
    return c.retNum(st.code);
}

TAOS_EXPORT const char *taos_get_server_info(TAOS *taos)
{
    Call c("taos_get_server_info");
    c.handle(taos);
    std::shared_ptr<ConnHandle> h;
    if (lookUp(c, Kind::Conn, taos, "connection", h)) return c.retStr(nullptr);
    return c.retStr(serverInfoText());
}

TAOS_EXPORT const char *taos_get_client_info(void)
{
    Call c("taos_get_client_info");
    if (c.injected()) return c.retStr(nullptr);
    return c.retStr(versionText());
}

// --- Not run by this library yet: each fails as the function reports a failure, the thread's
// last error (or the result's) 0x8000FF02 naming the function ---

TAOS_EXPORT void taos_kill_query(TAOS *taos)
{
    Call c(__func__);
    c.handle(taos);
    unsupported(c);
}

TAOS_EXPORT int taos_set_notify_cb(TAOS *taos, __taos_notify_fn_t fp, void *param, int type)
{
    Call c(__func__);
    c.handle(taos);
    c.ptr(reinterpret_cast<const void *>(fp));
    c.ptr(param);
    c.num(type);
    return refusedCode(c);
}

// fp is told the refusal on the callback thread, as the real function reports a failure.
TAOS_EXPORT void taos_fetch_whitelist_a(TAOS *taos, __taos_async_whitelist_fn_t fp, void *param)
{
    Call c(__func__);
    c.handle(taos);
    c.ptr(reinterpret_cast<const void *>(fp));
    c.ptr(param);
    const int code = unsupported(c);
    if (fp) runLater([fp, param, code, taos] { fp(param, code, taos, 0, nullptr); });
}

TAOS_EXPORT int taos_set_conn_mode(TAOS *taos, int mode, int value)
{
    Call c(__func__);
    c.handle(taos);
    c.num(mode);
    c.num(value);
    return refusedCode(c);
}

TAOS_EXPORT void taos_set_hb_quit(int8_t quitByKill)
{
    Call c(__func__);
    c.num(quitByKill);
    unsupported(c);
}

TAOS_EXPORT setConfRet taos_set_config(const char *config)
{
    Call c(__func__);
    c.str(config);
    unsupported(c);
    setConfRet r;
    std::memset(&r, 0, sizeof r);
    r.retCode = SET_CONF_RET_ERR_INNER;
    std::strncpy(r.retMsg, lastErrorText(), sizeof r.retMsg - 1);
    c.retNum(static_cast<int>(r.retCode));
    return r;
}

TAOS_EXPORT TSDB_SERVER_STATUS taos_check_server_status(const char *fqdn, int port, char *details, int maxlen)
{
    Call c(__func__);
    c.str(fqdn);
    c.num(port);
    c.num(maxlen);
    unsupported(c);
    writeErrstr(details, maxlen, lastErrorText());
    return c.retNum(TSDB_SRV_STATUS_UNAVAILABLE);
}

TAOS_EXPORT void taos_write_crashinfo(int signum, void *sigInfo, void *context)
{
    Call c(__func__);
    c.num(signum);
    c.ptr(sigInfo);
    c.ptr(context);
    unsupported(c);
}

TAOS_EXPORT char *getBuildInfo(void)
{
    Call c(__func__);
    return refusedNull<char>(c);
}

TAOS_EXPORT int taos_get_db_route_info(TAOS *taos, const char *db, TAOS_DB_ROUTE_INFO *dbInfo)
{
    Call c(__func__);
    c.handle(taos);
    c.str(db);
    c.ptr(dbInfo);
    return refusedCode(c);
}


TAOS_EXPORT int taos_write_raw_block(TAOS *taos, int numOfRows, char *pData, const char *tbname)
{
    Call c(__func__);
    c.handle(taos);
    c.num(numOfRows);
    c.ptr(pData);
    c.str(tbname);
    return refusedCode(c);
}

TAOS_EXPORT int taos_write_raw_block_with_reqid(TAOS *taos, int numOfRows, char *pData, const char *tbname,
                                                int64_t reqid)
{
    Call c(__func__);
    c.handle(taos);
    c.num(numOfRows);
    c.ptr(pData);
    c.str(tbname);
    c.num(reqid);
    return refusedCode(c);
}

TAOS_EXPORT int taos_write_raw_block_with_fields(TAOS *taos, int rows, char *pData, const char *tbname,
                                                 TAOS_FIELD *fields, int numFields)
{
    Call c(__func__);
    c.handle(taos);
    c.num(rows);
    c.ptr(pData);
    c.str(tbname);
    c.ptr(fields);
    c.num(numFields);
    return refusedCode(c);
}

TAOS_EXPORT int taos_write_raw_block_with_fields_with_reqid(TAOS *taos, int rows, char *pData, const char *tbname,
                                                            TAOS_FIELD *fields, int numFields, int64_t reqid)
{
    Call c(__func__);
    c.handle(taos);
    c.num(rows);
    c.ptr(pData);
    c.str(tbname);
    c.ptr(fields);
    c.num(numFields);
    c.num(reqid);
    return refusedCode(c);
}

// Schemaless insertion: a result that holds the refusal, as the real functions report a failure.
namespace {

TAOS_RES *schemaless(Call &c, int32_t *totalRows)
{
    if (totalRows) *totalRows = 0;
    return c.retHandle(unsupportedResult(c));
}

} // namespace

TAOS_EXPORT TAOS_RES *taos_schemaless_insert(TAOS *taos, char *[], int, int, int)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, nullptr);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_with_reqid(TAOS *taos, char *[], int, int, int, int64_t)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, nullptr);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_raw(TAOS *taos, char *, int, int32_t *totalRows, int, int)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, totalRows);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_raw_with_reqid(TAOS *taos, char *, int, int32_t *totalRows, int, int,
                                                            int64_t)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, totalRows);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_ttl(TAOS *taos, char *[], int, int, int, int32_t)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, nullptr);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_ttl_with_reqid(TAOS *taos, char *[], int, int, int, int32_t, int64_t)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, nullptr);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_raw_ttl(TAOS *taos, char *, int, int32_t *totalRows, int, int, int32_t)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, totalRows);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_raw_ttl_with_reqid(TAOS *taos, char *, int, int32_t *totalRows, int, int,
                                                                int32_t, int64_t)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, totalRows);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_ttl_with_reqid_tbname_key(TAOS *taos, char *[], int, int, int, int32_t,
                                                                       int64_t, char *)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, nullptr);
}

TAOS_EXPORT TAOS_RES *taos_schemaless_insert_raw_ttl_with_reqid_tbname_key(TAOS *taos, char *, int, int32_t *totalRows,
                                                                           int, int, int32_t, int64_t, char *)
{
    Call c(__func__);
    c.handle(taos);
    return schemaless(c, totalRows);
}
