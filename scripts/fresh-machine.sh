#!/usr/bin/env bash
# Runs CI as it runs on a new machine: a bare Debian 12 root (debootstrap
# minbase, from the mirror this machine's apt uses), a clone of the committed
# project with ../shared beside it, and `bash .ci/run` there as root with
# CI=true and no display. Cleans up after itself, prints the time taken and
# exits with .ci/run's status. Needs root. Slow (downloads and builds
# everything): run it before landing a change to what gets installed.
#
# Extra commands for the new root can follow `--`; they run after .ci/run
# passes, in the same root (for example a check of the installed package).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shared="$root/../shared"
after=()
if [[ "${1:-}" == "--" ]]; then
    shift
    after=("$@")
fi
[[ $(id -u) -eq 0 ]] || { echo "fresh-machine: needs root (debootstrap, mounts, chroot)" >&2; exit 2; }
[[ -d "$shared" ]] || { echo "fresh-machine: $shared is missing" >&2; exit 2; }
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null

# The first Debian mirror this machine's apt uses.
mirror=$(sed -n 's/^URIs: *\(\S*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[[ -n "$mirror" ]] || mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[[ -n "$mirror" ]] || { echo "fresh-machine: no Debian mirror found in /etc/apt" >&2; exit 2; }

started=$(date +%s)
new_root=$(mktemp -d /var/tmp/kessarvine-fresh.XXXXXX)
mounts=()
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
    rm -rf --one-file-system "$new_root"
}
trap cleanup EXIT INT TERM

echo "== debootstrap bookworm (minbase) from $mirror into $new_root"
debootstrap --variant=minbase bookworm "$new_root" "$mirror" >"$new_root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$new_root.debootstrap.log" >&2; rm -f "$new_root.debootstrap.log"; exit 1; }
rm -f "$new_root.debootstrap.log"
# The same suites as this machine (updates and security among them).
if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    cp /etc/apt/sources.list.d/*.sources "$new_root/etc/apt/sources.list.d/"
    : >"$new_root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$new_root/etc/resolv.conf"
# This machine's own trust roots (a network that inspects TLS brings its own
# authority) and the environment that names them, as a new machine of this
# kind and CI have them; ca-certificates, installed by the project, adds the
# roots to the system's list.
mkdir -p "$new_root/usr/local/share/ca-certificates"
cp -a /usr/local/share/ca-certificates/. "$new_root/usr/local/share/ca-certificates/" 2>/dev/null || true
environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
while IFS= read -r name; do
    environment+=("$name=${!name}")
done < <(compgen -e | grep -E '^(NODE_EXTRA_CA_CERTS|SSL_CERT_(FILE|DIR)|CURL_CA_BUNDLE|REQUESTS_CA_BUNDLE|(https?|no)_proxy|(HTTPS?|NO)_PROXY)$' || true)

echo "== the project, committed state, with ../shared beside it"
mkdir -p "$new_root/work"
if [[ -d "$root/.git" ]]; then
    git clone --quiet "$root" "$new_root/work/main"
else
    cp -a "$root" "$new_root/work/main"
fi
cp -a "$shared" "$new_root/work/shared"
chmod -R a-w "$new_root/work/shared"

# The browser's sandbox (bubblewrap) needs the root to be a mount point.
mount --bind "$new_root" "$new_root" && mounts+=("$new_root")
mount -t proc proc "$new_root/proc" && mounts+=("$new_root/proc")
mount -t sysfs sysfs "$new_root/sys" && mounts+=("$new_root/sys")
# This machine's devices, read-only: a package script in the new root can
# write to /dev/null but cannot replace it (or any other node) for the host.
mount --bind /dev "$new_root/dev" && mounts+=("$new_root/dev")
mount -o remount,bind,ro "$new_root/dev"
mount --bind /dev/pts "$new_root/dev/pts" && mounts+=("$new_root/dev/pts")
mount -t tmpfs -o mode=1777 tmpfs "$new_root/dev/shm" && mounts+=("$new_root/dev/shm")
mount -t tmpfs -o mode=1777 tmpfs "$new_root/tmp" && mounts+=("$new_root/tmp")

echo "== bash .ci/run in the new root"
status=0
log="$new_root/tmp/ci-run.log"
chroot "$new_root" /usr/bin/env -i "${environment[@]}" CI=true bash -c 'cd /work/main && bash .ci/run </dev/null' 2>&1 |
    tee "$log" || status=$?
# A skipped test on a new machine means something it needs was not installed.
if grep -q '^The following tests did not run:' "$log"; then
    echo "fresh-machine: tests skipped on a new machine:" >&2
    sed -n '/^The following tests did not run:/,/^$/p' "$log" | tail -n +2 >&2
    ((status != 0)) || status=1
fi
if ((status == 0 && ${#after[@]} > 0)); then
    echo "== after .ci/run: ${after[*]}"
    chroot "$new_root" /usr/bin/env -i "${environment[@]}" bash -c 'cd /work/main && "$@"' after "${after[@]}" ||
        status=$?
fi
echo "fresh-machine: .ci/run exited $status after $(($(date +%s) - started)) s"
exit "$status"
