// Vgroup write logs.
#include "storage/wal.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace taosemb {

namespace {

// Places tables on vgroups by hash and keeps a vgroup's log in a deque whose front has version
// begin_. Appending gives an entry the version end(), and trimming pops the front and moves begin_
// up by one, so versions stay consecutive. rows_ follows both and, with the age of the front
// entry, decides when that entry is due to go.
uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

} // namespace

uint32_t murmur3_32(std::string_view data, uint32_t seed)
{
    constexpr uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    const std::size_t n = data.size();
    uint32_t h = seed;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Blocks are read little-endian whatever the machine.
        uint32_t k = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = rotl32(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    uint32_t k = 0;
    switch (n & 3) {
    case 3: k ^= uint32_t(p[i + 2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(p[i + 1]) << 8; [[fallthrough]];
    case 1:
        k ^= p[i];
        k *= c1;
        k = rotl32(k, 15);
        k *= c2;
        h ^= k;
    }
    h ^= static_cast<uint32_t>(n);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

std::size_t vgroupOf(std::string_view db, std::string_view table, std::size_t count)
{
    if (count <= 1) return 0;
    std::string full = "1.";
    full.append(db).append(".").append(table);
    // The server's seed.
    const uint32_t h = murmur3_32(full, 0x12345678u);
    const uint32_t slice = UINT32_MAX / static_cast<uint32_t>(count);
    // For count 3 a slice is 1431655765, and the hash 4294967295 divided by it gives 3, which min
    // brings back to 2.
    return std::min<std::size_t>(h / slice, count - 1);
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
    // trim subtracts this same amount, with the same floor of one, or rows_ would drift from the
    // entries held.
    rows_ += std::max<std::size_t>(e->rowCount, 1);
    entries_.push_back(std::move(e));
}

void Vgroup::clear()
{
    // Must come before the deque is emptied, because end() is computed from its size; the next
    // entry then continues the numbering.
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
    // Entries go from the front until one is within both limits or begin_ reaches floor.
    while (!entries_.empty() && begin_ < floor && pastLimit(*entries_.front(), nowMs)) {
        rows_ -= std::max<std::size_t>(entries_.front()->rowCount, 1);
        entries_.pop_front();
        ++begin_;
    }
}

} // namespace taosemb
