# Shared by scripts/test and scripts/demo: the Debian packages the build needs, installed when missing.
HALVERN_PACKAGES=(cmake make g++ pkg-config qtbase5-dev libqt5charts5-dev)
# What a build with QT_MAJOR_VERSION=6 needs besides: Qt 6 Core, Test and Charts (Debian 12: Qt 6.4;
# its Charts package names no dependency on the OpenGL development files its CMake package needs).
HALVERN_QT6_PACKAGES=(qt6-base-dev qt6-charts-dev libqt6opengl6-dev)
# What scripts/debian-packages needs besides: dpkg-shlibdeps and dpkg-architecture (dpkg-dev),
# and Debian's package checker.
HALVERN_DEB_PACKAGES=(dpkg-dev lintian)
# Needed by scripts/test in every run: Doxygen, for the API reference it checks.
HALVERN_DOC_PACKAGES=(doxygen)
# Also needed by the full scripts/test: clang and its sanitizer/libFuzzer runtimes for the fuzz
# build, llvm-symbolizer for readable sanitizer stacks (gcc brings its own sanitizer runtimes), and
# Qt 6 for the stages that build Halvern with QT_MAJOR_VERSION=6, and what the Debian packages'
# stage needs.
HALVERN_CHECK_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14 "${HALVERN_QT6_PACKAGES[@]}"
    "${HALVERN_DEB_PACKAGES[@]}")

halvern_missing_packages() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    echo "${missing[@]}"
}

# Installs the named packages (default: the build's) when any is missing; as a non-root user it
# prints the command to run and stops.
halvern_ensure_packages() {
    local want=("$@")
    ((${#want[@]})) || want=("${HALVERN_PACKAGES[@]}")
    local missing
    missing=$(halvern_missing_packages "${want[@]}")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: $missing" >&2
        echo "Install them with: sudo apt-get update && sudo apt-get install -y --no-install-recommends $missing" >&2
        exit 1
    fi
    echo "Installing Debian packages: $missing"
    halvern_apt_get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive halvern_apt_get install -y -qq --no-install-recommends $missing
}

# apt-get ARGS..., waiting up to 10 minutes for the package manager's lock while another install
# on the machine holds it, instead of failing at once with "Could not get lock". apt waits for
# dpkg's lock itself (DPkg::Lock::Timeout); the lock of the package lists it does not wait for,
# so a failure that names a lock is tried again.
halvern_apt_get() {
    local tries=60 out status
    while :; do
        status=0
        out=$(apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1) || status=$?
        if ((status == 0)) || ! grep -q 'Could not get lock' <<<"$out" || ((--tries == 0)); then
            [ -n "$out" ] && printf '%s\n' "$out"
            return "$status"
        fi
        echo "waiting for another package install to finish (apt-get: the lock is held)"
        sleep 10
    done
}

# dpkg ARGS..., waiting as halvern_apt_get does while another install holds dpkg's lock.
halvern_dpkg() {
    local tries=60 out status
    while :; do
        status=0
        out=$(dpkg "$@" 2>&1) || status=$?
        if ((status == 0)) || ! grep -q 'lock' <<<"$out" || ((--tries == 0)); then
            [ -n "$out" ] && printf '%s\n' "$out"
            return "$status"
        fi
        echo "waiting for another package install to finish (dpkg: the lock is held)"
        sleep 10
    done
}

# The options that make a build directory's mode, with the value of an ordinary build.
HALVERN_MODE_DEFAULTS=(QT_MAJOR_VERSION=5 HALVERN_SYSTEM_TAOS=OFF HALVERN_SANITIZE= HALVERN_FUZZ=OFF
    HALVERN_LIBRARY_ONLY=OFF BUILD_TESTING=ON)

# halvern_mode_args DIR [-DNAME=VALUE...]: sets HALVERN_MODE_ARGS to the given options plus every
# other mode option at its default, so that configuring DIR with them resets a directory
# configured before for another mode (a real-server build, a sanitizer build) to this one. Says
# so when it does.
halvern_mode_args() {
    local dir=$1 kv name want have given
    shift
    HALVERN_MODE_ARGS=("$@")
    for kv in "${HALVERN_MODE_DEFAULTS[@]}"; do
        name=${kv%%=*}
        want=${kv#*=}
        for given in "$@"; do
            [[ $given == "-D$name="* ]] && want=${given#*=}
        done
        [[ " $* " == *" -D$name="* ]] || HALVERN_MODE_ARGS+=("-D$name=$want")
        [ -f "$dir/CMakeCache.txt" ] || continue
        have=$(sed -n "s/^$name:[A-Z]*=//p" "$dir/CMakeCache.txt")
        if [ "$(halvern_bool "$have")" != "$(halvern_bool "$want")" ]; then
            echo "note: $dir was configured with $name=$have; configuring it with $name=$want"
        fi
    done
}

# A CMake truth value in one spelling (ON or OFF); other values as they are.
halvern_bool() {
    case "${1^^}" in
    ON | TRUE | YES | Y | 1) echo ON ;;
    OFF | FALSE | NO | N | 0 | "") echo OFF ;;
    *) echo "$1" ;;
    esac
}

# Parallel jobs: HALVERN_JOBS, else one per CPU.
halvern_jobs() { echo "${HALVERN_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Prints a visible heading between the stages of a script.
halvern_section() { printf '\n==== %s ====\n' "$*"; }
