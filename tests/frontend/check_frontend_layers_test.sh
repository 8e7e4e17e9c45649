#!/usr/bin/env bash
# scripts/check-frontend-layers passes on the interface as it is and fails, naming the file, on a planted
# import of the bridge from outside frontend/services/ and on planted files that import each other in a circle.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
check="$repo/scripts/check-frontend-layers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

"$check" || { echo "FAIL: the interface itself breaks the rule"; failures=$((failures + 1)); }

# name | file planted under frontend/ | its text | expected: the file named, or "pass"
cases=(
  "component|components/Planted.tsx|import { invoke } from '@/lib/bridge'|components/Planted.tsx:1"
  "relative path|hooks/usePlanted.ts|import { listen } from '../lib/bridge'|hooks/usePlanted.ts:1"
  "beside the bridge|lib/planted.ts|import { invoke } from './bridge.ts'|lib/planted.ts:1"
  "type only|contexts/Planted.tsx|import type { UnlistenFn } from '@/lib/bridge'|contexts/Planted.tsx:1"
  "re-export|lib/again.ts|export { invoke } from '@/lib/bridge'|lib/again.ts:1"
  "dynamic|app/page.tsx|const bridge = await import('@/lib/bridge')|app/page.tsx:1"
  "over lines|components/Long.tsx|// the bridge\nimport {\n  invoke,\n  listen,\n} from '@/lib/bridge'|components/Long.tsx:2"
  "a service|services/plantedService.ts|import { invoke } from '@/lib/bridge'|pass"
  "a similar name|components/Near.tsx|import { bridged } from '@/lib/bridgeHelpers'|pass"
  "a comment|components/Said.tsx|// import { invoke } from '@/lib/bridge'|pass"
  "a package|components/Pkg.tsx|import bridge from 'bridge'|pass"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name file text expected <<<"$entry"
  tree="$work/$RANDOM/frontend"
  mkdir -p "$tree/lib" "$tree/services" "$(dirname "$tree/$file")"
  printf 'export const invoke = () => null\n' >"$tree/lib/bridge.ts"
  printf "import { invoke } from '../lib/bridge'\nexport const service = { invoke }\n" >"$tree/services/service.ts"
  printf '%b\n' "$text" >"$tree/$file"
  if output="$("$check" "$tree" 2>&1)"; then status=pass; else status=fail; fi
  if [ "$expected" = pass ]; then
    [ "$status" = pass ] || { echo "FAIL ($name): refused: $output"; failures=$((failures + 1)); }
  elif [ "$status" = pass ] || ! grep -qF "frontend/$expected: imports the bridge" <<<"$output"; then
    echo "FAIL ($name): expected frontend/$expected to be named, got: $output"
    failures=$((failures + 1))
  fi
done

# name | files planted under frontend/, "path=text" joined by ";" | expected: the circle as named, or "pass"
cycles=(
  "two files|a/One.tsx=import { two } from './Two'\nexport const one = 1;a/Two.tsx=import { one } from './One'\nexport const two = 2|a/One.tsx:1 -> frontend/a/Two.tsx:1 -> frontend/a/One.tsx"
  "type only, as the studio's were|d/Studio.tsx=import { Panel } from './Panel'\nexport interface Controls { a: number };d/Panel.tsx=import type { Controls } from './Studio'\nexport const Panel = 1|d/Panel.tsx:1 -> frontend/d/Studio.tsx:1 -> frontend/d/Panel.tsx"
  "three files through the alias and an index|c/a.ts=import '@/c/b';c/b.ts=export * from './sub';c/sub/index.ts=\n\nimport { a } from '../a'|c/a.ts:1 -> frontend/c/b.ts:1 -> frontend/c/sub/index.ts:3 -> frontend/c/a.ts"
  "itself|s/Self.ts=export { x } from './Self.ts'|s/Self.ts:1 -> frontend/s/Self.ts"
  "a chain without a circle|e/a.ts=import { b } from './b';e/b.ts=import { c } from './c';e/c.ts=export const c = 1|pass"
  "a late load back|f/a.ts=import { b } from './b';f/b.ts=export const b = () => import('./a')|pass"
  "a commented import|g/a.ts=import { b } from './b';g/b.ts=// import { a } from './a'|pass"
)
for entry in "${cycles[@]}"; do
  IFS='|' read -r name files expected <<<"$entry"
  tree="$work/$RANDOM/frontend"
  mkdir -p "$tree/lib"
  printf 'export const invoke = () => null\n' >"$tree/lib/bridge.ts"
  IFS=';' read -ra planted <<<"$files"
  for file in "${planted[@]}"; do
    mkdir -p "$(dirname "$tree/${file%%=*}")"
    printf '%b\n' "${file#*=}" >"$tree/${file%%=*}"
  done
  if output="$("$check" "$tree" 2>&1)"; then status=pass; else status=fail; fi
  if [ "$expected" = pass ]; then
    [ "$status" = pass ] || { echo "FAIL ($name): refused: $output"; failures=$((failures + 1)); }
  elif [ "$status" = pass ] || ! grep -qF "an import cycle: frontend/$expected" <<<"$output"; then
    echo "FAIL ($name): expected the cycle frontend/$expected, got: $output"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] && echo "check-frontend-layers: ${#cases[@]} planted imports, ${#cycles[@]} planted circles and the interface as it is"
exit "$failures"
