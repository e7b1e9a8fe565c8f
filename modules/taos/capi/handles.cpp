// Handle registry.
#include "capi/handles.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>

namespace taosemb {

namespace {
constexpr const char *kNames[kKindCount] = {"conn", "res", "conf", "list", "tmq", "stmt"};
constexpr std::size_t kMaxRemembered = 1 << 20; // bound on released addresses kept for the journal

// Tokens are 8 bytes apart, so they look like any aligned pointer, in ranges of 4 GiB of address
// space (half a billion handles each) that are mapped without access or backing memory and never
// unmapped.
constexpr uintptr_t kTokenStep = 8;
constexpr std::size_t kTokenRange = std::size_t(1) << 32;
} // namespace

const char *kindName(Kind k) { return kNames[static_cast<int>(k)]; }

// Compares the exact, case-sensitive text; when nothing matches, out keeps whatever value the
// caller had in it.
bool kindFromName(const char *name, Kind &out)
{
    if (!name) return false;
    for (int i = 0; i < kKindCount; ++i) {
        if (std::strcmp(name, kNames[i]) == 0) {
            out = static_cast<Kind>(i);
            return true;
        }
    }
    return false;
}

std::string hexPointer(const void *p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// The caller must hold mu_, as add does, because both range bounds change here without a lock of
// their own. Ranges are never unmapped and the position only advances, so a released pointer can't
// come back as another handle's. A failed mmap leaves the bounds as they were, and the next call
// tries again.
void *Registry::nextToken()
{
    if (nextToken_ == tokenEnd_) {
        void *range = mmap(nullptr, kTokenRange, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED) return nullptr;
        nextToken_ = reinterpret_cast<uintptr_t>(range);
        tokenEnd_ = nextToken_ + kTokenRange;
    }
    void *token = reinterpret_cast<void *>(nextToken_);
    nextToken_ += kTokenStep;
    return token;
}

void *Registry::add(std::shared_ptr<Handle> h)
{
    std::lock_guard<std::mutex> lock(mu_);
    void *p = nextToken();
    if (!p) return nullptr;
    // One counter serves every kind: a conn added first and a res second get ids 1 and 2, not 1
    // and 1.
    h->id = ++ids_;
    live_[static_cast<int>(h->kind)].emplace(p, std::move(h));
    return p;
}

// Each kind has its own map, so a live pointer looked up under the wrong kind gives null. The
// shared_ptr returned keeps the object alive even if another thread releases the handle meanwhile.
std::shared_ptr<Handle> Registry::find(Kind k, const void *p)
{
    if (!p) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    auto &m = live_[static_cast<int>(k)];
    auto it = m.find(p);
    return it == m.end() ? nullptr : it->second;
}

Handle *Registry::peekSlow(Kind k, const void *p, uint64_t releases)
{
    if (!p) return nullptr;
    const std::shared_ptr<Handle> h = find(k, p);
    if (!h) return nullptr;
    // Stores the count the caller passed instead of reading it again: a release since that reading
    // leaves the memo with an outdated count. The raw pointer holds no reference, so it is good
    // only while something else owns the handle.
    peekMemo() = PeekMemo{p, k, releases, h.get()};
    return h.get();
}

std::shared_ptr<Handle> Registry::release(Kind k, const void *p)
{
    if (!p) return nullptr;
    std::shared_ptr<Handle> h;
    std::lock_guard<std::mutex> lock(mu_);
    auto &m = live_[static_cast<int>(k)];
    auto it = m.find(p);
    if (it == m.end()) return nullptr;
    h = std::move(it->second);
    m.erase(it);
    // Makes memos stored under the earlier count outdated. A second release of the same pointer
    // returns above and changes nothing.
    releases_.fetch_add(1, std::memory_order_acq_rel);
    if (remember_) {
        // At 1,048,576 entries the whole map is dropped, after which describe gives "?" and the
        // address for those handles.
        if (released_.size() >= kMaxRemembered) released_.clear();
        released_[p] = std::string(kindName(k)) + "#" + std::to_string(h->id);
    }
    // The object dies with the caller's last reference, outside this lock.
    return h;
}

void Registry::clear()
{
    std::unordered_map<const void *, std::shared_ptr<Handle>> dead[kKindCount];
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (int i = 0; i < kKindCount; ++i) {
            if (remember_) {
                for (const auto &e : live_[i]) {
                    if (released_.size() >= kMaxRemembered) released_.clear();
                    released_[e.first] = std::string(kNames[i]) + "#" + std::to_string(e.second->id);
                }
            }
            dead[i].swap(live_[i]);
        }
        // One step covers all the kinds emptied above.
        releases_.fetch_add(1, std::memory_order_acq_rel);
    }
    // dead goes out of scope here: handle objects are destroyed without the lock held.
}

int Registry::count(Kind k)
{
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(live_[static_cast<int>(k)].size());
}

// Gives, for example, "res#7" for a live or remembered handle and "?0" for null.
std::string Registry::describe(const void *p)
{
    std::lock_guard<std::mutex> lock(mu_);
    for (int i = 0; i < kKindCount; ++i) {
        auto it = live_[i].find(p);
        if (it != live_[i].end()) return std::string(kNames[i]) + "#" + std::to_string(it->second->id);
    }
    auto r = released_.find(p);
    if (r != released_.end()) return r->second;
    return "?" + hexPointer(p);
}

void Registry::rememberReleased(bool on)
{
    std::lock_guard<std::mutex> lock(mu_);
    remember_ = on;
    if (!on) released_.clear();
}

} // namespace taosemb
