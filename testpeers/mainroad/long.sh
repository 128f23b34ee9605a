#!/usr/bin/env bash
# The main road's long runs, not part of the default test run:
#   1. 20 join and leave cycles in one helper process (the ASan+UBSan build);
#   2. the whole road under ThreadSanitizer: the programs of the road are
#      built in the ThreadSanitizer tree, and a race report in the helper
#      (the add-on, the client logic) ends it with a non-zero exit.
#
#   testpeers/mainroad/long.sh [ASAN_BUILD] [TSAN_BUILD]
# (defaults: build-asan and build-tsan under the tree's top).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
asan=${1:-$top/build-asan}
tsan=${2:-$top/build-tsan}
road="$top/testpeers/mainroad/mainroad.py"
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp}

echo "== 20 join and leave cycles in one helper process ($asan)"
python3 "$road" --build "$asan" --seconds 2 --cycles 20

echo "== the road under ThreadSanitizer ($tsan)"
if [ ! -f "$tsan/build.ninja" ]; then
  cmake -S "$top" -B "$tsan" -G Ninja -DQUORVEL_SANITIZE=thread >/dev/null
fi
ninja -C "$tsan" -j "${QUORVEL_JOBS:-3}" cef-host QuorvelHelper SarvoClientDll
# A thread left unjoined at the helper's exit is reported too.
TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp:second_deadlock_stack=1:halt_on_error=1" \
  python3 "$road" --build "$tsan" --seconds 5
