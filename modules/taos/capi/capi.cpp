// The client library's C interface over the server's C++ types.
//
// Each function: wait as long as a test delays it, count itself against injected faults, look
// its handles up in the registry (refusing null, foreign and released pointers), call the
// server, and record itself in the journal when that is on. The journal text of handle arguments is taken before the call (so a
// release shows the handle it released) and the text of output buffers after it.
//
// TAOS_FIELD.bytes is the type's size for fixed-size types, n for VARCHAR(n)/BINARY(n), and n
// (characters) for NCHAR(n), as the real client reports it: an NCHAR value arrives as UTF-8 of
// up to 4n bytes, so only taos_fetch_lengths bounds its text.
#include "base/version.h"
#include "capi/capi.h"

#include "capi/hooks.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

// print_row.cpp
int taosPrintRow(char *str, TAOS_ROW row, TAOS_FIELD *fields, int num_fields);
int taosPrintRowWithSize(char *str, uint32_t size, TAOS_ROW row, TAOS_FIELD *fields, int num_fields);

namespace taosemb {

namespace {

struct LastError {
    int code = 0;
    std::string text = "success";
};
thread_local LastError t_lastError;

// One call as the journal and the fault hooks see it.
class Call {
public:
    explicit Call(const char *fn) : fn_(fn), hooks_(activeHooks())
    {
        if (hooks_ & kHookDelays) delayCall(fn);
        if (journaling()) rec_.function = fn;
    }
    ~Call()
    {
        if (journaling()) journalAppend(std::move(rec_));
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    bool journaling() const { return hooks_ & kHookJournal; }
    bool injected() const { return (hooks_ & kHookFaults) && consumeFault(fn_); }

    void str(const char *s)
    {
        if (journaling()) rec_.args.push_back(text(s));
    }
    void num(long long v)
    {
        if (journaling()) rec_.args.push_back(std::to_string(v));
    }
    void handle(const void *p)
    {
        if (journaling()) rec_.args.push_back(handleText(p));
    }
    void ptr(const void *p)
    {
        if (journaling()) rec_.args.push_back(p ? std::optional<std::string>(hexPointer(p)) : std::nullopt);
    }
    // An output argument filled in once the call returned.
    std::size_t later()
    {
        if (journaling()) rec_.args.emplace_back();
        return rec_.args.size() - 1;
    }
    void fill(std::size_t at, const char *s)
    {
        if (journaling() && at < rec_.args.size()) rec_.args[at] = text(s);
    }

    template <typename T> T retNum(T v)
    {
        if (journaling()) rec_.result = std::to_string(static_cast<long long>(v));
        return v;
    }
    const char *retStr(const char *s)
    {
        if (journaling()) rec_.result = text(s);
        return s;
    }
    template <typename T> T *retHandle(T *p)
    {
        if (journaling()) rec_.result = handleText(p);
        return p;
    }
    template <typename T> T retPtr(T p)
    {
        if (journaling() && p) rec_.result = hexPointer(p);
        return p;
    }

private:
    static std::optional<std::string> text(const char *s) { return s ? std::optional<std::string>(s) : std::nullopt; }
    static std::optional<std::string> handleText(const void *p)
    {
        if (!p) return std::nullopt;
        return Registry::instance().describe(p);
    }

    const char *fn_;
    unsigned hooks_;
    TaosCtlCall rec_;
};

constexpr const char *kInjected = "Injected failure";

void injectedError() { setLastError(err::InjectedFailure, kInjected); }

void invalidHandle(const char *what) { setLastError(err::InvalidHandle, std::string("Invalid handle: ") + what); }

Registry &registry() { return Registry::instance(); }

// Registers a new handle; null, with the thread's last error set, when no token is left.
void *handOut(std::shared_ptr<Handle> h)
{
    void *p = registry().add(std::move(h));
    if (!p) setLastError(err::OutOfMemory, "Out of Memory");
    return p;
}

std::shared_ptr<ResultHandle> result(const void *p) { return registry().get<ResultHandle>(Kind::Res, p); }

// Whether a fault made to happen sets the thread's last error: the count functions
// (taos_affected_rows, taos_field_count) only return the code.
enum class OnFault { SetError, CodeOnly };

// The first steps of a call on one handle: a fault made to happen, then the handle looked up
// ("Invalid handle: <what>" when p is not a live handle of its kind). Gives the code the call
// fails with, or 0 with h set.
template <typename H>
int lookUp(Call &c, Kind kind, const void *p, const char *what, std::shared_ptr<H> &h,
           OnFault onFault = OnFault::SetError)
{
    if (c.injected()) {
        if (onFault == OnFault::SetError) injectedError();
        return err::InjectedFailure;
    }
    // A null handle is no handle at all, as the real client says: a connection that is not
    // there, or an invalid parameter.
    if (!p) {
        const int code = kind == Kind::Conn ? err::Disconnected : err::InvalidParameters;
        setLastError(code, errorText(code));
        return code;
    }
    h = registry().get<H>(kind, p);
    if (h) return 0;
    invalidHandle(what);
    return err::InvalidHandle;
}

TAOS_RES *errorResult(int code, const std::string &text)
{
    auto r = std::make_shared<ResultHandle>();
    r->code = code;
    r->message = text;
    r->attach(nullptr);
    setLastError(code, text);
    return handOut(std::move(r));
}

void writeErrstr(char *errstr, int32_t len, const char *text)
{
    if (!errstr || len <= 0) return;
    const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(len - 1));
    std::memcpy(errstr, text, n);
    errstr[n] = '\0';
}

// A decimal integer, the whole text; a sign allowed.
bool parseInt(const char *s, int64_t &v)
{
    const std::size_t n = std::strlen(s);
    const char *begin = s + (n > 0 && s[0] == '+' ? 1 : 0);
    if (begin == s + n) return false;
    const auto r = std::from_chars(begin, s + n, v);
    return r.ec == std::errc() && r.ptr == s + n;
}

// One consumer setting as the client library reads it: keys, and the words of boolean and
// enumerated values, in any case; numbers within the library's ranges.
tmq_conf_res_t setConsumerOption(ConfHandle &h, const char *key, const char *value)
{
    ConsumerSettings &s = h.settings;
    const auto is = [key](const char *k) { return strcasecmp(key, k) == 0; };
    const auto word = [value](const char *w) { return strcasecmp(value, w) == 0; };
    const auto boolean = [&](bool &out) {
        if (word("true")) out = true;
        else if (word("false")) out = false;
        else return TMQ_CONF_INVALID;
        return TMQ_CONF_OK;
    };
    // A number at least lo and at most hi.
    const auto number = [value](int64_t lo, int64_t hi, int64_t &out) {
        int64_t v = 0;
        if (!parseInt(value, v) || v < lo || v > hi) return TMQ_CONF_INVALID;
        out = v;
        return TMQ_CONF_OK;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (is("group.id")) {
        // Accepted empty; tmq_consumer_new refuses a consumer without a group.
        s.groupId.assign(value, std::min<std::size_t>(std::strlen(value), kMaxGroupIdLength));
        return TMQ_CONF_OK;
    }
    if (is("client.id")) {
        s.clientId = value;
        return TMQ_CONF_OK;
    }
    if (is("enable.auto.commit")) return boolean(s.autoCommit);
    // 3.3.2 knows no session, heartbeat or poll-interval keys, takes a negative commit interval
    // and any port number; the 3.3.6 line checks those ranges.
    const bool v332 = answersAs332();
    if (is("auto.commit.interval.ms")) {
        // 3.3.2 reads the number as its leading digits, none being 0.
        const tmq_conf_res_t r = v332 ? (s.autoCommitIntervalMs = std::strtoll(value, nullptr, 10), TMQ_CONF_OK)
                                      : number(0, kMax, s.autoCommitIntervalMs);
        s.autoCommitIntervalMs = std::max<int64_t>(s.autoCommitIntervalMs, 0);
        s.autoCommitIntervalMs = std::min<int64_t>(s.autoCommitIntervalMs, std::numeric_limits<int32_t>::max());
        return r;
    }
    if (is("auto.offset.reset")) {
        if (word("earliest")) s.offsetReset = OffsetReset::Earliest;
        else if (word("latest")) s.offsetReset = OffsetReset::Latest;
        else if (word("none")) s.offsetReset = OffsetReset::None;
        else return TMQ_CONF_INVALID;
        return TMQ_CONF_OK;
    }
    if (is("msg.with.table.name")) return boolean(s.withTableName);
    if (is("experimental.snapshot.enable")) return boolean(s.snapshot);
    if (is("enable.replay")) return boolean(s.replay);
    if (v332 && (is("session.timeout.ms") || is("heartbeat.interval.ms") || is("max.poll.interval.ms")))
        return TMQ_CONF_UNKNOWN;
    if (is("session.timeout.ms")) return number(6000, 1800000, s.sessionTimeoutMs);
    if (is("heartbeat.interval.ms")) return number(1000, s.sessionTimeoutMs - 1, s.heartbeatIntervalMs);
    if (is("max.poll.interval.ms")) return number(1000, kMax, s.maxPollIntervalMs);
    if (is("td.connect.ip")) {
        h.host = value;
        h.hostSet = true;
        return TMQ_CONF_OK;
    }
    if (is("td.connect.user")) {
        h.user = value;
        return TMQ_CONF_OK;
    }
    if (is("td.connect.pass")) {
        h.pass = value;
        return TMQ_CONF_OK;
    }
    if (is("td.connect.port")) {
        int64_t port = 0;
        if (number(v332 ? std::numeric_limits<int64_t>::min() : 1, v332 ? kMax : 65535, port) != TMQ_CONF_OK)
            return TMQ_CONF_INVALID;
        h.port = static_cast<int>(static_cast<uint16_t>(port)); // 3.3.2 keeps the low 16 bits
        return TMQ_CONF_OK;
    }
    if (is("td.connect.db")) return TMQ_CONF_OK; // accepted; a consumer reads its topics' databases
    return TMQ_CONF_UNKNOWN;
}

} // namespace

void setLastError(int code, const std::string &text)
{
    t_lastError.code = code;
    t_lastError.text = text;
}
int lastErrorCode() { return t_lastError.code; }
const char *lastErrorText() { return t_lastError.text.c_str(); }

void ResultHandle::attach(const Block *b)
{
    block = b;
    fields.clear();
    if (b && b->schema) {
        fields.reserve(b->schema->size());
        for (const Field &f : b->schema->fields) {
            TAOS_FIELD tf;
            std::memset(&tf, 0, sizeof tf);
            std::memcpy(tf.name, f.name.data(), std::min(f.name.size(), sizeof tf.name - 1));
            tf.type = static_cast<int8_t>(f.type);
            tf.bytes = f.bytes();
            fields.push_back(tf);
        }
    }
    row.assign(fields.size(), nullptr);
    lengths.assign(fields.size(), 0);
    cursor = 0;
}

bool ResultHandle::nextMessageRow()
{
    const std::vector<MessageBlock> &blocks = delivery.message->blocks;
    while (!block || cursor >= block->rowCount()) {
        const std::size_t next = block ? blockIndex + 1 : 0;
        if (next >= blocks.size()) return false;
        blockIndex = next;
        attach(&blocks[next].block);
    }
    return true;
}

const char *ResultHandle::tableName() const
{
    return block ? delivery.message->blocks[blockIndex].table.c_str() : nullptr;
}

} // namespace taosemb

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

// taos_field_count and taos_num_fields.
int fieldCount(Call &c, TAOS_RES *res)
{
    if (!res) return 0; // as the real client: no result, no fields
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r, OnFault::CodeOnly)) return e;
    return static_cast<int>(r->fields.size());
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

