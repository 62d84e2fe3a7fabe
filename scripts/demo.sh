#!/usr/bin/env bash
# Builds velloc and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DVELLOC_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target velloc >/dev/null

velloc=build/velloc/velloc
echo "== $velloc -v"
"$velloc" -v
echo "== $velloc (usage)"
"$velloc" || true
