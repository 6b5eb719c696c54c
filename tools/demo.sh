#!/usr/bin/env bash
# The main job on the bundled samples: builds zimlo-cli, compresses the sample DOL and checks the
# output against it, and turns the sample picture into a DOL. Outputs go to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zimlo-cli -j "$(nproc)"
cli=build/cli/zimlo-cli
rm -rf out && mkdir -p out
cp samples/*.dol samples/*.png out/

echo "== the sample DOL"
"$cli" info out/testpattern.dol
echo "== compressed, and checked against its input"
"$cli" compress --verify out/testpattern.dol
echo "== the sample picture as a DOL, and checked"
"$cli" picture out/testcard.png
"$cli" verify out/testcard.png-kVX.dol
ls -l out/
