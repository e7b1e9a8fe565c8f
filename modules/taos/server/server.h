// The in-process server: one per process, shared by every connection and consumer.
//
// All state (users, catalog, topics, groups) sits behind one mutex; statements are parsed
// before taking it. Polls wait on one condition variable that publishing, subscribing, closing
// and reset notify, so a waiting poll wakes as soon as there may be something for it.
#pragma once

#include "storage/catalog.h"
#include "base/errors.h"
#include "base/statements.h"
#include "storage/wal.h"
#include "topics/topics.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace taosemb {

struct Session {
    std::string user;
    std::string db;     // current database, empty for none; guarded by the server's lock
    uint64_t epoch = 0; // server epoch it was opened in
};
using SessionPtr = std::shared_ptr<Session>;

// The rows one statement wrote to one table, as the topics' log receives them.
struct TableWrite {
    Database *db;
    std::shared_ptr<Table> table;
    StagedRows rows;
};

struct QueryResult {
    Status status;
    int affected = 0;
    Block block; // block.schema null: a statement without rows
};

// A prepared INSERT's view of its table, which its values are bound against: the columns and
// tags as they are when the table is named. Schemas never change once made, so the view may be
// kept and read without the server's lock.
struct InsertShape {
    std::string db;
    Precision precision = Precision::Milli;
    SchemaPtr columns;
    SchemaPtr tags;      // the super table's: of a child table, or of USING; null for a normal table
    bool exists = false; // the table is there (a USING table is made when rows are written)
};

// Rows bound for one table, encoded with the columns of its shape.
struct BoundWrite {
    Name table;          // db set
    SchemaPtr columns;   // the shape's
    bool autoCreate = false;
    Name stable;         // USING: the super table
    bool tagsSet = false;
    std::vector<uint64_t> tagRow; // encoded with the super table's tags
    StagedRows rows;
};

// Where and as whom to connect; null pointers mean "not given".
struct Login {
    const char *host = nullptr;
    const char *user = nullptr;
    const char *pass = nullptr;
    int port = 0;
    // taos_connect_auth: the password's MD5 digest in hexadecimal, instead of pass.
    const char *auth = nullptr;
};

// The password of the initial "root" account, and the consumers' default password: the
// setting HALVERN_TAOS_ROOT_PASSWORD from the environment, "taosdata" (the client library's
// documented initial account) when it is not set. Read once per process.
const std::string &initialRootPassword();

// Waits of the real client library that a test may ask for (taosctl_set_waits), in
// milliseconds; 0 is none.
struct ConsumerWaits {
    int subscribeMs = 0;   // tmq_subscribe returns this long after it subscribed
    int assignMs = 0;      // and the consumer is placed on its vgroups this long after that
    int closeMs = 0;       // closing a subscribed consumer waits this long before it leaves
    int unsubscribeMs = 0; // unsubscribing a subscribed consumer: the same
};

class Server {
public:
    static Server &instance();

    Status connect(const Login &login, const char *db, SessionPtr &out);
    void query(Session &s, std::string_view sql, QueryResult &out);
    // A statement parsed already (a prepared statement's, its parameters bound), run as query()
    // runs one.
    void execute(Session &s, Statement &st, QueryResult &out);
    // The shape a prepared INSERT binds against: table (in db, or the session's database), or
    // with USING a table of usingStable that may not be there yet.
    Status shapeOf(Session &s, const Name &table, const Name *usingStable, InsertShape &out);
    // Whether the table a query reads is there, as the client finds out before it runs it.
    Status checkQuery(Session &s, const Select &sel);
    // The session's current database, empty for none.
    std::string currentDatabase(Session &s);
    // Writes a prepared INSERT's bound rows as one statement: all or (on any failure) none.
    void writeBound(Session &s, std::vector<BoundWrite> &writes, QueryResult &out);
    // Makes db (a name as stored: not folded, not quoted) the session's current database, as
    // USE does (taos_select_db). Fails with DbNotExist when there is none of that name.
    Status selectDatabase(Session &s, const std::string &db);
    // What taos_validate_sql says of sql: the parser's verdict, and for a query (SELECT,
    // DESCRIBE) whether what it reads is there, as the real parser checks it. Runs nothing
    // that changes anything.
    Status validate(Session &s, std::string_view sql);
    // The vgroup a table of db of that name is (or would be) in, as the client computes it from
    // the database's vgroups (taos_get_table_vgId): the table need not exist.
    Status tableVgroup(Session &s, const std::string &db, const std::string &table, int32_t &vgId);
    // The session's current database ("" for none), and dropping it (taos_get_current_db,
    // taos_reset_current_db).
    std::string currentDatabase(const Session &s);
    void resetDatabase(Session &s);

