#!/bin/bash
# Runs a command with a freshly made ext4 file system mounted on /tmp, in a mount namespace of its own, so
# that a benchmark's runs do not depend on what earlier runs left there: ext4 passes over inodes freed in
# the last minutes when it allocates new ones, which makes many-small-file runs scatter widely.
# Needs root, mkfs.ext4 and util-linux. Usage: bench/fresh-fs.sh IMAGE COMMAND [ARGUMENTS...]
# IMAGE is made (sparse, 6 GiB) when missing and formatted anew on every call.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 IMAGE COMMAND [ARGUMENTS...]" >&2
    exit 2
fi
image=$1
shift
[ -e "$image" ] || truncate -s 6G "$image"
mkfs.ext4 -q -F "$image" >/dev/null
exec unshare -m bash -c 'mount -o loop "$0" /tmp && chmod 1777 /tmp && shift && exec "$@"' "$image" _ "$@"
