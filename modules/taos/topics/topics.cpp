// Group assignment, positions, commits and messages over the vgroups' logs.
#include "topics/topics.h"

#include "storage/convert.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace taosemb {

namespace {

// Whether a topic reads this part of a write.
bool reads(const Topic &t, const WalPart &p)
{
    // buildMessage calls this without the server's lock, so the flag is an atomic. A table dropped
    // after take picked its entry is left out of the message, which may then hold fewer rows than
    // countRead counted, or none.
    if (p.table->dropped.load(std::memory_order_relaxed)) return false;
    switch (t.kind) {
    case TopicKind::Query:
        return t.overStable ? p.table->stable.get() == t.fromStable : p.table == t.fromTable;
    case TopicKind::Stable: return p.table->stable.get() == t.fromStable;
    case TopicKind::Database: return true;
    }
    return false;
}

// The rows and words of an entry that a topic reads; rows 0 when it reads none of it.
void countRead(const Topic &t, const WalEntry &e, std::size_t &rows, std::size_t &words)
{
    rows = words = 0;
    for (const WalPart &p : e.parts) {
        if (!reads(t, p)) continue;
        rows += p.rows.rows.size();
        // The topic's WHERE condition is not applied here, so both counts are an upper bound: an
        // entry is still picked when all its rows will fail the filter in buildMessage.
        words += p.rows.words.size();
    }
}

TopicPtr subscribed(const Consumer &c, const std::string &name)
{
    auto it = c.topicByName.find(name);
    // dropTopic leaves topicByName as it is, so a dropped topic is still found here and has to be
    // turned into null; callers then report it as not subscribed.
    return it != c.topicByName.end() && !it->second->dropped ? it->second : nullptr;
}

// The indexes into c.assigned of topic t's entries.
const std::vector<std::size_t> &assignedOf(Consumer &c, const Topic *t)
{
    // The index holds positions in c.assigned, so code that adds or erases entries there must
    // clear assignedIndexed, or the lookups hit the wrong vgroup. Changing an entry's position
    // needs no rebuild. The returned reference is good only until the next rebuild.
    if (!c.assignedIndexed) {
        c.assignedByTopic.clear();
        for (std::size_t i = 0; i < c.assigned.size(); ++i) c.assignedByTopic[c.assigned[i].topic.get()].push_back(i);
        c.assignedIndexed = true;
    }
    static const std::vector<std::size_t> none;
    auto it = c.assignedByTopic.find(t);
    return it == c.assignedByTopic.end() ? none : it->second;
}

// The columns of a schema that a set names, in the schema's order.
SchemaPtr columnsOf(const Schema &all, const std::vector<bool> &set)
{
    // set needs a flag for each column of the schema. Columns ts, a, b with the flags 1, 0, 1 give
    // the schema ts, b.
    std::vector<Field> fields;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (set[i]) fields.push_back(all.fields[i]);
    }
    return std::make_shared<Schema>(std::move(fields));
}

void forget(Consumer &c, const Topic *t)
{
    c.assignedIndexed = false;
    c.assigned.erase(std::remove_if(c.assigned.begin(), c.assigned.end(),
                                    [t](const Assignment &a) { return a.topic.get() == t; }),
                     c.assigned.end());
    if (c.nextPick >= c.assigned.size()) c.nextPick = 0;
}

} // namespace

