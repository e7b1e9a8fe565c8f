// Topics, consumer groups and consumers over the vgroups' write logs.
//
// Plain data and bookkeeping guarded by the server's lock; waiting and waking live in the server.
//
// A topic reads the logs of its database's vgroups (storage/wal.h). A consumer group divides each
// subscribed topic's vgroups among its live members: with n vgroups and m members each member has
// n/m of them and n mod m members one more. The division is made again whenever a member
// subscribes, unsubscribes or closes, moving as few vgroups as it can. A member reads only its own
// vgroups, so all the rows of one table reach one member, in write order.
//
// Positions are log versions. A member's position in a vgroup is the version it reads next. The
// group keeps a committed offset per topic and vgroup; a member newly given a vgroup starts at that
// offset, or, when nothing was committed, where its auto.offset.reset says (earliest: the first
// version kept, latest: after the last, none: nowhere, and its polls fail). Progress a member did
// not commit is lost when the vgroup moves: its next owner starts again at the committed offset.
//
// One poll hands out one message: consecutive writes of one vgroup that the topic selects, whole,
// at most kMessageRows rows and kMessageWords words of row data (a single larger write comes
// alone), as blocks of one table each; the blocks of AS STABLE and AS DATABASE topics hold the
// columns each row was written with only, so a change of those starts a block too.
//
// The logs count what the real server's vnodes write (see storage/wal.h): a vgroup given to a
// member, a vgroup left by a group's last member, a changed committed offset and a dropped topic
// are each an entry without rows.
#pragma once

#include "base/errors.h"
#include "query/filter.h"
#include "storage/rowcodec.h"
#include "storage/wal.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace taosemb {

constexpr std::size_t kMessageRows = 4096;
constexpr std::size_t kMessageWords = std::size_t(1) << 20; // 8 MiB of row data

enum class TopicKind {
    Query,    // AS SELECT ... FROM a table or super table
    Stable,   // AS STABLE: a super table's data columns
    Database, // AS DATABASE: every table's columns
};

struct Topic {
    std::string name;
    std::string owner;      // the user who created it
    std::string db;
    TopicKind kind = TopicKind::Query;
    std::string table;      // the table or super table it reads (Query, Stable)
    bool overStable = false;
    // Which writes it reads, compared by identity only. A super table a topic reads cannot be
    // dropped while the topic exists; a table can, and the topic holds it so that no table made
    // later takes its place.
    std::shared_ptr<const Table> fromTable;
    const SuperTable *fromStable = nullptr;
    std::string sql;        // the statement after AS, as written
    std::string statement;  // the whole statement, as information_schema.ins_topics shows it
    int64_t created = 0;    // milliseconds since the epoch
    std::vector<Source> sources; // Query: the selected columns and tags
    SchemaPtr schema;            // Query, Stable: the topic's columns
    bool sameAsTable = false;    // the rows are the tables' rows as stored
    Filter filter;               // its WHERE condition; empty: every row
    Precision precision = Precision::Milli; // of its database
    uint64_t serial = 0;    // unique per topic ever created, so a re-created name is a new topic
    std::vector<VgroupPtr> vgroups; // its database's, by id

    int subscribers = 0;    // live consumers subscribed
    bool dropped = false;   // dropped while subscribed (FORCE): its consumers' polls fail
};
using TopicPtr = std::shared_ptr<Topic>;

enum class OffsetReset { Earliest, Latest, None };

// A consumer's settings, with the client library's defaults.
struct ConsumerSettings {
    std::string groupId;
    std::string clientId;
    bool autoCommit = true;
    int64_t autoCommitIntervalMs = 5000;
    OffsetReset offsetReset = OffsetReset::Latest; // the default of the 3.3 series
    bool withTableName = true; // accepted; the real server sends table names whatever it says
    // Accepted and kept; the embedded server has no use for them.
    bool snapshot = false;
    bool replay = false;
    int64_t sessionTimeoutMs = 12000;
    int64_t heartbeatIntervalMs = 3000;
    int64_t maxPollIntervalMs = 300000;
};

// group.id is cut to this many characters.
constexpr std::size_t kMaxGroupIdLength = 192;

// One vgroup of one topic held by a consumer.
struct Assignment {
    TopicPtr topic;
    VgroupPtr vgroup;
    int64_t position = 0;
    bool positioned = true; // false: auto.offset.reset none and nothing committed
    // false: given to a consumer whose placement comes late (a test's wait), which neither
    // reads it nor has a position in it until it is placed, or seeks there
    bool placed = true;
};

struct Consumer : std::enable_shared_from_this<Consumer> {
    uint64_t id = 0;
    std::string user;                // the user it logged in as
    ConsumerSettings settings;
    std::vector<TopicPtr> topics;    // subscribed, in the order given
    std::unordered_map<std::string, TopicPtr> topicByName; // the same, by name
    std::vector<Assignment> assigned;
    // Where each topic's entries of `assigned` are, so that the calls naming a topic and a
    // vgroup do not look through every vgroup of every topic; made again after any change.
    std::unordered_map<const Topic *, std::vector<std::size_t>> assignedByTopic;
    bool assignedIndexed = false;
    std::size_t nextPick = 0;        // where the next poll starts looking, so vgroups take turns
    bool initialized = false;        // polled or asked for an assignment since subscribing
    bool left = false;               // its last subscription named no topic: the server dropped it
    // Vgroups given to it are not placed before placeAt (a test's late assignment).
    bool late = false;
    std::chrono::steady_clock::time_point placeAt;
    bool closed = false;
    uint64_t epoch = 0;              // server epoch it was made in
    std::chrono::steady_clock::time_point lastAutoCommit;
};
using ConsumerPtr = std::shared_ptr<Consumer>;