TAOS_EXPORT TAOS_ROW taos_fetch_row(TAOS_RES *res)
{
    Call c("taos_fetch_row");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "result", r)) return c.retPtr<TAOS_ROW>(nullptr);
    if (r->isMessage() && !r->nextMessageRow()) return c.retPtr<TAOS_ROW>(nullptr);
    if (!r->block || r->fields.empty() || r->cursor >= r->block->rowCount()) return c.retPtr<TAOS_ROW>(nullptr);
    const uint64_t *row = r->block->row(r->cursor++);
    const std::size_t n = r->fields.size();
    const ColType *types = r->block->schema->types.data();
    std::size_t at = bitmapWords(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t *slot = row + at;
        if (slotIsNull(row, i)) {
            r->row[i] = nullptr;
            r->lengths[i] = 0;
            at += 1;
        } else if (isText(types[i])) {
            const uint16_t len = textLength(slot);
            // The value is read in place; the caller must not write through the row.
            r->row[i] = const_cast<char *>(reinterpret_cast<const char *>(slot) + 2);
            r->lengths[i] = len;
            at += textWords(len);
        } else {
            r->row[i] = const_cast<uint64_t *>(slot);
            r->lengths[i] = fixedSize(types[i]);
            at += 1;
        }
    }
    return c.retPtr<TAOS_ROW>(r->row.data());
}

