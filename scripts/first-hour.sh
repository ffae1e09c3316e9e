#!/usr/bin/env bash
# The README's "Running as a service" walk-through in a scratch root: builds the Debian package from
# build/, unpacks it, names an install folder in its configuration, runs the service's command line
# once as systemd would, then asks update-client status. On a real host the same steps are
# "apt install ./update-client_*.deb", editing /etc/update-client.conf, "systemctl enable --now
# update-client.timer" and "update-client status"; systemd need not run here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d /tmp/update_first_hour_XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the fetch user reads the server folder
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log")
deb=$(ls "$work"/deb/*.deb)
echo "== package: $(basename "$deb")"
dpkg-deb -x "$deb" "$work/root"
bin="$work/root/usr/bin"
# An update server and a product's install folder, published from the demo update.
"$bin/update-publish" -m "$root/demo/manifest.json" -o "$work/server" --install "$work/install" \
  --modules "$work/root/usr/lib/update/modules" > /dev/null
conf="$work/root/etc/update-client.conf"
cat >> "$conf" <<CONF

install = "$work/install"
download = "$work/download"
server = "$work/server"
state = "$work/state"
CONF
echo "== /etc/update-client.conf names: install, download, server, state"
# The service's command line, as update-client.service runs it.
exec_start=$(sed -n 's/^ExecStart=//p' "$work/root/usr/lib/systemd/system/update-client.service")
echo "== the timer starts: ${exec_start#*/bin/}"
set +e
"$bin/update-client" run --config "$conf" --log-format journal
code=$?
set -e
echo "== exit $code"
echo "== update-client status"
"$bin/update-client" status --config "$conf" | sed "s|$work|/srv|g"
[ "$code" -eq 0 ]
