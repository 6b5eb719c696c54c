#!/usr/bin/env bash
# Builds the Debian package from the build folder into a temporary folder, checks what it
# holds and what it depends on, and runs lintian on it: no error may be found.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d /tmp/zimlo-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/zimlo_${version}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb")"; ls "$work"; exit 1; }

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
echo "== contents"
cat "$work/contents"
expected=(
  /usr/bin/zimlo /usr/bin/zimlo-cli
  /usr/share/applications/zimlo.desktop
  /usr/share/icons/hicolor/scalable/apps/zimlo.svg
  /usr/share/man/man1/zimlo.1.gz /usr/share/man/man1/zimlo-cli.1.gz
  /usr/share/bash-completion/completions/zimlo-cli
  /usr/share/doc/zimlo/copyright /usr/share/doc/zimlo/changelog.gz
  /usr/share/doc/zimlo/README.md /usr/share/doc/zimlo/LICENSE
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/zimlo.png")
done
failed=0
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/contents" || { echo "FAIL: $file is not in the package"; failed=1; }
done
outside=$(grep -v -e '^/usr/' -e '^/$' "$work/contents" || true)
[ -z "$outside" ] || { echo "FAIL: files outside /usr: $outside"; failed=1; }

# The dependencies are those of the shared libraries the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
echo "== Depends: $depends"
depends_names=$(sed 's/, /\n/g' <<<"$depends" | awk '{print $1}')
ldconfig -p >"$work/libraries"
for program in zimlo zimlo-cli; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/bin/$program" >"$work/$program"
  chmod +x "$work/$program"
  for library in $(readelf -d "$work/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v lib="$library" '$1 == lib && /x86-64/ {print $NF; exit}' "$work/libraries")
    [ -n "$path" ] || { echo "FAIL: $library of $program is not on this machine"; failed=1; continue; }
    owner=$( (dpkg -S "$(realpath "$path")" || dpkg -S "$path") 2>/dev/null | sed -n '1s/:.*//p')
    [ -n "$owner" ] || { echo "FAIL: no package holds $path"; failed=1; continue; }
    grep -qxF "$owner" <<<"$depends_names" ||
      { echo "FAIL: $program links $library of $owner, which Depends lacks"; failed=1; }
  done
done
[ "$(dpkg-deb -f "$deb" Package)" = zimlo ] || { echo "FAIL: package name"; failed=1; }
dpkg-deb -f "$deb" Description | grep -q "SPDX-License-Identifier: MIT" ||
  { echo "FAIL: no SPDX identifier in the description"; failed=1; }

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v "root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "FAIL: lintian found errors"; failed=1; }
[ "$failed" = 0 ]
echo "package $(basename "$deb") checked"