// One block of a message: rows of one table.
struct MessageBlock {
    std::string table;
    Block block;
};

// A consumed message: data of one vgroup of one topic. Shared, never changed once built.
struct Message {
    std::string topic;
    std::string db;
    uint64_t topicSerial = 0;
    int32_t vgId = 0;
    int64_t offset = 0;    // version of its first write
    int64_t end = 0;       // the position after it
    int64_t requested = 0; // the position the poll read from (tmq_get_vgroup_offset)
    std::vector<MessageBlock> blocks;
    std::size_t rows = 0;
    std::size_t maxFields = 0; // the widest block's column count
    // The real server sends the table names of AS STABLE and AS DATABASE topics only, none for
    // AS SELECT topics: tmq_get_table_name is then null for every row.
    bool tableNames = true;
};
using MessagePtr = std::shared_ptr<const Message>;

// A message handed to a consumer, with what a commit of it needs.
struct Delivery {
    MessagePtr message;
    uint64_t consumerId = 0;
};

// What a poll took from a log, made into a message outside the server's lock.
struct Pick {
    TopicPtr topic;
    int32_t vgId = 0;
    int64_t from = 0;
    int64_t offset = 0;
    int64_t end = 0;
    std::vector<WalEntryPtr> entries;
};

// Builds the message of a pick: the topic's rows of its entries. Needs no lock.
void buildMessage(const Pick &pick, Message &out);

// One row of tmq_get_topic_assignment.
struct AssignmentInfo {
    int32_t vgId = 0;
    int64_t currentOffset = 0;
    int64_t begin = 0;
    int64_t end = 0;
};

class TopicHub {
public:
    std::map<std::string, TopicPtr> topics;

    TopicPtr find(const std::string &name) const;
    uint64_t newSerial() { return ++serials_; }

    // Removes a topic. Consumers still subscribed to it (a forced drop) lose its vgroups and
    // their polls fail until they subscribe again.
    void dropTopic(const TopicPtr &t);

    // Replaces c's subscription (all names must exist); topics it keeps keep their vgroups. An
    // empty list unsubscribes.
    Status subscribe(Consumer &c, const std::vector<std::string> &names);
    void unsubscribe(Consumer &c);

    enum class Take { Data, Nothing, Failed };
    // Takes the next writes of c's vgroups, the vgroups taking turns, and moves c's position past
    // them. Failed (with why) when c cannot poll: a topic of its subscription was dropped, or a
    // vgroup has no position.
    Take take(Consumer &c, Pick &out, Status &why);

    // Records committed offsets: d's vgroup at the position after d, or (d null) every vgroup
    // of c at c's position. A commit the consumer asks for is an entry of each vgroup's log
    // whose offset it changes; the periodic automatic commit (automatic) is none, as real
    // 3.3.6 and 3.3.2.0 servers show it: a consumer that polls on keeps committed equal to its
    // position.
    Status commit(Consumer &c, const Delivery *d, bool automatic = false);
    // Records offset as the committed offset of c's vgroup vgId of topic, checked as a seek is
    // (tmq_commit_offset_sync). -1 commits nothing.
    Status commitOffset(Consumer &c, const std::string &topic, int32_t vgId, int64_t offset);

    // c's vgroups of a subscribed topic, with its position and the log's bounds.
    Status assignment(Consumer &c, const std::string &topic, std::vector<AssignmentInfo> &out);
    Status seek(Consumer &c, const std::string &topic, int32_t vgId, int64_t offset);
    Status position(Consumer &c, const std::string &topic, int32_t vgId, int64_t &out);
    Status committed(Consumer &c, const std::string &topic, int32_t vgId, int64_t &out);

    // Places c on the vgroups it was given late: each starts where a vgroup given now would.
    void placeLate(Consumer &c);

    // Drops history of vg that no consumer needs any more and that is past the log's limits.
    void retain(Vgroup &vg, int64_t nowMs);

    // Forgets all topics, groups and consumers.
    void clear();

private:
    struct GroupTopic {
        std::vector<Consumer *> members;      // live members, in the order they joined
        std::map<int32_t, int64_t> committed; // by vgroup id
    };
    struct Group {
        std::unordered_map<uint64_t, GroupTopic> topics; // by topic serial
    };

    void join(Consumer &c, const TopicPtr &t);
    void leave(Consumer &c, const TopicPtr &t);
    void rebalance(GroupTopic &gt, const TopicPtr &t);
    // Fixes a's position as a vgroup newly given to c starts.
    void place(Consumer &c, const GroupTopic &gt, Assignment &a) const;
    // Where a, not yet placed, would start if it were placed now; positioned false for none.
    void placeProbe(Consumer &c, const Assignment &a, int64_t &position, bool &positioned) const;
    Status findAssignment(Consumer &c, const std::string &topic, int32_t vgId, Assignment *&out);
    // Records a committed offset of vg; a changed one is an entry of vg's log unless automatic.
    void record(GroupTopic &gt, Vgroup &vg, int64_t offset, bool automatic = false);
    // An entry without rows in vg's log (or in every vgroup of t): a change it is told of.
    void note(Vgroup &vg, int64_t nowMs);
    void noteAll(const Topic &t);
    int64_t floorOf(const Vgroup &vg) const;

    std::map<std::string, Group> groups_;
    uint64_t serials_ = 0;
};

} // namespace taosemb
