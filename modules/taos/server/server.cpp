// The server's connections, users, consumers and reset; statements are in execute/execute.cpp.
#include "server/server.h"

#include "base/version.h"

#include "server/md5.h"
#include "server/sha256.h"
#include "sql/sql_parser.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <unistd.h>

namespace taosemb {

namespace {

// The account that the constructor and reset() create. mayUse() lets it act on what other users
// own.
constexpr const char *kRootUser = "root";

// Host names compare without regard to letter case, so "LocalHost" and "localhost" are the same
// host.
bool sameHost(const char *a, const char *b)
{
    return strcasecmp(a, b) == 0;
}

bool isLocalHost(const char *host)
{
    if (!host || !*host) return true;
    if (sameHost(host, "localhost") || std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "::1") == 0)
        return true;
    // The buffer starts zeroed and gethostname() is given one byte less than its size, so the name
    // stays terminated even when it is cut short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] && sameHost(host, name)) return true;
    return false;
}

} // namespace

const std::string &initialRootPassword()
{
    // The lambda runs on the first call and its result is kept, so a later change of the
    // environment variable has no effect and reset() restores the same password that the
    // constructor used.
    static const std::string password = [] {
        const char *setting = std::getenv("HALVERN_TAOS_ROOT_PASSWORD");
        return std::string(setting ? setting : "taosdata");
    }();
    return password;
}

// The function-local static is built on the first call, under the language's own guard against
// concurrent first calls, and is destroyed at process exit, which runs dropLogs().
Server &Server::instance()
{
    static Server server;
    return server;
}

Server::Server()
{
    users_[kRootUser] = makeUser(initialRootPassword());
}

Server::~Server() { dropLogs(); }

// Breaks the reference cycles but leaves the databases in the catalog. reset() must call it before
// it clears the map: once the map is gone there is no path left to objects that still hold each
// other, and they would never be freed.
void Server::dropLogs()
{
    for (auto &db : catalog_.databases) {
        for (const VgroupPtr &vg : db.second->vgroupLogs) vg->clear();
        // A topic over a table holds the table, which lists the topic.
        for (auto &t : db.second->tables) t.second->topics.clear();
    }
}

// Builds the record but does not store it; the caller puts it in users_. The generator is one
// static shared by all calls, so calls must not overlap: reset() makes its call with mu_ held.
Server::User Server::makeUser(std::string_view password)
{
    User u;
    static std::mt19937_64 rng{std::random_device{}()};
    for (auto &b : u.salt) b = static_cast<uint8_t>(rng());
    // Kept as the client sends a password, its MD5 digest, so that a login by the digest
    // (taos_connect_auth) is checked too; salted and hashed again, so that it is never stored.
    std::string salted(reinterpret_cast<const char *>(u.salt.data()), u.salt.size());
    // The hashed text is the 16 salt bytes followed by the 32 hexadecimal digits. secretMatches()
    // must join them in the same order, or no login would match.
    salted.append(md5Hex(password));
    u.digest = sha256(salted);
    u.created = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return u;
}

// Expects the digest in lower case, as md5Hex() writes it; the same digits in upper case hash to
// something else and do not match.
bool Server::secretMatches(const User &u, std::string_view secret)
{
    std::string salted(reinterpret_cast<const char *>(u.salt.data()), u.salt.size());
    salted.append(secret.data(), secret.size());
    const auto d = sha256(salted);
    uint8_t diff = 0;
    // Gathers the differences of all 32 bytes instead of stopping at the first, so the work does
    // not depend on where two digests differ. diff stays 0 only when every byte is equal.
    for (std::size_t i = 0; i < d.size(); ++i) diff |= d[i] ^ u.digest[i];
    return diff == 0;
}

