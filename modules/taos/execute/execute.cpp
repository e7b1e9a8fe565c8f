// Running parsed statements against the catalog and the topics (called with the server lock).
#include "execute/execute_support.h"
#include "base/version.h"
#include "server/server.h"

#include "query/filter.h"
#include "query/select.h"
#include "storage/convert.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include <netdb.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace taosemb {

namespace {

constexpr std::size_t kMaxColumns = 4096;
constexpr std::size_t kMaxTags = 128;
constexpr const char *kTimestampNull = "primary timestamp column can not be null";

// The last timestamp a database of each precision takes: 2970-01-01 in ms and us, 2262-01-01
// in ns.
constexpr int64_t kMaxKey[] = {31556995200000LL, 31556995200000000LL, 9214646400000000000LL};

// Sorts the rows by timestamp, keeping of equal timestamps only the one given last.
void sortByTimestamp(StagedRows &staged)
{
    auto &rows = staged.rows;
    // The common batch is in order already, without a repeated timestamp.
    const auto notIncreasing = [](const StagedRows::Row &a, const StagedRows::Row &b) { return a.ts >= b.ts; };
    if (std::adjacent_find(rows.begin(), rows.end(), notIncreasing) == rows.end()) return;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StagedRows::Row &a, const StagedRows::Row &b) { return a.ts < b.ts; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + 1 < rows.size() && rows[i + 1].ts == rows[i].ts) continue;
        rows[kept++] = rows[i];
    }
    rows.resize(kept);
}

// Whether every row lies in [now - keep2, the last key] of the database's precision.
bool keepsAll(const DatabaseOptions &o, int64_t nowNs, const StagedRows &rows)
{
    const int64_t unitsPerMinute = 60 * unitsPerSecond(o.precision);
    const int64_t now = TimeBase{nowNs, o.precision}.now();
    // A long KEEP in ns reaches past the 64-bit range: then nothing is too old.
    const uint64_t keep = static_cast<uint64_t>(o.keepMinutes[2]);
    const uint64_t room = static_cast<uint64_t>(now) - static_cast<uint64_t>(INT64_MIN); // now - INT64_MIN
    const int64_t first = keep > room / static_cast<uint64_t>(unitsPerMinute)
                              ? INT64_MIN
                              : static_cast<int64_t>(static_cast<uint64_t>(now) - keep * unitsPerMinute);
    const int64_t last = kMaxKey[static_cast<int>(o.precision)];
    for (const StagedRows::Row &r : rows.rows) {
        if (r.ts < first || r.ts > last) return false;
    }
    return true;
}

} // namespace

int64_t nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t nowMs() { return nowNs() / 1000000; }

std::string qualified(const std::string &db, const std::string &name) { return db + "." + name; }

