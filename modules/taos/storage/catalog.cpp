// Row storage of a table.
#include "storage/catalog.h"

#include <chrono>

#include <algorithm>
#include <numeric>

namespace taosemb {

// Keeps a table's rows as encoded words in one arena, with refs sorted by timestamp that say where
// each row lies. A write takes one of three paths: plain appending, a search per row, or a sort
// and merge. Each leaves at most one ref per timestamp. Replaced rows can leave dead words behind,
// which compaction later removes by rebuilding the arena and rewriting the offsets.
int64_t tableCreatedMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t newTableUid()
{
    // Large and distinct, as the real server's are; their values mean nothing.
    static std::atomic<int64_t> next{int64_t(3) << 60};
    return next.fetch_add(1);
}


std::size_t RowStore::append(const uint64_t *words, std::size_t n)
{
    const std::size_t at = arena_.size();
    arena_.insert(arena_.end(), words, words + n);
    return at;
}

// A row of equal length is overwritten in place and leaves no garbage. Otherwise the new words go
// to the end: replacing 3 words by 5 grows the arena by 5 and the garbage by 3.
void RowStore::replace(Ref &ref, const uint64_t *words, std::size_t n)
{
    if (n == ref.words) {
        std::copy(words, words + n, arena_.begin() + static_cast<std::ptrdiff_t>(ref.offset));
        return;
    }
    garbage_ += ref.words;
    ref.offset = append(words, n);
    ref.words = n;
}

void RowStore::upsert(const StagedRows &batch)
{
    const auto &in = batch.rows;
    if (in.empty()) return;
    const uint64_t *src = batch.words.data();

    // Common case: new rows with rising timestamps after everything stored.
    bool rising = refs_.empty() || in.front().ts > refs_.back().ts;
    // The comparison is strict, so a repeated timestamp leaves this path, which could not replace
    // a row.
    for (std::size_t i = 1; rising && i < in.size(); ++i) rising = in[i].ts > in[i - 1].ts;
    if (rising) {
        for (const auto &r : in) refs_.push_back(Ref{r.ts, append(src + r.offset, r.words), r.words});
        return;
    }

    auto byTs = [](const Ref &a, int64_t ts) { return a.ts < ts; };
    if (in.size() <= 16) {
        // Rows go in one by one in batch order, so a later duplicate finds the earlier one and
        // replaces it.
        for (const auto &r : in) {
            auto it = std::lower_bound(refs_.begin(), refs_.end(), r.ts, byTs);
            if (it != refs_.end() && it->ts == r.ts) {
                replace(*it, src + r.offset, r.words);
            } else {
                const std::size_t at = append(src + r.offset, r.words);
                refs_.insert(it, Ref{r.ts, at, r.words});
            }
        }
        compactIfWasteful();
        return;
    }

    // Many rows out of order: sort the batch (the last row of a timestamp wins) and merge.
    std::vector<std::size_t> order(in.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Stability keeps equal timestamps in statement order: for 5, 7, 5 the order is 0, 2, 1, and
    // row 0 is skipped before it takes arena space.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return in[a].ts < in[b].ts; });
    std::vector<Ref> merged;
    merged.reserve(refs_.size() + in.size());
    std::size_t e = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto &r = in[order[k]];
        if (k + 1 < order.size() && in[order[k + 1]].ts == r.ts) continue; // a later row replaces it
        while (e < refs_.size() && refs_[e].ts < r.ts) merged.push_back(refs_[e++]);
        if (e < refs_.size() && refs_[e].ts == r.ts) {
            Ref ref = refs_[e++];
            replace(ref, src + r.offset, r.words);
            merged.push_back(ref);
        } else {
            merged.push_back(Ref{r.ts, append(src + r.offset, r.words), r.words});
        }
    }
    while (e < refs_.size()) merged.push_back(refs_[e++]);
    refs_.swap(merged);
    // Must follow the swap, since compaction copies only rows in refs_ and changes their offsets.
    compactIfWasteful();
}

void RowStore::compactIfWasteful()
{
    // With 10000 arena words, compaction starts at 5000 dead ones; small arenas are left alone
    // below 4096.
    if (garbage_ < 4096 || garbage_ * 2 < arena_.size()) return;
    std::vector<uint64_t> fresh;
    fresh.reserve(arena_.size() - garbage_);
    for (Ref &r : refs_) {
        const std::size_t at = fresh.size();
        fresh.insert(fresh.end(), arena_.begin() + static_cast<std::ptrdiff_t>(r.offset),
                     arena_.begin() + static_cast<std::ptrdiff_t>(r.offset + r.words));
        r.offset = at;
    }
    arena_.swap(fresh);
    garbage_ = 0;
}

} // namespace taosemb