// Checks the address first, then that credentials were given, then the user, then the password,
// and reports the first that fails. It reads users_, so the callers hold mu_.
Status Server::checkLogin(const Login &login) const
{
    // The host may name its port, "host:port", as the client reads it: the digits after the
    // colon (none or 0: the default port), a port argument other than 0 taking precedence. A
    // host of more than one colon is an IPv6 address.
    std::string host = login.host ? login.host : "";
    int port = login.port;
    const std::size_t colon = host.find(':');
    // Only a single colon separates a port: "localhost:6030" becomes localhost and 6030, while
    // "::1" has two colons and stays whole.
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        const int given = static_cast<uint16_t>(std::strtoul(host.c_str() + colon + 1, nullptr, 10));
        host.resize(colon);
        if (port == 0) port = given;
        // ":6030" leaves no host and is refused here, because isLocalHost() would otherwise take
        // the empty name as local.
        if (host.empty()) return fail(err::ConnectFailed, "Unable to establish connection");
    }
    // Port 0 means none was given and counts as the default, 6030.
    if (!isLocalHost(host.c_str()) || (port != 0 && port != 6030))
        return fail(err::ConnectFailed, "Unable to establish connection");
    // Either form of the password is enough; when both are given, auth is the one compared.
    if (!login.user || (!login.pass && !login.auth)) return fail(err::AuthFailure, "Authentication failure");
    auto it = users_.find(login.user);
    if (it == users_.end()) return fail(err::InvalidUser);
    // The real client sends at most the 32 digits of a digest.
    const std::string secret = login.auth ? std::string(login.auth).substr(0, 32) : md5Hex(login.pass);
    if (!secretMatches(it->second, secret)) return fail(err::AuthFailure, "Authentication failure");
    return Status::success();
}

// Names are compared exactly, letter case included.
bool Server::mayUse(const std::string &user, const std::string &owner)
{
    return user == kRootUser || user == owner;
}

// out is set only when every check has passed. A null or empty db opens the session without a
// current database.
Status Server::connect(const Login &login, const char *db, SessionPtr &out)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
    Status st = checkLogin(login);
    if (!st.ok()) return st;
    if (db && std::strlen(db) > kMaxNameLength) return fail(err::DbNameTooLong);
    if (db && *db && !catalog_.find(db)) return fail(err::DbNotExist);
    out = std::make_shared<Session>();
    out->user = login.user;
    out->db = db ? db : "";
    // Ties the session to the present epoch; once reset() raises epoch_, reachable() refuses the
    // session.
    out->epoch = epoch_;
    return Status::success();
}

Status Server::reachable(Session &s)
{
    if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
    if (s.epoch != epoch_) return fail(err::InvalidHandle, "Connection closed by a server reset");
    // The user is looked up again for each statement, so dropping a user also stops the sessions
    // already open under that name.
    if (!users_.count(s.user))
        return fail(err::AuthFailure, "Authentication failure: user " + s.user + " no longer exists");
    return Status::success();
}

// Parsing needs no server state and happens before the lock is taken, so a syntax error is
// reported even while the server is down.
void Server::query(Session &s, std::string_view sql, QueryResult &out)
{
    Statement st;
    out.status = parseStatement(sql, st);
    if (!out.status.ok()) return;
    execute(s, st, out);
}

// A statement's run: with the lock held once the server is reachable for s, then the polls
// woken when it handed rows to the topics.
template <typename Run> void Server::runStatement(Session &s, QueryResult &out, Run run)
{
    bool published = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        out.status = reachable(s);
        if (!out.status.ok()) return;
        // Has to come before run(): a consumer whose moment has passed must get its place before
        // this statement adds rows.
        placeDue(std::chrono::steady_clock::now());
        out.status = run(published);
    }
    // Notifies after the lock is released, so a woken poll does not block at once on mu_.
    if (published) arrived_.notify_all();
}

void Server::execute(Session &s, Statement &st, QueryResult &out)
{
    runStatement(s, out, [&](bool &published) { return run(s, st, out, published); });
}

void Server::writeBound(Session &s, std::vector<BoundWrite> &writes, QueryResult &out)
{
    runStatement(s, out, [&](bool &published) { return runBound(s, writes, out, published); });
}

std::string Server::currentDatabase(Session &s)
{
    std::lock_guard<std::mutex> lock(mu_);
    return s.db;
}

// The name is checked before it is assigned, so a failure leaves the session on its former
// database.
Status Server::selectDatabase(Session &s, const std::string &db)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
    if (s.epoch != epoch_) return fail(err::InvalidHandle, "Connection closed by a server reset");
    if (!catalog_.find(db)) return fail(err::DbNotExist);
    s.db = db;
    return Status::success();
}

Status Server::validate(Session &s, std::string_view sql)
{
    Statement st;
    Status parsed = parseStatement(sql, st);
    // Statements other than SELECT and DESCRIBE get the parser's verdict alone and are not run, so
    // no table they name is looked up.
    if (!parsed.ok() || !(std::holds_alternative<Select>(st) || std::holds_alternative<Describe>(st))) return parsed;
    std::lock_guard<std::mutex> lock(mu_);
    if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
    if (s.epoch != epoch_) return fail(err::InvalidHandle, "Connection closed by a server reset");
    QueryResult out;
    bool published = false;
    // The query really runs and its rows are thrown away; only the status is returned. Nobody is
    // notified, since neither kind of statement publishes rows.
    return run(s, st, out, published);
}