namespace {

SchemaPtr schemaOf(const std::vector<ColumnDef> &defs)
{
    std::vector<Field> fields;
    fields.reserve(defs.size());
    for (const ColumnDef &d : defs) fields.push_back(Field{d.name, d.type, d.length});
    return std::make_shared<Schema>(std::move(fields));
}

Status checkColumns(const std::vector<ColumnDef> &columns, const std::vector<ColumnDef> *tags)
{
    if (columns.empty() || columns.front().type != ColType::Timestamp)
        return fail(err::FirstColumnTimestamp, "First column must be timestamp");
    if (columns.size() > kMaxColumns)
        return fail(err::InvalidSchema, "Too many columns: at most " + std::to_string(kMaxColumns));
    if (tags && (tags->empty() || tags->size() > kMaxTags))
        return fail(err::InvalidSchema, "Invalid number of tag columns: 1 to " + std::to_string(kMaxTags));
    // JSON is a tag type, and a JSON tag is the super table's only tag.
    for (const ColumnDef &c : columns) {
        if (c.type == ColType::Json) return fail(err::OnlyTagJson, "Only tag can be json type");
    }
    if (tags && tags->size() > 1) {
        for (const ColumnDef &c : *tags) {
            if (c.type == ColType::Json) return fail(err::OnlyOneJsonTag, "Only one tag if there is a json tag");
        }
    }
    std::unordered_set<std::string> seen;
    for (const ColumnDef &c : columns) {
        if (!seen.insert(c.name).second) return fail(err::DuplicatedColumn);
    }
    if (tags) {
        for (const ColumnDef &c : *tags) {
            if (!seen.insert(c.name).second) return fail(err::DuplicatedColumn);
        }
    }
    return Status::success();
}

int indexOf(const Schema &s, const std::string &name)
{
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        if (s.fields[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Encodes the tag values of a child table (named tags, or all in order) as one row; sql is the
// statement they are part of.
Status encodeTags(const SuperTable &st, const std::vector<std::string> &names, const std::vector<Literal> &values,
                  const TimeBase &time, std::string_view sql, std::vector<uint64_t> &out)
{
    const Schema &tags = *st.tags;
    std::vector<int> valueOf(tags.size(), -1);
    if (names.empty()) {
        if (values.size() != tags.size()) return fail(err::TagsNotMatched);
        for (std::size_t i = 0; i < tags.size(); ++i) valueOf[i] = static_cast<int>(i);
    } else {
        if (values.size() != names.size()) return fail(err::TagsNotMatched);
        for (std::size_t k = 0; k < names.size(); ++k) {
            const int i = indexOf(tags, names[k]);
            if (i < 0) return fail(err::InvalidColumn, "Invalid column name: " + names[k]);
            if (valueOf[i] >= 0) return fail(err::DuplicatedColumn);
            valueOf[i] = static_cast<int>(k);
        }
    }
    RowWriter w(out);
    w.begin(tags.size());
    Status status;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (valueOf[i] < 0) {
            w.putNull();
        } else if (!putLiteral(w, tags.fields[i], values[valueOf[i]], time, sql, status)) {
            return status;
        }
    }
    return Status::success();
}

} // namespace

namespace {

// Whether a CREATE of `name` in db stops before creating: true with status set when the name is
// taken, which is success under IF NOT EXISTS when it is taken by one of `sameKind`.
template <typename Map>
bool nameTaken(const Database &db, const std::string &name, bool ifNotExists, const Map &sameKind, Status &status)
{
    if (!db.hasName(name)) return false;
    if (ifNotExists && sameKind.count(name)) status = Status::success();
    else status = fail(db.stables.count(name) ? err::StableAlreadyExists : err::TableAlreadyExists);
    return true;
}

} // namespace

SchemaPtr singleTextColumn(const char *name, int32_t length)
{
    return std::make_shared<Schema>(std::vector<Field>{Field{name, ColType::VarChar, length}});
}

void addTextRow(Block &b, std::initializer_list<std::string_view> values)
{
    b.rows.push_back(b.words.size());
    RowWriter w(b.words);
    w.begin(values.size());
    for (std::string_view v : values) w.putText(v.data(), v.size());
}

namespace {

// The statement that creates db with the options it keeps, in the real server's order.
std::string createDatabaseText(const Database &db)
{
    const DatabaseOptions &o = db.options;
    std::string keep;
    for (int i = 0; i < 3; ++i) keep += (i ? "," : "") + std::to_string(o.keepMinutes[i]) + "m";
    return "CREATE DATABASE `" + db.name + "` BUFFER " + std::to_string(o.bufferMb) + " CACHEMODEL '" + o.cacheModel
           + "' DURATION " + std::to_string(o.durationMinutes) + "m KEEP " + keep + " PRECISION '"
           + precisionName(o.precision) + "' REPLICA " + std::to_string(o.replica) + " VGROUPS "
           + std::to_string(o.vgroups) + " WAL_RETENTION_PERIOD " + std::to_string(o.walRetentionSeconds)
           + " WAL_RETENTION_SIZE " + std::to_string(o.walRetentionSizeKb);
}

} // namespace

Status Server::run(Session &s, Statement &st, QueryResult &out, bool &published)
{
    return std::visit(
        [&](auto &x) -> Status {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Insert> || std::is_same_v<T, DropTopic>) return run(s, x, out, published);
            else return run(s, x, out);
        },
        st);
}

Status Server::resolveDb(Session &s, const std::string &name, Database *&db)
{
    const std::string &n = name.empty() ? s.db : name;
    if (n.empty()) return fail(err::DbNotSpecified);
    db = catalog_.find(n);
    if (!db) return fail(err::DbNotExist);
    return Status::success();
}

Status Server::run(Session &s, CreateDatabase &st, QueryResult &)
{
    if (catalog_.find(st.name)) {
        if (st.ifNotExists) return Status::success();
        return fail(err::DbAlreadyExists);
    }
    auto db = std::make_unique<Database>();
    db->name = st.name;
    db->owner = s.user;
    db->created = nowMs();
    db->options = st.options;
    // Its vgroups are made now, numbered as the real server numbers them.
    vgroupsOf(*db);
    catalog_.databases.emplace(st.name, std::move(db));
    return Status::success();
}

Status Server::run(Session &, DropDatabase &st, QueryResult &)
{
    const Database *db = catalog_.find(st.name);
    if (!db) {
        if (st.ifExists) return Status::success();
        return fail(err::DbNotExist);
    }
    for (const auto &t : hub_.topics) {
        if (t.second->db == st.name)
            return fail(err::UsedByTopic);
    }
    catalog_.databases.erase(st.name);
    return Status::success();
}

Status Server::run(Session &s, UseDatabase &st, QueryResult &)
{
    if (!catalog_.find(st.name)) return fail(err::DbNotExist);
    s.db = st.name;
    return Status::success();
}

Status Server::run(Session &, ShowDatabases &, QueryResult &out)
{
    // The real server lists its two system databases first; they hold nothing here.
    out.block.schema = singleTextColumn("name", static_cast<int32_t>(kMaxNameLength));
    addTextRow(out.block, {"information_schema"});
    addTextRow(out.block, {"performance_schema"});
    for (const auto &d : catalog_.databases) addTextRow(out.block, {d.first});
    return Status::success();
}

Status Server::run(Session &, ShowCreateDatabase &st, QueryResult &out)
{
    const Database *db = catalog_.find(st.name);
    if (!db) return fail(err::DbNotExist, "Database not exist");
    out.block.schema = std::make_shared<Schema>(std::vector<Field>{
        Field{"Database", ColType::VarChar, static_cast<int32_t>(kMaxNameLength) - 1},
        Field{"Create Database", ColType::VarChar, 65517}});
    addTextRow(out.block, {db->name, createDatabaseText(*db)});
    out.affected = 1;
    return Status::success();
}

Status Server::run(Session &s, ShowTables &st, QueryResult &out)
{
    Database *db = nullptr;
    Status status = resolveDb(s, st.db, db);
    if (!status.ok()) return status;
    Filter like;
    if (st.like) {
        const Schema none{std::vector<Field>{}};
        status = Filter::bind(*st.like, none, nullptr, db->options.precision, like);
        if (!status.ok()) return status;
    }
    auto listed = [&](const std::string &name) { return like.empty() || like.matches(Filter::Row{nullptr, nullptr, name, 0}); };
    out.block.schema = singleTextColumn(st.stables ? "stable_name" : "table_name", kMaxTableNameWidth);
    if (st.stables) {
        for (const auto &t : db->stables)
            if (listed(t.first)) addTextRow(out.block, {t.first});
    } else {
        for (const auto &t : db->tables) {
            const bool child = t.second->stable != nullptr;
            if (st.kind == ShowTables::Kind::Normal && child) continue;
            if (st.kind == ShowTables::Kind::Child && !child) continue;
            if (listed(t.first)) addTextRow(out.block, {t.first});
        }
    }
    return Status::success();
}

Status Server::run(Session &s, CreateStable &st, QueryResult &)
{
    Database *db = nullptr;
    Status status = resolveDb(s, st.name.db, db);
    if (!status.ok()) return status;
    status = checkColumns(st.columns, &st.tags);
    if (!status.ok()) return status;
    if (nameTaken(*db, st.name.name, st.ifNotExists, db->stables, status)) return status;
    auto t = std::make_shared<SuperTable>();
    t->name = st.name.name;
    t->columns = schemaOf(st.columns);
    t->tags = schemaOf(st.tags);
    db->stables.emplace(t->name, std::move(t));
    noteAll(*db);
    return Status::success();
}

Status Server::run(Session &s, CreateTable &st, QueryResult &)
{
    Database *db = nullptr;
    Status status = resolveDb(s, st.name.db, db);
    if (!status.ok()) return status;
    status = checkColumns(st.columns, nullptr);
    if (!status.ok()) return status;
    if (nameTaken(*db, st.name.name, st.ifNotExists, db->tables, status)) {
        noteExisting(*db, st.name.name);
        return status;
    }
    auto t = std::make_shared<Table>();
    t->name = st.name.name;
    t->columns = schemaOf(st.columns);
    db->tables.emplace(t->name, std::move(t));
    noteTables(*db, {st.name.name});
    return Status::success();
}

Status Server::run(Session &s, CreateChildTable &st, QueryResult &)
{
    Database *db = nullptr;
    Status status = resolveDb(s, st.name.db, db);
    if (!status.ok()) return status;
    Database *sdb = nullptr;
    status = resolveDb(s, st.stable.db, sdb);
    if (!status.ok()) return status;
    // A child table lives in the database of its super table.
    // A missing super table: the real server looks the name up as a table.
    if (sdb != db) return fail(err::TableNotExist);
    auto sit = db->stables.find(st.stable.name);
    if (sit == db->stables.end()) return fail(err::TableNotExist);
    std::vector<uint64_t> tagRow;
    status = encodeTags(*sit->second, st.tagNames, st.tags, TimeBase{nowNs(), db->options.precision}, st.text, tagRow);
    if (!status.ok()) return status;
    if (nameTaken(*db, st.name.name, st.ifNotExists, db->tables, status)) {
        noteExisting(*db, st.name.name);
        return status;
    }
    auto t = std::make_shared<Table>();
    t->name = st.name.name;
    t->columns = sit->second->columns;
    t->stable = sit->second;
    t->tagRow = std::move(tagRow);
    auto &children = sit->second->children;
    children.insert(std::lower_bound(children.begin(), children.end(), t->name), t->name);
    db->tables.emplace(t->name, std::move(t));
    noteTables(*db, {st.name.name});
    return Status::success();
}

Status Server::run(Session &s, DropTable &st, QueryResult &out)
{
    if (!st.more.empty()) {
        // Several tables: all are checked before any is dropped, so a failing name drops none.
        std::vector<DropTable> all;
        all.push_back(DropTable{st.name, st.ifExists, false, false, {}});
        all.insert(all.end(), st.more.begin(), st.more.end());
        for (DropTable &d : all) {
            Status status = checkDropTable(s, d);
            if (!status.ok()) return status;
        }
        // Each vgroup is told once of the tables it loses.
        std::map<Database *, std::vector<std::string>> gone;
        for (DropTable &d : all) {
            Database *db = nullptr;
            if (resolveDb(s, d.name.db, db).ok() && db->tables.count(d.name.name)) gone[db].push_back(d.name.name);
            d.ifExists = true; // a name given twice is gone the second time
            d.quiet = true;
            run(s, d, out);
        }
        for (auto &g : gone) noteTables(*g.first, g.second);
        return Status::success();
    }
    Database *db = nullptr;
    Status status = resolveDb(s, st.name.db, db);
    if (!status.ok()) return status;
    const std::string full = qualified(db->name, st.name.name);
    // DROP TABLE of a super table drops it as DROP STABLE does.
    if (st.stable || (!db->tables.count(st.name.name) && db->stables.count(st.name.name))) {
        auto it = db->stables.find(st.name.name);
        if (it == db->stables.end()) {
            if (st.ifExists && !db->tables.count(st.name.name)) return Status::success();
            return fail(err::StableNotExist);
        }
        SuperTable &sup = *it->second;
        // Only a topic of the super table itself holds it; one that reads a child, or the
        // database, does not (as on the real server). The children go as DROP TABLE drops one.
        if (!sup.topics.empty())
            return fail(err::UsedByTopic);
        for (const std::string &c : sup.children) {
            auto ct = db->tables.find(c);
            if (ct == db->tables.end()) continue;
            ct->second->topics.clear();
            ct->second->dropped = true;
            db->tables.erase(ct);
        }
        db->stables.erase(it);
        noteAll(*db);
        return Status::success();
    }
    status = checkDropTable(s, st);
    auto it = db->tables.find(st.name.name);
    if (!status.ok() || it == db->tables.end()) return status;
    Table &t = *it->second;
    if (t.stable) {
        auto &children = t.stable->children;
        auto c = std::lower_bound(children.begin(), children.end(), t.name);
        if (c != children.end() && *c == t.name) children.erase(c);
    }
    // Topics that read it stay and read nothing more; a table made later under its name is
    // another table.
    t.topics.clear();
    t.dropped = true;
    if (!st.quiet) noteTables(*db, {t.name});
    db->tables.erase(it);
    return Status::success();
}

Status Server::checkDropTable(Session &s, const DropTable &st)
{
    Database *db = nullptr;
    Status status = resolveDb(s, st.name.db, db);
    if (!status.ok()) return status;
    auto it = db->tables.find(st.name.name);
    if (it == db->tables.end()) {
        auto sit = db->stables.find(st.name.name);
        if (sit != db->stables.end()) {
            // A super table goes as DROP STABLE: not while a topic of its own reads it.
            if (!sit->second->topics.empty()) return fail(err::UsedByTopic);
            return Status::success();
        }
        if (st.ifExists) return Status::success();
        return fail(err::TableNotExist);
    }
    // The real server drops a table that a topic reads (only a super table or database that one
    // reads stays).
    return Status::success();
}

Status mapColumns(const Schema &cols, const std::vector<std::string> &names, std::vector<int> &valueOf,
                  std::size_t &given)
{
    valueOf.assign(cols.size(), -1);
    if (names.empty()) {
        for (std::size_t i = 0; i < cols.size(); ++i) valueOf[i] = static_cast<int>(i);
        given = cols.size();
        return Status::success();
    }
    given = names.size();
    for (std::size_t k = 0; k < names.size(); ++k) {
        const int i = indexOf(cols, names[k]);
        if (i < 0) return fail(err::InvalidColumn, "Invalid column name: " + names[k]);
        if (valueOf[i] >= 0) return fail(err::DuplicatedColumn);
        valueOf[i] = static_cast<int>(k);
    }
    if (valueOf[0] < 0) return fail(err::InvalidOperation, "Primary timestamp column should not be null");
    return Status::success();
}

// INSERT INTO t [(cols)] SELECT ...: the query's rows, column by column, into a table of the
// same database. Only columns of the very types (and no wider texts) are taken; the real server
// converts others, which this library refuses.
Status Server::insertSelect(Session &s, Insert &st, QueryResult &out, bool &published)
{
    const InsertTarget &target = st.targets.front();
    Database *db = nullptr;
    Status status = resolveDb(s, target.table.db, db);
    if (!status.ok()) return status;
    auto existing = db->tables.find(target.table.name);
    if (existing == db->tables.end()) return fail(err::TableNotExist);
    const std::shared_ptr<Table> table = existing->second;
    Database *from = nullptr;
    status = resolveDb(s, st.select->from.db, from);
    if (!status.ok()) return tableInfoFailure(status);
    if (from != db) return fail(err::Unsupported, "INSERT ... SELECT from another database is not supported by the embedded library");
    Block rows;
    status = tableInfoFailure(runSelect(*from, *st.select, nowNs(), rows));
    if (!status.ok()) return status;

    const Schema &cols = *table->columns;
    std::vector<int> valueOf;
    std::size_t given = 0;
    status = mapColumns(cols, target.columns, valueOf, given);
    if (!status.ok()) return status;
    const Schema &got = *rows.schema;
    if (got.size() != given) return fail(err::IllegalColumnCount);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (valueOf[i] < 0) continue;
        const Field &f = got.fields[std::size_t(valueOf[i])];
        if (f.type != cols.fields[i].type || (isText(f.type) && f.bytes() > cols.fields[i].bytes()))
            return fail(err::Unsupported, "INSERT ... SELECT of a column of another type is not supported by the "
                                          "embedded library");
    }

