// The shared pieces of the client interface that are not inline: last error, handles handed out.
#include "capi/call.h"

#include <algorithm>
#include <cstring>

namespace taosemb {

namespace {

struct LastError {
    int code = 0;
    std::string text = "success";
};
thread_local LastError t_lastError;

} // namespace

void setLastError(int code, const std::string &text)
{
    t_lastError.code = code;
    t_lastError.text = text;
}
int lastErrorCode() { return t_lastError.code; }
const char *lastErrorText() { return t_lastError.text.c_str(); }

void injectedError() { setLastError(err::InjectedFailure, kInjected); }

void invalidHandle(const char *what) { setLastError(err::InvalidHandle, std::string("Invalid handle: ") + what); }

void *handOut(std::shared_ptr<Handle> h)
{
    void *p = registry().add(std::move(h));
    if (!p) setLastError(err::OutOfMemory, "Out of Memory");
    return p;
}

TAOS_RES *errorResult(int code, const std::string &text)
{
    auto r = std::make_shared<ResultHandle>();
    r->code = code;
    r->message = text;
    r->attach(nullptr);
    setLastError(code, text);
    return handOut(std::move(r));
}

void writeErrstr(char *errstr, int32_t len, const char *text)
{
    if (!errstr || len <= 0) return;
    const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(len - 1));
    std::memcpy(errstr, text, n);
    errstr[n] = '\0';
}

} // namespace taosemb
