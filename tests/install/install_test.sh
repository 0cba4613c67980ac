#!/usr/bin/env bash
# Installs the build into a scratch prefix and packs it as a .deb, then checks what lands where.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "install_test: $*" >&2
  exit 1
}

# cmake --install with a prefix of its own.
prefix=$scratch/usr
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
for file in bin/agent bin/agentctl share/agent/pkl/agent.pkl share/agent/pkl/pipeline.pkl \
  share/doc/agent/examples/quickstart.pkl share/doc/agent/operations.md \
  lib/systemd/system/agent.service lib/sysusers.d/agent.conf; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
grep -q "$prefix/lib/systemd/system/agent.service" "$build/install_manifest.txt" ||
  fail "the unit is missing from the install manifest"

unit=$prefix/lib/systemd/system/agent.service
grep -qx "ExecStart=$prefix/bin/agent -c $prefix/etc/agent/agent.pkl" "$unit" ||
  fail "the unit does not start the installed agent: $(grep ExecStart "$unit")"
for line in User=agent Group=agent StateDirectory=agent WorkingDirectory=/var/lib/agent \
  Restart=on-failure NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes ProtectHome=yes; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
# systemd's own reading of the unit, without a running systemd: any complaint fails.
verdict=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verdict"
[ -z "$verdict" ] || fail "systemd-analyze verify: $verdict"

# The installed programs find their schema modules from where they stand.
"$prefix/bin/agent" --version | grep -q '^agent v' || fail "the installed agent does not run"
(cd "$scratch" && "$prefix/bin/agentctl" check --offline \
  -c "$prefix/share/doc/agent/examples/quickstart.pkl" >"$scratch/check.out") ||
  fail "the installed agentctl cannot check an example: $(cat "$scratch/check.out")"

# The .deb: the same files under /usr, a unit that names them, the maintainer scripts.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" ||
  fail "cpack: $(tail -20 "$scratch/cpack.log")"
deb=$(ls "$scratch"/pkg/agent_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/agent ./usr/bin/agentctl ./usr/share/agent/pkl/pipeline.pkl \
  ./usr/share/doc/agent/examples/quickstart.pkl ./usr/lib/systemd/system/agent.service \
  ./usr/lib/sysusers.d/agent.conf; do
  grep -q " $file\$" <<<"$contents" || fail "$file is not in the package"
done
dpkg-deb -x "$deb" "$scratch/deb"
grep -qx "ExecStart=/usr/bin/agent -c /etc/agent/agent.pkl" \
  "$scratch/deb/usr/lib/systemd/system/agent.service" || fail "the packaged unit names other paths"
info=$(dpkg-deb -I "$deb")
for script in postinst prerm postrm; do
  grep -q " $script" <<<"$info" || fail "the package has no $script"
done
grep -q "^ Depends: .*libsqlite3" <<<"$info" || fail "the package does not depend on its libraries"
echo "install_test: ok"
