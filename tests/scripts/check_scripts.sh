#!/usr/bin/env bash
# scripts/test answers --help with its usage and an unknown argument with exit 2 and the usage,
# before installing or building anything; and a build directory configured for another mode is
# reconfigured for the script's own, with a line saying so.
# Usage: check_scripts.sh SOURCE_DIR WORK_DIR
set -uo pipefail
src=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(bash "$src/scripts/test" --help 2>&1) || fail "scripts/test --help exited $?: $out"
[[ $out == "usage: scripts/test"* ]] || fail "scripts/test --help printed: $out"
rc=0
err=$(bash "$src/scripts/test" --no-such-option 2>&1 >/dev/null) || rc=$?
((rc == 2)) || fail "scripts/test --no-such-option exited $rc"
[[ $err == *"unknown argument: --no-such-option"*"usage: scripts/test"* ]] ||
    fail "scripts/test --no-such-option printed: $err"

# A directory a real-server build configured (the cache as CMake writes it).
rm -rf "$work" && mkdir -p "$work/build"
printf '%s\n' 'HALVERN_SYSTEM_TAOS:BOOL=ON' 'TAOS_LIBRARY:FILEPATH=/opt/taos/driver/libtaos.so' \
    'HALVERN_SANITIZE:STRING=' 'BUILD_TESTING:BOOL=ON' >"$work/build/CMakeCache.txt"
# shellcheck source=/dev/null
source "$src/scripts/common.sh"
note=$(halvern_mode_args "$work/build")
halvern_mode_args "$work/build" >/dev/null
[[ $note == *"configured with HALVERN_SYSTEM_TAOS=ON; configuring it with HALVERN_SYSTEM_TAOS=OFF"* ]] ||
    fail "no note for a real-server build directory: $note"
[[ " ${HALVERN_MODE_ARGS[*]} " == *" -DHALVERN_SYSTEM_TAOS=OFF "* ]] ||
    fail "the mode arguments do not reset HALVERN_SYSTEM_TAOS: ${HALVERN_MODE_ARGS[*]}"
[[ $note != *HALVERN_SANITIZE* && $note != *BUILD_TESTING* ]] || fail "a note for a matching option: $note"
# The options a stage gives win over the defaults, and are not given twice.
halvern_mode_args "$work/build" -DHALVERN_SANITIZE=thread >/dev/null
args=" ${HALVERN_MODE_ARGS[*]} "
[[ $args == *" -DHALVERN_SANITIZE=thread "* && $args != *" -DHALVERN_SANITIZE= "* ]] ||
    fail "the stage's option lost: ${HALVERN_MODE_ARGS[*]}"
echo "scripts/test's usage and the build directories' modes are as they should be"