    Status newConsumer(const Login &login, const ConsumerSettings &settings, ConsumerPtr &out);
    Status subscribe(Consumer &c, const std::vector<std::string> &topics);
    Status unsubscribe(Consumer &c);

    struct PollResult {
        bool got = false;       // a message is in the Delivery
        Status failure;         // the poll failed at once (not set when the time ran out)
        bool autoCommitted = false; // the poll committed c's positions first
        Status autoCommit;          // and how that went
    };
    // Next message for c, waiting up to timeoutMs (negative: until one arrives) for data of its
    // vgroups. Fails at once when c was closed or the server reset, when a topic of its
    // subscription was dropped, or when a vgroup of it has no position.
    PollResult poll(Consumer &c, int64_t timeoutMs, Delivery &out);
    // Commits d's vgroup, or (d null) every vgroup of c at its position.
    Status commit(Consumer &c, const Delivery *d);
    // Commits offset for c's vgroup vgId of topic (tmq_commit_offset_sync).
    Status commitOffset(Consumer &c, const std::string &topic, int32_t vgId, int64_t offset);
    Status close(Consumer &c);

    // The consumer side of tmq_get_topic_assignment, tmq_offset_seek, tmq_position and
    // tmq_committed (topics/topics.h).
    Status assignment(Consumer &c, const std::string &topic, std::vector<AssignmentInfo> &out);
    Status seek(Consumer &c, const std::string &topic, int32_t vgId, int64_t offset);
    Status position(Consumer &c, const std::string &topic, int32_t vgId, int64_t &out);
    Status committed(Consumer &c, const std::string &topic, int32_t vgId, int64_t &out);
    // The names c is subscribed to, in the order given.
    Status subscription(Consumer &c, std::vector<std::string> &out);

    // Back to one user root/taosdata and nothing else, no waits; wakes every waiting poll.
    void reset();
    // A restart as clients see it: for downMs every call that reaches the server fails with
    // ConnectFailed (a waiting poll returns at once), then the same connections and consumers
    // work again, with everything the server held (data, topics, groups, positions).
    void restart(int downMs);

    void setWaits(const ConsumerWaits &waits);
    ConsumerWaits waits();

    // Polls blocked in a wait right now.
    int waitingPolls();

private:
    Server();
    ~Server();
    // Empties every log and the tables' topic lists, which would otherwise hold each other.
    void dropLogs();

    struct User {
        std::array<uint8_t, 16> salt{};
        std::array<uint8_t, 32> digest{};
        int64_t created = 0; // milliseconds since the epoch
    };
    User makeUser(std::string_view password);
    // Whether secret, the MD5 digest of a password in hexadecimal (the form the client sends),
    // is u's.
    static bool secretMatches(const User &u, std::string_view secret);
    Status checkLogin(const Login &login) const;
    bool consumerLive(const Consumer &c) const { return !c.closed && c.epoch == epoch_; }
    // Places the consumers whose late placement is due; called with mu_ held before anything
    // that reads or writes a vgroup's log, so that a late `latest` is fixed before any write
    // made after its moment.
    void placeDue(std::chrono::steady_clock::time_point now);
    // The wait a subscribed consumer makes before it closes or unsubscribes: ms, or 0 when it is
    // not subscribed or not live.
    int leaveWait(Consumer &c, int ConsumerWaits::*which);
    // Whether user may drop or read what owner created: its creator, and root, may.
    static bool mayUse(const std::string &user, const std::string &owner);