    StagedRows staged;
    uint32_t written = 0;
    if (given < cols.size()) {
        staged.columnSets.emplace_back(cols.size());
        for (std::size_t i = 0; i < cols.size(); ++i) staged.columnSets[0][i] = valueOf[i] >= 0;
        written = 1;
    }
    std::vector<std::size_t> offsets(got.size());
    RowWriter w(staged.words);
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        const uint64_t *row = rows.row(r);
        slotOffsets(got.types.data(), got.size(), row, offsets.data());
        if (slotIsNull(row, std::size_t(valueOf[0]))) continue; // no row without its timestamp
        w.begin(cols.size());
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (valueOf[i] < 0) w.putNull();
            else w.copySlot(cols.types[i], row + offsets[std::size_t(valueOf[i])], slotIsNull(row, std::size_t(valueOf[i])));
        }
        int64_t ts;
        std::memcpy(&ts, staged.words.data() + w.start() + bitmapWords(cols.size()), sizeof ts);
        staged.rows.push_back(StagedRows::Row{ts, w.start(), staged.words.size() - w.start(), written});
    }
    if (!keepsAll(db->options, nowNs(), staged)) return fail(err::TimestampOutOfRange);
    table->store.upsert(staged);
    out.affected = static_cast<int>(staged.rows.size());
    std::vector<TableWrite> writes;
    if (!staged.rows.empty()) writes.push_back(TableWrite{db, table, std::move(staged)});
    published = logWrites(writes);
    return Status::success();
}

