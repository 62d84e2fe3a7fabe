#!/usr/bin/env bash
# Builds velloc and runs its main job end to end against the bundled local
# keyword repository server: a sample product is loaded into a fresh
# repository, the repository is made to differ from the file, and velloc
# lists the product's records, rewrites the file's headers in place and
# writes a .hdr header file.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target velloc velloc-repo >/dev/null

velloc=$root/build/velloc/cli/velloc
repo=$root/build/repo_server/velloc-repo
work=$(mktemp -d "${TMPDIR:-/tmp}/velloc-demo-XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

show_header() { python3 "$root/scripts/fits_headers.py" "$1"; }

echo "== velloc $("$velloc" -v)"
python3 scripts/sample_fits.py "$work/X1.fits" "NGC 4755"
"$repo" init "$work/repo.db"
"$repo" load "$work/repo.db" "$work/X1.fits"
# The repository is the authority: correct the target name there, so the
# file's header is now stale.
sqlite3 "$work/repo.db" "update keywords_repository set kw_value='NGC 4755 (Jewel Box)' where dp_id='X1' and kw_name='OBJECT'"

printf 'demo s3cret-demo-pw\n' > "$work/credentials"
chmod 600 "$work/credentials"
"$repo" serve "$work/repo.db" --credentials "$work/credentials" --listen 127.0.0.1:0 > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  if grep -q '^listening on ' "$work/server.out" 2>/dev/null; then break; fi
  sleep 0.05
done
address=$(sed -n 's/^listening on //p' "$work/server.out" | head -n 1)
[ -n "$address" ] || { echo "the repository server did not start:" >&2; cat "$work/server.err" >&2; exit 1; }
echo "== local repository server listening on $address"

export HOME="$work/home"
mkdir -p "$HOME"
printf '%s kwdb demo s3cret-demo-pw demo\n' "$address" > "$HOME/.dbrc"
chmod 600 "$HOME/.dbrc"

echo
echo "== velloc -o X1 -a -s demo   (the product's records, with the IRAF keywords)"
"$velloc" -o X1 -a -s demo

echo
echo "== header of X1.fits before"
show_header "$work/X1.fits"
echo
echo "== velloc -f X1.fits -a -s demo"
(cd "$work" && "$velloc" -f X1.fits -a -s demo)
echo
echo "== header of X1.fits after"
show_header "$work/X1.fits"
echo
echo "== fitsverify X1.fits"
fitsverify -q "$work/X1.fits"

echo
echo "== velloc -h X1.hdr -s demo"
(cd "$work" && "$velloc" -h X1.hdr -s demo)
head -n 8 "$work/X1.hdr"
