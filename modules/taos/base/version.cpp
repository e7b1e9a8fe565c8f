/*
 * Keeps one process-wide server version, which answersAs332() and the texts below consult on each
 * call, so a switch takes effect at once. The environment supplies the starting value, which a
 * reset restores.
 */
#include "base/version.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace taosemb {

namespace {

ServerVersion processVersion()
{
    // Initialised once, even with several threads; later changes of the environment variable have
    // no effect, also not on a reset.
    static const ServerVersion version = [] {
        const char *v = std::getenv("HALVERN_TAOS_VERSION");
        return v && (std::strcmp(v, "3.3.2") == 0 || std::strcmp(v, "3.3.2.0") == 0) ? ServerVersion::V3_3_2
                                                                                    : ServerVersion::V3_3_6;
    }();
    return version;
}

// Relaxed access suffices below because the version is a single value and no other data is
// published through it.
std::atomic<ServerVersion> g_version{processVersion()};

} // namespace

ServerVersion serverVersion() { return g_version.load(std::memory_order_relaxed); }
void setServerVersion(ServerVersion v) { g_version.store(v, std::memory_order_relaxed); }
void resetServerVersion() { setServerVersion(processVersion()); }

const char *versionText() { return answersAs332() ? "3.3.2.0" : "3.3.6.0.alpha"; }

const char *serverInfoText()
{
    return answersAs332() ? "ver:3.3.2.0\nbuild:Halvern embedded library" : "ver:3.3.6.0.alpha\nbuild:Halvern embedded library";
}

} // namespace taosemb