TAOS_EXPORT TAOS_FIELD *taos_fetch_fields(TAOS_RES *res)
{
    Call c("taos_fetch_fields");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "result", r)) return c.retPtr<TAOS_FIELD *>(nullptr);
    return c.retPtr(r->fields.empty() ? nullptr : r->fields.data());
}

TAOS_EXPORT int taos_field_count(TAOS_RES *res)
{
    Call c("taos_field_count");
    c.handle(res);
    return c.retNum(fieldCount(c, res));
}

TAOS_EXPORT int taos_num_fields(TAOS_RES *res)
{
    Call c("taos_num_fields");
    c.handle(res);
    return c.retNum(fieldCount(c, res));
}

TAOS_EXPORT int taos_result_precision(TAOS_RES *res)
{
    Call c("taos_result_precision");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "result", r, OnFault::CodeOnly)) return c.retNum(e);
    return c.retNum(static_cast<int>(r->block ? r->block->precision : Precision::Milli));
}

TAOS_EXPORT int *taos_fetch_lengths(TAOS_RES *res)
{
    Call c("taos_fetch_lengths");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "result", r)) return c.retPtr<int *>(nullptr);
    return c.retPtr(r->lengths.empty() ? nullptr : r->lengths.data());
}

TAOS_EXPORT int taos_print_row(char *str, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    Call c("taos_print_row");
    const std::size_t out = c.later();
    c.ptr(row);
    c.ptr(fields);
    c.num(num_fields);
    int n;
    if (c.injected()) {
        if (str) *str = '\0';
        n = err::InjectedFailure;
    } else {
        n = taosPrintRow(str, row, fields, num_fields);
    }
    c.fill(out, str);
    return c.retNum(n);
}

