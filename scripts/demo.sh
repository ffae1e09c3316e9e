#!/usr/bin/env bash
# The main job: on a fresh machine, installs what the build needs, builds everything, publishes the
# bundled demo update (demo/), seeds a demo install folder once, serves the tree over loopback HTTP,
# runs update-client against it with the scanner-engine stand-in running, and shows what was
# installed. Run it again and the client reports nothing to do.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
demo="$build/demo"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" > /dev/null
cmake --build "$build" -j "$(nproc)" > "$build/demo-build.log" 2>&1 || { tail -40 "$build/demo-build.log"; exit 1; }
echo "== built $build/update.so and the tools"

mkdir -p "$demo/download"
seed=()  # the install folder is seeded by the same publish, the first time only
[ -d "$demo/install" ] || seed=(--install "$demo/install" --modules "$build/modules")
"$build/tools/update-publish" -m "$root/demo/manifest.json" -o "$demo/server" "${seed[@]}"

server_pid=; engine_pid=
cleanup() {
  [ -n "$engine_pid" ] && kill "$engine_pid" 2> /dev/null && wait "$engine_pid" 2> /dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null || true
}
trap cleanup EXIT

# A static web server on a free loopback port; it prints the port it took.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$demo/server" > "$demo/http.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$demo/http.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the web server did not start"; cat "$demo/http.log"; exit 1; }
echo "== serving $demo/server on http://127.0.0.1:$port"

"$build/tools/engine-standin" "$demo/install" > "$demo/engine.log" 2>&1 &
engine_pid=$!
for _ in $(seq 50); do grep -q ready "$demo/engine.log" && break; sleep 0.1; done

echo "== update-client"
set +e
"$build/tools/update-client" --install "$demo/install" --download "$demo/download" \
  --state "$demo/state" --server "http://127.0.0.1:$port" --notify-engine
code=$?
set -e
sleep 0.2
kill "$engine_pid" 2> /dev/null && wait "$engine_pid" 2> /dev/null || true
engine_pid=

echo "== engine stand-in said:"
sed 's/^/   /' "$demo/engine.log"
echo "== installed in $demo/install:"
(cd "$demo/install" && for f in *; do [ -f "$f" ] && printf '   %-22s %7d bytes\n' "$f" "$(stat -c %s "$f")"; done)
echo "== summary: update-client exited $code (0 applied, 4 nothing to do)"
[ "$code" -eq 0 ] || [ "$code" -eq 4 ]
