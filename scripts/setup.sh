#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine: Debian packages and the page's npm packages.
# Quick when everything is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config git
  libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libsodium-dev
  libbrotli-dev brotli libssl-dev openssl curl rsync
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev clang-format
  xvfb xauth chromium webkit2gtk-driver minisign xdg-utils nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  # nodejs and npm may come from elsewhere on the machine; a working node is enough
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ -f package.json ]]; then
  stamp=node_modules/.package-lock.json
  if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
    npm ci --no-audit --no-fund
  fi
fi
