// The catalog and storage: databases, super tables, tables and their rows.
//
// Plain data guarded by the server's lock; nothing here locks or knows about topics' logs or
// the client interface. Rows are stored in the row encoding (rowcodec.h) in one word arena per
// table, indexed by timestamp.
#pragma once

#include "base/statements.h"
#include "storage/rowcodec.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace taosemb {

struct Topic;
class Vgroup;

// Rows about to be written to one table, in statement order, encoded in one word vector. A row
// written with a column list holds NULL in the columns it did not name; which those were is kept
// for the topics, which hand on a row with only the columns it was written with.
struct StagedRows {
    struct Row {
        int64_t ts;
        std::size_t offset;
        std::size_t words;
        uint32_t written = 0; // 0: every column; k: the columns of columnSets[k - 1]
    };
    std::vector<uint64_t> words;
    std::vector<Row> rows;
    std::vector<std::vector<bool>> columnSets; // per set: whether column i was written
};

// The rows of one table, ordered by timestamp; at most one row per timestamp.
class RowStore {
public:
    struct Ref {
        int64_t ts;
        std::size_t offset;
        std::size_t words;
    };

    // Writes the staged rows; a row whose timestamp is already stored (or appears again later
    // in the batch) replaces the earlier one.
    void upsert(const StagedRows &batch);

    std::size_t size() const { return refs_.size(); }
    const uint64_t *row(std::size_t i) const { return arena_.data() + refs_[i].offset; }
    std::size_t rowWordCount(std::size_t i) const { return refs_[i].words; }
    int64_t timestamp(std::size_t i) const { return refs_[i].ts; }

private:
    std::size_t append(const uint64_t *words, std::size_t n);
    void replace(Ref &ref, const uint64_t *words, std::size_t n);
    void compactIfWasteful();

    std::vector<uint64_t> arena_;
    std::vector<Ref> refs_;
    std::size_t garbage_ = 0; // arena words no ref points at any more
};

// What information_schema shows of a table made now: its creation time (milliseconds since the
// epoch) and a number no other table of the process has.
int64_t tableCreatedMs();
int64_t newTableUid();

struct SuperTable {
    std::string name;
    int64_t created = tableCreatedMs();
    int64_t uid = newTableUid();
    SchemaPtr columns;
    SchemaPtr tags;
    std::vector<std::string> children;            // child table names, sorted
    std::vector<std::shared_ptr<Topic>> topics;   // topics over this super table
};

struct Table {
    std::string name;
    int64_t created = tableCreatedMs();
    int64_t uid = newTableUid();
    SchemaPtr columns;
    std::shared_ptr<SuperTable> stable;           // null for a normal table
    std::vector<uint64_t> tagRow;                 // tag values, encoded with stable->tags
    RowStore store;
    std::vector<std::shared_ptr<Topic>> topics;   // topics over this very table
    // Set once it is dropped: its rows still in a vgroup's log reach no consumer any more. Read
    // without the server's lock by the builders of messages.
    std::atomic<bool> dropped{false};
};

struct Database {
    std::string name;
    std::string owner; // the user who created it
    int64_t created = 0; // milliseconds since the epoch
    DatabaseOptions options;
    // Tables and super tables share one name space.
    std::map<std::string, std::shared_ptr<Table>> tables;
    std::map<std::string, std::shared_ptr<SuperTable>> stables;
    // Its vgroups' write logs (storage/wal.h), made when a topic or a write first needs them.
    std::vector<std::shared_ptr<Vgroup>> vgroupLogs;

    bool hasName(const std::string &n) const { return tables.count(n) || stables.count(n); }
};

struct Catalog {
    std::map<std::string, std::unique_ptr<Database>> databases;

    Database *find(const std::string &name)
    {
        auto it = databases.find(name);
        return it == databases.end() ? nullptr : it->second.get();
    }
};

} // namespace taosemb
