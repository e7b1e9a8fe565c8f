// The client interface's statements (taos_stmt_*).
//
// A statement handle holds its prepared statement (stmt/prepared.h) and the result of its last
// query. Its calls answer as the real client's do: its own null checks first (the thread's last
// error set, the statement left as it was), then the statement's step, whose failure sticks to
// the statement. The result taos_stmt_use_result gives belongs to the statement: the next bind
// or taos_stmt_close releases it, and a host that frees it first does no harm.
#include "base/version.h"
#include "capi/call.h"
#include "stmt/prepared.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace taosemb {

namespace {

struct StmtHandle : Handle {
    explicit StmtHandle(SessionPtr session) : Handle(Kind::Stmt), stmt(std::move(session)) {}
    std::mutex mu; // one call at a time on a statement
    Prepared stmt;
    std::string error;       // the last failure's own text, for taos_stmt_errstr
    void *result = nullptr;  // the last query's result, a handle the statement releases
};

// The statement's code of a step: 0, or its failure, which is also the thread's last error.
// A failure with a text of its own (not just its code's) leaves it for taos_stmt_errstr, which
// gives it until another such text comes, as the real client's message buffer does.
int outcome(StmtHandle &h, const Status &st)
{
    if (st.ok()) return 0;
    const char *fixed = errorText(st.code);
    if (!fixed || st.message != fixed) h.error = st.message;
    setLastError(st.code, st.message);
    return st.code;
}

// A refusal of the call itself, before the statement is asked: the thread's last error only.
int refuse(int code)
{
    setLastError(code, errorText(code));
    return code;
}

void releaseResult(StmtHandle &h)
{
    if (h.result) registry().release(Kind::Res, h.result);
    h.result = nullptr;
}

// A wrong number of rows for the call: 3.3.2 calls it an invalid parameter.
int bindNumberError()
{
    return refuse(answersAs332() ? err::InvalidParameters : err::StmtBindNumber);
}

TAOS_STMT *init(Call &c, TAOS *taos)
{
    std::shared_ptr<ConnHandle> conn;
    if (lookUp(c, Kind::Conn, taos, "connection", conn)) return c.retHandle<TAOS_STMT>(nullptr);
    return c.retHandle(static_cast<TAOS_STMT *>(handOut(std::make_shared<StmtHandle>(conn->session))));
}

// A statement call: the fault hook, the handle looked up and locked, then body(handle).
template <typename Body> int withStmt(Call &c, TAOS_STMT *stmt, Body body)
{
    std::shared_ptr<StmtHandle> h;
    if (const int e = lookUp(c, Kind::Stmt, stmt, "statement", h)) return c.retNum(e);
    std::lock_guard<std::mutex> lock(h->mu);
    return c.retNum(body(*h));
}

} // namespace

TAOS_EXPORT TAOS_STMT *taos_stmt_init(TAOS *taos)
{
    Call c("taos_stmt_init");
    c.handle(taos);
    return init(c, taos);
}

TAOS_EXPORT TAOS_STMT *taos_stmt_init_with_reqid(TAOS *taos, int64_t reqid)
{
    Call c("taos_stmt_init_with_reqid");
    c.handle(taos);
    c.num(reqid);
    return init(c, taos);
}

// A statement as taos_stmt_init's: the options' request id names its requests, and their
// interlaced mode (rows of one super table, each table bound once) changes no step, as the
// recorded real clients show (a table named after a bind is still a usage error).
TAOS_EXPORT TAOS_STMT *taos_stmt_init_with_options(TAOS *taos, TAOS_STMT_OPTIONS *options)
{
    Call c("taos_stmt_init_with_options");
    c.handle(taos);
    c.ptr(options);
    if (!options) {
        // The real client reads the options without looking: here they are an invalid parameter.
        refuse(err::InvalidParameters);
        return c.retHandle<TAOS_STMT>(nullptr);
    }
    return init(c, taos);
}

TAOS_EXPORT int taos_stmt_prepare(TAOS_STMT *stmt, const char *sql, unsigned long length)
{
    Call c("taos_stmt_prepare");
    c.handle(stmt);
    c.str(sql);
    c.num(static_cast<long long>(length));
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!sql) return refuse(err::InvalidParameters);
        releaseResult(h);
        const int code = outcome(h, h.stmt.prepare(sql, length));
        if (!code) h.error.clear();
        return code;
    });
}

