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
  "member list included in a class|platform/shell/back_end_calls.inc|app/app_handle.h|platform/shell may not include app (upwards)"
  "downwards|audio/recording/recording_start.cpp|whisper_engine/shared_engine.h|pass"
  "own room|audio/storage/saver.cpp|audio/storage/checkpoint.h|pass"
  "shared audio records|audio/capture/pipeline.cpp|audio/audio_chunk.h|pass"
  "platform to platform shell|platform/shell/shell.cpp|platform/kv_store/kv_store.h|pass"
  "entry to the assembly|main.cpp|assembly/run.h|pass"
  "the command list|assembly/command_list.cpp|whisper_engine/commands.h|pass"
  "the defining source|whisper_engine/commands.cpp|whisper_engine/commands.h|a commands header is included only by src/assembly/command_list.cpp"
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

# A commands header named from its own folder, without the folder, is still a commands header.
tree="$work/same-folder"
mkdir -p "$tree/src/meetings"
printf '#pragma once\n' >"$tree/src/meetings/meeting_commands.h"
printf '#include "meeting_commands.h"\n' >"$tree/src/meetings/meeting_commands.cpp"
if output="$("$check" --root "$tree" 2>&1)" ||
  ! grep -qF 'src/meetings/meeting_commands.cpp:1: #include "meetings/meeting_commands.h": a commands header' <<<"$output"; then
  echo "FAIL (same folder): expected the include of meeting_commands.h to be named, got: $output"
  failures=$((failures + 1))
fi

# A commands header holds its register functions and nothing else: a command body declared beside them fails.
tree="$work/header-content"
mkdir -p "$tree/src/audio/storage"
cat >"$tree/src/audio/storage/storage_commands.h" <<'HEADER'
#pragma once

#include "app/command.h"

namespace app {
class CommandRegistry;
}

// The storage commands.
namespace audio::storage {

void register_storage_commands(app::CommandRegistry& registry);

}  // namespace audio::storage
HEADER
if ! output="$("$check" --root "$tree" 2>&1)"; then
  echo "FAIL (header with its register function only): refused: $output"
  failures=$((failures + 1))
fi
sed -i 's|^void register|app::CommandResult get_recording_preferences(app::CommandContext\& ctx);\nvoid register|' \
  "$tree/src/audio/storage/storage_commands.h"
if output="$("$check" --root "$tree" 2>&1)" ||
  ! grep -qF "src/audio/storage/storage_commands.h:12: app::CommandResult get_recording_preferences" <<<"$output"; then
  echo "FAIL (header with a body): expected the declaration of the body to be named, got: $output"
  failures=$((failures + 1))
fi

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

# Libraries that link each other in a cycle fail, the cycle named; a chain that only runs down passes.
tree="$work/library-cycle"
mkdir -p "$tree/src/a" "$tree/src/b" "$tree/src/c"
printf 'pvln_library(a SOURCES a.cpp LINK pvln_b pvln_core)\n' >"$tree/src/a/CMakeLists.txt"
printf '# links pvln_a only through the call below\npvln_library(b SOURCES b.cpp\n  LINK pvln_c)\n' >"$tree/src/b/CMakeLists.txt"
printf 'pvln_library(c SOURCES c.cpp)\n' >"$tree/src/c/CMakeLists.txt"
if ! "$check" --root "$tree" >/dev/null 2>&1; then
  echo "FAIL (library chain): refused a chain without a cycle"
  failures=$((failures + 1))
fi
printf 'target_link_libraries(pvln_c PUBLIC pvln_a)\n' >>"$tree/src/c/CMakeLists.txt"
if output="$("$check" --root "$tree" 2>&1)" || ! grep -qF "cycle: pvln_a -> pvln_b -> pvln_c -> pvln_a" <<<"$output"; then
  echo "FAIL (library cycle): expected the cycle pvln_a -> pvln_b -> pvln_c -> pvln_a, got: $output"
  failures=$((failures + 1))
fi

# Linking libraries as one group hides what a library fails to link: it is named wherever a build file does it.
tree="$work/group-link"
mkdir -p "$tree/src/a" "$tree/tests/a"
printf 'pvln_library(a SOURCES a.cpp)\n' >"$tree/src/a/CMakeLists.txt"
printf '# no LINK_GROUP here\npvln_test(a_test SOURCES a_test.cpp LINK pvln_a)\n' >"$tree/tests/a/CMakeLists.txt"
if ! output="$("$check" --root "$tree" 2>&1)"; then
  echo "FAIL (no group): refused a build file that only names the group in a comment: $output"
  failures=$((failures + 1))
fi
printf 'target_link_libraries(a_test PRIVATE "$<LINK_GROUP:RESCAN,pvln_a>")\n' >>"$tree/tests/a/CMakeLists.txt"
if output="$("$check" --root "$tree" 2>&1)" ||
  ! grep -qF "tests/a/CMakeLists.txt:3: links libraries as one group" <<<"$output"; then
  echo "FAIL (group link): expected tests/a/CMakeLists.txt:3 to be named, got: $output"
  failures=$((failures + 1))
fi

# A built library that calls into a project library it does not link fails, both named; once it links it, passes.
tree="$work/library-calls"
mkdir -p "$tree/src/a" "$tree/src/b" "$tree/build"
printf 'pvln_library(a SOURCES a.cpp)\n' >"$tree/src/a/CMakeLists.txt"
printf 'pvln_library(b SOURCES b.cpp)\n' >"$tree/src/b/CMakeLists.txt"
printf 'int b_value();\nint a_value() { return b_value() + 1; }\n' >"$tree/a.cpp"
printf 'int b_value() { return 41; }\n' >"$tree/b.cpp"
for name in a b; do
  c++ -c "$tree/$name.cpp" -o "$tree/build/$name.o" && ar rcs "$tree/build/libpvln_$name.a" "$tree/build/$name.o"
done
if output="$("$check" --root "$tree" --archives "$tree/build" 2>&1)" ||
  ! grep -qF "pvln_a calls pvln_b without linking it (e.g. b_value())" <<<"$output"; then
  echo "FAIL (unlinked call): expected pvln_a to be named as calling pvln_b, got: $output"
  failures=$((failures + 1))
fi
printf 'pvln_library(a SOURCES a.cpp LINK pvln_b)\n' >"$tree/src/a/CMakeLists.txt"
if ! output="$("$check" --root "$tree" --archives "$tree/build" 2>&1)"; then
  echo "FAIL (linked call): refused a library that links what it calls: $output"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "check-layers: ${#cases[@]} planted cases, commands headers, the interface rule, a library cycle, a group link, an unlinked call and the checkout as it is"
exit "$failures"
