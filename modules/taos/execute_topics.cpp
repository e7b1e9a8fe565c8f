// Running the topic statements and handing writes to the topics (called with the server lock).
#include "execute_support.h"
#include "server.h"

#include <algorithm>

namespace taosemb {

namespace {

// Creates, lists and drops topics, and publishes written rows to them as messages. A topic is kept
// in the hub's map and in the list of the one table or super table it selects from. logWrites
// walks those lists for each written table, builds a separate message per topic and hands it to
// the hub. How the rows are built depends on sameAsTable, which is settled when the topic is
// created.
void removeTopic(std::vector<std::shared_ptr<Topic>> &list, const Topic *t)
{
    list.erase(std::remove_if(list.begin(), list.end(), [&](const std::shared_ptr<Topic> &x) { return x.get() == t; }),
               list.end());
}

} // namespace

Status Server::run(Session &, ShowTopics &, QueryResult &out)
{
    out.block.schema = std::make_shared<Schema>(std::vector<Field>{
        Field{"topic_name", ColType::VarChar, static_cast<int32_t>(kMaxNameLength)},
        Field{"db_name", ColType::VarChar, static_cast<int32_t>(kMaxNameLength)},
        Field{"sql", ColType::VarChar, kMaxVarCharLength}});
    for (const auto &t : hub_.topics) addTextRow(out.block, {t.first, t.second->db, t.second->sql});
    return Status::success();
}

// The unsupported clauses are refused first, then the source is resolved and the projection built.
// Registration comes last, so a failure on the way leaves neither the table nor the hub with a
// half-made topic.
Status Server::run(Session &s, CreateTopic &st, QueryResult &)
{
    if (hub_.find(st.name)) {
        if (st.ifNotExists) return Status::success();
        return fail(err::TopicAlreadyExists);
    }
    if (st.select.hasLimit) return fail(err::Unsupported, "a topic cannot have a LIMIT");
    if (st.select.where) return fail(err::Unsupported, "a topic with a WHERE condition is not supported by the embedded library");
    if (st.select.order != Select::Order::None || st.select.partitionByTable)
        return fail(err::Unsupported, "a topic cannot have ORDER BY or PARTITION BY");
    if (st.selectText.size() > static_cast<std::size_t>(kMaxVarCharLength))
        return fail(err::InvalidValue, "topic statement too long");
    Database *db = nullptr;
    Status status = resolveDb(s, st.select.from.db, db);
    if (!status.ok()) return status;
    FromTable from;
    status = findFrom(*db, st.select.from.name, from);
    if (!status.ok()) return status;
    auto topic = std::make_shared<Topic>();
    topic->overStable = from.stable != nullptr;
    status = projection(st.select, from, false, topic->sources, topic->schema);
    if (!status.ok()) return status;
    topic->name = st.name;
    topic->owner = s.user;
    topic->db = db->name;
    topic->table = st.select.from.name;
    topic->sql = st.selectText;
    topic->sameAsTable = identity(topic->sources, from.columns->size());
    // logWrites sorts by this serial to publish in creation order.
    topic->serial = hub_.newSerial();
    if (from.table) from.table->topics.push_back(topic);
    else from.stable->topics.push_back(topic);
    hub_.topics.emplace(topic->name, std::move(topic));
    return Status::success();
}

// The ownership check precedes the subscriber check, so a user without the right gets NoPrivilege
// whether or not the topic is in use.
Status Server::run(Session &s, DropTopic &st, QueryResult &)
{
    TopicPtr t = hub_.find(st.name);
    if (!t) {
        if (st.ifExists) return Status::success();
        return fail(err::TopicNotExist);
    }
    if (!mayUse(s.user, t->owner)) return fail(err::NoPrivilege);
    if (t->subscribers > 0) return fail(err::TopicSubscribed);
    // If the database or table is gone, only the hub's entry remains to be removed.
    if (Database *db = catalog_.find(t->db)) {
        if (t->overStable) {
            if (auto it = db->stables.find(t->table); it != db->stables.end()) removeTopic(it->second->topics, t.get());
        } else if (auto it = db->tables.find(t->table); it != db->tables.end()) {
            removeTopic(it->second->topics, t.get());
        }
    }
    hub_.dropTopic(t);
    return Status::success();
}

// Publishes each table's rows to the topics that cover it, and returns whether at least one
// message went out. Writes to tables without topics yield false. The rows are copied, not moved,
// because several topics may need the same ones.
bool Server::logWrites(std::vector<TableWrite> &writes)
{
    bool published = false;
    // Declared outside the loops so that their storage is reused from row to row and table to
    // table.
    std::vector<std::size_t> offsets, tagOffsets;
    std::vector<TopicPtr> covering;
    for (TableWrite &w : writes) {
        Table &t = *w.table;
        auto publishTo = [&](const std::shared_ptr<Topic> &topic) {
            auto m = std::make_shared<Message>();
            m->topic = topic->name;
            m->db = w.db->name;
            m->table = t.name;
            m->block.schema = topic->schema;
            m->block.precision = w.db->options.precision;
            // The row layout is unchanged, so the words are copied whole and the row offsets into
            // them stay valid.
            if (topic->sameAsTable) {
                m->block.words = w.rows.words;
                m->block.rows.reserve(w.rows.rows.size());
                for (const auto &r : w.rows.rows) m->block.rows.push_back(r.offset);
            } else {
                // A table of no super table has no tags, so both pointers are null for projectRow.
                const std::vector<ColType> *tagTypes = t.stable ? &t.stable->tags->types : nullptr;
                const uint64_t *tagRow = t.stable ? t.tagRow.data() : nullptr;
                m->block.rows.reserve(w.rows.rows.size());
                for (const auto &r : w.rows.rows) {
                    // The row's start must be recorded before projectRow appends its words.
                    // Projected rows of 4 words each start at 0, 4 and 8.
                    m->block.rows.push_back(m->block.words.size());
                    projectRow(t.columns->types, w.rows.words.data() + r.offset, tagTypes, tagRow, topic->sources,
                               offsets, tagOffsets, m->block.words);
                }
            }
            hub_.publish(*topic, std::move(m));
            published = true;
        };
        // Topics over the table and over its super table, in the order they were created.
        covering.assign(t.topics.begin(), t.topics.end());
        if (t.stable) covering.insert(covering.end(), t.stable->topics.begin(), t.stable->topics.end());
        // The two lists are joined one after the other, so they need sorting: serials 2 and 5 from
        // the table and 3 from the super table are published as 2, 3, 5.
        std::sort(covering.begin(), covering.end(), [](const TopicPtr &a, const TopicPtr &b) { return a->serial < b->serial; });
        for (const auto &topic : covering) publishTo(topic);
    }
    return published;
}

} // namespace taosemb