TAOS_EXPORT int taos_stmt_set_tbname(TAOS_STMT *stmt, const char *name)
{
    Call c("taos_stmt_set_tbname");
    c.handle(stmt);
    c.str(name);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!name) return refuse(err::InvalidParameters);
        return outcome(h, h.stmt.setTableName(name));
    });
}

TAOS_EXPORT int taos_stmt_set_sub_tbname(TAOS_STMT *stmt, const char *name)
{
    Call c("taos_stmt_set_sub_tbname");
    c.handle(stmt);
    c.str(name);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!name) return refuse(err::InvalidParameters);
        return outcome(h, h.stmt.setTableName(name));
    });
}

TAOS_EXPORT int taos_stmt_set_tags(TAOS_STMT *stmt, TAOS_MULTI_BIND *tags)
{
    Call c("taos_stmt_set_tags");
    c.handle(stmt);
    c.ptr(tags);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!tags) return refuse(err::InvalidParameters);
        return outcome(h, h.stmt.setTags(tags));
    });
}

TAOS_EXPORT int taos_stmt_set_tbname_tags(TAOS_STMT *stmt, const char *name, TAOS_MULTI_BIND *tags)
{
    Call c("taos_stmt_set_tbname_tags");
    c.handle(stmt);
    c.str(name);
    c.ptr(tags);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!name) return refuse(err::InvalidParameters);
        if (const int e = outcome(h, h.stmt.setTableName(name))) return e;
        return tags ? outcome(h, h.stmt.setTags(tags)) : 0;
    });
}

TAOS_EXPORT int taos_stmt_bind_param(TAOS_STMT *stmt, TAOS_MULTI_BIND *bind)
{
    Call c("taos_stmt_bind_param");
    c.handle(stmt);
    c.ptr(bind);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!bind) return refuse(err::InvalidParameters);
        if (bind->num > 1) return bindNumberError();
        releaseResult(h);
        return outcome(h, h.stmt.bind(bind, -1));
    });
}

TAOS_EXPORT int taos_stmt_bind_param_batch(TAOS_STMT *stmt, TAOS_MULTI_BIND *bind)
{
    Call c("taos_stmt_bind_param_batch");
    c.handle(stmt);
    c.ptr(bind);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!bind) return refuse(err::InvalidParameters);
        if (bind->num <= 0 || bind->num > INT16_MAX) return bindNumberError();
        if (!h.stmt.isInsert() && bind->num > 1) return bindNumberError();
        releaseResult(h);
        return outcome(h, h.stmt.bind(bind, -1));
    });
}

TAOS_EXPORT int taos_stmt_bind_single_param_batch(TAOS_STMT *stmt, TAOS_MULTI_BIND *bind, int colIdx)
{
    Call c("taos_stmt_bind_single_param_batch");
    c.handle(stmt);
    c.ptr(bind);
    c.num(colIdx);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!bind || colIdx < 0) return refuse(err::InvalidParameters);
        if (!h.stmt.isInsert() && bind->num > 1) return bindNumberError();
        releaseResult(h);
        return outcome(h, h.stmt.bind(bind, colIdx));
    });
}

TAOS_EXPORT int taos_stmt_add_batch(TAOS_STMT *stmt)
{
    Call c("taos_stmt_add_batch");
    c.handle(stmt);
    return withStmt(c, stmt, [&](StmtHandle &h) { return outcome(h, h.stmt.addBatch()); });
}

TAOS_EXPORT int taos_stmt_execute(TAOS_STMT *stmt)
{
    Call c("taos_stmt_execute");
    c.handle(stmt);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        QueryResult q;
        const Status st = h.stmt.execute(q);
        if (st.ok() && h.stmt.isQuery()) {
            releaseResult(h);
            auto r = std::make_shared<ResultHandle>();
            r->affected = q.affected;
            r->own = std::move(q.block);
            r->attach(&r->own);
            h.result = handOut(std::move(r));
        }
        return outcome(h, st);
    });
}

TAOS_EXPORT TAOS_RES *taos_stmt_use_result(TAOS_STMT *stmt)
{
    Call c("taos_stmt_use_result");
    c.handle(stmt);
    std::shared_ptr<StmtHandle> h;
    if (lookUp(c, Kind::Stmt, stmt, "statement", h)) return c.retHandle<TAOS_RES>(nullptr);
    std::lock_guard<std::mutex> lock(h->mu);
    // Only a query has one; an INSERT gives none, and sets no error. A query that did not run
    // gives a result without rows that carries the statement's failure.
    if (!h->stmt.isQuery()) return c.retHandle<TAOS_RES>(nullptr);
    if (!h->result) {
        auto r = std::make_shared<ResultHandle>();
        const int code = h->stmt.failed();
        r->code = code;
        r->message = !code ? std::string("success") : !h->error.empty() ? h->error : fail(code).message;
        r->attach(nullptr);
        h->result = handOut(std::move(r));
    }
    return c.retHandle<TAOS_RES>(h->result);
}

