// Topic logs, group positions and delivery to consumers.
#include "topics/topics.h"

#include <algorithm>
#include <limits>

namespace taosemb {

TopicPtr TopicHub::find(const std::string &name) const
{
    auto it = topics.find(name);
    return it == topics.end() ? nullptr : it->second;
}

void TopicHub::publish(Topic &t, std::shared_ptr<Message> m)
{
    m->seq = ++seq_;
    t.log.push_back(std::move(m));
    if (t.log.size() > 2 * kRetain) trim(t);
}

void TopicHub::dropTopic(const TopicPtr &t)
{
    topics.erase(t->name);
    for (auto &g : groups_) g.second.positions.erase(t->serial);
}

Status TopicHub::subscribe(Consumer &c, const std::vector<std::string> &names)
{
    std::vector<TopicPtr> wanted;
    for (const std::string &n : names) {
        TopicPtr t = find(n);
        if (!t) return fail(err::TopicNotExist);
        if (std::find(wanted.begin(), wanted.end(), t) == wanted.end()) wanted.push_back(std::move(t));
    }
    Group &g = groups_[c.settings.groupId];
    if (c.settings.offsetReset == OffsetReset::None) {
        for (const TopicPtr &t : wanted) {
            if (!g.positions.count(t->serial))
                return fail(err::NoCommittedOffset, "No committed offset of group '" + c.settings.groupId
                                                        + "' for topic " + t->name
                                                        + " and auto.offset.reset is none");
        }
    }
    leaveGroup(c);
    for (const TopicPtr &t : wanted) {
        auto it = g.positions.find(t->serial);
        if (it == g.positions.end()) {
            const uint64_t start = c.settings.offsetReset == OffsetReset::Latest ? t->end() : t->base;
            it = g.positions.emplace(t->serial, GroupPosition{start, start, 0}).first;
        }
        ++it->second.members;
        ++t->subscribers;
    }
    c.topics = std::move(wanted);
    return Status::success();
}

void TopicHub::unsubscribe(Consumer &c) { leaveGroup(c); }

void TopicHub::leaveGroup(Consumer &c)
{
    if (!c.topics.empty()) {
        auto git = groups_.find(c.settings.groupId);
        for (const TopicPtr &t : c.topics) {
            --t->subscribers;
            if (git == groups_.end()) continue;
            auto it = git->second.positions.find(t->serial);
            if (it == git->second.positions.end()) continue;
            if (--it->second.members == 0) it->second.next = it->second.committed;
        }
    }
    c.topics.clear();
    c.delivered.clear();
}

bool TopicHub::take(Consumer &c, Delivery &out)
{
    if (c.topics.empty()) return false;
    auto git = groups_.find(c.settings.groupId);
    if (git == groups_.end()) return false;
    Topic *best = nullptr;
    GroupPosition *bestPos = nullptr;
    uint64_t bestSeq = std::numeric_limits<uint64_t>::max();
    for (const TopicPtr &t : c.topics) {
        auto it = git->second.positions.find(t->serial);
        if (it == git->second.positions.end()) continue;
        GroupPosition &p = it->second;
        if (p.next < t->base) p.next = t->base; // trimmed past: continue at the oldest kept
        if (p.next >= t->end()) continue;
        const uint64_t seq = t->log[p.next - t->base]->seq;
        if (seq < bestSeq) {
            bestSeq = seq;
            best = t.get();
            bestPos = &p;
        }
    }
    if (!best) return false;
    out.message = best->log[bestPos->next - best->base];
    out.topicSerial = best->serial;
    out.offset = bestPos->next;
    out.consumerId = c.id;
    out.groupId = c.settings.groupId;
    ++bestPos->next;
    c.delivered[best->serial] = bestPos->next;
    return true;
}

Status TopicHub::commit(Consumer &c, const Delivery *d)
{
    auto git = groups_.find(c.settings.groupId);
    if (d) {
        const bool mine = d->groupId == c.settings.groupId && git != groups_.end()
                          && git->second.positions.count(d->topicSerial);
        if (!mine) return fail(err::InvalidMessage, "Invalid message: not a message of this consumer's group");
        GroupPosition &p = git->second.positions[d->topicSerial];
        p.committed = std::max(p.committed, d->offset + 1);
    } else if (git != groups_.end()) {
        for (const auto &dv : c.delivered) {
            auto it = git->second.positions.find(dv.first);
            if (it != git->second.positions.end()) it->second.committed = std::max(it->second.committed, dv.second);
        }
    }
    for (const TopicPtr &t : c.topics) trim(*t);
    return Status::success();
}

void TopicHub::trim(Topic &t)
{
    if (t.log.size() <= kRetain) return;
    uint64_t floor = std::numeric_limits<uint64_t>::max();
    bool any = false;
    for (const auto &g : groups_) {
        auto it = g.second.positions.find(t.serial);
        if (it == g.second.positions.end()) continue;
        any = true;
        floor = std::min(floor, std::min(it->second.committed, it->second.next));
    }
    if (!any) return;
    while (t.base < floor && t.log.size() > kRetain) {
        t.log.pop_front();
        ++t.base;
    }
}

void TopicHub::clear()
{
    topics.clear();
    groups_.clear();
}

} // namespace taosemb
