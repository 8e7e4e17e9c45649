#!/usr/bin/env bash
# scripts/check-layers passes on the checkout as it is and fails, naming file and include, on planted includes
# against the layout; it also runs the interface's check (scripts/check-frontend-layers).
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
check="$repo/scripts/check-layers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

"$check" || { echo "FAIL: the checkout itself breaks the layout"; failures=$((failures + 1)); }

# name | including file under src/ | included file under src/ | expected: text in the failure, or "pass"
cases=(
  "upwards|core/clock.h|app/app_handle.h|core may not include app (upwards)"
  "kernel up to a subsystem|app/dispatcher.cpp|database/error.h|app may not include database (upwards)"
  "platform up to the kernel|platform/launcher/launcher.cpp|app/app_handle.h|platform/launcher may not include app (upwards)"
  "sideways|whisper_engine/model_store.cpp|parakeet_engine/model.h|whisper_engine may not include parakeet_engine (sideways)"
  "between audio rooms|audio/capture/pipeline.cpp|audio/recording/recording_control.h|audio/capture may not include audio/recording (upwards)"
  "subfolder of a room|audio/storage/ffmpeg/locator.cpp|audio/watchers/auto_stop.h|audio/storage may not include audio/watchers (upwards)"
  "commands header elsewhere|audio/recording/recording_start.cpp|whisper_engine/commands.h|a commands header is included only by src/assembly/command_list.cpp"
  "commands header in the kernel|app/dispatcher.cpp|app/file_commands.h|a commands header is included only by src/assembly/command_list.cpp"
  "folder in no room|gadgets/thing.cpp|core/clock.h|src/gadgets is in no room of the layout"
  "downwards|audio/recording/recording_start.cpp|whisper_engine/shared_engine.h|pass"
  "own room|audio/storage/saver.cpp|audio/storage/checkpoint.h|pass"
  "shared audio records|audio/capture/pipeline.cpp|audio/audio_chunk.h|pass"
  "platform to platform shell|platform/shell/shell.cpp|platform/kv_store/kv_store.h|pass"
  "entry to the assembly|main.cpp|assembly/run.h|pass"
  "the command list|assembly/command_list.cpp|whisper_engine/commands.h|pass"
  "the defining source|whisper_engine/commands.cpp|whisper_engine/commands.h|pass"
)
# All cases are planted in one tree and checked in one run: each include against the layout gives its own line.
tree="$work/planted"
for entry in "${cases[@]}"; do
  IFS='|' read -r name source target expected <<<"$entry"
  mkdir -p "$(dirname "$tree/src/$source")" "$(dirname "$tree/src/$target")"
  [ -f "$tree/src/$target" ] || printf '#pragma once\n' >"$tree/src/$target"
  printf '#include <vector>\n\n#include "%s"\n' "$target" >>"$tree/src/$source"
done
output="$("$check" --root "$tree" 2>&1)" || true
for entry in "${cases[@]}"; do
  IFS='|' read -r name source target expected <<<"$entry"
  named="$(grep -E "^src/$source:[0-9]+: #include \"$target\": " <<<"$output" || true)"
  if [ "$expected" = pass ]; then
    [ -z "$named" ] || { echo "FAIL ($name): refused: $named"; failures=$((failures + 1)); }
  elif ! grep -qF ": $expected" <<<"$named"; then
    echo "FAIL ($name): expected src/$source and \"$expected\", got: ${named:-nothing}"
    failures=$((failures + 1))
  fi
done

# The interface's rule is part of the check: a planted bridge import outside frontend/services/ fails it.
tree="$work/frontend-case"
mkdir -p "$tree/src/core" "$tree/scripts" "$tree/frontend/lib" "$tree/frontend/components"
printf '#pragma once\n' >"$tree/src/core/clock.h"
cp "$repo/scripts/check-frontend-layers" "$tree/scripts/"
printf 'export const invoke = () => null\n' >"$tree/frontend/lib/bridge.ts"
printf "import { invoke } from '@/lib/bridge'\n" >"$tree/frontend/components/Planted.tsx"
if output="$("$check" --root "$tree" 2>&1)" || ! grep -qF "components/Planted.tsx:1" <<<"$output"; then
  echo "FAIL (interface rule): expected components/Planted.tsx:1 to be named, got: $output"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "check-layers: ${#cases[@]} planted cases, the interface rule and the checkout as it is"
exit "$failures"