Status Server::run(Session &s, Insert &st, QueryResult &out, bool &published)
{
    if (st.select) return insertSelect(s, st, out, published);
    const int64_t now = nowNs();
    using Pending = PendingWrite;
    std::vector<Pending> pending;
    std::unordered_map<const Table *, std::size_t> pendingIndex;
    std::unordered_map<std::string, std::size_t> createdIndex; // "db.name" of tables this statement creates
    std::vector<int> valueOf;
    Status status;

    for (InsertTarget &target : st.targets) {
        Database *db = nullptr;
        status = resolveDb(s, target.table.db, db);
        if (!status.ok()) return status;
        const std::string full = qualified(db->name, target.table.name);
        const TimeBase time{now, db->options.precision};
        std::shared_ptr<Table> table;
        std::size_t slot = SIZE_MAX;
        auto existing = db->tables.find(target.table.name);
        if (existing != db->tables.end()) {
            table = existing->second;
        } else if (auto c = createdIndex.find(full); c != createdIndex.end()) {
            slot = c->second;
            table = pending[slot].table;
        }
        if (target.autoCreate) {
            Database *sdb = nullptr;
            status = resolveDb(s, target.stable.db, sdb);
            if (!status.ok()) return status;
            auto sit = sdb == db ? db->stables.find(target.stable.name) : db->stables.end();
            if (sit == db->stables.end())
                return fail(err::StableNotExist);
            // Tag values are checked even when the table exists (and keeps its own tags).
            std::vector<uint64_t> tagRow;
            status = encodeTags(*sit->second, target.tagNames, target.tags, time, st.text, tagRow);
            if (!status.ok()) return status;
            if (table) {
                if (table->stable != sit->second)
                    return fail(err::TableAlreadyExists, "Table already exists: " + target.table.name
                                                             + " is not a child table of " + target.stable.name);
            } else {
                if (db->stables.count(target.table.name))
                    return fail(err::StableAlreadyExists);
                table = std::make_shared<Table>();
                table->name = target.table.name;
                table->columns = sit->second->columns;
                table->stable = sit->second;
                table->tagRow = std::move(tagRow);
                slot = pending.size();
                pending.push_back(Pending{db, table, true, {}});
                pendingIndex.emplace(table.get(), slot);
                createdIndex.emplace(full, slot);
            }
        }
        if (!table) {
            if (db->stables.count(target.table.name))
                return insertSyntaxError(st.text, target.nameEnd,
                                         "(...tbname, ts...) bounded cols is expected for supertable insertion");
            return fail(err::TableNotExist);
        }
        if (slot == SIZE_MAX) {
            auto pi = pendingIndex.find(table.get());
            if (pi != pendingIndex.end()) {
                slot = pi->second;
            } else {
                slot = pending.size();
                pending.push_back(Pending{db, table, false, {}});
                pendingIndex.emplace(table.get(), slot);
            }
        }

        // Which value of a row goes to which column.
        const Schema &cols = *table->columns;
        std::size_t given = 0;
        status = mapColumns(cols, target.columns, valueOf, given);
        if (!status.ok()) return status;

        StagedRows &staged = pending[slot].rows;
        // The columns these rows are written with, for the topics: every one, or a set of them.
        uint32_t written = 0;
        if (given < cols.size()) {
            std::vector<bool> set(cols.size());
            for (std::size_t i = 0; i < cols.size(); ++i) set[i] = valueOf[i] >= 0;
            auto known = std::find(staged.columnSets.begin(), staged.columnSets.end(), set);
            if (known == staged.columnSets.end()) known = staged.columnSets.insert(known, std::move(set));
            written = static_cast<uint32_t>(known - staged.columnSets.begin()) + 1;
        }
        if (staged.rows.empty()) {
            staged.words.reserve(target.rowEnds.size() * (bitmapWords(cols.size()) + cols.size()));
            staged.rows.reserve(target.rowEnds.size());
        }
        RowWriter w(staged.words);
        uint32_t begin = 0;
        for (std::size_t r = 0; r < target.rowEnds.size(); ++r) {
            const uint32_t end = target.rowEnds[r];
            // Too few values: the real parser reads the values given, column by column, and then
            // wants a ',' where the row's ')' stands.
            if (end - begin < given && r < target.rowClose.size()) {
                std::vector<uint64_t> scratch;
                RowWriter check(scratch);
                check.begin(cols.size());
                for (std::size_t i = 0; i < cols.size(); ++i) {
                    if (valueOf[i] >= 0 && uint32_t(valueOf[i]) < end - begin
                        && !putLiteral(check, cols.fields[i], target.values[begin + valueOf[i]], time, st.text, status))
                        return status;
                }
                return insertSyntaxError(st.text, target.rowClose[r], ", expected");
            }
            if (end - begin != given) return fail(err::IllegalColumnCount);
            const Literal *values = target.values.data() + begin;
            if (values[valueOf[0]].kind == Literal::Null)
                return insertSyntaxError(st.text, values[valueOf[0]].pos, kTimestampNull);
            w.begin(cols.size());
            for (std::size_t i = 0; i < cols.size(); ++i) {
                if (valueOf[i] < 0) {
                    w.putNull();
                } else if (!putLiteral(w, cols.fields[i], values[valueOf[i]], time, st.text, status)) {
                    return status;
                }
            }
            int64_t ts;
            std::memcpy(&ts, staged.words.data() + w.start() + bitmapWords(cols.size()), sizeof ts);
            staged.rows.push_back(StagedRows::Row{ts, w.start(), staged.words.size() - w.start(), written});
            begin = end;
        }
    }

    return applyWrites(pending, now, out, published);
}

Status Server::applyWrites(std::vector<PendingWrite> &pending, int64_t now, QueryResult &out, bool &published)
{
    // The client sends each table's rows sorted by timestamp, one row per timestamp (the last one
    // given), and the statement counts those: so a topic gets them in that order.
    for (PendingWrite &p : pending) sortByTimestamp(p.rows);

    // The server takes no row older than the database keeps (its third KEEP value) nor one after
    // the last key of its precision; one such row refuses the whole statement, after every check
    // the client makes while it parses.
    for (const PendingWrite &p : pending) {
        if (!keepsAll(p.db->options, now, p.rows)) return fail(err::TimestampOutOfRange);
    }

    // Everything checked: apply, then hand the writes to the topics.
    std::vector<TableWrite> writes;
    writes.reserve(pending.size());
    for (PendingWrite &p : pending) {
        Table &t = *p.table;
        if (p.created) {
            auto &children = t.stable->children;
            children.insert(std::lower_bound(children.begin(), children.end(), t.name), t.name);
            p.db->tables.emplace(t.name, p.table);
        }
        t.store.upsert(p.rows);
        out.affected += static_cast<int>(p.rows.rows.size());
        writes.push_back(TableWrite{p.db, p.table, std::move(p.rows)});
    }
    published = logWrites(writes);
    return Status::success();
}