void buildMessage(const Pick &pick, Message &out)
{
    // The pick shares ownership of its topic and entries, so they stay alive here even if the log
    // is trimmed or the topic dropped meanwhile.
    const Topic &t = *pick.topic;
    out.topic = t.name;
    out.db = t.db;
    out.topicSerial = t.serial;
    out.vgId = pick.vgId;
    out.offset = pick.offset;
    // The three versions differ when entries are skipped. If a poll starts at 5, where 5 and 6
    // have no rows, 7 has some and 8 ends the log without any, then requested is 5, offset 7 and
    // end 9.
    out.requested = pick.from;
    out.end = pick.end;
    out.tableNames = t.kind != TopicKind::Query;
    // Scratch space kept across rows, so that not every row allocates its own.
    std::vector<std::size_t> offsets, tagOffsets;
    // Both carry over from one part and entry to the next, so a table's rows from versions 7 and 8
    // can share a block, while rows of d1, d2, d1 make three blocks. Column sets of different
    // entries are different objects, hence the comparison by value after the one by pointer.
    const Table *last = nullptr;
    const std::vector<bool> *lastSet = nullptr;
    const bool asWritten = t.kind != TopicKind::Query || t.sameAsTable;
    // AS STABLE and AS DATABASE topics hand on a row with the columns it was written with only,
    // as the real server does; a query topic's rows have the query's columns.
    const bool writtenColumns = t.kind != TopicKind::Query;
    for (const WalEntryPtr &e : pick.entries) {
        const int64_t now = TimeBase{e->wallNs, t.precision}.now();
        for (const WalPart &p : e->parts) {
            if (!reads(t, p)) continue;
            const Table &table = *p.table;
            const uint64_t *tagRow = table.stable ? table.tagRow.data() : nullptr;
            const StagedRows &rows = p.rows;
            for (const StagedRows::Row &r : rows.rows) {
                const uint64_t *row = rows.words.data() + r.offset;
                // Tested before a block is opened, so a table whose rows all fail the filter
                // leaves no empty block behind.
                if (!t.filter.empty() && !t.filter.matches(Filter::Row{row, tagRow, table.name, now})) continue;
                // r.written counts from 1 into columnSets. With 0 the set stays null, and the row
                // keeps the full schema and is copied as stored.
                const std::vector<bool> *set =
                    writtenColumns && r.written ? &rows.columnSets[r.written - 1] : nullptr;
                // Consecutive rows of one table written with the same columns share a block.
                if (&table != last || !(set == lastSet || (set && lastSet && *set == *lastSet))) {
                    last = &table;
                    lastSet = set;
                    MessageBlock mb;
                    mb.table = table.name;
                    mb.block.schema = t.kind == TopicKind::Database ? table.columns : t.schema;
                    if (set) mb.block.schema = columnsOf(*mb.block.schema, *set);
                    mb.block.precision = t.precision;
                    out.maxFields = std::max(out.maxFields, mb.block.schema->size());
                    out.blocks.push_back(std::move(mb));
                }
                Block &b = out.blocks.back().block;
                // The row's start is noted before its words are appended; the other way round it
                // would point past the row.
                b.rows.push_back(b.words.size());
                if (set) {
                    const std::vector<ColType> &types = table.columns->types;
                    offsets.resize(types.size());
                    slotOffsets(types.data(), types.size(), row, offsets.data());
                    RowWriter w(b.words);
                    // The width announced here equals the number of copySlot calls below, because
                    // the block's schema was cut with an equal set.
                    w.begin(b.schema->size());
                    for (std::size_t i = 0; i < types.size(); ++i) {
                        if ((*set)[i]) w.copySlot(types[i], row + offsets[i], slotIsNull(row, i));
                    }
                } else if (asWritten) {
                    b.words.insert(b.words.end(), row, row + r.words);
                } else {
                    projectRow(table.columns->types, row, table.stable ? &table.stable->tags->types : nullptr, tagRow,
                               t.sources, offsets, tagOffsets, b.words, table.name);
                }
                ++out.rows;
            }
        }
    }
}

TopicPtr TopicHub::find(const std::string &name) const
{
    auto it = topics.find(name);
    return it == topics.end() ? nullptr : it->second;
}

void TopicHub::dropTopic(const TopicPtr &t)
{
    // The caller must pass a TopicPtr of its own, not a reference to the entry in topics: that
    // entry is destroyed here, and t is read until the end.
    topics.erase(t->name);
    // Subscribers keep the topic in their list, and this flag is how take and subscribed notice
    // the drop.
    t->dropped = true;
    // Every vgroup is told that the topic's columns need not stay (a topic over a normal
    // table), and of the end of each group's subscription.
    if (t->fromTable && !t->fromTable->stable) noteAll(*t);
    for (auto &g : groups_) {
        auto it = g.second.topics.find(t->serial);
        if (it == g.second.topics.end()) continue;
        for (Consumer *c : it->second.members) forget(*c, t.get());
        // Erased before noteAll, which trims through retain: the committed offsets of this group
        // then no longer hold history back.
        g.second.topics.erase(it);
        noteAll(*t);
    }
}

void TopicHub::noteAll(const Topic &t)
{
    const int64_t now = steadyMs();
    for (const VgroupPtr &vg : t.vgroups) note(*vg, now);
}

