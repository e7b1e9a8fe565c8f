// What every function of the client interface shares: the call as the journal and the fault
// hooks see it, the handle lookup, error results and the thread's last error.
//
// Each function: wait as long as a test delays it, count itself against injected faults, look
// its handles up in the registry (refusing null, foreign and released pointers), call the
// server, and record itself in the journal when that is on. The journal text of handle arguments is taken before the call (so a
// release shows the handle it released) and the text of output buffers after it.
#pragma once

#include "capi/capi.h"
#include "capi/hooks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace taosemb {

// One call as the journal and the fault hooks see it.
class Call {
public:
    explicit Call(const char *fn) : fn_(fn), hooks_(activeHooks())
    {
        if (hooks_ & kHookDelays) delayCall(fn);
        if (journaling()) rec_.function = fn;
    }
    ~Call()
    {
        if (journaling()) journalAppend(std::move(rec_));
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    const char *name() const { return fn_; }
    bool journaling() const { return hooks_ & kHookJournal; }
    bool injected() const { return (hooks_ & kHookFaults) && consumeFault(fn_); }

    void str(const char *s)
    {
        if (journaling()) rec_.args.push_back(text(s));
    }
    void num(long long v)
    {
        if (journaling()) rec_.args.push_back(std::to_string(v));
    }
    void handle(const void *p)
    {
        if (journaling()) rec_.args.push_back(handleText(p));
    }
    void ptr(const void *p)
    {
        if (journaling()) rec_.args.push_back(p ? std::optional<std::string>(hexPointer(p)) : std::nullopt);
    }
    // An output argument filled in once the call returned.
    std::size_t later()
    {
        if (journaling()) rec_.args.emplace_back();
        return rec_.args.size() - 1;
    }
    void fill(std::size_t at, const char *s)
    {
        if (journaling() && at < rec_.args.size()) rec_.args[at] = text(s);
    }

    template <typename T> T retNum(T v)
    {
        if (journaling()) rec_.result = std::to_string(static_cast<long long>(v));
        return v;
    }
    const char *retStr(const char *s)
    {
        if (journaling()) rec_.result = text(s);
        return s;
    }
    template <typename T> T *retHandle(T *p)
    {
        if (journaling()) rec_.result = handleText(p);
        return p;
    }
    template <typename T> T retPtr(T p)
    {
        if (journaling() && p) rec_.result = hexPointer(p);
        return p;
    }

private:
    static std::optional<std::string> text(const char *s) { return s ? std::optional<std::string>(s) : std::nullopt; }
    static std::optional<std::string> handleText(const void *p)
    {
        if (!p) return std::nullopt;
        return Registry::instance().describe(p);
    }

    const char *fn_;
    unsigned hooks_;
    TaosCtlCall rec_;
};

constexpr const char *kInjected = "Injected failure";

void injectedError();

void invalidHandle(const char *what);

inline Registry &registry() { return Registry::instance(); }

// Registers a new handle; null, with the thread's last error set, when no token is left.
void *handOut(std::shared_ptr<Handle> h);

inline std::shared_ptr<ResultHandle> result(const void *p) { return registry().get<ResultHandle>(Kind::Res, p); }

// Whether a fault made to happen sets the thread's last error: the count functions
// (taos_affected_rows, taos_field_count) only return the code.
enum class OnFault { SetError, CodeOnly };

// The first steps of a call on one handle: a fault made to happen, then the handle looked up
// ("Invalid handle: <what>" when p is not a live handle of its kind). Gives the code the call
// fails with, or 0 with h set.
template <typename H>
int lookUp(Call &c, Kind kind, const void *p, const char *what, std::shared_ptr<H> &h,
           OnFault onFault = OnFault::SetError)
{
    if (c.injected()) {
        if (onFault == OnFault::SetError) injectedError();
        return err::InjectedFailure;
    }
    // A null handle is no handle at all, as the real client says: a connection that is not
    // there, or an invalid parameter.
    if (!p) {
        const int code = kind == Kind::Conn ? err::Disconnected : err::InvalidParameters;
        setLastError(code, errorText(code));
        return code;
    }
    h = registry().get<H>(kind, p);
    if (h) return 0;
    invalidHandle(what);
    return err::InvalidHandle;
}

// The same for a call that only reads memory the handle keeps, without the registry's lock
// (Registry::peek).
template <typename H>
int peekUp(Call &c, Kind kind, const void *p, const char *what, H *&h)
{
    if (c.injected()) {
        injectedError();
        return err::InjectedFailure;
    }
    if (!p) {
        const int code = kind == Kind::Conn ? err::Disconnected : err::InvalidParameters;
        setLastError(code, errorText(code));
        return code;
    }
    h = registry().peekAs<H>(kind, p);
    if (h) return 0;
    invalidHandle(what);
    return err::InvalidHandle;
}

TAOS_RES *errorResult(int code, const std::string &text);

// What a function this library does not run says, 0x8000FF02 with this text: "<fn> is not
// supported by the embedded library".
std::string unsupportedText(const char *fn);
// Sets the thread's last error to the refusal of c's function and gives its code (0x8000FF02,
// or an injected fault's), as a function that returns a code or nothing reports it.
int unsupported(Call &c);
// A result that holds that refusal, as a function that returns a result reports it.
TAOS_RES *unsupportedResult(Call &c);
// The refusal of a function that returns a code: that code.
inline int refusedCode(Call &c) { return c.retNum(unsupported(c)); }
// The refusal of a function that returns a pointer: null.
template <typename T> T *refusedNull(Call &c)
{
    unsupported(c);
    return c.retPtr<T *>(nullptr);
}
// The refusal of an error-text function: the refusal's own text, which stays until the thread's
// next error.
inline char *refusedText(Call &c)
{
    unsupported(c);
    return const_cast<char *>(c.retStr(lastErrorText()));
}

void writeErrstr(char *errstr, int32_t len, const char *text);

// Runs task on the client interface's callback thread, after the tasks posted before it: the
// asynchronous calls report there, never on the thread that called them, as the real client's
// do. Tasks still waiting when the process ends run before it does.
void runLater(std::function<void()> task);

} // namespace taosemb
