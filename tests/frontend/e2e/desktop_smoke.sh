#!/usr/bin/env bash
# The desktop window under Xvfb: the executable's own GTK shell loads "/" from the embedded assets; the
# page console must report no content-policy refusal. Saves a screenshot of the screen.
#   tests/frontend/e2e/desktop_smoke.sh <parvolen-log> <artifacts-dir>
set -euo pipefail
exe=$(realpath "$1")
artifacts=$(mkdir -p "$2" && realpath "$2")

if [ "${PVLN_GUI_NESTED:-}" != 1 ]; then
  export PVLN_GUI_NESTED=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$exe" "$artifacts"
fi

scratch=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/com.parvolen.app" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export MESA_SHADER_CACHE_DISABLE=true
printf '{"status":{"version":"1.0","completed":true,"current_step":4,"model_status":{"parakeet":"downloaded","summary":"downloaded"},"last_updated":"2026-01-01T00:00:00Z","hosted":false}}' \
  >"$XDG_DATA_HOME/com.parvolen.app/onboarding-status.json"
unset PARVOLEN_SHELL

PARVOLEN_WEBVIEW_CONSOLE=1 "$exe" >"$scratch/out.log" 2>&1 &
pid=$!

# The page is up once it has rendered; give the scripts time to hydrate and the console time to speak.
for _ in $(seq 60); do
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/out.log"; echo "desktop_smoke: the executable exited" >&2; exit 1; }
  xdotool search --name '^parvolen log$' >/dev/null 2>&1 && break
  sleep 0.5
done
# Under a loaded machine the first paint can take a while: look again until the page is drawn.
colours=0
for _ in $(seq 40); do
  sleep 1
  import -window root "$artifacts/desktop-frame.png"
  colours=$(convert "$artifacts/desktop-frame.png" -format '%k' info:)
  [ "$colours" -gt 4 ] && break
done
sleep 2  # the console speaks after hydration
cp "$scratch/out.log" "$artifacts/desktop-console.log"

# The desktop back end is a module beside the executable: without it the core would start headless.
if grep -F 'The desktop shell could not be loaded' "$scratch/out.log"; then
  echo "desktop_smoke: the desktop shell's module did not load" >&2
  exit 1
fi
if grep -Ei 'Content Security Policy|Refused to (load|execute|apply|connect)' "$scratch/out.log"; then
  echo "desktop_smoke: the page reported content-policy refusals" >&2
  exit 1
fi
grep -q 'CONSOLE' "$scratch/out.log" || echo "desktop_smoke: note: the page wrote nothing to its console"
# A blank screen is one colour; the page draws text and a sidebar.
[ "$colours" -gt 4 ] || { echo "desktop_smoke: the screenshot is blank" >&2; exit 1; }
echo "desktop_smoke: 1 passed, 0 failed"
