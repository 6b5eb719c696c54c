#!/usr/bin/env bash
# Installs, as root on Debian 12, every package that building and testing Zimlo needs.
# Safe to run again: apt skips what is already there, npm reuses its lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl1.2-dev libsdl-image1.2-dev zlib1g-dev
  binutils-powerpc-linux-gnu gcc-powerpc-linux-gnu liblzma-dev
  libunicorn-dev
  dolphin-emu mesa-vulkan-drivers
  libcpp-httplib-dev nlohmann-json3-dev libcli11-dev
  clang libclang-rt-14-dev
  gzip lz4 xz-utils imagemagick socat xdg-utils
  chromium
  lintian man-db librsvg2-bin
)

sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

export DEBIAN_FRONTEND=noninteractive
sudo_ apt-get update -q
sudo_ apt-get install -y -q --no-install-recommends "${packages[@]}"

# Node.js and npm drive the browser tests; install them only when the machine lacks them.
if ! command -v npm >/dev/null 2>&1; then
  sudo_ apt-get install -y -q --no-install-recommends nodejs npm
fi
if [ -f tests/browser/package.json ]; then
  (cd tests/browser && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
fi