TAOS_EXPORT int taos_print_row_with_size(char *str, uint32_t size, TAOS_ROW row, TAOS_FIELD *fields, int num_fields)
{
    Call c("taos_print_row_with_size");
    const std::size_t out = c.later();
    c.num(size);
    c.ptr(row);
    c.ptr(fields);
    c.num(num_fields);
    int n;
    if (c.injected()) {
        if (str && size > 0) *str = '\0';
        n = err::InjectedFailure;
    } else {
        n = taosPrintRowWithSize(str, size, row, fields, num_fields);
    }
    // Nothing is written into a buffer of size 0, not even the NUL.
    c.fill(out, str && size == 0 ? "" : str);
    return c.retNum(n);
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

TAOS_EXPORT tmq_conf_t *tmq_conf_new(void)
{
    Call c("tmq_conf_new");
    if (c.injected()) {
        injectedError();
        return c.retHandle<tmq_conf_t>(nullptr);
    }
    return c.retHandle(static_cast<tmq_conf_t *>(handOut(std::make_shared<ConfHandle>())));
}

TAOS_EXPORT tmq_conf_res_t tmq_conf_set(tmq_conf_t *conf, const char *key, const char *value)
{
    Call c("tmq_conf_set");
    c.handle(conf);
    c.str(key);
    c.str(value);
    std::shared_ptr<ConfHandle> h;
    if (lookUp(c, Kind::Conf, conf, "configuration", h)) return c.retNum(TMQ_CONF_INVALID);
    if (!key || !value) {
        setLastError(err::InvalidParameters, "Invalid parameters: null key or value");
        return c.retNum(TMQ_CONF_INVALID);
    }
    const tmq_conf_res_t res = setConsumerOption(*h, key, value);
    if (res == TMQ_CONF_INVALID)
        setLastError(err::InvalidParameters, std::string("Invalid value '") + value + "' for " + key);
    if (res == TMQ_CONF_UNKNOWN) setLastError(err::InvalidParameters, std::string("Unknown configuration key ") + key);
    return c.retNum(res);
}

TAOS_EXPORT void tmq_conf_destroy(tmq_conf_t *conf)
{
    Call c("tmq_conf_destroy");
    c.handle(conf);
    c.injected();
    if (!registry().release(Kind::Conf, conf)) invalidHandle("configuration");
}

TAOS_EXPORT tmq_list_t *tmq_list_new(void)
{
    Call c("tmq_list_new");
    if (c.injected()) {
        injectedError();
        return c.retHandle<tmq_list_t>(nullptr);
    }
    return c.retHandle(static_cast<tmq_list_t *>(handOut(std::make_shared<ListHandle>())));
}

TAOS_EXPORT int32_t tmq_list_append(tmq_list_t *list, const char *topic)
{
    Call c("tmq_list_append");
    c.handle(list);
    c.str(topic);
    std::shared_ptr<ListHandle> h;
    if (const int e = lookUp(c, Kind::List, list, "topic list", h)) return c.retNum(e);
    if (!topic || !*topic) {
        setLastError(err::InvalidParameters, "Invalid parameters: empty topic name");
        return c.retNum(err::InvalidParameters);
    }
    h->topics.emplace_back(topic);
    return c.retNum(0);
}

TAOS_EXPORT void tmq_list_destroy(tmq_list_t *list)
{
    Call c("tmq_list_destroy");
    c.handle(list);
    c.injected();
    if (!registry().release(Kind::List, list)) invalidHandle("topic list");
}

TAOS_EXPORT int32_t tmq_list_get_size(const tmq_list_t *list)
{
    Call c("tmq_list_get_size");
    c.handle(list);
    std::shared_ptr<ListHandle> h;
    if (const int e = lookUp(c, Kind::List, list, "topic list", h)) return c.retNum(e);
    return c.retNum(static_cast<int32_t>(h->topics.size()));
}

TAOS_EXPORT tmq_t *tmq_consumer_new(tmq_conf_t *conf, char *errstr, int32_t errstrLen)
{
    Call c("tmq_consumer_new");
    c.handle(conf);
    const std::size_t out = c.later();
    c.num(errstrLen);
    auto failed = [&](int code, const std::string &text) {
        setLastError(code, text);
        // The real client's errstr of a consumer whose connection failed says only that.
        const bool connection = code == err::AuthFailure || code == err::InvalidUser || code == err::ConnectFailed;
        writeErrstr(errstr, errstrLen, connection ? "init tscObj failed" : text.c_str());
        c.fill(out, errstr && errstrLen > 0 ? errstr : nullptr);
        return c.retHandle<tmq_t>(nullptr);
    };
    if (c.injected()) return failed(err::InjectedFailure, kInjected);
    auto h = registry().get<ConfHandle>(Kind::Conf, conf);
    if (!h) return failed(err::InvalidHandle, "Invalid handle: configuration");
    Login login{h->hostSet ? h->host.c_str() : nullptr, h->user.c_str(), h->pass.c_str(), h->port};
    ConsumerPtr consumer;
    Status st = Server::instance().newConsumer(login, h->settings, consumer);
    if (!st.ok()) return failed(st.code, st.message);
    // As the real client, a consumer made leaves errstr as it was.
    c.fill(out, errstr && errstrLen > 0 ? errstr : nullptr);
    auto t = std::make_shared<TmqHandle>();
    t->consumer = std::move(consumer);
    t->autoCommitCb = h->autoCommitCb;
    t->autoCommitParam = h->autoCommitParam;
    return c.retHandle(static_cast<tmq_t *>(handOut(std::move(t))));
}

TAOS_EXPORT int32_t tmq_subscribe(tmq_t *tmq, const tmq_list_t *topic_list)
{
    Call c("tmq_subscribe");
    c.handle(tmq);
    c.handle(topic_list);
    std::shared_ptr<TmqHandle> t;
    if (const int e = lookUp(c, Kind::Tmq, tmq, "consumer", t)) return c.retNum(e);
    if (!topic_list) {
        setLastError(err::InvalidParameters, "Invalid parameters: topic list is null");
        return c.retNum(err::InvalidParameters);
    }
    auto l = registry().get<ListHandle>(Kind::List, topic_list);
    if (!l) {
        invalidHandle("topic list");
        return c.retNum(err::InvalidHandle);
    }
    Status st = Server::instance().subscribe(*t->consumer, l->topics);
    if (!st.ok()) setLastError(st.code, st.message);
    return c.retNum(st.code);
}

TAOS_EXPORT int32_t tmq_unsubscribe(tmq_t *tmq)
{
    Call c("tmq_unsubscribe");
    c.handle(tmq);
    std::shared_ptr<TmqHandle> t;
    if (const int e = lookUp(c, Kind::Tmq, tmq, "consumer", t)) return c.retNum(e);
    Status st = Server::instance().unsubscribe(*t->consumer);
    if (!st.ok()) setLastError(st.code, st.message);
    return c.retNum(st.code);
}

TAOS_EXPORT TAOS_RES *tmq_consumer_poll(tmq_t *tmq, int64_t timeout)
{
    Call c("tmq_consumer_poll");
    c.handle(tmq);
    c.num(timeout);
    std::shared_ptr<TmqHandle> t;
    if (const int e = lookUp(c, Kind::Tmq, tmq, "consumer", t)) {
        // The 3.3.2 client returns from a poll of no consumer without an error of its own.
        if (!tmq && e != err::InjectedFailure && answersAs332()) setLastError(0, "success");
        return c.retHandle<TAOS_RES>(nullptr);
    }
    Delivery d;
    const Server::PollResult polled = Server::instance().poll(*t->consumer, timeout, d);
    if (polled.autoCommitted && t->autoCommitCb) t->autoCommitCb(tmq, polled.autoCommit.code, t->autoCommitParam);
    if (!polled.got) {
        // A poll that found nothing leaves "Out of Memory" as the 3.3.2 client's last error.
        if (polled.failure.ok() && answersAs332()) setLastError(err::OutOfMemory, errorText(err::OutOfMemory));
        else if (polled.failure.ok()) setLastError(0, "success");
        else setLastError(polled.failure.code, polled.failure.message);
        return c.retHandle<TAOS_RES>(nullptr);
    }
    auto r = std::make_shared<ResultHandle>();
    r->delivery = std::move(d);
    // No block before the first row; room for the widest, so the fields stay where they are.
    r->attach(nullptr);
    r->fields.reserve(r->delivery.message->maxFields);
    r->row.reserve(r->delivery.message->maxFields);
    r->lengths.reserve(r->delivery.message->maxFields);
    setLastError(0, "success");
    return c.retHandle<TAOS_RES>(handOut(std::move(r)));
}

TAOS_EXPORT int32_t tmq_consumer_close(tmq_t *tmq)
{
    Call c("tmq_consumer_close");
    c.handle(tmq);
    const bool injected = c.injected();
    if (!tmq) {
        setLastError(err::InvalidParameters, errorText(err::InvalidParameters));
        return c.retNum(err::InvalidParameters);
    }
    auto h = registry().release(Kind::Tmq, tmq);
    if (!h) {
        invalidHandle("consumer");
        return c.retNum(err::InvalidHandle);
    }
    // Closed and released even when the call is made to fail, so the handle is never left half-open.
    Status st = Server::instance().close(*static_cast<TmqHandle &>(*h).consumer);
    if (injected) {
        injectedError();
        return c.retNum(err::InjectedFailure);
    }
    if (!st.ok()) setLastError(st.code, st.message);
    return c.retNum(st.code);
}

namespace {

// The commit of tmq_commit_sync and tmq_commit_async: msg's vgroup, or (msg null) every vgroup
// of the consumer at its position.
int32_t commitOf(const std::shared_ptr<TmqHandle> &t, const TAOS_RES *msg)
{
    std::shared_ptr<ResultHandle> m;
    if (msg) {
        m = result(msg);
        if (!m) {
            invalidHandle("message");
            return err::InvalidHandle;
        }
        if (!m->isMessage()) {
            setLastError(err::InvalidMessage, "Invalid message: a query result is not a consumed message");
            return err::InvalidMessage;
        }
    }
    Status st = Server::instance().commit(*t->consumer, m ? &m->delivery : nullptr);
    if (!st.ok()) setLastError(st.code, st.message);
    return st.code;
}

} // namespace

TAOS_EXPORT int32_t tmq_commit_sync(tmq_t *tmq, const TAOS_RES *msg)
{
    Call c("tmq_commit_sync");
    c.handle(tmq);
    c.handle(msg);
    std::shared_ptr<TmqHandle> t;
    if (const int e = lookUp(c, Kind::Tmq, tmq, "consumer", t)) return c.retNum(e);
    return c.retNum(commitOf(t, msg));
}

namespace {

template <typename Get> const char *messageText(const char *fn, TAOS_RES *res, Get get)
{
    Call c(fn);
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "message", r)) return c.retStr(nullptr);
    if (!r->isMessage()) return c.retStr(nullptr);
    // The message is shared and never changes, so its strings live as long as the handle.
    return c.retStr(get(*r));
}

} // namespace