void TopicHub::note(Vgroup &vg, int64_t nowMs)
{
    vg.note(nowMs);
    // Each noted change is thus also a chance to trim the log, so begin() may have moved when this
    // returns.
    retain(vg, nowMs);
}

Status TopicHub::subscribe(Consumer &c, const std::vector<std::string> &names)
{
    // All names are resolved before anything changes, so an unknown one leaves the old
    // subscription intact. A name given twice counts once.
    std::vector<TopicPtr> wanted;
    for (const std::string &n : names) {
        TopicPtr t = find(n);
        if (!t) return fail(err::TopicNotExist);
        if (std::find(wanted.begin(), wanted.end(), t) == wanted.end()) wanted.push_back(std::move(t));
    }
    const std::vector<TopicPtr> had = c.topics;
    for (const TopicPtr &t : had) {
        // Topics are compared by pointer, so a name dropped and created again is left as the old
        // topic and joined as the new one.
        if (std::find(wanted.begin(), wanted.end(), t) == wanted.end()) leave(c, t);
    }
    for (const TopicPtr &t : wanted) {
        if (std::find(had.begin(), had.end(), t) == had.end()) join(c, t);
    }
    c.topics = std::move(wanted);
    c.topicByName.clear();
    for (const TopicPtr &t : c.topics) c.topicByName.emplace(t->name, t);
    // Cleared even when the list is unchanged: seek and commitOffset fail with NeedAssignment
    // until the consumer has polled or asked for its assignment again.
    c.initialized = false;
    return Status::success();
}

void TopicHub::unsubscribe(Consumer &c)
{
    const std::vector<TopicPtr> had = std::move(c.topics);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    c.topics.clear();
    c.topicByName.clear();
    for (const TopicPtr &t : had) leave(c, t);
    c.assigned.clear();
    c.assignedIndexed = false;
    c.nextPick = 0;
    c.initialized = false;
}

void TopicHub::join(Consumer &c, const TopicPtr &t)
{
    ++t->subscribers;
    // The entry outlives its members, so a group whose last consumer left finds its committed
    // offsets here when one joins again.
    GroupTopic &gt = groups_[c.settings.groupId].topics[t->serial];
    // Appending keeps the join order that rebalance relies on. The pointer is not owning, so a
    // consumer must leave its topics before it is destroyed, unless the hub is cleared first.
    gt.members.push_back(&c);
    rebalance(gt, t);
}

void TopicHub::leave(Consumer &c, const TopicPtr &t)
{
    --t->subscribers;
    forget(c, t.get());
    auto git = groups_.find(c.settings.groupId);
    if (git == groups_.end()) return;
    auto it = git->second.topics.find(t->serial);
    if (it == git->second.topics.end()) return; // dropped meanwhile
    auto &members = it->second.members;
    members.erase(std::remove(members.begin(), members.end(), &c), members.end());
    rebalance(it->second, t);
}