Status Server::shapeOf(Session &s, const Name &table, const Name *usingStable, InsertShape &out)
{
    std::lock_guard<std::mutex> lock(mu_);
    Status status = reachable(s);
    if (!status.ok()) return status;
    Database *db = nullptr;
    status = resolveDb(s, table.db, db);
    if (!status.ok()) return status;
    out = InsertShape{};
    out.db = db->name;
    out.precision = db->options.precision;
    auto existing = db->tables.find(table.name);
    if (usingStable) {
        Database *sdb = nullptr;
        status = resolveDb(s, usingStable->db, sdb);
        if (!status.ok()) return status;
        auto sit = sdb == db ? db->stables.find(usingStable->name) : db->stables.end();
        if (sit == db->stables.end()) return fail(err::StableNotExist);
        if (existing != db->tables.end() && existing->second->stable != sit->second)
            return fail(err::TableAlreadyExists,
                        "Table already exists: " + table.name + " is not a child table of " + usingStable->name);
        if (existing == db->tables.end() && db->stables.count(table.name)) return fail(err::StableAlreadyExists);
        out.columns = sit->second->columns;
        out.tags = sit->second->tags;
        out.exists = existing != db->tables.end();
        return Status::success();
    }
    if (existing == db->tables.end()) {
        if (db->stables.count(table.name))
            return fail(err::Unsupported, "a prepared INSERT into a super table is not supported by the embedded library");
        return fail(err::TableNotExist);
    }
    out.columns = existing->second->columns;
    out.tags = existing->second->stable ? existing->second->stable->tags : nullptr;
    out.exists = true;
    return Status::success();
}

Status Server::checkQuery(Session &s, const Select &sel)
{
    std::lock_guard<std::mutex> lock(mu_);
    Status status = reachable(s);
    if (!status.ok()) return status;
    Database *db = nullptr;
    status = resolveDb(s, sel.from.db, db);
    if (!status.ok()) return tableInfoFailure(status);
    FromTable from;
    return tableInfoFailure(findFrom(*db, sel.from.name, from));
}

Status Server::runBound(Session &s, std::vector<BoundWrite> &bound, QueryResult &out, bool &published)
{
    const int64_t now = nowNs();
    std::vector<PendingWrite> pending;
    pending.reserve(bound.size());
    for (BoundWrite &w : bound) {
        Database *db = nullptr;
        Status status = resolveDb(s, w.table.db, db);
        if (!status.ok()) return status;
        auto existing = db->tables.find(w.table.name);
        std::shared_ptr<Table> table;
        bool created = false;
        if (existing != db->tables.end()) {
            table = existing->second;
            if (w.autoCreate && (!table->stable || table->stable->name != w.stable.name))
                return fail(err::TableAlreadyExists,
                            "Table already exists: " + w.table.name + " is not a child table of " + w.stable.name);
        } else {
            // A table of the name made by a USING, with its tags; without them none is made.
            auto sit = db->stables.find(w.stable.name);
            if (!w.autoCreate || !w.tagsSet || sit == db->stables.end()) return fail(err::TableNotExist);
            if (db->stables.count(w.table.name)) return fail(err::StableAlreadyExists);
            table = std::make_shared<Table>();
            table->name = w.table.name;
            table->columns = sit->second->columns;
            table->stable = sit->second;
            table->tagRow = w.tagRow;
            created = true;
        }
        // Bound against columns that are not the table's any more (dropped and made again).
        if (table->columns != w.columns
            && (table->columns->types != w.columns->types || table->columns->fields.size() != w.columns->fields.size()))
            return fail(err::TableNotExist);
        pending.push_back(PendingWrite{db, std::move(table), created, std::move(w.rows)});
    }
    return applyWrites(pending, now, out, published);
}

Status tableInfoFailure(const Status &st)
{
    if (st.code != err::TableNotExist && st.code != err::DbNotExist) return st;
    return fail(answersAs332() ? err::TableInfoFailed : st.code,
                std::string("Fail to get table info, error: ") + errorText(st.code));
}

namespace {

// The name this host goes by as the real server finds it for user(): its host name, made whole
// by the resolver where it can.
std::string hostFqdn()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "localhost";
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo *found = nullptr;
    std::string name = host;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname) name = found->ai_canonname;
        freeaddrinfo(found);
    }
    return name;
}

