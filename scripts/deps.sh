#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12: Debian packages and the npm
# packages pinned in package-lock.json. Safe to run again; installs only what is missing.
#   bash scripts/deps.sh          build and run (scripts/run.sh)
#   bash scripts/deps.sh --test   also what the test command needs
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_PACKAGES=(
  build-essential cmake pkg-config nodejs npm
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libsqlite3-dev nlohmann-json3-dev libbrotli-dev libsodium-dev libcurl4-openssl-dev libcups2-dev libpq-dev
)
# What the program itself needs at run time: the CUPS tools that list printers and send raw jobs,
# and a colour emoji font for the emoji in its screens, messages and printed pages.
RUN_PACKAGES=(cups-client fonts-noto-color-emoji)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb xauth xdotool x11-utils
  cups cups-bsd minisign zbar-tools librsvg2-bin sqlite3 postgresql
  fonts-noto-core fonts-dejavu-core
)

want=("${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}")
if [[ "${1:-}" == "--test" ]]; then want+=("${TEST_PACKAGES[@]}"); fi

missing=()
for p in "${want[@]}"; do
  # node and npm may come from elsewhere than Debian; only install them when absent.
  if [[ "$p" == nodejs && -n "$(command -v node)" ]] || [[ "$p" == npm && -n "$(command -v npm)" ]]; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  echo "Installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
