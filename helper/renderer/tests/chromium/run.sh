#!/bin/bash
# Loads the bridge script into headless Chromium beside a plain script
# stand-in of `quorvel`, and checks that it behaves as in the framework
# stand-in. Chromium is installed by the set-up; without it the check fails.
#   run.sh PRINT_BRIDGE_SCRIPT PAGE_FOLDER
set -u
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "chromium is not installed (scripts/setup installs it)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" > "$work/bridge.js" || exit 1
cp "$2/page.html" "$work/page.html"
dom=$(timeout 60 "$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
        --allow-file-access-from-files --virtual-time-budget=5000 --dump-dom "file://$work/page.html" 2>/dev/null)
# Only the page's result block counts (the dump holds the page's scripts too).
out=$(sed -n '/<pre id="out">/,/<\/pre>/p' <<<"$dom")
fail=0
expect() {
  if ! grep -qF -- "$1" <<<"$out"; then
    echo "missing: $1"
    fail=1
  fi
}
expect 'name={"hostOrigin":"app://desktop.quorvel","containerId":7,"hostVersion":"1.2.3","language":""}'
expect 'backspace body=true input=false'
expect 'invoked=n1:app.other:{"agentId":"5"} | s1:app.util.openSlidePanel:{}'
expect 'at once=1'
expect 'slide panel after 50 ms=true'
expect 'init origin=app://desktop.quorvel source=true containerId=11111111 type=request'
expect 'inits=3'
expect 'emitted=app://desktop.quorvel:one'
expect 'own=yes'
if [ $fail -ne 0 ]; then
  echo "$dom"
  exit 1
fi
echo "bridge script behaves alike in Chromium"
