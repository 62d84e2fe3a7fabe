#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# silent when everything is already there; refreshes the package lists only
# when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libcfitsio-dev libcfitsio-bin fitsverify
  freetds-dev freetds-bin
  libsqlite3-dev sqlite3
  libgtest-dev
  python3 python3-tds python3-astropy
  file groff-base
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >&2
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
