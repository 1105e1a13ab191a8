#!/usr/bin/env bash
# Runs the Mender agent (Debian's mender-client, standalone mode) with the
# upfw-image update module against update-sim on simulated cameras: an
# install that boots and is committed, a corrupt image, a deployment whose
# new bank does not come up, and a rollback after the new bank booted.
# Everything lives in one temporary directory: the cameras, the agent's
# configuration, data and module folder. Needs the plain build (BUILD_DIR,
# default build/plain). KEEP=1 leaves the directory for a look.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/plain}
update_sim=${UPDATE_SIM:-$build/update-sim}
simdev=${SIMDEV:-$build/simdev}
upfw_pack=${UPFW_PACK:-$build/upfw-pack}
start=$SECONDS

echo "== Mender agent with the update module on simulated cameras"
# The agent and the artifact tool without their recommendations, which
# would bring a boot-environment tool of their own; busybox, the camera's
# shell and tools, to run the module with.
missing=()
for p in mender-client mender-artifact; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v busybox >/dev/null || missing+=(busybox)
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
if ((${#missing[@]})); then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

fail() { echo "FAIL mender: $*" >&2; exit 1; }

# The boot variables are the tool's alone: no other program that edits a
# boot environment may be on this machine.
for pkg in libubootenv-tool u-boot-tools; do
  ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
    || fail "package $pkg is installed"
done
for cmd in fw_printenv fw_setenv grub-editenv; do
  for dir in $(echo "$PATH" | tr : ' ') /bin /sbin /usr/bin /usr/sbin /usr/local/bin /usr/local/sbin; do
    [ ! -e "$dir/$cmd" ] || fail "$dir/$cmd is installed"
  done
done

tmp=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT

# Images: a good one, and one whose file system fails its CRC-32 (the
# artifact around it is intact, so only the tool can notice).
head -c 100000 /dev/urandom >"$tmp/ker"
head -c 300001 /dev/urandom >"$tmp/fs"
"$upfw_pack" -o "$tmp/good.bin" ker="$tmp/ker",version=43.7.0.80,date=2025/1/2 \
  fs="$tmp/fs",version=43.7.0.81,date=2025/1/3 >/dev/null || fail "packing"
cp "$tmp/good.bin" "$tmp/corrupt.bin"
printf '\000' | dd of="$tmp/corrupt.bin" bs=1 seek=200000 conv=notrunc 2>/dev/null
for image in good corrupt; do
  out=$("$root/mender/upfw-artifact" "$tmp/$image.bin" "$tmp/$image.mender") || fail "artifact $image"
done
[ "$out" = "$tmp/corrupt.mender: artifact upfw-43.7.0.81 for device type quorvanta-43" ] \
  || fail "artifact naming: $out"

# The module as a camera holds it (the agent calls it through a wrapper that
# records each state, written below), and the update program as a wrapper
# around update-sim.
# The agent looks for modules only in /usr/share/mender/modules/v3 and for
# the name of the installed software in /etc/mender/artifact_info, whatever
# its configuration says: it runs in a mount namespace of its own in which
# folders of the temporary directory stand in for these two.
cam=$tmp/cam
mkdir -p "$tmp/modules" "$tmp/etc" "$tmp/bin"
cp "$root/mender/upfw-image" "$tmp/upfw-image"
printf 'update=%s\nroot=%s\n' "$tmp/bin/update" "$cam" >"$tmp/etc/upfw-image.conf"
cat >"$tmp/bin/update" <<EOF
#!/bin/sh
UPDATE_SIM_ROOT="$cam" exec "$update_sim" "\$@"
EOF
chmod +x "$tmp/bin/update"
mkdir "$tmp/busybox"
busybox --install -s "$tmp/busybox"
printf '{ "DeviceTypeFile": "%s" }\n' "$tmp/data/device_type" >"$tmp/mender.conf"
echo '{}' >"$tmp/fallback.conf"
agent() {
  $SUDO unshare --mount --propagation private sh -c '
    mount --bind "$1" /usr/share/mender/modules/v3 && mount --bind "$2" /etc/mender &&
    shift 2 && exec mender "$@"' sh "$tmp/modules" "$tmp/etc" \
    --config "$tmp/mender.conf" --fallback-config "$tmp/fallback.conf" \
    --data "$tmp/data" --no-syslog --log-file "$tmp/agent.log" "$@"
}
booted_bank() { sed -n 's/.*ubi\.mtd=fs\([12]\).*/\1/p' "$cam/proc/cmdline"; }

# Each case: the image, whether the camera reboots between install and the
# second agent command, that command, the agent's results, the bank that
# boots in the end, the software the agent then reports and the states the
# module saw, in order.
#  name             image   boot next     install next bank software        states
cases=(
  "install-commit   good    yes  commit   0       0    2    upfw-43.7.0.81  Download SupportsRollback ArtifactInstall NeedsArtifactReboot ArtifactCommit Cleanup"
  "corrupt-image    corrupt -    -        1       -    1    factory         Download SupportsRollback ArtifactInstall SupportsRollback ArtifactRollback ArtifactFailure Cleanup"
  "new-bank-missing good    no   commit   0       1    1    factory         Download SupportsRollback ArtifactInstall NeedsArtifactReboot ArtifactCommit SupportsRollback ArtifactRollback ArtifactFailure Cleanup"
  "rollback-booted  good    yes  rollback 0       0    1    factory         Download SupportsRollback ArtifactInstall NeedsArtifactReboot SupportsRollback ArtifactRollback Cleanup"
)
# Runs one case of the table on a new camera with a new agent data folder.
run_case() {
  local name image boot next want_install want_next want_bank want_software want_states
  local status states software vars
  read -r name image boot next want_install want_next want_bank want_software want_states <<<"$1"
  rm -rf "$cam" "$tmp/data" "$tmp/states" "$tmp/agent.log"
  mkdir -p "$tmp/data"
  echo device_type=quorvanta-43 >"$tmp/data/device_type"
  echo artifact_name=factory >"$tmp/etc/artifact_info"
  "$simdev" create "$cam" --small >/dev/null && "$simdev" boot "$cam" >/dev/null \
    || fail "$name: camera"
  "$simdev" printenv "$cam" >"$tmp/env.before" 2>/dev/null

  status=0; agent install "$tmp/$image.mender" >"$tmp/out" 2>&1 || status=$?
  [ "$status" -eq "$want_install" ] || fail "$name: install exited $status: $(tail -5 "$tmp/out")"
  [ "$boot" != yes ] || "$simdev" boot "$cam" >/dev/null || fail "$name: new bank does not boot"
  if [ "$next" != - ]; then
    status=0; agent "$next" >>"$tmp/out" 2>&1 || status=$?
    [ "$status" -eq "$want_next" ] || fail "$name: $next exited $status: $(tail -5 "$tmp/out")"
  fi
  "$simdev" boot "$cam" >/dev/null || fail "$name: camera does not boot"

  states=$(tr '\n' ' ' <"$tmp/states")
  [ "${states% }" = "$want_states" ] || fail "$name: states '${states% }'"
  [ "$(booted_bank)" = "$want_bank" ] || fail "$name: booted $(cat "$cam/proc/cmdline")"
  UPDATE_SIM_ROOT=$cam "$update_sim" --show >"$tmp/show"
  grep -qx "fs$want_bank:(current)" "$tmp/show" && grep -qx "ker$want_bank:(current)" "$tmp/show" \
    || fail "$name: --show: $(grep current "$tmp/show" | tr '\n' ' ')"
  software=$(agent show-artifact 2>/dev/null)
  [ "$software" = "$want_software" ] || fail "$name: agent reports $software"
  if [ "$want_bank" = 1 ]; then
    # Back on the old bank: the boot variables are those from before; after
    # a failed install the partition records are too.
    vars='^boot(args|cmd)='
    [ "$image" = good ] || vars='^(boot(args|cmd)|ker[12]|fs[12])='
    "$simdev" printenv "$cam" 2>/dev/null | grep -E "$vars" | sort >"$tmp/env.after"
    grep -E "$vars" "$tmp/env.before" | sort | cmp -s - "$tmp/env.after" \
      || fail "$name: boot environment changed: $(cat "$tmp/env.after")"
  fi
  echo "mender: $shell: $name: ${states% }"
}

# The module runs once on Debian's shell and tools, once on busybox alone.
for shell in dash busybox; do
  if [ "$shell" = dash ]; then run='exec /bin/sh'; else run="PATH=$tmp/busybox exec $tmp/busybox/sh"; fi
  printf '#!/bin/sh\necho "$1" >>"%s"\n%s "%s" "$@"\n' "$tmp/states" "$run" "$tmp/upfw-image" \
    >"$tmp/modules/upfw-image"
  chmod +x "$tmp/modules/upfw-image"
  for c in "${cases[@]}"; do run_case "$c"; done
done
echo "mender: agent $(mender --version 2>/dev/null | head -n 1), $((SECONDS - start)) s"
echo "PASS mender"