Status Server::tableVgroup(Session &s, const std::string &db, const std::string &table, int32_t &vgId)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
    if (s.epoch != epoch_) return fail(err::InvalidHandle, "Connection closed by a server reset");
    Database *d = catalog_.find(db);
    if (!d) return fail(err::DbNotExist);
    // The vgroups are made on first use, so this call may create them and use up ids. Later calls
    // and writes then see the same ones.
    const std::vector<VgroupPtr> &vgroups = vgroupsOf(*d);
    vgId = vgroups[vgroupOf(db, table, vgroups.size())]->id();
    return Status::success();
}

std::string Server::currentDatabase(const Session &s)
{
    std::lock_guard<std::mutex> lock(mu_);
    return s.db;
}

void Server::resetDatabase(Session &s)
{
    std::lock_guard<std::mutex> lock(mu_);
    s.db.clear();
}

// An empty group id is refused before the lock is taken, so that error comes ahead of any login
// error.
Status Server::newConsumer(const Login &login, const ConsumerSettings &settings, ConsumerPtr &out)
{
    if (settings.groupId.empty()) return fail(err::NoGroupId);
    std::lock_guard<std::mutex> lock(mu_);
    if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
    Status st = checkLogin(login);
    if (!st.ok()) return st;
    out = std::make_shared<Consumer>();
    // The first id is 1. reset() does not rewind the counter, so an id is not handed out again
    // afterwards.
    out->id = ++consumerIds_;
    out->user = login.user;
    out->settings = settings;
    out->epoch = epoch_;
    // Counting starts at creation, so the first automatic commit falls due one full interval
    // later.
    out->lastAutoCommit = std::chrono::steady_clock::now();
    return Status::success();
}

// Keeps an entry only while its consumer exists, is live, is still marked late and its moment lies
// ahead. Every other entry is erased, and is placed first if the consumer is still live and late.
// The pointers are weak, so waiting here does not keep a consumer alive.
void Server::placeDue(std::chrono::steady_clock::time_point now)
{
    if (late_.empty()) return;
    for (auto it = late_.begin(); it != late_.end();) {
        const ConsumerPtr c = it->lock();
        if (c && c->late && consumerLive(*c) && now < c->placeAt) {
            ++it;
            continue;
        }
        if (c && c->late && consumerLive(*c)) hub_.placeLate(*c);
        it = late_.erase(it);
    }
}

// Replaces the whole subscription; an empty list means leaving the group, which is how
// unsubscribe() uses it.
Status Server::subscribe(Consumer &c, const std::vector<std::string> &topics)
{
    int wait = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
        if (!consumerLive(c)) return fail(err::ConsumerClosed);
        // All names are checked before anything changes, so one unknown topic leaves the former
        // subscription as it was.
        for (const std::string &name : topics) {
            const TopicPtr t = hub_.find(name);
            if (!t) return fail(err::TopicNotExist);
        }
        const auto now = std::chrono::steady_clock::now();
        placeDue(now);
        // Commits while c still has its old vgroups, because the subscription below may give them
        // to other members.
        if (c.settings.autoCommit) hub_.commit(c, nullptr);
        // With a late placement, what the group gives c now is placed once its moment comes.
        const int late = waits_.subscribeMs + waits_.assignMs;
        const bool wasLate = c.late;
        c.late = !topics.empty() && late > 0;
        if (c.late) {
            // With subscribeMs 200 and assignMs 300, placeAt is 500 ms from now: the call returns
            // after 200 ms and the placement falls due 300 ms later.
            c.placeAt = now + std::chrono::milliseconds(late);
            // A consumer already marked late still has its entry, and only its moment moves. The
            // placeDue() call above has removed stale entries, so none is listed twice.
            if (!wasLate) late_.push_back(c.weak_from_this());
        }
        Status st = topics.empty() ? (hub_.unsubscribe(c), Status::success()) : hub_.subscribe(c, topics);
        if (!st.ok()) return st;
        // Lets poll() tell a consumer that left its group from one that never subscribed.
        c.left = topics.empty();
        if (!topics.empty()) wait = waits_.subscribeMs;
    }
    // Vgroups may have moved to waiting members.
    arrived_.notify_all();
    // Sleeps without the lock, so other connections carry on meanwhile.
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return Status::success();
}

