// The client interface's connections and queries: connecting, running a statement, its status
// and counts, and the library-wide settings.
#include "base/version.h"
#include "capi/call.h"

#include <memory>
#include <string>

using namespace taosemb;

TAOS_EXPORT TAOS *taos_connect(const char *ip, const char *user, const char *pass, const char *db, uint16_t port)
{
    Call c("taos_connect");
    c.str(ip);
    c.str(user);
    c.str(pass);
    c.str(db);
    c.num(port);
    if (c.injected()) {
        injectedError();
        return c.retHandle<TAOS>(nullptr);
    }
    SessionPtr session;
    Status st = Server::instance().connect(Login{ip, user, pass, port}, db, session);
    if (!st.ok()) {
        setLastError(st.code, st.message);
        return c.retHandle<TAOS>(nullptr);
    }
    auto h = std::make_shared<ConnHandle>();
    h->session = std::move(session);
    setLastError(0, "success");
    return c.retHandle(handOut(std::move(h)));
}

TAOS_EXPORT void taos_close(TAOS *taos)
{
    Call c("taos_close");
    c.handle(taos);
    c.injected();
    if (!registry().release(Kind::Conn, taos)) invalidHandle("connection");
}

namespace {

// taos_query and taos_query_with_reqid, once their arguments are in the journal.
TAOS_RES *runQuery(Call &c, TAOS *taos, const char *sql)
{
    if (c.injected()) return c.retHandle(errorResult(err::InjectedFailure, kInjected));
    if (!taos) return c.retHandle(errorResult(err::Disconnected, errorText(err::Disconnected)));
    auto conn = registry().get<ConnHandle>(Kind::Conn, taos);
    if (!conn) return c.retHandle(errorResult(err::InvalidHandle, "Invalid handle: connection"));
    if (!sql) return c.retHandle(errorResult(err::InvalidParameters, "Invalid parameters"));
    auto r = std::make_shared<ResultHandle>();
    QueryResult q;
    Server::instance().query(*conn->session, sql, q);
    r->code = q.status.code;
    r->affected = q.affected;
    if (!q.status.ok()) {
        r->message = q.status.message;
        setLastError(q.status.code, q.status.message);
    }
    r->own = std::move(q.block);
    r->attach(&r->own);
    return c.retHandle(handOut(std::move(r)));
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
