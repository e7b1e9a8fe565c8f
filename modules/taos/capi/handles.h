// Registry of the handles the client interface hands out.
//
// Every handle is an object owned by the registry through a shared_ptr and handed out as its
// address. A call first looks the address up among the live handles of the expected kind, so a
// null, foreign or released pointer is refused without being dereferenced; the shared_ptr it gets
// back keeps the object alive even if another thread releases the handle meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace taosemb {

enum class Kind : int { Conn, Res, Conf, List, Tmq };
constexpr int kKindCount = 5;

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
    static Registry &instance();

    // Takes ownership and returns the address to hand out.
    void *add(std::shared_ptr<Handle> h);

    std::shared_ptr<Handle> find(Kind k, const void *p);
    template <typename T> std::shared_ptr<T> get(Kind k, const void *p)
    {
        return std::static_pointer_cast<T>(find(k, p));
    }

    // Removes a live handle; returns it (null when p was not a live handle of kind k).
    std::shared_ptr<Handle> release(Kind k, const void *p);

    // Releases every handle (server reset).
    void clear();

    int count(Kind k);

    // Journal text of a pointer: "<kind>#<id>" for a handle handed out (also once released, as
    // long as the address has not been handed out again), "?<hex>" otherwise.
    std::string describe(const void *p);

    // Whether released handles are remembered for describe(); on while the journal is.
    void rememberReleased(bool on);

private:
    std::mutex mu_;
    std::unordered_map<const void *, std::shared_ptr<Handle>> live_[kKindCount];
    std::unordered_map<const void *, std::string> released_;
    bool remember_ = false;
    uint64_t ids_ = 0;
};

std::string hexPointer(const void *p);

} // namespace taosemb
