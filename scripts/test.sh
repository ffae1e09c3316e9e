#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: installs missing Debian packages, then configures,
# builds and runs ctest twice, in a normal build and in an AddressSanitizer + UBSan build; both replay
# the fuzz seed corpora as tests. A third build with the historical permission bits runs only the
# suites that check permission bits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
run() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}
run "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_BUILD_FUZZ=ON -DUPDATE_PERMISSIVE_MODES=OFF
run "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DUPDATE_SANITIZE=ON -DUPDATE_BUILD_BENCH=OFF -DUPDATE_BUILD_FUZZ=ON \
  -DUPDATE_PERMISSIVE_MODES=OFF
cmake -S "$root" -B "$root/build-permissive" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_PERMISSIVE_MODES=ON \
  -DUPDATE_BUILD_BENCH=OFF
cmake --build "$root/build-permissive" -j "$jobs" --target tests_permission_bits
(cd "$root/build-permissive" && ctest --output-on-failure -j "$jobs" --timeout 600 -L permission_bits)
