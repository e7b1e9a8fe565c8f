// The shared pieces of the client interface that are not inline: last error, handles handed out.
#include "capi/call.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace taosemb {

namespace {

// Keeps the last error of each thread, turns failures into the values client calls return, and
// runs queued tasks on one background thread. The last error is thread_local, so a task on the
// background thread sets that thread's own, not the one of the thread that queued it. For an
// unsupported function, an injected failure is reported ahead of the unsupported text.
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
// The pointer is into this thread's string, so the next setLastError() on the same thread may
// invalidate it.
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
    // Set before handOut(), so that if no handle can be given, the out-of-memory error replaces
    // this one.
    setLastError(code, text);
    return handOut(std::move(r));
}

std::string unsupportedText(const char *fn) { return std::string(fn) + " is not supported by the embedded library"; }

int unsupported(Call &c)
{
    if (c.injected()) {
        injectedError();
        return err::InjectedFailure;
    }
    setLastError(err::Unsupported, unsupportedText(c.name()));
    return err::Unsupported;
}

TAOS_RES *unsupportedResult(Call &c)
{
    if (c.injected()) return errorResult(err::InjectedFailure, kInjected);
    return errorResult(err::Unsupported, unsupportedText(c.name()));
}

void writeErrstr(char *errstr, int32_t len, const char *text)
{
    if (!errstr || len <= 0) return;
    // len counts the terminator: with len 5, "success" is cut to "succ", and len 1 leaves an empty
    // string.
    const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(len - 1));
    std::memcpy(errstr, text, n);
    errstr[n] = '\0';
}

namespace {

class CallbackThread {
public:
    static CallbackThread &instance()
    {
        // Made after the server and the handle registry, so gone before them.
        Server::instance();
        Registry::instance();
        static CallbackThread t;
        return t;
    }

    void post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(mu_);
        tasks_.push_back(std::move(task));
        // The first task starts the thread, which then waits for mu_ until post() lets go of it.
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        wake_.notify_one();
    }

    ~CallbackThread()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Changed under mu_, so it cannot fall between the loop's test and its sleep, where
            // the wake-up would be lost.
            stop_ = true;
        }
        wake_.notify_one();
        // A callback that ends the process cannot wait for its own thread.
        if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else if (thread_.joinable()) thread_.join();
    }

private:
    CallbackThread() = default;

    void loop()
    {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            // Tests the queue and not stop_, so tasks still queued at shutdown are run before the
            // loop ends.
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // The task runs without the lock, so it can call runLater() itself; mu_ is not
            // recursive and would deadlock.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
    bool stop_ = false;
};

} // namespace

void runLater(std::function<void()> task) { CallbackThread::instance().post(std::move(task)); }

} // namespace taosemb