void TopicHub::rebalance(GroupTopic &gt, const TopicPtr &t)
{
    // m may be 0 after a leave; the return below also keeps n / m and n % m from dividing by zero.
    const std::size_t m = gt.members.size();
    const std::size_t n = t->vgroups.size();
    if (m == 0) {
        // The last member left: the vgroups are told their consumer is gone.
        noteAll(*t);
        return;
    }

    // What each member holds now, and how many it is to hold: n / m each, one more for the
    // n % m members holding most already (the earliest joined first), so few vgroups move.
    std::vector<std::size_t> have(m, 0);
    std::vector<int32_t> held;
    for (std::size_t i = 0; i < m; ++i) {
        for (const Assignment &a : gt.members[i]->assigned) {
            if (a.topic != t) continue;
            ++have[i];
            held.push_back(a.vgroup->id());
        }
    }
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // The sort is stable so that members holding equally many stay in join order. Example: A holds
    // all 5 vgroups and B joins. The base share is 2, the one extra goes to A, and the targets are
    // 3 and 2, so two vgroups move; giving B the extra would move three.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return have[a] > have[b]; });
    std::vector<std::size_t> target(m, n / m);
    for (std::size_t k = 0; k < n % m; ++k) ++target[order[k]];

    // Members over their share give up their highest vgroups.
    for (std::size_t i = 0; i < m; ++i) {
        Consumer &c = *gt.members[i];
        while (have[i] > target[i]) {
            auto top = c.assigned.end();
            for (auto it = c.assigned.begin(); it != c.assigned.end(); ++it) {
                // c.assigned mixes the vgroups of all its topics, so only those of t compete for
                // the highest id.
                if (it->topic == t && (top == c.assigned.end() || it->vgroup->id() > top->vgroup->id())) top = it;
            }
            // Taking the id off held is what makes the vgroup free for the loop below.
            held.erase(std::find(held.begin(), held.end(), top->vgroup->id()));
            c.assigned.erase(top);
            c.assignedIndexed = false;
            --have[i];
        }
        if (c.nextPick >= c.assigned.size()) c.nextPick = 0;
    }
    // Members under it take the free ones, lowest first, in the order they joined.
    std::size_t next = 0;
    for (std::size_t i = 0; i < m; ++i) {
        Consumer &c = *gt.members[i];
        while (have[i] < target[i]) {
            while (next < n && std::find(held.begin(), held.end(), t->vgroups[next]->id()) != held.end()) ++next;
            if (next == n) return; // cannot happen: the shares add up to n
            Assignment a;
            a.topic = t;
            // Stepping past the vgroup keeps it from being given out twice, as held is not updated
            // here.
            a.vgroup = t->vgroups[next++];
            // A vgroup given to a member is told of its new consumer.
            note(*a.vgroup, steadyMs());
            // Placing comes after the note, which adds an entry and may trim. If the log ended at
            // 8, the note is version 8 and Latest starts at 9. An unplaced vgroup is passed over
            // by take, commit and floorOf.
            if (c.late) a.placed = false;
            else place(c, gt, a);
            c.assigned.push_back(std::move(a));
            c.assignedIndexed = false;
            ++have[i];
        }
    }
}

void TopicHub::place(Consumer &c, const GroupTopic &gt, Assignment &a) const
{
    const Vgroup &vg = *a.vgroup;
    auto it = gt.committed.find(vg.id());
    if (it != gt.committed.end()) {
        // History dropped by retention is gone: continue at the oldest kept.
        a.position = std::min(std::max(it->second, vg.begin()), vg.end());
        return;
    }
    switch (c.settings.offsetReset) {
    case OffsetReset::Earliest: a.position = vg.begin(); break;
    case OffsetReset::Latest: a.position = vg.end(); break;
    // The position stays at its default of 0 and means nothing; take fails with NoCommittedOffset
    // on reaching this vgroup, until a seek sets one.
    case OffsetReset::None: a.positioned = false; break;
    }
}

void TopicHub::placeLate(Consumer &c)
{
    c.late = false;
    const Group &g = groups_[c.settings.groupId];
    for (Assignment &a : c.assigned) {
        // A seek during the wait has already placed this one, and its position must not be
        // overwritten.
        if (a.placed) continue;
        auto it = g.topics.find(a.topic->serial);
        // The log is looked at now, not when the vgroup was given: with Latest, writes made during
        // the wait lie before the position and are not read.
        if (it != g.topics.end()) place(c, it->second, a);
        a.placed = true;
    }
}

void TopicHub::placeProbe(Consumer &c, const Assignment &a, int64_t &position, bool &positioned) const
{
    // Works on a copy, so asking for a position does not place the real assignment.
    Assignment probe = a;
    auto git = groups_.find(c.settings.groupId);
    if (git != groups_.end()) {
        auto it = git->second.topics.find(a.topic->serial);
        if (it != git->second.topics.end()) place(c, it->second, probe);
    }
    position = probe.position;
    positioned = probe.positioned;
}