TAOS_EXPORT const char *tmq_get_topic_name(TAOS_RES *res)
{
    return messageText("tmq_get_topic_name", res,
                       [](const ResultHandle &r) { return r.delivery.message->topic.c_str(); });
}

TAOS_EXPORT const char *tmq_get_db_name(TAOS_RES *res)
{
    return messageText("tmq_get_db_name", res, [](const ResultHandle &r) { return r.delivery.message->db.c_str(); });
}

TAOS_EXPORT const char *tmq_get_table_name(TAOS_RES *res)
{
    return messageText("tmq_get_table_name", res, [](const ResultHandle &r) -> const char * {
        // msg.with.table.name changes nothing: the server sends the names of the topics that
        // have them whatever the consumer asked.
        return r.delivery.message->tableNames ? r.tableName() : nullptr;
    });
}

TAOS_EXPORT const char *tmq_err2str(int32_t code)
{
    Call c("tmq_err2str");
    c.num(code);
    if (c.injected()) return c.retStr(nullptr);
    // The fixed text of the code, as the client library gives it: "success" for 0, "fail" for -1.
    const char *text = errorText(code);
    return c.retStr(text ? text : "Unknown error");
}

// --- Message-queue consumers: callbacks, subscriptions, messages, assignments and offsets ---

TAOS_EXPORT void tmq_conf_set_auto_commit_cb(tmq_conf_t *conf, tmq_commit_cb *cb, void *param)
{
    Call c("tmq_conf_set_auto_commit_cb");
    c.handle(conf);
    c.ptr(reinterpret_cast<const void *>(cb));
    c.ptr(param);
    std::shared_ptr<ConfHandle> h;
    if (lookUp(c, Kind::Conf, conf, "configuration", h)) return;
    h->autoCommitCb = cb;
    h->autoCommitParam = param;
}

