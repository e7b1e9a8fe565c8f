// Running the topic statements and handing writes to the topics (called with the server lock).
#include "execute/execute_support.h"
#include "server/server.h"
#include "base/version.h"
#include "storage/wal.h"

#include <algorithm>

namespace taosemb {

namespace {

// Creates, lists and drops topics, and records writes in per-vgroup logs. A created topic is
// registered in the hub's map and, for a query or super table topic, also in the topic list of its
// table or super table; dropping it undoes both. Writes do not consult those lists: logWrites
// appends the rows to the logs of the database's vgroups whether or not a topic exists. The logs
// are made on first use by vgroupsOf, which topic creation, the note methods and logWrites share,
// so whichever comes first creates them.
void removeTopic(std::vector<std::shared_ptr<Topic>> &list, const Topic *t)
{
    list.erase(std::remove_if(list.begin(), list.end(), [&](const std::shared_ptr<Topic> &x) { return x.get() == t; }),
               list.end());
}

} // namespace

Status Server::run(Session &, ShowTopics &, QueryResult &out)
{
    // The real server's SHOW TOPICS lists the names alone.
    out.block.schema = singleTextColumn("topic_name", kMaxTableNameWidth);
    for (const auto &t : hub_.topics) addTextRow(out.block, {t.first});
    return Status::success();
}

// Fills the new topic according to its kind, then sets the fields common to the three kinds after
// the switch. Each failing return comes before the topic is put in a table's list or in the hub,
// so a refused statement leaves nothing registered. An existing name with IF NOT EXISTS succeeds
// without comparing the definitions.
Status Server::run(Session &s, CreateTopic &st, QueryResult &)
{
    if (hub_.find(st.name)) {
        if (st.ifNotExists) return Status::success();
        return fail(err::TopicAlreadyExists);
    }
    if (st.selectText.size() > static_cast<std::size_t>(kMaxVarCharLength))
        return fail(err::InvalidValue, "topic statement too long");
    auto topic = std::make_shared<Topic>();
    Database *db = nullptr;
    Status status;
    switch (st.kind) {
    case CreateTopic::Query: {
        const Select &sel = st.select;
        // The forms a topic does not take, as the real server refuses them.
        const bool aggregate = std::any_of(sel.items.begin(), sel.items.end(),
                                           [](const SelectItem &i) { return i.expr.kind == Expr::Function; });
        if (sel.hasLimit || sel.order != Select::Order::None || sel.partitionByTable || sel.distinct || aggregate)
            return fail(err::InvalidTopicQuery);
        status = resolveDb(s, sel.from.db, db);
        if (!status.ok()) return tableInfoFailure(status);
        FromTable from;
        status = findFrom(*db, sel.from.name, from);
        if (!status.ok()) return tableInfoFailure(status);
        // On a super table, * is the data columns and then the tags.
        status = projection(sel, from, true, topic->sources, topic->schema);
        if (!status.ok()) return status;
        if (sel.where) {
            status = Filter::bind(*sel.where, *from.columns, from.tags, db->options.precision, topic->filter);
            if (!status.ok()) return status;
        }
        topic->kind = TopicKind::Query;
        topic->overStable = from.stable != nullptr;
        topic->fromTable = from.table;
        topic->fromStable = from.stable.get();
        topic->table = sel.from.name;
        // True when the output is exactly the data columns in order. With * on a super table of 3
        // columns and 2 tags there are 5 sources against 3 columns, so this is false.
        topic->sameAsTable = identity(topic->sources, from.columns->size());
        // Exactly one list gets the topic, and overStable records which, so that DropTopic later
        // searches the same kind of object.
        if (from.table) from.table->topics.push_back(topic);
        else from.stable->topics.push_back(topic);
        // A topic over a normal table has every vgroup of its database keep its columns.
        if (from.table && !from.table->stable) noteAll(*db);
        break;
    }
    case CreateTopic::Stable: {
        status = resolveDb(s, st.stable.db, db);
        if (!status.ok()) return status;
        auto it = db->stables.find(st.stable.name);
        if (it == db->stables.end()) return fail(err::StableNotExist);
        const SuperTable &sup = *it->second;
        if (st.where) {
            // A condition on the tags and tbname: bound without the data columns, so that
            // naming one is refused.
            const Schema noColumns{std::vector<Field>{}};
            status = Filter::bind(*st.where, noColumns, sup.tags.get(), db->options.precision, topic->filter);
            if (!status.ok()) return status;
        }
        topic->kind = TopicKind::Stable;
        topic->overStable = true;
        // A plain pointer that does not keep the super table alive; the stored name is what
        // DropTopic looks up.
        topic->fromStable = &sup;
        topic->table = st.stable.name;
        topic->schema = sup.columns;
        topic->sameAsTable = true;
        it->second->topics.push_back(topic);
        break;
    }
    case CreateTopic::Database:
        status = resolveDb(s, st.db, db);
        // 3.3.2.0 words a missing database of a database topic its own way.
        if (status.code == err::DbNotExist && answersAs332()) return fail(err::DbNotAvailable);
        if (!status.ok()) return status;
        topic->kind = TopicKind::Database;
        topic->sameAsTable = true;
        break;
    }
    topic->name = st.name;
    topic->owner = s.user;
    topic->db = db->name;
    topic->precision = db->options.precision;
    topic->sql = st.selectText;
    topic->statement = st.statement;
    topic->created = tableCreatedMs();
    topic->serial = hub_.newSerial();
    // Makes the vgroup logs if the database has none yet, so a topic can be created before the
    // first write.
    topic->vgroups = vgroupsOf(*db);
    hub_.topics.emplace(topic->name, std::move(topic));
    return Status::success();
}

// Unregisters the topic from its table's list and from the hub. A topic with subscribers is
// refused unless the statement forces it, so wake can become true only for a forced drop.
Status Server::run(Session &, DropTopic &st, QueryResult &, bool &wake)
{
    TopicPtr t = hub_.find(st.name);
    if (!t) {
        if (st.ifExists) return Status::success();
        return fail(err::TopicNotExist);
    }
    if (t->subscribers > 0 && !st.force) return fail(err::TopicSubscribed);
    // The database, table or super table may no longer be there under its stored name; the topic
    // is then just dropped from the hub. A newer table of the same name keeps its own topics,
    // because removeTopic compares pointers.
    if (Database *db = catalog_.find(t->db)) {
        if (t->overStable) {
            if (auto it = db->stables.find(t->table); it != db->stables.end()) removeTopic(it->second->topics, t.get());
        } else if (auto it = db->tables.find(t->table); it != db->tables.end()) {
            removeTopic(it->second->topics, t.get());
        }
    }
    // The local pointer t still holds the topic after this call, which the read of its subscribers
    // below relies on.
    hub_.dropTopic(t);
    // Polls of its consumers fail from now on, waiting ones too.
    wake = t->subscribers > 0;
    return Status::success();
}

// Returns the database's vgroup logs, creating them on the first call. The vgroup count and the
// retention are read only then, so changing those options later does not alter logs that already
// exist.
const std::vector<VgroupPtr> &Server::vgroupsOf(Database &db)
{
    if (db.vgroupLogs.empty()) {
        const int32_t seconds = db.options.walRetentionSeconds;
        // Any negative setting becomes -1. The widening comes before the multiplication because
        // 2592000 seconds are 2592000000 ms, more than 32 bits hold.
        const int64_t retentionMs = seconds < 0 ? -1 : int64_t(seconds) * 1000;
        // At least one vgroup, so that a table name always has a log to map to.
        const int32_t n = std::max<int32_t>(1, db.options.vgroups);
        const int64_t now = steadyMs();
        for (int32_t i = 0; i < n; ++i) {
            // The id counter belongs to the server, so vgroups of different databases get
            // different ids.
            db.vgroupLogs.push_back(std::make_shared<Vgroup>(++vgroupIds_, retentionMs));
            db.vgroupLogs.back()->note(now);
        }
    }
    return db.vgroupLogs;
}

void Server::noteAll(Database &db)
{
    const int64_t now = steadyMs();
    for (const VgroupPtr &vg : vgroupsOf(db)) {
        vg->note(now);
        hub_.retain(*vg, now);
    }
}

// Notes the vgroups that the named tables map to and leaves the others alone. The names are not
// looked up, so a table that has just been removed can be passed too.
void Server::noteTables(Database &db, const std::vector<std::string> &tables)
{
    const std::vector<VgroupPtr> &vgroups = vgroupsOf(db);
    // One flag per vgroup, so several tables in the same vgroup cause one note. Tables mapping to
    // 1, 1 and 0 give two notes, not three.
    std::vector<bool> told(vgroups.size());
    for (const std::string &t : tables) told[vgroupOf(db.name, t, vgroups.size())] = true;
    const int64_t now = steadyMs();
    for (std::size_t i = 0; i < vgroups.size(); ++i) {
        if (!told[i]) continue;
        vgroups[i]->note(now);
        hub_.retain(*vgroups[i], now);
    }
}

// Does nothing when the database has no table of that name.
void Server::noteExisting(Database &db, const std::string &name)
{
    if (db.tables.count(name)) noteTables(db, {name});
}

// Groups the statement's writes by vgroup and appends each group as one entry. Writes to t1, t2
// and t3 that map to vgroups A, B and A give A one entry with t1 and t3, and B one with t2. The
// rows are moved out of writes, so the caller must not read them afterwards. Returns false only
// for an empty list.
bool Server::logWrites(std::vector<TableWrite> &writes)
{
    // One log entry per vgroup the statement wrote to, its tables in statement order.
    std::vector<std::pair<Vgroup *, std::vector<WalPart>>> entries;
    for (TableWrite &w : writes) {
        const std::vector<VgroupPtr> &vgroups = vgroupsOf(*w.db);
        // The same database name, table name and count as in noteTables, so a table's notes and
        // its rows reach the same vgroup.
        Vgroup *vg = vgroups[vgroupOf(w.db->name, w.table->name, vgroups.size())].get();
        auto it = std::find_if(entries.begin(), entries.end(), [vg](const auto &e) { return e.first == vg; });
        // The iterator must be taken from insert, since growing the vector can invalidate the old
        // one.
        if (it == entries.end()) it = entries.insert(entries.end(), {vg, {}});
        it->second.push_back(WalPart{w.table, std::move(w.rows)});
    }
    // Both clocks are read once, so the entries of one statement carry the same times even when
    // they go to several vgroups.
    const int64_t now = steadyMs();
    const int64_t wallNs = nowNs();
    for (auto &e : entries) {
        e.first->append(std::move(e.second), now, wallNs);
        hub_.retain(*e.first, now);
    }
    return !entries.empty();
}

} // namespace taosemb