TopicHub::Take TopicHub::take(Consumer &c, Pick &out, Status &why)
{
    // One dropped topic fails the whole poll, even if other topics have data waiting.
    for (const TopicPtr &t : c.topics) {
        if (t->dropped) {
            why = fail(err::TopicNotExist);
            return Take::Failed;
        }
    }
    c.initialized = true;
    const std::size_t n = c.assigned.size();
    for (std::size_t k = 0; k < n; ++k) {
        // With 3 vgroups and nextPick 2 the order is 2, 0, 1; a nextPick of 3 wraps to 0. Without
        // vgroups the loop does not run, so n is never 0 here.
        const std::size_t i = (c.nextPick + k) % n;
        Assignment &a = c.assigned[i];
        if (!a.placed) continue;
        if (!a.positioned) {
            why = fail(err::NoCommittedOffset);
            return Take::Failed;
        }
        const Vgroup &vg = *a.vgroup;
        const Topic &t = *a.topic;
        int64_t v = std::max(a.position, vg.begin());
        out.from = v;
        std::size_t rows = 0, words = 0;
        out.entries.clear();
        for (; v < vg.end(); ++v) {
            std::size_t r, w;
            countRead(t, *vg.at(v), r, w);
            if (r == 0) continue;
            // The first entry is taken whatever its size. After one of 3000 rows, another of 2000
            // would make 5000, over 4096, so v stays on it and the next poll starts there.
            if (!out.entries.empty() && (rows + r > kMessageRows || words + w > kMessageWords)) break;
            if (out.entries.empty()) out.offset = v;
            out.entries.push_back(vg.at(v));
            rows += r;
            words += w;
        }
        // Moved even when nothing was selected, so skipped entries are not scanned again and do
        // not hold back trimming through floorOf.
        a.position = v;
        if (out.entries.empty()) continue;
        out.topic = a.topic;
        out.vgId = vg.id();
        out.end = v;
        c.nextPick = i + 1;
        return Take::Data;
    }
    return Take::Nothing;
}

Status TopicHub::commit(Consumer &c, const Delivery *d, bool automatic)
{
    Group &g = groups_[c.settings.groupId];
    if (d) {
        const Message *m = d->message.get();
        if (!m || d->consumerId != c.id) return fail(err::InvalidMessage);
        for (const Assignment &a : c.assigned) {
            // Matching by serial rejects a message of a dropped topic even if a new one has its
            // name.
            if (a.topic->serial == m->topicSerial && a.vgroup->id() == m->vgId) {
                record(g.topics[m->topicSerial], *a.vgroup, m->end);
                return Status::success();
            }
        }
        // Its vgroup moved to another member, which reads it again from the committed offset.
        return fail(err::InvalidVgroup);
    }
    for (const Assignment &a : c.assigned) {
        // Without a place or a position, the stored 0 is only a default; committing it would send
        // the group back to the start of the log.
        if (a.positioned && a.placed) record(g.topics[a.topic->serial], *a.vgroup, a.position, automatic);
    }
    return Status::success();
}

Status TopicHub::commitOffset(Consumer &c, const std::string &topic, int32_t vgId, int64_t offset)
{
    if (!c.initialized) return fail(err::NeedAssignment);
    Assignment *a = nullptr;
    Status st = findAssignment(c, topic, vgId, a);
    if (!st.ok()) return st;
    // Comes after the lookup, so a wrong topic or vgroup is reported even for -1.
    if (offset == -1) return Status::success();
    // end() itself is allowed, meaning everything is consumed: a log with versions 4 to 8 accepts
    // 4 to 9.
    if (offset < a->vgroup->begin() || offset > a->vgroup->end()) return fail(err::OffsetOutOfRange);
    record(groups_[c.settings.groupId].topics[a->topic->serial], *a->vgroup, offset);
    return Status::success();
}

void TopicHub::record(GroupTopic &gt, Vgroup &vg, int64_t offset, bool automatic)
{
    // An offset committed again is not sent again; a new one is written to the vgroup's log.
    auto it = gt.committed.find(vg.id());
    if (it != gt.committed.end() && it->second == offset) return;
    // Stored before the note, whose trimming reads the committed offsets. A lower offset than
    // before is accepted too and takes the group back.
    gt.committed[vg.id()] = offset;
    // A noted commit lengthens the log it commits: 9 committed on a log ending at 9 becomes
    // version 9, and the next poll moves on to 10. If automatic commits were noted, an idle
    // consumer would add entries without end.
    if (!automatic) note(vg, steadyMs());
}

Status TopicHub::assignment(Consumer &c, const std::string &topic, std::vector<AssignmentInfo> &out)
{
    out.clear();
    const TopicPtr t = subscribed(c, topic);
    if (!t) return fail(err::TopicNotSubscribed);
    c.initialized = true;
    for (const std::size_t i : assignedOf(c, t.get())) {
        const Assignment &a = c.assigned[i];
        const Vgroup &vg = *a.vgroup;
        int64_t position = a.position;
        bool positioned = a.positioned;
        if (!a.placed) placeProbe(c, a, position, positioned);
        // -1 stands for no position.
        out.push_back(AssignmentInfo{vg.id(), positioned ? std::max(position, vg.begin()) : -1, vg.begin(), vg.end()});
    }
    // Rebalancing appends vgroups as they are given, so c.assigned need not be in id order.
    std::sort(out.begin(), out.end(), [](const AssignmentInfo &a, const AssignmentInfo &b) { return a.vgId < b.vgId; });
    return Status::success();
}