TAOS_EXPORT int taos_stmt_is_insert(TAOS_STMT *stmt, int *insert)
{
    Call c("taos_stmt_is_insert");
    c.handle(stmt);
    c.ptr(insert);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!insert) return refuse(err::InvalidParameters);
        *insert = h.stmt.isInsert() ? 1 : 0;
        return 0;
    });
}

TAOS_EXPORT int taos_stmt_num_params(TAOS_STMT *stmt, int *nums)
{
    Call c("taos_stmt_num_params");
    c.handle(stmt);
    c.ptr(nums);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!nums) return refuse(err::InvalidParameters);
        return outcome(h, h.stmt.paramCount(*nums));
    });
}

TAOS_EXPORT int taos_stmt_get_param(TAOS_STMT *stmt, int idx, int *type, int *bytes)
{
    Call c("taos_stmt_get_param");
    c.handle(stmt);
    c.num(idx);
    c.ptr(type);
    c.ptr(bytes);
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!type || !bytes || idx < 0) return refuse(err::InvalidParameters);
        return outcome(h, h.stmt.param(idx, *type, *bytes));
    });
}

namespace {

// taos_stmt_get_tag_fields and taos_stmt_get_col_fields: the caller's array, from calloc, which
// taos_stmt_reclaim_fields frees; null for none (or with fields null only the count).
int fieldsOf(Call &c, TAOS_STMT *stmt, bool tags, int *fieldNum, TAOS_FIELD_E **fields)
{
    return withStmt(c, stmt, [&](StmtHandle &h) {
        if (!fieldNum) return refuse(err::InvalidParameters);
        std::vector<TAOS_FIELD_E> got;
        if (const int e = outcome(h, h.stmt.fields(tags, got))) return e;
        *fieldNum = static_cast<int>(got.size());
        if (!fields) return 0;
        *fields = nullptr;
        if (got.empty()) return 0;
        *fields = static_cast<TAOS_FIELD_E *>(std::calloc(got.size(), sizeof(TAOS_FIELD_E)));
        if (!*fields) return refuse(err::OutOfMemory);
        std::memcpy(*fields, got.data(), got.size() * sizeof(TAOS_FIELD_E));
        return 0;
    });
}

} // namespace

TAOS_EXPORT int taos_stmt_get_tag_fields(TAOS_STMT *stmt, int *fieldNum, TAOS_FIELD_E **fields)
{
    Call c("taos_stmt_get_tag_fields");
    c.handle(stmt);
    c.ptr(fieldNum);
    c.ptr(fields);
    return fieldsOf(c, stmt, true, fieldNum, fields);
}

TAOS_EXPORT int taos_stmt_get_col_fields(TAOS_STMT *stmt, int *fieldNum, TAOS_FIELD_E **fields)
{
    Call c("taos_stmt_get_col_fields");
    c.handle(stmt);
    c.ptr(fieldNum);
    c.ptr(fields);
    return fieldsOf(c, stmt, false, fieldNum, fields);
}

TAOS_EXPORT void taos_stmt_reclaim_fields(TAOS_STMT *stmt, TAOS_FIELD_E *fields)
{
    Call c("taos_stmt_reclaim_fields");
    c.handle(stmt);
    c.ptr(fields);
    std::free(fields);
}

TAOS_EXPORT char *taos_stmt_errstr(TAOS_STMT *stmt)
{
    Call c("taos_stmt_errstr");
    c.handle(stmt);
    std::shared_ptr<StmtHandle> h;
    if (c.injected()) return const_cast<char *>(c.retStr(nullptr));
    if (stmt) h = registry().get<StmtHandle>(Kind::Stmt, stmt);
    // Without a statement (or before it failed), the thread's last error, as the real client.
    if (!h) return const_cast<char *>(c.retStr(stmt ? "Invalid handle: statement" : lastErrorText()));
    std::lock_guard<std::mutex> lock(h->mu);
    return const_cast<char *>(c.retStr(h->error.empty() ? lastErrorText() : h->error.c_str()));
}

TAOS_EXPORT int taos_stmt_affected_rows(TAOS_STMT *stmt)
{
    Call c("taos_stmt_affected_rows");
    c.handle(stmt);
    if (!stmt) return c.retNum((refuse(err::InvalidParameters), 0));
    return withStmt(c, stmt, [&](StmtHandle &h) { return h.stmt.affected(); });
}

