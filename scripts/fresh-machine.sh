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
[[ -d "$shared" ]] || { echo "fresh-machine: $shared is missing" >&2; exit 2; }
tag=fresh-machine
source "$root/scripts/bare-debian.sh"

started=$(date +%s)
bare_debian_create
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

bare_debian_mount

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