// Commits as tmq_commit_sync does, then reports to cb on the calling thread before it returns.
TAOS_EXPORT void tmq_commit_async(tmq_t *tmq, const TAOS_RES *msg, tmq_commit_cb *cb, void *param)
{
    Call c("tmq_commit_async");
    c.handle(tmq);
    c.handle(msg);
    c.ptr(reinterpret_cast<const void *>(cb));
    c.ptr(param);
    std::shared_ptr<TmqHandle> t;
    const int e = lookUp(c, Kind::Tmq, tmq, "consumer", t);
    const int32_t code = e ? e : commitOf(t, msg);
    if (cb) cb(tmq, code, param);
}

TAOS_EXPORT int32_t tmq_subscription(tmq_t *tmq, tmq_list_t **topics)
{
    Call c("tmq_subscription");
    c.handle(tmq);
    c.ptr(topics);
    std::shared_ptr<TmqHandle> t;
    if (const int e = lookUp(c, Kind::Tmq, tmq, "consumer", t)) return c.retNum(e);
    if (!topics) {
        setLastError(err::InvalidParameters, "Invalid parameters: no place for the topic list");
        return c.retNum(err::InvalidParameters);
    }
    std::shared_ptr<ListHandle> list;
    if (*topics) {
        list = registry().get<ListHandle>(Kind::List, *topics);
        if (!list) {
            invalidHandle("topic list");
            return c.retNum(err::InvalidHandle);
        }
    }
    std::vector<std::string> names;
    Status st = Server::instance().subscription(*t->consumer, names);
    if (!st.ok()) {
        setLastError(st.code, st.message);
        return c.retNum(st.code);
    }
    if (!list) {
        list = std::make_shared<ListHandle>();
        void *p = handOut(list);
        if (!p) return c.retNum(err::OutOfMemory);
        *topics = static_cast<tmq_list_t *>(p);
    }
    for (std::string &n : names) list->topics.push_back(std::move(n));
    return c.retNum(0);
}

