// Registry of the handles the client interface hands out.
//
// Every handle is an object owned by the registry through a shared_ptr and handed out as a token:
// an address in a range the registry reserves, inaccessible, and never gives back, so neither the
// registry nor the allocator can ever hand the same value out again. A call first looks the token
// up among the live handles of the expected kind, so a null, foreign or released pointer is
// refused without being dereferenced, also after its object's memory went to a new handle; the
// shared_ptr it gets back keeps the object alive even if another thread releases the handle
// meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace taosemb {

enum class Kind : int { Conn, Res, Conf, List, Tmq, Stmt };
constexpr int kKindCount = 6;

const char *kindName(Kind k);
bool kindFromName(const char *name, Kind &out);

struct Handle {
    Kind kind;
    uint64_t id = 0;
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
};

class Registry {
public:
    static Registry &instance()
    {
        static Registry r;
        return r;
    }

    // Takes ownership and returns the token to hand out; null when no address space is left.
    void *add(std::shared_ptr<Handle> h);

    std::shared_ptr<Handle> find(Kind k, const void *p);

    // The live handle p of kind k, as a plain pointer, for a call that returns memory the handle
    // keeps (as the real library, which hands such arrays straight back): without the lock
    // and without a reference taken, from a memo of this thread's last look-up that holds until
    // any handle is released. The caller must not release the handle on another thread
    // meanwhile, as with the real library.
    Handle *peek(Kind k, const void *p)
    {
        // Read before any look-up: a release after it makes the memo stale at once.
        const uint64_t releases = releases_.load(std::memory_order_acquire);
        const PeekMemo &m = peekMemo();
        if (p && m.token == p && m.kind == k && m.releases == releases) return m.handle;
        return peekSlow(k, p, releases);
    }
    template <typename T> T *peekAs(Kind k, const void *p) { return static_cast<T *>(peek(k, p)); }
    template <typename T> std::shared_ptr<T> get(Kind k, const void *p)
    {
        return std::static_pointer_cast<T>(find(k, p));
    }

    // Removes a live handle; returns it (null when p was not a live handle of kind k).
    std::shared_ptr<Handle> release(Kind k, const void *p);

    // Releases every handle (server reset).
    void clear();

    int count(Kind k);

    // Journal text of a pointer: "<kind>#<id>" for a handle handed out (also once released, while
    // remembered), "?<hex>" otherwise.
    std::string describe(const void *p);

    // Whether released handles are remembered for describe(); on while the journal is.
    void rememberReleased(bool on);

private:
    // This thread's last peek(): the token, its kind, the release count then and the handle.
    struct PeekMemo {
        const void *token;
        Kind kind;
        uint64_t releases;
        Handle *handle;
    };
    // The library is loaded with the program (or with a plugin, which the C library leaves room
    // for): its few bytes of thread-local storage need no look-up call per access.
    static PeekMemo &peekMemo()
    {
        static thread_local PeekMemo memo __attribute__((tls_model("initial-exec")));
        return memo;
    }
    Handle *peekSlow(Kind k, const void *p, uint64_t releases);

    // The next unused token, reserving a new range when the current one is used up.
    void *nextToken();

    std::mutex mu_;
    // Counts releases (and clears), so that a memo of peek() knows when it may be stale.
    std::atomic<uint64_t> releases_{0};
    uintptr_t nextToken_ = 0;
    uintptr_t tokenEnd_ = 0;
    std::unordered_map<const void *, std::shared_ptr<Handle>> live_[kKindCount];
    std::unordered_map<const void *, std::string> released_;
    bool remember_ = false;
    uint64_t ids_ = 0;
};

std::string hexPointer(const void *p);

} // namespace taosemb
