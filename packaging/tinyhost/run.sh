#!/bin/sh
# Installs the build into a scratch prefix with cmake --install, then builds the tiny host against it
# twice (find_package and pkg-config) and runs both on a seeded and on an empty install folder.
set -eu
build=$1; src=$2; san=${3:-}
work=$(mktemp -d /tmp/update_tinyhost_XXXXXX)
trap 'rm -rf "$work"' EXIT
# Started as root, the client fetches as an unprivileged user, who must be able to read the server folder.
chmod 755 "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$san" > "$work/cmake.log"
cmake --build "$work/cmake" > "$work/build.log"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" g++ $san -o "$work/pchost" "$src/main.cpp" \
  $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs update)
mkdir "$work/download"
"$work/prefix/bin/update-publish" -m "$src/../../demo/manifest.json" -o "$work/server" --install "$work/install" \
  --modules "$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --variable=moduledir update)" > /dev/null
for host in "$work/cmake/tinyhost" "$work/pchost"; do
  "$host" "$work/install" "$work/download" created
  "$host" "$work/download" "$work/download" refused
done
"$work/prefix/bin/update-client" -q -i "$work/install" -d "$work/download" --state "$work/state" -s "$work/server"
