// Vgroups and their write logs.
//
// A database's tables are spread over its vgroups by a hash of the table name; each vgroup keeps
// an ordered log with a version that counts up from 0. As on a real vnode, the log holds more than
// the rows: its first entry is the one a vgroup's leader writes when it takes office, and every
// change a vgroup is told of takes a version too (tables created, altered and dropped, a topic's
// consumers placed on it, offsets committed), each as an entry without rows. A statement that
// wrote rows to a vgroup's tables is one entry of its rows. Topics read these logs, skipping the
// entries without rows: a consumer's offset in a vgroup is a version. Entries are immutable once appended, so a poll may read them outside the server's
// lock; the log itself changes only under that lock.
//
// The log lives in memory. Beyond the entries that consumers still need (positions, committed
// offsets; see TopicHub::retain), a vgroup keeps at most kHistoryRows rows of history (an entry
// without rows counting as one), and none older than its database's WAL_RETENTION_PERIOD.
#pragma once

#include "storage/catalog.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace taosemb {

// One table's rows in one write, with the columns each row was written with. The table's name,
// columns, super table and tags never change once it exists, so they may be read without the
// server's lock.
struct WalPart {
    std::shared_ptr<const Table> table;
    StagedRows rows;
};

struct WalEntry {
    int64_t version = 0;
    int64_t writtenMs = 0;   // steady clock, for retention
    int64_t wallNs = 0;      // the statement's instant: NOW for a topic's condition
    std::size_t rowCount = 0;
    std::size_t wordCount = 0;
    std::vector<WalPart> parts; // in statement order
};
using WalEntryPtr = std::shared_ptr<const WalEntry>;

class Vgroup {
public:
    // History kept beyond what consumers need, at most.
    static constexpr std::size_t kHistoryRows = std::size_t(1) << 20;

    // retentionMs: the database's WAL_RETENTION_PERIOD; negative for no age limit.
    Vgroup(int32_t id, int64_t retentionMs) : id_(id), retentionMs_(retentionMs) {}

    int32_t id() const { return id_; }
    int64_t begin() const { return begin_; }                  // first version kept
    int64_t end() const { return begin_ + int64_t(entries_.size()); } // one past the last
    const WalEntryPtr &at(int64_t version) const { return entries_[std::size_t(version - begin_)]; }

    void append(std::vector<WalPart> parts, int64_t nowMs, int64_t wallNs);
    // An entry without rows: a change the vgroup was told of.
    void note(int64_t nowMs) { append({}, nowMs, 0); }
    // Drops every entry (server reset): entries hold their tables, which hold their topics,
    // which hold their vgroups.
    void clear();

    // Whether dropping the oldest entries could be due: more history than kHistoryRows, or an
    // entry older than the retention period.
    bool mayTrim(int64_t nowMs) const;
    // Drops the oldest entries below version `floor` that are past either limit.
    void trim(int64_t floor, int64_t nowMs);

    // Log end at which a trim that was held back by consumers is tried again.
    int64_t nextTrimCheck = 0;

private:
    bool pastLimit(const WalEntry &e, int64_t nowMs) const;

    int32_t id_;
    int64_t retentionMs_;
    std::deque<WalEntryPtr> entries_;
    int64_t begin_ = 0;
    std::size_t rows_ = 0; // rows in entries_, an entry without rows counting as one
};
using VgroupPtr = std::shared_ptr<Vgroup>;

// MurmurHash3 (x86, 32 bits) of data with the given seed.
uint32_t murmur3_32(std::string_view data, uint32_t seed);

// The vgroup (0 .. count-1) of database db that holds a table, as the real server places tables:
// the 32-bit hash of "1.<db>.<table>" (1: the account every name of the community server has),
// its range cut into count equal slices, the last one taking the rest.
std::size_t vgroupOf(std::string_view db, std::string_view table, std::size_t count);

int64_t steadyMs();

} // namespace taosemb
