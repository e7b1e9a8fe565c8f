// Vgroup write logs.
#include "storage/wal.h"

#include <chrono>

namespace taosemb {

std::size_t vgroupOf(std::string_view table, std::size_t count)
{
    // FNV-1a, stable across runs and platforms, then mixed so that names differing only in
    // their last characters (d1, d2, ...) still land in different ranges.
    uint32_t h = 2166136261u;
    for (const char c : table) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return count == 0 ? 0 : static_cast<std::size_t>((uint64_t(h) * count) >> 32);
}

int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Vgroup::append(std::vector<WalPart> parts, int64_t nowMs, int64_t wallNs)
{
    auto e = std::make_shared<WalEntry>();
    e->version = end();
    e->writtenMs = nowMs;
    e->wallNs = wallNs;
    for (const WalPart &p : parts) {
        e->rowCount += p.rows.rows.size();
        e->wordCount += p.rows.words.size();
    }
    e->parts = std::move(parts);
    rows_ += e->rowCount;
    entries_.push_back(std::move(e));
}

void Vgroup::clear()
{
    begin_ = end();
    entries_.clear();
    rows_ = 0;
}

bool Vgroup::pastLimit(const WalEntry &e, int64_t nowMs) const
{
    return rows_ > kHistoryRows || (retentionMs_ >= 0 && nowMs - e.writtenMs > retentionMs_);
}

bool Vgroup::mayTrim(int64_t nowMs) const
{
    return !entries_.empty() && pastLimit(*entries_.front(), nowMs);
}

void Vgroup::trim(int64_t floor, int64_t nowMs)
{
    while (!entries_.empty() && begin_ < floor && pastLimit(*entries_.front(), nowMs)) {
        rows_ -= entries_.front()->rowCount;
        entries_.pop_front();
        ++begin_;
    }
}

} // namespace taosemb
