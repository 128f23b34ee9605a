#!/usr/bin/env bash
# The main road's long runs, not part of the default test run (minutes,
# and two sanitizer trees of the road's programs):
#   1. the whole road under ThreadSanitizer: 20 join and leave cycles in one
#      helper process, each leaving at another step of the guest road
#      (longpage.js); a race report in the helper (the add-on, the client
#      logic, the engine) ends it with a non-zero exit;
#   2. the same cycles on the AddressSanitizer build: nothing leaked or
#      freed in use at the helper's exit.
# The road's own checks of a full call (frames, far end) do not apply to
# cycles that leave early; this script judges the cycles by the page's
# summary, the helper's exit and the sanitizers' reports.
#
#   testpeers/mainroad/long.sh [ASAN_BUILD] [TSAN_BUILD]
# (defaults: build-asan and build-tsan under the tree's top;
# QUORVEL_LONG_CYCLES sets another number of cycles).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
asan=${1:-$top/build-asan}
tsan=${2:-$top/build-tsan}
road="$top/testpeers/mainroad/mainroad.py"
cycles=${QUORVEL_LONG_CYCLES:-20}
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp}

build() {  # tree, sanitizer
  if [ ! -f "$1/build.ninja" ]; then
    cmake -S "$top" -B "$1" -G Ninja -DQUORVEL_SANITIZE="$2" >/dev/null
  fi
  ninja -C "$1" -j "${QUORVEL_JOBS:-3}" cef-host QuorvelHelper SarvoClientDll farend
}

# Runs the cycles on a tree and judges them; the run folder is kept.
cycles_on() {  # tree, name
  local run out
  run=$(mktemp -d "/tmp/mainroad-long-$2-XXXXXX")
  out="$run.out"
  echo "== $cycles join and leave cycles, each leaving at another step ($2: $1; run folder $run)"
  python3 "$road" --build "$1" --seconds 2 --cycles "$cycles" --page longpage.js --run-dir "$run" >"$out" 2>&1 || true
  python3 - "$run" "$out" "$cycles" <<'EOF'
import json, os, re, sys
run, out, cycles = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = open(out, errors="replace").read()
bad = []
summary = None
log = os.path.join(run, "peers", "cef-host.log")
for line in open(log, errors="replace") if os.path.exists(log) else []:
    try:
        event = json.loads(line)
        record = json.loads(event.get("text", ""))
    except (ValueError, AttributeError):
        continue
    if isinstance(record, dict) and record.get("step") == "cycles":
        summary = record
    if isinstance(record, dict) and record.get("step") == "page" and record.get("error"):
        bad.append("page: " + record["error"])
if summary is None:
    bad.append("the page wrote no summary of its cycles")
else:
    if summary.get("cycles") != cycles:
        bad.append("%s of %d cycles ran" % (summary.get("cycles"), cycles))
    for cycle in summary.get("left", []):
        print("cycle %(cycle)2d  left at %(step)-22s (%(at)s)%(early)s"
              % dict(cycle, early=" ended before its step" if cycle.get("early") else ""))
if not re.search(r"^helper\s+exited 0$", text, re.M):
    bad.append("the helper did not exit 0: " + "; ".join(re.findall(r"^helper\s+.*$", text, re.M)))
reports = []
for folder, _, files in os.walk(run):
    for name in files:
        path = os.path.join(folder, name)
        try:
            body = open(path, errors="replace").read()
        except OSError:
            continue
        for kind in ("ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"):
            if kind in body:
                reports.append("%s in %s" % (kind, os.path.relpath(path, run)))
for kind in ("WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
    if kind in text:
        reports.append(kind + " in the road's output")
bad += sorted(set(reports))
for b in bad:
    print("FAILED  " + b)
sys.exit(1 if bad else 0)
EOF
}

build "$tsan" thread
TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp:second_deadlock_stack=1:halt_on_error=1" cycles_on "$tsan" tsan
build "$asan" address,undefined
cycles_on "$asan" asan
