#!/usr/bin/env bash
# Builds the Debian package from build/ (made by tools/test.sh), installs it with apt-get the way
# the README says, runs the installed zimlo-cli and finds its manual page, then removes the
# package again and checks that nothing of it is left. Changes the machine: for CI, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
apt_() { sudo_ env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }

cmake --build build --target package
deb=$(ls build/zimlo_*_amd64.deb)
echo "== installing $deb"
apt_ install -y -q "./$deb"

[ "$(command -v zimlo-cli)" = /usr/bin/zimlo-cli ] || { echo "FAIL: zimlo-cli is not /usr/bin/zimlo-cli"; exit 1; }
(cd / && zimlo-cli --version)
man -w zimlo-cli
man -w zimlo
files=$(dpkg -L zimlo | while read -r path; do [ -f "$path" ] && echo "$path"; done)

echo "== removing the package"
apt_ purge -y -q zimlo
left=$(for path in $files; do [ -e "$path" ] && echo "$path"; done || true)
[ -z "$left" ] || { echo "FAIL: left behind after removal: $left"; exit 1; }
echo "installed, ran and removed $deb"