// The list's names as an array of tmq_list_get_size pointers, valid until the list changes or
// is destroyed; null for an empty list.
TAOS_EXPORT char **tmq_list_to_c_array(const tmq_list_t *list)
{
    Call c("tmq_list_to_c_array");
    c.handle(list);
    std::shared_ptr<ListHandle> h;
    if (lookUp(c, Kind::List, list, "topic list", h)) return c.retPtr<char **>(nullptr);
    h->names.clear();
    for (std::string &n : h->topics) h->names.push_back(n.data());
    return c.retPtr(h->names.empty() ? nullptr : h->names.data());
}

TAOS_EXPORT int32_t tmq_get_vgroup_id(TAOS_RES *res)
{
    Call c("tmq_get_vgroup_id");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "message", r)) return c.retNum(e);
    if (!r->isMessage()) {
        setLastError(err::InvalidParameters, "Invalid parameters: not a consumed message");
        return c.retNum(err::InvalidParameters);
    }
    return c.retNum(r->delivery.message->vgId);
}

TAOS_EXPORT tmq_res_t tmq_get_res_type(TAOS_RES *res)
{
    Call c("tmq_get_res_type");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (lookUp(c, Kind::Res, res, "message", r)) return c.retNum(TMQ_RES_INVALID);
    return c.retNum(r->isMessage() ? TMQ_RES_DATA : TMQ_RES_INVALID);
}

