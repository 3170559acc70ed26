#!/usr/bin/env bash
# The page of `quorvantis serve` in Debian's chromium, headless, driven by playwright-core
# (tests/serve/browser). playwright-core comes from npm, pinned by the lock file, into
# build/serve-browser; the browser is the system's: nothing else is downloaded. Bounded:
# 240 s for the install, 180 s for the tests. Writes the page with the worked example to
# build/serve-browser/page.png.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
qv="$top/build/bin/quorvantis"
scratch="$top/build/serve-browser"
[[ -x "$qv" ]] || { echo "60-serve-browser: build first ($qv is missing)" >&2; exit 1; }
chromium=$(command -v chromium || true)
[[ -n "$chromium" ]] || { echo "60-serve-browser: chromium is missing (scripts/deps/serve.txt)" >&2; exit 1; }
if ! command -v npm > /dev/null; then
  if [[ $(id -u) -eq 0 ]]; then as_root=(); else as_root=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -q -o DPkg::Lock::Timeout=600 \
    install -y --no-install-recommends npm
fi

mkdir -p "$scratch"
cp "$top/tests/serve/browser/package.json" "$top/tests/serve/browser/package-lock.json" "$scratch/"
(cd "$scratch" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 timeout 240 npm ci --ignore-scripts \
  --no-audit --no-fund --loglevel=error)
cp "$top/tests/serve/browser/page_test.mjs" "$scratch/"
cd "$scratch"
QV="$qv" CHROMIUM="$chromium" QV_SCREENSHOT="$scratch/page.png" \
  timeout 180 node --test --test-timeout=60000 page_test.mjs
