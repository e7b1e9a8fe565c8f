# Shared by scripts/test and scripts/demo: the Debian packages the build needs, installed when missing.
HALVERN_PACKAGES=(cmake make g++ pkg-config qtbase5-dev)
# What a build with QT_MAJOR_VERSION=6 needs besides: Qt 6 Core and Test (Debian 12: Qt 6.4).
HALVERN_QT6_PACKAGES=(qt6-base-dev)
# Also needed by the full scripts/test: clang and its sanitizer/libFuzzer runtimes for the fuzz
# build, llvm-symbolizer for readable sanitizer stacks (gcc brings its own sanitizer runtimes), and
# Qt 6 for the stages that build Halvern with QT_MAJOR_VERSION=6.
HALVERN_CHECK_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14 "${HALVERN_QT6_PACKAGES[@]}")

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
    apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
}

# Parallel jobs: HALVERN_JOBS, else one per CPU.
halvern_jobs() { echo "${HALVERN_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Prints a visible heading between the stages of a script.
halvern_section() { printf '\n==== %s ====\n' "$*"; }