namespace {

// The consumer and topic name of the assignment and offset calls; 0 or the code they fail with.
int consumerAndTopic(Call &c, tmq_t *tmq, const char *topic, std::shared_ptr<TmqHandle> &t)
{
    if (const int e = lookUp(c, Kind::Tmq, tmq, "consumer", t)) return e;
    if (!topic) {
        setLastError(err::InvalidParameters, "Invalid parameters: topic name is null");
        return err::InvalidParameters;
    }
    return 0;
}

int statusCode(const Status &st)
{
    if (!st.ok()) setLastError(st.code, st.message);
    return st.code;
}

} // namespace

// The array is the caller's, released with tmq_free_assignment; null when the consumer holds
// no vgroup of the topic.
TAOS_EXPORT int32_t tmq_get_topic_assignment(tmq_t *tmq, const char *pTopicName, tmq_topic_assignment **assignment,
                                             int32_t *numOfAssignment)
{
    Call c("tmq_get_topic_assignment");
    c.handle(tmq);
    c.str(pTopicName);
    c.ptr(assignment);
    c.ptr(numOfAssignment);
    std::shared_ptr<TmqHandle> t;
    if (const int e = consumerAndTopic(c, tmq, pTopicName, t)) return c.retNum(e);
    if (!assignment || !numOfAssignment) {
        setLastError(err::InvalidParameters, "Invalid parameters: no place for the assignment");
        return c.retNum(err::InvalidParameters);
    }
    *assignment = nullptr;
    *numOfAssignment = 0;
    std::vector<AssignmentInfo> rows;
    if (const int e = statusCode(Server::instance().assignment(*t->consumer, pTopicName, rows))) return c.retNum(e);
    if (rows.empty()) return c.retNum(0);
    auto *out = static_cast<tmq_topic_assignment *>(std::calloc(rows.size(), sizeof(tmq_topic_assignment)));
    if (!out) {
        setLastError(err::OutOfMemory, "Out of Memory");
        return c.retNum(err::OutOfMemory);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        out[i] = tmq_topic_assignment{rows[i].vgId, rows[i].currentOffset, rows[i].begin, rows[i].end};
    *assignment = out;
    *numOfAssignment = static_cast<int32_t>(rows.size());
    return c.retNum(0);
}

TAOS_EXPORT void tmq_free_assignment(tmq_topic_assignment *pAssignment)
{
    Call c("tmq_free_assignment");
    c.ptr(pAssignment);
    std::free(pAssignment);
}

TAOS_EXPORT int32_t tmq_offset_seek(tmq_t *tmq, const char *pTopicName, int32_t vgId, int64_t offset)
{
    Call c("tmq_offset_seek");
    c.handle(tmq);
    c.str(pTopicName);
    c.num(vgId);
    c.num(offset);
    std::shared_ptr<TmqHandle> t;
    if (const int e = consumerAndTopic(c, tmq, pTopicName, t)) return c.retNum(e);
    return c.retNum(statusCode(Server::instance().seek(*t->consumer, pTopicName, vgId, offset)));
}

namespace {

// tmq_position and tmq_committed: an offset of a vgroup the consumer holds, or a negative code.
using OffsetQuery = Status (Server::*)(Consumer &, const std::string &, int32_t, int64_t &);
int64_t offsetOf(const char *fn, OffsetQuery query, tmq_t *tmq, const char *topic, int32_t vgId)
{
    Call c(fn);
    c.handle(tmq);
    c.str(topic);
    c.num(vgId);
    std::shared_ptr<TmqHandle> t;
    if (const int e = consumerAndTopic(c, tmq, topic, t)) return c.retNum(int64_t(e));
    int64_t offset = 0;
    if (const int e = statusCode((Server::instance().*query)(*t->consumer, topic, vgId, offset)))
        return c.retNum(int64_t(e));
    return c.retNum(offset);
}

} // namespace

TAOS_EXPORT int64_t tmq_position(tmq_t *tmq, const char *pTopicName, int32_t vgId)
{
    return offsetOf("tmq_position", &Server::position, tmq, pTopicName, vgId);
}

TAOS_EXPORT int64_t tmq_committed(tmq_t *tmq, const char *pTopicName, int32_t vgId)
{
    return offsetOf("tmq_committed", &Server::committed, tmq, pTopicName, vgId);
}
