#!/usr/bin/env bash
# Runs the desktop shell's GUI tests on a private X server and D-Bus session, with a StatusNotifier
# watcher (for the tray) and dunst (for notifications) on that bus.
#   tests/platform/shell/gtk/run_gui_tests.sh [build-dir] [gtest args...]
# The screenshot lands in <build-dir>/gtk-shell-main.png.
set -euo pipefail

build=${1:-build}
shift || true
binary="$build/tests/platform/shell/gtk/platform_shell_gtk_gui_test"
[ -x "$binary" ] || { echo "missing $binary (build the target platform_shell_gtk_gui_test)" >&2; exit 1; }

# With nested=1 we are already inside Xvfb and the private bus.
if [ "${PVLN_GUI_NESTED:-}" != 1 ]; then
  export PVLN_GUI_NESTED=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$build" "$@"
fi

scratch=$(mktemp -d)
cleanup() {
  for pid in ${pids:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The helpers write caches and settings under HOME and XDG_*: keep them out of the user's folders.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/dunst" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The tests delete their cache folders between cases; Mesa would complain about its shader cache there.
export MESA_SHADER_CACHE_DISABLE=true
# Notifications stay on screen long enough to be read back.
printf '[global]\n    timeout = 0\n' > "$XDG_CONFIG_HOME/dunst/dunstrc"

status-notifier-watcher >"$scratch/watcher.log" 2>&1 & pids="$!"
dunst -config "$XDG_CONFIG_HOME/dunst/dunstrc" >"$scratch/dunst.log" 2>&1 & pids="$pids $!"
for _ in $(seq 50); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true &&
    dunstctl count history >/dev/null 2>&1 && break
  sleep 0.1
done

"$binary" "$@"
