#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, for the tests that need a
# real Secret Service:  tests/platform/credentials/run_with_keyring.sh build/tests/.../secret_service_store_test
# Inside it a missing keyring fails those tests instead of skipping them.
set -euo pipefail
if [ -z "${PVLN_KEYRING_SESSION:-}" ]; then
  exec dbus-run-session -- env PVLN_KEYRING_SESSION=1 "$0" "$@"
fi
keyring_home="$(mktemp -d /tmp/pvln-keyring.XXXXXX)"
trap 'rm -rf "$keyring_home"' EXIT
# The keyring files go to a throw-away folder; a non-empty password, because an empty one leaves the
# login collection locked behind a prompt.
export XDG_DATA_HOME="$keyring_home"
eval "$(printf %s ci-pw | gnome-keyring-daemon --unlock --components=secrets)"
export PVLN_REQUIRE_SECRET_SERVICE=1
"$@"
