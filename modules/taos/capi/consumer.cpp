// The client interface's message-queue consumers: settings, topic lists, subscriptions, polls,
// commits, messages, assignments and offsets.
#include "base/version.h"
#include "capi/call.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

using namespace taosemb;

namespace {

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
    r->fieldsE.reserve(r->delivery.message->maxFields);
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

namespace {

// tmq_offset_seek and tmq_commit_offset_sync: an offset given for a vgroup the consumer holds.
using OffsetChange = Status (Server::*)(Consumer &, const std::string &, int32_t, int64_t);
int32_t changeOffset(const char *fn, OffsetChange change, tmq_t *tmq, const char *topic, int32_t vgId, int64_t offset)
{
    Call c(fn);
    c.handle(tmq);
    c.str(topic);
    c.num(vgId);
    c.num(offset);
    std::shared_ptr<TmqHandle> t;
    if (const int e = consumerAndTopic(c, tmq, topic, t)) return c.retNum(e);
    return c.retNum(statusCode((Server::instance().*change)(*t->consumer, topic, vgId, offset)));
}

} // namespace

TAOS_EXPORT int32_t tmq_offset_seek(tmq_t *tmq, const char *pTopicName, int32_t vgId, int64_t offset)
{
    return changeOffset("tmq_offset_seek", &Server::seek, tmq, pTopicName, vgId, offset);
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

TAOS_EXPORT int32_t tmq_commit_offset_sync(tmq_t *tmq, const char *pTopicName, int32_t vgId, int64_t offset)
{
    return changeOffset("tmq_commit_offset_sync", &Server::commitOffset, tmq, pTopicName, vgId, offset);
}

// Commits as tmq_commit_offset_sync does, then reports to cb on the calling thread before it
// returns.
TAOS_EXPORT void tmq_commit_offset_async(tmq_t *tmq, const char *pTopicName, int32_t vgId, int64_t offset,
                                         tmq_commit_cb *cb, void *param)
{
    Call c("tmq_commit_offset_async");
    c.handle(tmq);
    c.str(pTopicName);
    c.num(vgId);
    c.num(offset);
    c.ptr(reinterpret_cast<const void *>(cb));
    c.ptr(param);
    std::shared_ptr<TmqHandle> t;
    int32_t code = consumerAndTopic(c, tmq, pTopicName, t);
    if (!code) code = statusCode(Server::instance().commitOffset(*t->consumer, pTopicName, vgId, offset));
    if (cb) cb(tmq, code, param);
}

// The position the message was read from, as the poll asked for it.
TAOS_EXPORT int64_t tmq_get_vgroup_offset(TAOS_RES *res)
{
    Call c("tmq_get_vgroup_offset");
    c.handle(res);
    std::shared_ptr<ResultHandle> r;
    if (const int e = lookUp(c, Kind::Res, res, "message", r)) return c.retNum(int64_t(e));
    if (!r->isMessage()) {
        setLastError(err::SnapshotError, errorText(err::SnapshotError));
        return c.retNum(int64_t(err::SnapshotError));
    }
    return c.retNum(r->delivery.message->requested);
}

// --- Not run by this library yet: each fails as the function reports a failure, the thread's
// last error 0x8000FF02 naming the function ---

TAOS_EXPORT TAOS *tmq_get_connect(tmq_t *tmq)
{
    Call c("tmq_get_connect");
    c.handle(tmq);
    unsupported(c);
    return c.retHandle<TAOS>(nullptr);
}

TAOS_EXPORT int32_t tmq_get_raw(TAOS_RES *res, tmq_raw_data *raw)
{
    Call c("tmq_get_raw");
    c.handle(res);
    c.ptr(raw);
    if (raw) *raw = tmq_raw_data{nullptr, 0, 0};
    return c.retNum(unsupported(c));
}

TAOS_EXPORT int32_t tmq_write_raw(TAOS *taos, tmq_raw_data raw)
{
    Call c("tmq_write_raw");
    c.handle(taos);
    c.ptr(raw.raw);
    c.num(raw.raw_len);
    c.num(raw.raw_type);
    return c.retNum(unsupported(c));
}

// Nothing to free: tmq_get_raw never gives data.
TAOS_EXPORT void tmq_free_raw(tmq_raw_data raw)
{
    Call c("tmq_free_raw");
    c.ptr(raw.raw);
}

TAOS_EXPORT char *tmq_get_json_meta(TAOS_RES *res)
{
    Call c("tmq_get_json_meta");
    c.handle(res);
    unsupported(c);
    return c.retPtr<char *>(nullptr);
}

// Nothing to free: tmq_get_json_meta never gives a text.
TAOS_EXPORT void tmq_free_json_meta(char *jsonMeta)
{
    Call c("tmq_free_json_meta");
    c.ptr(jsonMeta);
}
