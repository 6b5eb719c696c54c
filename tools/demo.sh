#!/usr/bin/env bash
# The main job on the bundled samples: builds zimlo-cli and runs it on samples/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zimlo-cli -j "$(nproc)"
cli=build/cli/zimlo-cli
shopt -s nullglob
dols=(samples/*.dol)
if [ ${#dols[@]} -gt 0 ]; then
  echo "== layout of the sample DOLs"
  "$cli" info "${dols[@]}"
fi