// The system's time zone as the real client prints it: "<zone> (<abbreviation>, <offset>)", the
// zone named by /etc/localtime's link into zoneinfo, else by /etc/timezone, else "n/a".
std::string timezoneText()
{
    std::string zone;
    char link[256] = {};
    const ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
    const std::string_view target(link, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t at = target.find("zoneinfo/");
    if (at != std::string_view::npos) zone.assign(target.substr(at + 9));
    if (zone.empty()) {
        if (FILE *f = std::fopen("/etc/timezone", "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, f)) zone = line;
            std::fclose(f);
            while (!zone.empty() && (zone.back() == '\n' || zone.back() == '\r')) zone.pop_back();
        }
    }
    if (zone.empty()) zone = "n/a";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char abbreviation[64] = {}, offset[16] = {};
    std::strftime(abbreviation, sizeof abbreviation, "%Z", &tm);
    std::strftime(offset, sizeof offset, "%z", &tm);
    return zone + " (" + abbreviation + ", " + offset + ")";
}

// The start of today in this host's time zone, in milliseconds.
int64_t todayMs(int64_t nowMs)
{
    const std::time_t now = static_cast<std::time_t>(nowMs / 1000);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

// SELECT of the system functions alone: one row, each value made when the statement is read, as
// the real parser puts them in as constants (a text's width is its length; database() of no
// database in use is NULL). The session's own user, not the client's host, names user().
Status systemRow(const Session &s, const Select &st, QueryResult &out)
{
    const int64_t nowMs = nowNs() / 1000000;
    std::vector<Field> fields;
    std::vector<std::optional<std::string>> texts;
    std::vector<int64_t> numbers;
    for (const SelectItem &item : st.items) {
        Field f;
        f.name = item.alias.empty() ? item.text : item.alias;
        const std::string &fn = item.expr.name;
        std::optional<std::string> text;
        int64_t number = 0;
        if (fn == "NOW" || fn == "TODAY") {
            f.type = ColType::Timestamp;
            number = fn == "NOW" ? nowMs : todayMs(nowMs);
        } else if (fn == "SERVER_STATUS") {
            f.type = ColType::Int;
            number = 1;
        } else {
            f.type = ColType::VarChar;
            if (fn == "SERVER_VERSION" || fn == "CLIENT_VERSION") text = versionText();
            else if (fn == "TIMEZONE") text = timezoneText();
            else if (fn == "DATABASE") text = s.db.empty() ? std::optional<std::string>() : s.db;
            else text = s.user + "@" + hostFqdn(); // USER, CURRENT_USER
            f.length = text ? static_cast<int32_t>(text->size()) : 63; // the longest database name
            if (fn == "TIMEZONE" && answersAs332()) f.length = 94; // 3.3.2.0 gives the zone's buffer
        }
        fields.push_back(std::move(f));
        texts.push_back(std::move(text));
        numbers.push_back(number);
    }
    out.block.schema = std::make_shared<Schema>(std::move(fields));
    out.block.precision = Precision::Milli;
    out.affected = 1; // as the real client counts the row of no table
    Block &b = out.block;
    b.rows.push_back(b.words.size());
    RowWriter w(b.words);
    w.begin(st.items.size());
    for (std::size_t i = 0; i < st.items.size(); ++i) {
        const ColType type = b.schema->types[i];
        if (type == ColType::Timestamp) w.putFixed<int64_t>(numbers[i]);
        else if (type == ColType::Int) w.putFixed<int32_t>(static_cast<int32_t>(numbers[i]));
        else if (texts[i]) w.putText(texts[i]->data(), texts[i]->size());
        else w.putNull();
    }
    return Status::success();
}

} // namespace

// information_schema.ins_databases: the two system databases (their number of system tables, the
// rest NULL) and the user databases with the options the real server shows. What a database here
// does not keep (pages, rows a block, compression, ...) is the real server's default.
void Server::databaseRows(const Schema &schema, std::vector<uint64_t> &words, std::vector<std::size_t> &rows) const
{
    const bool v332 = answersAs332();
    auto put = [](RowWriter &w, std::string_view v) { w.putText(v.data(), v.size()); };
    // 3.3.2.0 writes every span in minutes; the 3.3.6 line in days or hours where they divide it.
    auto span = [v332](int64_t minutes) {
        if (!v332 && minutes % 1440 == 0) return std::to_string(minutes / 1440) + "d";
        if (!v332 && minutes % 60 == 0) return std::to_string(minutes / 60) + "h";
        return std::to_string(minutes) + "m";
    };
    const int64_t started = systemDatabasesCreated_;
    const std::pair<const char *, int64_t> system[] = {{"information_schema", v332 ? 33 : 38},
                                                       {"performance_schema", 5}};
    for (const auto &sys : system) {
        rows.push_back(words.size());
        RowWriter w(words);
        w.begin(schema.size());
        for (std::size_t i = 0; i < schema.size(); ++i) {
            const std::string &name = schema.fields[i].name;
            if (name == "name") put(w, sys.first);
            else if (name == "create_time") w.putFixed<int64_t>(started);
            else if (name == "ntables") w.putFixed<int64_t>(sys.second);
            else if (name == "precision") put(w, "ms");
            else if (name == "status") put(w, "ready");
            else w.putNull();
        }
    }
    for (const auto &d : catalog_.databases) {
        const Database &db = *d.second;
        const DatabaseOptions &o = db.options;
        rows.push_back(words.size());
        RowWriter w(words);
        w.begin(schema.size());
        put(w, db.name);
        w.putFixed<int64_t>(db.created);
        w.putFixed<int32_t>(o.vgroups);
        w.putFixed<int64_t>(static_cast<int64_t>(db.tables.size()));
        w.putFixed<int8_t>(static_cast<int8_t>(o.replica));
        put(w, "on");
        put(w, span(o.durationMinutes));
        // The real server writes keep0 last where it is the longest, as it does in SHOW CREATE DATABASE.
        const int64_t *k = o.keepMinutes;
        const bool lastFirst = k[0] > k[1] || k[0] > k[2];
        put(w, lastFirst ? span(k[1]) + "," + span(k[2]) + "," + span(k[0])
                         : span(k[0]) + "," + span(k[1]) + "," + span(k[2]));
        w.putFixed<int32_t>(o.bufferMb);
        w.putFixed<int32_t>(4);    // pagesize
        w.putFixed<int32_t>(256);  // pages
        w.putFixed<int32_t>(100);  // minrows
        w.putFixed<int32_t>(4096); // maxrows
        w.putFixed<int8_t>(2);     // comp
        put(w, precisionName(o.precision));
        put(w, "ready");
        w.putNull(); // retentions
        w.putFixed<int8_t>(0); // single_stable
        put(w, o.cacheModel);
        w.putFixed<int32_t>(1);    // cachesize
        w.putFixed<int8_t>(1);     // wal_level
        w.putFixed<int32_t>(3000); // wal_fsync_period
        w.putFixed<int32_t>(o.walRetentionSeconds);
        w.putFixed<int64_t>(o.walRetentionSizeKb);
        w.putFixed<int16_t>(v332 ? 1 : 2); // stt_trigger
        w.putFixed<int16_t>(0);
        w.putFixed<int16_t>(0);
        w.putFixed<int32_t>(4); // tsdb_pagesize
        w.putFixed<int32_t>(0); // keep_time_offset
        w.putFixed<int32_t>(v332 ? 262144 : 131072);
        put(w, v332 ? "5256000m" : "525600m");
        w.putFixed<int8_t>(v332 ? 0 : 1); // s3_compact
        w.putFixed<int8_t>(0);            // with_arbitrator
        put(w, "none");
        if (!v332) {
            put(w, "0d");
            put(w, "0d,0d");
            put(w, "0h");
        }
    }
}

// information_schema.ins_columns: the columns (not the tags) of every super table, child table and
// normal table of the user databases. The type is written as DESCRIBE names it, with its declared
// width in brackets for VARCHAR and NCHAR; the length is the column's width as stored, its two length
// bytes and four bytes an NCHAR character included.
void Server::columnRows(const Schema &schema, std::vector<uint64_t> &words, std::vector<std::size_t> &rows) const
{
    auto put = [](RowWriter &w, std::string_view v) { w.putText(v.data(), v.size()); };
    auto add = [&](const std::string &table, const std::string &db, std::string_view kind, const Schema &cols) {
        for (const Field &f : cols.fields) {
            rows.push_back(words.size());
            RowWriter w(words);
            w.begin(schema.size());
            put(w, table);
            put(w, db);
            put(w, kind);
            put(w, f.name);
            std::string type(typeName(f.type));
            int32_t length = f.bytes();
            if (isText(f.type)) {
                // VARCHAR and NCHAR carry their declared width in the name; VARBINARY and GEOMETRY do not.
                if (f.type == ColType::VarChar || f.type == ColType::NChar)
                    type += "(" + std::to_string(f.length) + ")";
                length = 2 + (f.type == ColType::NChar ? 4 * f.length : f.length);
            }
            put(w, type);
            w.putFixed<int32_t>(length);
            for (std::size_t i = 6; i < schema.size(); ++i) w.putNull();
        }
    };
    for (const auto &d : catalog_.databases) {
        const Database &db = *d.second;
        for (const auto &t : db.stables) add(t.first, db.name, "SUPER_TABLE", *t.second->columns);
        for (const auto &t : db.tables)
            add(t.first, db.name, t.second->stable ? "CHILD_TABLE" : "NORMAL_TABLE", *t.second->columns);
    }
}

// information_schema.ins_tables, ins_stables, ins_topics, ins_databases and ins_columns, with the real server's
// columns: a select list of * and columns, and WHERE; nothing else of SELECT.
Status Server::systemTable(const Select &st, QueryResult &out)
{
    auto refuse = [](const std::string &what) {
        return fail(err::Unsupported, what + " of information_schema is not supported by the embedded library");
    };
    for (const SelectItem &item : st.items)
        if (item.expr.kind != Expr::Star && item.expr.kind != Expr::Column) return refuse(item.text);
    if (st.distinct || st.partitionByTable || st.order != Select::Order::None || st.hasLimit)
        return refuse("a query of more than columns and WHERE");
    const bool stables = st.from.name == "ins_stables";
    const bool topics = st.from.name == "ins_topics";
    const bool databases = st.from.name == "ins_databases";
    const bool columns = st.from.name == "ins_columns";
    auto text = [](const char *name, int32_t width) { return Field{name, ColType::VarChar, width}; };
    std::vector<Field> fields;
    if (databases) {
        auto fixed = [](const char *name, ColType type) { return Field{name, type, 0}; };
        fields = {text("name", 64), fixed("create_time", ColType::Timestamp), fixed("vgroups", ColType::Int),
                  fixed("ntables", ColType::BigInt), fixed("replica", ColType::TinyInt), text("strict", 4),
                  text("duration", 10), text("keep", 32), fixed("buffer", ColType::Int),
                  fixed("pagesize", ColType::Int), fixed("pages", ColType::Int), fixed("minrows", ColType::Int),
                  fixed("maxrows", ColType::Int), fixed("comp", ColType::TinyInt), text("precision", 2),
                  text("status", 10), text("retentions", 60), fixed("single_stable", ColType::Bool),
                  text("cachemodel", 11), fixed("cachesize", ColType::Int), fixed("wal_level", ColType::TinyInt),
                  fixed("wal_fsync_period", ColType::Int), fixed("wal_retention_period", ColType::Int),
                  fixed("wal_retention_size", ColType::BigInt), fixed("stt_trigger", ColType::SmallInt),
                  fixed("table_prefix", ColType::SmallInt), fixed("table_suffix", ColType::SmallInt),
                  fixed("tsdb_pagesize", ColType::Int), fixed("keep_time_offset", ColType::Int),
                  fixed(answersAs332() ? "s3_chunksize" : "s3_chunkpages", ColType::Int), text("s3_keeplocal", 10),
                  fixed("s3_compact", ColType::TinyInt), fixed("with_arbitrator", ColType::TinyInt),
                  text("encrypt_algorithm", 16)};
        if (!answersAs332()) {
            fields.push_back(text("compact_interval", 12));
            fields.push_back(text("compact_time_range", 24));
            fields.push_back(text("compact_time_offset", 4));
        }
    } else if (columns) {
        fields = {text("table_name", 192), text("db_name", 64), text("table_type", 21), text("col_name", 64),
                  text("col_type", 32), Field{"col_length", ColType::Int, 0}, Field{"col_precision", ColType::Int, 0},
                  Field{"col_scale", ColType::Int, 0}, Field{"col_nullable", ColType::Int, 0}};
        if (!answersAs332()) fields.push_back(text("col_source", 258));
    } else if (topics) {
        fields = {text("topic_name", 192), text("db_name", 64), Field{"create_time", ColType::Timestamp, 0},
                  text("sql", 2048), text("schema", 65517), text("meta", 4), text("type", 8)};
    } else if (stables) {
        fields = {text("stable_name", 192), text("db_name", 64), Field{"create_time", ColType::Timestamp, 0},
                  Field{"columns", ColType::Int, 0}, Field{"tags", ColType::Int, 0},
                  Field{"last_update", ColType::Timestamp, 0}, text("table_comment", 1024), text("watermark", 64),
                  text("max_delay", 64), text("rollup", 128)};
        if (!answersAs332()) {
            fields.push_back(Field{"uid", ColType::BigInt, 0});
            fields.push_back(Field{"isvirtual", ColType::Bool, 0});
        }
    } else {
        fields = {text("table_name", 192), text("db_name", 64), Field{"create_time", ColType::Timestamp, 0},
                  Field{"columns", ColType::Int, 0}, text("stable_name", 192), Field{"uid", ColType::BigInt, 0},
                  Field{"vgroup_id", ColType::Int, 0}, Field{"ttl", ColType::Int, 0}, text("table_comment", 1024),
                  text("type", 21)};
    }
    const Schema schema(std::move(fields));
    auto put = [](RowWriter &w, std::string_view v) { w.putText(v.data(), v.size()); };
    std::vector<uint64_t> words;
    std::vector<std::size_t> rows;
    if (databases) databaseRows(schema, words, rows);
    if (columns) columnRows(schema, words, rows);
    for (const auto &t : hub_.topics) {
        if (!topics) break;
        const Topic &topic = *t.second;
        rows.push_back(words.size());
        RowWriter w(words);
        w.begin(schema.size());
        put(w, topic.name);
        put(w, topic.db);
        w.putFixed<int64_t>(topic.created);
        put(w, topic.statement);
        if (topic.schema && topic.kind != TopicKind::Database) {
            // The columns a message carries, as JSON: name, type as DESCRIBE names it, length.
            std::string json = "[";
            for (const Field &f : topic.schema->fields) {
                if (json.size() > 1) json += ',';
                json += "{\"name\":\"" + f.name + "\",\"type\":\"" + typeName(f.type) + "\",\"length\":"
                        + std::to_string(f.bytes()) + "}";
            }
            put(w, json + "]");
        } else {
            put(w, "NULL"); // a database topic's: the word, as the real server writes it
        }
        put(w, "no");
        put(w, topic.kind == TopicKind::Query ? "column" : topic.kind == TopicKind::Stable ? "stable" : "db");
    }
    for (const auto &d : catalog_.databases) {
        if (topics || databases || columns) break;
        Database &db = *d.second;
        if (stables) {
            for (const auto &t : db.stables) {
                const SuperTable &sup = *t.second;
                rows.push_back(words.size());
                RowWriter w(words);
                w.begin(schema.size());
                put(w, sup.name);
                put(w, db.name);
                w.putFixed<int64_t>(sup.created);
                w.putFixed<int32_t>(static_cast<int32_t>(sup.columns->size()));
                w.putFixed<int32_t>(static_cast<int32_t>(sup.tags->size()));
                w.putFixed<int64_t>(sup.created);
                w.putNull();
                put(w, "5000a,5000a");
                put(w, "-1a,-1a");
                put(w, "");
                if (!answersAs332()) {
                    w.putFixed<int64_t>(sup.uid);
                    w.putFixed<int8_t>(0);
                }
            }
            continue;
        }
        // A database with tables has its vgroups already (each table's creation is an entry of one).
        if (db.tables.empty()) continue;
        const std::vector<VgroupPtr> &vgroups = vgroupsOf(db);
        for (const auto &t : db.tables) {
            const Table &table = *t.second;
            rows.push_back(words.size());
            RowWriter w(words);
            w.begin(schema.size());
            put(w, table.name);
            put(w, db.name);
            w.putFixed<int64_t>(table.created);
            w.putFixed<int32_t>(static_cast<int32_t>(table.columns->size()));
            if (table.stable) put(w, table.stable->name);
            else w.putNull();
            w.putFixed<int64_t>(table.uid);
            w.putFixed<int32_t>(vgroups[vgroupOf(db.name, table.name, vgroups.size())]->id());
            w.putFixed<int32_t>(0);
            w.putNull();
            put(w, table.stable ? "CHILD_TABLE" : "NORMAL_TABLE");
        }
    }
    FromTable from;
    from.columns = &schema;
    std::vector<Source> sources;
    Status status = projection(st, from, false, sources, out.block.schema);
    if (!status.ok()) return status;
    Filter filter;
    if (st.where) {
        status = Filter::bind(*st.where, schema, nullptr, Precision::Milli, filter);
        if (!status.ok()) return status;
    }
    out.block.precision = Precision::Milli;
    std::vector<std::size_t> offsets, tagOffsets;
    for (const std::size_t at : rows) {
        const uint64_t *row = words.data() + at;
        if (!filter.empty() && !filter.matches(Filter::Row{row, nullptr, {}, 0})) continue;
        out.block.rows.push_back(out.block.words.size());
        projectRow(schema.types, row, nullptr, nullptr, sources, offsets, tagOffsets, out.block.words);
    }
    return Status::success();
}

Status Server::run(Session &s, Select &st, QueryResult &out)
{
    if (st.noFrom) return systemRow(s, st, out);
    if (st.from.db == "information_schema"
        && (st.from.name == "ins_tables" || st.from.name == "ins_stables" || st.from.name == "ins_topics"
            || st.from.name == "ins_databases" || st.from.name == "ins_columns"))
        return systemTable(st, out);
    // The consumers are in performance_schema (perf_consumers): the real server has no such table.
    if (st.from.db == "information_schema" && st.from.name == "ins_consumers")
        return tableInfoFailure(fail(err::TableNotExist));
    // SHOW DATABASES lists the system databases; their other tables are not kept here.
    if (st.from.db == "information_schema" || st.from.db == "performance_schema")
        return fail(err::Unsupported,
                    "reading " + st.from.db + "." + st.from.name + " is not supported by the embedded library");
    Database *db = nullptr;
    Status status = resolveDb(s, st.from.db, db);
    if (!status.ok()) return tableInfoFailure(status);
    return tableInfoFailure(runSelect(*db, st, nowNs(), out.block));
}

Status Server::run(Session &, CreateUser &st, QueryResult &)
{
    // The community server lets any user create users, drop them (all but root), and drop and
    // read every database and topic.
    if (users_.count(st.name)) return fail(err::UserAlreadyExists);
    users_[st.name] = makeUser(st.password);
    return Status::success();
}

Status Server::run(Session &s, AlterUser &st, QueryResult &)
{
    // Users change their own password; root changes anyone's.
    if (!mayUse(s.user, st.name)) return fail(err::NoPrivilege);
    auto it = users_.find(st.name);
    if (it == users_.end()) return fail(err::InvalidUser);
    const int64_t created = it->second.created;
    it->second = makeUser(st.password);
    it->second.created = created;
    return Status::success();
}

Status Server::run(Session &, DropUser &st, QueryResult &)
{
    if (st.name == "root") return fail(err::PermissionDenied);
    if (!users_.erase(st.name)) return fail(err::InvalidUser);
    return Status::success();
}

Status Server::run(Session &, ShowUsers &, QueryResult &out)
{
    // The columns of the real server's SHOW USERS. Every user may connect from the host the
    // real server (listening on loopback) names as its allowed host.
    constexpr std::string_view allowedHost = "127.0.0.1";
    out.block.schema = std::make_shared<Schema>(std::vector<Field>{
        Field{"name", ColType::VarChar, 24}, Field{"super", ColType::TinyInt, 0},
        Field{"enable", ColType::TinyInt, 0}, Field{"sysinfo", ColType::TinyInt, 0},
        Field{"createdb", ColType::TinyInt, 0}, Field{"create_time", ColType::Timestamp, 0},
        Field{"allowed_host", ColType::VarChar, 49152}});
    for (const auto &u : users_) {
        Block &b = out.block;
        b.rows.push_back(b.words.size());
        RowWriter w(b.words);
        w.begin(7);
        w.putText(u.first.data(), u.first.size());
        w.putFixed<int8_t>(u.first == "root" ? 1 : 0);
        w.putFixed<int8_t>(1);
        w.putFixed<int8_t>(1);
        w.putFixed<int8_t>(u.first == "root" ? 1 : 0); // as the real server shows a new user's createdb
        w.putFixed<int64_t>(u.second.created);
        w.putText(allowedHost.data(), allowedHost.size());
    }
    return Status::success();
}

namespace {

// The compression a column gets by default, as DESCRIBE shows it (tags have none). The 3.3.6
// line packs booleans, small integers and texts with other algorithms than 3.3.2.0 does.
struct ColumnCompression {
    std::string_view encode, compress, level;
};

ColumnCompression defaultCompression(ColType type)
{
    const bool v336 = !answersAs332();
    switch (type) {
    case ColType::Timestamp: return {"delta-i", "lz4", "medium"};
    case ColType::Bool: return {"bit-packing", v336 ? "zstd" : "lz4", "medium"};
    case ColType::TinyInt:
    case ColType::SmallInt:
    case ColType::UTinyInt:
    case ColType::USmallInt: return {"simple8b", v336 ? "zlib" : "lz4", "medium"};
    case ColType::Float:
    case ColType::Double: return {"delta-d", "lz4", "medium"};
    case ColType::VarChar:
    case ColType::NChar:
    case ColType::VarBinary: return {"disabled", v336 ? "zstd" : "lz4", "medium"};
    case ColType::Geometry: return {"disabled", "lz4", "medium"};
    default: return {"simple8b", "lz4", "medium"};
    }
}

} // namespace

Status Server::run(Session &s, Describe &st, QueryResult &out)
{
    Database *db = nullptr;
    Status status = resolveDb(s, st.name.db, db);
    if (!status.ok()) return status;
    FromTable from;
    status = findFrom(*db, st.name.name, from);
    if (!status.ok()) return status;
    out.block.schema = std::make_shared<Schema>(std::vector<Field>{
        Field{"field", ColType::VarChar, static_cast<int32_t>(kMaxNameLength)}, Field{"type", ColType::VarChar, 20},
        Field{"length", ColType::Int, 0}, Field{"note", ColType::VarChar, 16}, Field{"encode", ColType::VarChar, 12},
        Field{"compress", ColType::VarChar, 12}, Field{"level", ColType::VarChar, 12}});
    auto describe = [&](const Schema &schema, bool tags) {
        for (const Field &f : schema.fields) {
            Block &b = out.block;
            b.rows.push_back(b.words.size());
            RowWriter w(b.words);
            w.begin(7);
            const std::string_view type = typeName(f.type);
            const ColumnCompression c = tags ? ColumnCompression{"disabled", "disabled", "disabled"}
                                             : defaultCompression(f.type);
            const std::string_view note = tags ? "TAG" : "";
            w.putText(f.name.data(), f.name.size());
            w.putText(type.data(), type.size());
            w.putFixed<int32_t>(f.bytes());
            w.putText(note.data(), note.size());
            for (std::string_view v : {c.encode, c.compress, c.level}) w.putText(v.data(), v.size());
        }
    };
    describe(*from.columns, false);
    if (from.tags) describe(*from.tags, true);
    out.affected = static_cast<int>(out.block.rows.size()); // as the real server counts a DESCRIBE
    return Status::success();
}

} // namespace taosemb
