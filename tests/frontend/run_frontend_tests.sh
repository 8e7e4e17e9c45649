#!/usr/bin/env bash
# The interface's tests.
#   tests/frontend/run_frontend_tests.sh unit              typecheck + Vitest
#   tests/frontend/run_frontend_tests.sh e2e <executable>  Chromium against the executable's headless core
#                                        (e2e-audio, e2e-pages: its two halves, each in services of its own)
#   tests/frontend/run_frontend_tests.sh desktop <exe>     the desktop window under Xvfb: its start page, a meeting played
#   tests/frontend/run_frontend_tests.sh tray <exe>        its tray and application menu, on an X server and bus of their own
#   tests/frontend/run_frontend_tests.sh workspace <exe>   the account's sign-in and workspace pages, in services of their own
#   tests/frontend/run_frontend_tests.sh offline <exe>     the onboarding with no network, in Chromium and the desktop window,
#                                        inside a network namespace with only loopback (needs root for ip netns)
#   tests/frontend/run_frontend_tests.sh all <executable>  all five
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
# The browser walks in two halves of about equal time, run side by side by ctest: the recording, set-up and import
# walks, and the page walks.
audio_walks=(recording_view first_run recording_road browser_actions)
page_walks=(frame account_road dictation platform_words setup_words)
walks() {
  [ -x "$exe" ] || { echo "missing executable $exe" >&2; exit 1; }
  local files=()
  for walk in "$@"; do files+=("$here/e2e/$walk.e2e.test.mjs"); done
  # Services of its own: beside the desktop tests of the same run, the shared session's accessibility bus stopped
  # answering ("Did not receive a reply"), and the dictation walk needs it.
  PVLN_EXECUTABLE="$exe" PVLN_ARTIFACTS="$artifacts" env -u PVLN_IN_SERVICES "$repo/scripts/with-services" \
    node --test --test-concurrency=1 "${files[@]}"
}
desktop() {
  [ -x "$exe" ] || { echo "missing executable $exe" >&2; exit 1; }
  "$here/e2e/desktop_smoke.sh" "$exe" "$artifacts"
  PVLN_EXECUTABLE="$exe" PVLN_ARTIFACTS="$artifacts" xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session -- node --test --test-concurrency=1 "$here/e2e/desktop_playback.e2e.test.mjs" "$here/e2e/desktop_menus.e2e.test.mjs"
}
tray() {
  [ -x "$exe" ] || { echo "missing executable $exe" >&2; exit 1; }
  # The test drives the keyboard focus and owns the tray watcher: no other window or item may share them. Its
  # own services, even inside scripts/with-services, with the virtual microphone for the recording it starts.
  PVLN_EXECUTABLE="$exe" PVLN_ARTIFACTS="$artifacts" env -u PVLN_IN_SERVICES "$repo/scripts/with-services" \
    node --test "$here/e2e/desktop_tray.e2e.test.mjs"
}

workspace() {
  [ -x "$exe" ] || { echo "missing executable $exe" >&2; exit 1; }
  # Its window manager, keyring and notification daemon belong to it alone, even inside scripts/with-services.
  PVLN_EXECUTABLE="$exe" PVLN_ARTIFACTS="$artifacts" env -u PVLN_IN_SERVICES "$repo/scripts/with-services" \
    node --test "$here/e2e/desktop_workspace.e2e.test.mjs"
}

offline() {
  [ -x "$exe" ] || { echo "missing executable $exe" >&2; exit 1; }
  local ns="pvln-offline-$$"
  ip netns add "$ns" || { echo "cannot make a network namespace (ip netns needs root)" >&2; exit 1; }
  # shellcheck disable=SC2064
  trap "ip netns delete '$ns' 2>/dev/null || true" EXIT
  ip netns exec "$ns" ip link set lo up
  # Everything inside the namespace: its loopback is the only network the core, the fakes and the browser have.
  ip netns exec "$ns" env -u PVLN_IN_SERVICES PVLN_OFFLINE=1 PVLN_EXECUTABLE="$exe" PVLN_ARTIFACTS="$artifacts" \
    "$repo/scripts/with-services" node --test --test-concurrency=1 "$here/e2e/offline_onboarding.e2e.test.mjs"
}

case "$what" in
  unit) unit ;;
  e2e) walks "${audio_walks[@]}" "${page_walks[@]}" ;;
  e2e-audio) walks "${audio_walks[@]}" ;;
  e2e-pages) walks "${page_walks[@]}" ;;
  desktop) desktop ;;
  tray) tray ;;
  workspace) workspace ;;
  offline) offline ;;
  all) unit && walks "${audio_walks[@]}" "${page_walks[@]}" && desktop && tray && workspace && offline ;;
  *) echo "unknown part: $what" >&2; exit 2 ;;
esac
