// Topics, their message logs, consumer groups and consumers.
//
// Plain data and bookkeeping guarded by the server's lock: publishing a message, handing the
// next one to a consumer, and recording group positions. Waiting and waking live in the server.
//
// Delivery rules: each topic has a log of messages with offsets 0, 1, 2, ... A group has, per
// topic, a delivery position ("next": the offset the group hands out next) and a committed
// position. Within a group each message is handed to exactly one consumer, since they share
// "next"; every group has its own positions, so every group sees every message. When the last
// member of a group leaves, "next" falls back to the committed position, so messages the group
// received but never committed are delivered again to its next member.
#pragma once

#include "base/errors.h"
#include "storage/rowcodec.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace taosemb {

// One message: the rows one INSERT wrote to one table, in the topic's columns. Shared, never
// changed once published, by every group's delivery of it.
struct Message {
    std::string topic;
    std::string db;
    std::string table;
    Block block;
    uint64_t seq = 0; // server-wide publication order
};
using MessagePtr = std::shared_ptr<const Message>;

struct Topic {
    std::string name;
    std::string owner;      // the user who created it
    std::string db;
    std::string table;      // the table or super table the topic selects from
    bool overStable = false;
    std::string sql;        // the SELECT as written
    std::vector<Source> sources;
    SchemaPtr schema;       // the topic's columns
    bool sameAsTable = false; // columns are exactly the table's columns, in order
    uint64_t serial = 0;    // unique per topic ever created, so a re-created name is a new topic

    int subscribers = 0;    // live consumers subscribed

    std::deque<MessagePtr> log;
    uint64_t base = 0;      // offset of log.front()
    uint64_t end() const { return base + log.size(); }
};
using TopicPtr = std::shared_ptr<Topic>;

enum class OffsetReset { Earliest, Latest, None };

struct GroupPosition {
    uint64_t committed = 0;
    uint64_t next = 0;
    int members = 0; // consumers of the group subscribed to the topic
};

struct Group {
    std::unordered_map<uint64_t, GroupPosition> positions; // by topic serial
};

struct ConsumerSettings {
    std::string groupId;
    std::string clientId;
    bool autoCommit = true;
    int64_t autoCommitIntervalMs = 5000;
    OffsetReset offsetReset = OffsetReset::Earliest;
    bool withTableName = true;
};

struct Consumer {
    uint64_t id = 0;
    std::string user;                                 // the user it logged in as
    ConsumerSettings settings;
    std::vector<TopicPtr> topics;                     // subscribed
    std::unordered_map<uint64_t, uint64_t> delivered; // topic serial -> offset after the last one handed out
    bool closed = false;
    uint64_t epoch = 0;                               // server epoch it was made in
    std::chrono::steady_clock::time_point lastAutoCommit;
};
using ConsumerPtr = std::shared_ptr<Consumer>;

// A message handed to a consumer, with what a commit of it needs.
struct Delivery {
    MessagePtr message;
    uint64_t topicSerial = 0;
    uint64_t offset = 0;
    uint64_t consumerId = 0;
    std::string groupId;
};

class TopicHub {
public:
    std::map<std::string, TopicPtr> topics;

    TopicPtr find(const std::string &name) const;
    uint64_t newSerial() { return ++serials_; }

    // Appends a message to a topic's log.
    void publish(Topic &t, std::shared_ptr<Message> m);

    void dropTopic(const TopicPtr &t);

    // Replaces c's subscription (all names must exist). An empty list unsubscribes.
    Status subscribe(Consumer &c, const std::vector<std::string> &names);
    void unsubscribe(Consumer &c);

    // Hands c the next message of its topics, oldest publication first. False when none waits.
    bool take(Consumer &c, Delivery &out);

    // Records c's group position: up to and including d, or (d null) everything handed to c.
    Status commit(Consumer &c, const Delivery *d);

    // Forgets all topics, groups and consumers.
    void clear();

private:
    void leaveGroup(Consumer &c);
    void trim(Topic &t);

    // Messages kept in a log even when every group has committed them, so that a group that
    // starts later with "earliest" still finds recent history.
    static constexpr std::size_t kRetain = 1024;

    std::map<std::string, Group> groups_;
    uint64_t serials_ = 0;
    uint64_t seq_ = 0;
};

} // namespace taosemb