TAOS_EXPORT int taos_stmt_affected_rows_once(TAOS_STMT *stmt)
{
    Call c("taos_stmt_affected_rows_once");
    c.handle(stmt);
    if (!stmt) return c.retNum((refuse(err::InvalidParameters), 0));
    return withStmt(c, stmt, [&](StmtHandle &h) { return h.stmt.affectedOnce(); });
}

TAOS_EXPORT int taos_stmt_close(TAOS_STMT *stmt)
{
    Call c("taos_stmt_close");
    c.handle(stmt);
    const bool injected = c.injected();
    if (!stmt) return c.retNum(refuse(err::InvalidParameters));
    auto h = std::static_pointer_cast<StmtHandle>(registry().release(Kind::Stmt, stmt));
    if (!h) {
        invalidHandle("statement");
        return c.retNum(err::InvalidHandle);
    }
    {
        std::lock_guard<std::mutex> lock(h->mu);
        releaseResult(*h);
    }
    // Released even when the call is made to fail, so no statement is left half-closed.
    if (injected) {
        injectedError();
        return c.retNum(err::InjectedFailure);
    }
    return c.retNum(0);
}

} // namespace taosemb

// --- Not run by this library yet: the statements' second generation (taos_stmt2_*). Each fails as the function reports a failure (a null statement, a
// code, a null result), the thread's last error 0x8000FF02 naming the function ---

using namespace taosemb;





TAOS_EXPORT TAOS_STMT2 *taos_stmt2_init(TAOS *taos, TAOS_STMT2_OPTION *option)
{
    Call c(__func__);
    c.handle(taos);
    c.ptr(option);
    return refusedNull<TAOS_STMT2>(c);
}

TAOS_EXPORT int taos_stmt2_prepare(TAOS_STMT2 *stmt, const char *sql, unsigned long length)
{
    Call c(__func__);
    c.ptr(stmt);
    c.str(sql);
    c.num(static_cast<long long>(length));
    return refusedCode(c);
}

TAOS_EXPORT int taos_stmt2_bind_param(TAOS_STMT2 *stmt, TAOS_STMT2_BINDV *bindv, int32_t col_idx)
{
    Call c(__func__);
    c.ptr(stmt);
    c.ptr(bindv);
    c.num(col_idx);
    return refusedCode(c);
}

TAOS_EXPORT int taos_stmt2_bind_param_a(TAOS_STMT2 *stmt, TAOS_STMT2_BINDV *bindv, int32_t col_idx,
                                        __taos_async_fn_t fp, void *param)
{
    Call c(__func__);
    c.ptr(stmt);
    c.ptr(bindv);
    c.num(col_idx);
    c.ptr(reinterpret_cast<const void *>(fp));
    c.ptr(param);
    return refusedCode(c);
}

TAOS_EXPORT int taos_stmt2_exec(TAOS_STMT2 *stmt, int *affected_rows)
{
    Call c(__func__);
    c.ptr(stmt);
    c.ptr(affected_rows);
    return refusedCode(c);
}

TAOS_EXPORT int taos_stmt2_close(TAOS_STMT2 *stmt)
{
    Call c(__func__);
    c.ptr(stmt);
    return refusedCode(c);
}

TAOS_EXPORT int taos_stmt2_is_insert(TAOS_STMT2 *stmt, int *insert)
{
    Call c(__func__);
    c.ptr(stmt);
    c.ptr(insert);
    return refusedCode(c);
}

TAOS_EXPORT int taos_stmt2_get_fields(TAOS_STMT2 *stmt, int *count, TAOS_FIELD_ALL **fields)
{
    Call c(__func__);
    c.ptr(stmt);
    c.ptr(count);
    c.ptr(fields);
    return refusedCode(c);
}

TAOS_EXPORT void taos_stmt2_free_fields(TAOS_STMT2 *stmt, TAOS_FIELD_ALL *fields)
{
    Call c(__func__);
    c.ptr(stmt);
    c.ptr(fields);
    unsupported(c);
}

TAOS_EXPORT TAOS_RES *taos_stmt2_result(TAOS_STMT2 *stmt)
{
    Call c(__func__);
    c.ptr(stmt);
    return refusedNull<TAOS_RES>(c);
}

TAOS_EXPORT char *taos_stmt2_error(TAOS_STMT2 *stmt)
{
    Call c(__func__);
    c.ptr(stmt);
    return refusedText(c);
}
