#!/bin/sh
# jev's main job, with no network beyond loopback: a loopback HTTP server
# serves a small tool made on the spot, and jev installs it, lists it, runs
# it through the data root's bin, updates it and removes it. Everything
# happens in a throw-away HOME, JEV_HOME and working directory, so the
# user's own files and ~/.jev are never touched.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
jevbin=$here/../${1:-build/release}/jev
demo=$(mktemp -d /var/tmp/jev-demo.XXXXXX)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT INT TERM

# The tool: one script in bin/, packed per version with its real SHA-256.
pack() {
  mkdir -p "$demo/src/$1/bin"
  printf '#!/bin/sh\necho "hello from jev-hello %s"\n' "$1" >"$demo/src/$1/bin/jev-hello"
  chmod 0755 "$demo/src/$1/bin/jev-hello"
  tar -czf "$demo/serve/jev-hello-$1.tar.gz" -C "$demo/src/$1" bin
  sha256sum "$demo/serve/jev-hello-$1.tar.gz" | cut -d' ' -f1
}
mkdir -p "$demo/serve" "$demo/work/catalog" "$demo/home"
sum1=$(pack 1.0.0)
sum2=$(pack 1.1.0)

python3 "$here/serve_dir.py" "$demo/serve" "$demo/port" &
server=$!
tries=0
until [ -s "$demo/port" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "demo: the loopback server did not start" >&2; exit 1; }
  sleep 0.05
done
base="http://127.0.0.1:$(cat "$demo/port")"

version() {  # version, sha256, latest?
  printf '  - version: "%s"\n    is_latest: %s\n    install_methods:\n' "$1" "$3"
  printf '      - type: http\n        platforms: [linux-amd64, linux-arm64]\n'
  printf '        url: %s/jev-hello-%s.tar.gz\n        sha256: %s\n' "$base" "$1" "$2"
}
header() {
  printf 'id: jev-hello\nname: jev hello\ndescription: A greeting, served from loopback\ncategory: demo\nversions:\n'
}

export HOME="$demo/home" JEV_HOME="$demo/home/.jev" SHELL=/bin/sh TMPDIR="$demo"
cd "$demo/work"
say() { printf '\n$ %s\n' "$*"; }
run() { say "$@"; "$@"; }
jev() { "$jevbin" "$@"; }

{ header; version 1.0.0 "$sum1" true; } >catalog/jev-hello.yaml
run jev list --all
run jev install jev-hello
run jev list
run "$JEV_HOME/bin/jev-hello"
# The first install put the data root's bin on PATH in the start-up file.
run sh -l -c jev-hello

# The catalog moves on to 1.1.0.
{ header; version 1.1.0 "$sum2" true; version 1.0.0 "$sum1" false; } >catalog/jev-hello.yaml
run jev update
run jev update jev-hello
run "$JEV_HOME/bin/jev-hello"
run jev remove jev-hello
run jev list