Status TopicHub::findAssignment(Consumer &c, const std::string &topic, int32_t vgId, Assignment *&out)
{
    const TopicPtr t = subscribed(c, topic);
    if (!t) return fail(err::TopicNotSubscribed);
    for (const std::size_t i : assignedOf(c, t.get())) {
        if (c.assigned[i].vgroup->id() == vgId) {
            // Points into c.assigned, so it must not be kept across a subscribe, a leave or a
            // rebalance.
            out = &c.assigned[i];
            return Status::success();
        }
    }
    return fail(err::InvalidVgroup);
}

Status TopicHub::seek(Consumer &c, const std::string &topic, int32_t vgId, int64_t offset)
{
    if (!c.initialized) return fail(err::NeedAssignment);
    Assignment *a = nullptr;
    Status st = findAssignment(c, topic, vgId, a);
    if (!st.ok()) return st;
    if (offset < a->vgroup->begin() || offset > a->vgroup->end()) return fail(err::OffsetOutOfRange);
    a->position = offset;
    // Lets a consumer with offset reset None poll although nothing was committed. The group's
    // committed offset is not touched.
    a->positioned = true;
    a->placed = true;
    return Status::success();
}

Status TopicHub::position(Consumer &c, const std::string &topic, int32_t vgId, int64_t &out)
{
    Assignment *a = nullptr;
    Status st = findAssignment(c, topic, vgId, a);
    if (!st.ok()) return st;
    int64_t position = a->position;
    bool positioned = a->positioned;
    if (!a->placed) placeProbe(c, *a, position, positioned);
    if (!positioned) return fail(err::NoCommittedOffset);
    out = std::max(position, a->vgroup->begin());
    return Status::success();
}

Status TopicHub::committed(Consumer &c, const std::string &topic, int32_t vgId, int64_t &out)
{
    Assignment *a = nullptr;
    Status st = findAssignment(c, topic, vgId, a);
    if (!st.ok()) return st;
    const Group &g = groups_[c.settings.groupId];
    auto gt = g.topics.find(a->topic->serial);
    if (gt != g.topics.end()) {
        auto it = gt->second.committed.find(vgId);
        if (it != gt->second.committed.end()) {
            // Returned as recorded, not raised to begin() as position does; it can be lower when
            // history was trimmed while the group had no members.
            out = it->second;
            return Status::success();
        }
    }
    return fail(err::NoCommittedOffset);
}

int64_t TopicHub::floorOf(const Vgroup &vg) const
{
    // What live members read next, and where their groups would start a member anew. Vgroup ids
    // are unique in the server, so a committed offset under this id is one of this vgroup.
    int64_t floor = vg.end();
    for (const auto &g : groups_) {
        for (const auto &gt : g.second.topics) {
            // A group without live members holds nothing back; place moves it up to the oldest
            // version kept when it returns.
            if (gt.second.members.empty()) continue;
            auto it = gt.second.committed.find(vg.id());
            if (it != gt.second.committed.end()) floor = std::min(floor, it->second);
            for (const Consumer *c : gt.second.members) {
                for (const Assignment &a : c->assigned) {
                    // An unplaced or unpositioned entry still has position 0 and would pin the
                    // whole log.
                    if (a.vgroup.get() == &vg && a.positioned && a.placed) floor = std::min(floor, a.position);
                }
            }
        }
    }
    return floor;
}

void TopicHub::retain(Vgroup &vg, int64_t nowMs)
{
    if (vg.end() < vg.nextTrimCheck || !vg.mayTrim(nowMs)) return;
    vg.trim(floorOf(vg), nowMs);
    // Held back by a consumer: look again after a while rather than at every write.
    if (vg.mayTrim(nowMs)) vg.nextTrimCheck = vg.end() + 256;
}

void TopicHub::clear()
{
    topics.clear();
    // serials_ is kept, so a topic made afterwards never shares a serial with an old message.
    groups_.clear();
}

} // namespace taosemb
