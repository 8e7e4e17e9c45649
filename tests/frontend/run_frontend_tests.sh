#!/usr/bin/env bash
# The interface's tests.
#   tests/frontend/run_frontend_tests.sh unit              typecheck + Vitest
#   tests/frontend/run_frontend_tests.sh e2e <executable>  Chromium against the executable's headless core
#   tests/frontend/run_frontend_tests.sh desktop <exe>     the desktop window under Xvfb
#   tests/frontend/run_frontend_tests.sh all <executable>  all three
# Screenshots go to the folder beside the executable's bin/: <build>/frontend-e2e/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
what="${1:-all}"
exe="${2:-$repo/build/bin/parvolen-log}"
artifacts="${PVLN_ARTIFACTS:-$(dirname "$(dirname "$exe")")/frontend-e2e}"

[ -d "$repo/frontend/node_modules" ] || { echo "run scripts/install-deps first (frontend/node_modules is missing)" >&2; exit 1; }

unit() {
  (cd "$repo/frontend" && npx --no-install tsc --noEmit && npx --no-install vitest run)
}
e2e() {
  [ -x "$exe" ] || { echo "missing executable $exe" >&2; exit 1; }
  PVLN_EXECUTABLE="$exe" PVLN_ARTIFACTS="$artifacts" node --test --test-concurrency=1 "$here/e2e/frame.e2e.test.mjs" "$here/e2e/recording_road.e2e.test.mjs" "$here/e2e/recording_view.e2e.test.mjs" "$here/e2e/first_run.e2e.test.mjs"
}
desktop() {
  [ -x "$exe" ] || { echo "missing executable $exe" >&2; exit 1; }
  "$here/e2e/desktop_smoke.sh" "$exe" "$artifacts"
}

case "$what" in
  unit) unit ;;
  e2e) e2e ;;
  desktop) desktop ;;
  all) unit && e2e && desktop ;;
  *) echo "unknown part: $what" >&2; exit 2 ;;
esac