// Only reads the wait; the callers sleep after the lock is released. The consumer may be closed or
// reset during that sleep, so they check it again afterwards.
int Server::leaveWait(Consumer &c, int ConsumerWaits::*which)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!consumerLive(c) || c.topics.empty()) return 0;
    return waits_.*which;
}

Status Server::unsubscribe(Consumer &c)
{
    if (const int wait = leaveWait(c, &ConsumerWaits::unsubscribeMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return subscribe(c, {});
}

Server::PollResult Server::poll(Consumer &c, int64_t timeoutMs, Delivery &out)
{
    using Clock = std::chrono::steady_clock;
    PollResult result;
    std::unique_lock<std::mutex> lock(mu_);
    if (!consumerLive(c)) {
        result.failure = fail(err::ConsumerClosed);
        return result;
    }
    // Without a subscription the 3.3.6 client refuses the poll at once; 3.3.2 waits it out. A
    // consumer that subscribed to no topic has left its group, and the 3.3.6 server knows it no more.
    if (c.topics.empty() && !answersAs332()) {
        result.failure = fail(c.left ? err::ConsumerNotExist : err::NotSubscribed);
        return result;
    }
    const Clock::time_point now = Clock::now();
    // The automatic commit comes due while the poll waits too, as the real client's timer wakes
    // a waiting poll to run it.
    const auto interval = std::chrono::milliseconds(c.settings.autoCommitIntervalMs);
    // Does nothing until a full interval has passed since the last commit. The time is moved on
    // even when the commit fails, so the next try comes an interval later. The result goes back to
    // the caller beside any message.
    auto autoCommitDue = [&](Clock::time_point t) {
        if (!c.settings.autoCommit || t - c.lastAutoCommit < interval) return;
        result.autoCommitted = true;
        result.autoCommit = hub_.commit(c, nullptr, true);
        c.lastAutoCommit = t;
    };
    autoCommitDue(now);
    // Clamp huge timeouts so the deadline cannot overflow; ~30 years is "forever" enough.
    const int64_t capped = timeoutMs > (int64_t(1) << 50) ? (int64_t(1) << 50) : timeoutMs;
    const Clock::time_point deadline = now + std::chrono::milliseconds(capped < 0 ? 0 : capped);
    for (;;) {
        // Checked on every round, because a close or a reset may have happened while the lock was
        // released for a wait or for building a message.
        if (!consumerLive(c)) {
            result.failure = fail(err::ConsumerClosed);
            return result;
        }
        if (down(Clock::now())) {
            result.failure = fail(err::ConnectFailed);
            return result;
        }
        placeDue(Clock::now());
        Pick pick;
        switch (hub_.take(c, pick, result.failure)) {
        case TopicHub::Take::Failed: return result;
        case TopicHub::Take::Data: {
            // The log's entries never change: the message is made without holding up writers.
            lock.unlock();
            auto m = std::make_shared<Message>();
            buildMessage(pick, *m);
            if (m->rows > 0) {
                out.message = std::move(m);
                out.consumerId = c.id;
                result.got = true;
                return result;
            }
            // The topic's condition kept none of these rows: read on.
            lock.lock();
            continue;
        }
        case TopicHub::Take::Nothing: break;
        }
        // Comes after take(), so a timeout of 0 still returns data that is already there. A
        // negative timeout never ends here.
        if (timeoutMs >= 0 && Clock::now() >= deadline) return result;
        ++waiting_;
        // A consumer placed late wakes at its moment too, to read what comes after it, and one
        // that commits automatically at its next commit.
        Clock::time_point wake = timeoutMs < 0 ? Clock::time_point::max() : deadline;
        // The earliest moment wins: with 1000 ms of timeout left, a placement in 300 ms and a
        // commit in 600 ms, the poll sleeps 300 ms and goes round again.
        if (c.late) wake = std::min(wake, c.placeAt);
        // An interval of 0 is left out, since its wake time would already have passed and the loop
        // would spin instead of sleeping.
        if (c.settings.autoCommit && interval.count() > 0) wake = std::min(wake, c.lastAutoCommit + interval);
        if (wake == Clock::time_point::max()) arrived_.wait(lock);
        else arrived_.wait_until(lock, wake);
        --waiting_;
        // Any wake-up, spurious ones included, only leads to another round. A consumer that is no
        // longer live must not commit; the check at the top of the loop then ends the poll.
        if (consumerLive(c)) autoCommitDue(Clock::now());
    }
}

Status Server::commit(Consumer &c, const Delivery *d)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!consumerLive(c)) return fail(err::ConsumerClosed);
    if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
    // A consumer whose placement is due gets its positions first, so that the commit covers them.
    placeDue(std::chrono::steady_clock::now());
    return hub_.commit(c, d);
}