    // Statement runners (execute/execute.cpp); called with mu_ held. Each validates everything before
    // it changes anything, so a failing statement leaves the server as it was.
    Status run(Session &s, Statement &st, QueryResult &out, bool &published);
    Status resolveDb(Session &s, const std::string &name, Database *&db);
    Status run(Session &s, CreateDatabase &st, QueryResult &out);
    Status run(Session &s, DropDatabase &st, QueryResult &out);
    Status run(Session &s, UseDatabase &st, QueryResult &out);
    Status run(Session &s, ShowDatabases &st, QueryResult &out);
    Status run(Session &s, ShowCreateDatabase &st, QueryResult &out);
    Status run(Session &s, ShowTopics &st, QueryResult &out);
    Status run(Session &s, ShowTables &st, QueryResult &out);
    Status run(Session &s, CreateStable &st, QueryResult &out);
    Status run(Session &s, CreateTable &st, QueryResult &out);
    Status run(Session &s, CreateChildTable &st, QueryResult &out);
    Status run(Session &s, DropTable &st, QueryResult &out);
    Status checkDropTable(Session &s, const DropTable &st); // a normal or child table
    Status run(Session &s, Insert &st, QueryResult &out, bool &published);
    // A table's rows of one statement, checked and waiting to be written.
    struct PendingWrite {
        Database *db;
        std::shared_ptr<Table> table;
        bool created; // made by this statement (USING)
        StagedRows rows;
    };
    // Sorts each table's rows by timestamp as the client sends them, refuses the lot when a row
    // is out of the database's range, else writes every table and hands the rows to the topics.
    Status applyWrites(std::vector<PendingWrite> &pending, int64_t now, QueryResult &out, bool &published);
    Status runBound(Session &s, std::vector<BoundWrite> &writes, QueryResult &out, bool &published);
    // Whether a call that reaches the server may run: not down, not reset, its user there.
    Status reachable(Session &s);
    template <typename Run> void runStatement(Session &s, QueryResult &out, Run run);
    Status insertSelect(Session &s, Insert &st, QueryResult &out, bool &published);
    Status run(Session &s, Select &st, QueryResult &out);
    Status systemTable(const Select &st, QueryResult &out);
    void databaseRows(const Schema &schema, std::vector<uint64_t> &words, std::vector<std::size_t> &rows) const;
    void columnRows(const Schema &schema, std::vector<uint64_t> &words, std::vector<std::size_t> &rows) const;
    Status run(Session &s, CreateTopic &st, QueryResult &out);
    Status run(Session &s, DropTopic &st, QueryResult &out, bool &wake);
    Status run(Session &s, CreateUser &st, QueryResult &out);
    Status run(Session &s, AlterUser &st, QueryResult &out);
    Status run(Session &s, DropUser &st, QueryResult &out);
    Status run(Session &s, ShowUsers &st, QueryResult &out);
    Status run(Session &s, Describe &st, QueryResult &out);
    // Hands a statement's writes to the topics (execute/execute_topics.cpp); true when a poll may
    // now find something.
    bool logWrites(std::vector<TableWrite> &writes);
    // db's vgroups, made on first use with ids unique in the server; each starts with its
    // leader's entry.
    const std::vector<VgroupPtr> &vgroupsOf(Database &db);
    // Changes the vgroups of db are told of, each an entry without rows in their logs: one in
    // every vgroup (super tables), or one in each vgroup holding some of the tables.
    void noteAll(Database &db);
    void noteTables(Database &db, const std::vector<std::string> &tables);
    // A CREATE TABLE of a name taken: the vgroup of an existing table is told of it all the same
    // (and refuses it, or does nothing for IF NOT EXISTS).
    void noteExisting(Database &db, const std::string &name);

    // Whether a restart keeps the server unreachable at now; called with mu_ held.
    bool down(std::chrono::steady_clock::time_point now) const { return now < downUntil_; }
    std::chrono::steady_clock::time_point downUntil_{};
    std::mutex mu_;
    std::condition_variable arrived_;
    uint64_t epoch_ = 1;
    uint64_t consumerIds_ = 0;
    int32_t vgroupIds_ = 1; // the first vgroup is 2, as on a fresh real server
    int waiting_ = 0;
    ConsumerWaits waits_;
    std::vector<std::weak_ptr<Consumer>> late_; // consumers placed late, in no order
    std::map<std::string, User> users_;
    Catalog catalog_;
    TopicHub hub_;
    // When information_schema and performance_schema were made: the real server's start.
    const int64_t systemDatabasesCreated_ = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
};

} // namespace taosemb