Status Server::commitOffset(Consumer &c, const std::string &topic, int32_t vgId, int64_t offset)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!consumerLive(c)) return fail(err::ConsumerClosed);
    if (down(std::chrono::steady_clock::now())) return fail(err::ConnectFailed);
    placeDue(std::chrono::steady_clock::now());
    return hub_.commitOffset(c, topic, vgId, offset);
}

// Waits first, then leaves under the lock. Closing a second time, or after a reset, reports
// ConsumerClosed.
Status Server::close(Consumer &c)
{
    if (const int wait = leaveWait(c, &ConsumerWaits::closeMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!consumerLive(c)) {
            c.closed = true;
            return fail(err::ConsumerClosed);
        }
        placeDue(std::chrono::steady_clock::now());
        // The commit must precede unsubscribe(), while c still holds the vgroups whose positions
        // it saves.
        if (c.settings.autoCommit) hub_.commit(c, nullptr);
        hub_.unsubscribe(c);
        // Clearing the mark makes the next placeDue() drop the entry of c instead of placing it.
        c.late = false;
        c.closed = true;
    }
    // Other members of the group may take over the vgroups, so their waiting polls look again.
    arrived_.notify_all();
    return Status::success();
}

Status Server::assignment(Consumer &c, const std::string &topic, std::vector<AssignmentInfo> &out)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!consumerLive(c)) return fail(err::ConsumerClosed);
    placeDue(std::chrono::steady_clock::now());
    return hub_.assignment(c, topic, out);
}

Status Server::seek(Consumer &c, const std::string &topic, int32_t vgId, int64_t offset)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!consumerLive(c)) return fail(err::ConsumerClosed);
        placeDue(std::chrono::steady_clock::now());
        Status st = hub_.seek(c, topic, vgId, offset);
        if (!st.ok()) return st;
    }
    // A poll of c waiting on another thread may have something to read now.
    arrived_.notify_all();
    return Status::success();
}

Status Server::position(Consumer &c, const std::string &topic, int32_t vgId, int64_t &out)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!consumerLive(c)) return fail(err::ConsumerClosed);
    placeDue(std::chrono::steady_clock::now());
    return hub_.position(c, topic, vgId, out);
}

Status Server::committed(Consumer &c, const std::string &topic, int32_t vgId, int64_t &out)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!consumerLive(c)) return fail(err::ConsumerClosed);
    placeDue(std::chrono::steady_clock::now());
    return hub_.committed(c, topic, vgId, out);
}

Status Server::subscription(Consumer &c, std::vector<std::string> &out)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!consumerLive(c)) return fail(err::ConsumerClosed);
    // out is emptied only once c is known to be live; on failure the caller's list is untouched.
    out.clear();
    for (const TopicPtr &t : c.topics) out.push_back(t->name);
    return Status::success();
}

void Server::setWaits(const ConsumerWaits &waits)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto clamp = [](int ms) { return ms < 0 ? 0 : ms; };
    // The values are matched by position, so their order must follow the fields of ConsumerWaits.
    // Negative waits become 0.
    waits_ = ConsumerWaits{clamp(waits.subscribeMs), clamp(waits.assignMs), clamp(waits.closeMs),
                           clamp(waits.unsubscribeMs)};
}

ConsumerWaits Server::waits()
{
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
}

int Server::waitingPolls()
{
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_;
}

// The epoch stays the same, so sessions and consumers remain valid afterwards. With downMs of 0 or
// less the moment is already reached: waiting polls wake, find the server up and go on waiting. A
// second call replaces the end of the first.
void Server::restart(int downMs)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        downUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(downMs > 0 ? downMs : 0);
    }
    arrived_.notify_all();
}

// Everything is replaced under one hold of the lock, so no other call sees a half-cleared server.
void Server::reset()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The zero time point lies in the past, which ends a restart still in progress.
        downUntil_ = {};
        // Makes every open session and consumer stale at once, without having to find them.
        ++epoch_;
        hub_.clear();
        late_.clear();
        waits_ = ConsumerWaits{};
        dropLogs();
        catalog_.databases.clear();
        vgroupIds_ = 1;
        users_.clear();
        // The record is made anew with a fresh salt, and a root password changed since the start
        // goes back to the initial one.
        users_[kRootUser] = makeUser(initialRootPassword());
    }
    // Waiting polls wake, find their consumer's epoch outdated and return ConsumerClosed.
    arrived_.notify_all();
}

} // namespace taosemb
