#!/usr/bin/env bash
# Installs the Debian package on a bare Debian 12 root (debootstrap minbase,
# from the mirror this machine's apt uses) the way a user would, with
# `apt-get install ./kessarvine_VERSION_amd64.deb`, and checks that it works
# there for a normal user: kessarvine started from PATH under Xvfb opens a
# local page that sets a cookie, Save Cookies writes it to
# ~/.local/share/kessarvine/, and kessarvine-cookies list shows it. Lighter
# than scripts/fresh-machine.sh (no build in the new root). Needs root.
#
# usage: scripts/fresh-install.sh [PACKAGE.deb]   (default: scripts/package.sh's)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tag=fresh-install
source "$root/scripts/bare-debian.sh"
deb=${1:-}
[[ -n "$deb" ]] || deb=$("$root/scripts/package.sh" | tail -n 1)
[[ -f "$deb" ]] || { echo "fresh-install: no package at $deb" >&2; exit 2; }

started=$(date +%s)
bare_debian_create
cp "$deb" "$new_root/tmp.deb.$$"

bare_debian_mount
mv "$new_root/tmp.deb.$$" "$new_root/tmp/$(basename "$deb")"

in_root() {
    chroot "$new_root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

echo "== apt-get install ./$(basename "$deb")"
in_root apt-get update -q >/dev/null
in_root bash -c "cd /tmp && apt-get install -y -q ./$(basename "$deb")" | grep -E "^(The following NEW|Setting up kessarvine|[0-9]+ upgraded)" || true
in_root bash -c 'command -v kessarvine kessarvine-cookies && kessarvine-cookies --version &&
    ! ldd /usr/bin/kessarvine /usr/bin/kessarvine-cookies | grep "not found"'

echo "== what the check itself needs: Xvfb, xdotool, python3 (for the local page)"
in_root apt-get install -y -q --no-install-recommends xvfb xauth xdotool python3 >/dev/null

echo "== as a normal user: start kessarvine from PATH, open a page that sets a cookie, Save Cookies"
in_root useradd --create-home --shell /bin/bash ana
cat >"$new_root/home/ana/check.sh" <<'CHECK'
set -uo pipefail
cd "$HOME"
trap 'echo "-- the window'"'"'s output:"; cat kessarvine.log' EXIT
cat > page.py <<'PY'
import http.server
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Set-Cookie", "fresh_login=it-works; Max-Age=3600; Path=/")
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<html><body>logged in</body></html>")
        open("requests", "a").write(self.path + "\n")
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
open("port", "w").write(str(server.server_address[1]))
server.serve_forever()
PY
python3 page.py & page=$!
for _ in $(seq 100); do [[ -s port ]] && break; sleep 0.1; done
echo "kessarvine is $(command -v kessarvine); kessarvine-cookies path: $(kessarvine-cookies path)"
kessarvine > kessarvine.log 2>&1 & program=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Form1$' | head -n 1)
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 100 19 click 1
xdotool type --delay 10 "http://127.0.0.1:$(cat port)/login"
xdotool key Return
for _ in $(seq 600); do [[ -s requests ]] && break; sleep 0.1; done
file=$(kessarvine-cookies path)
for _ in $(seq 60); do
    xdotool mousemove --window "$window" 416 19 click 1
    for _ in $(seq 20); do grep -q fresh_login "$file" 2>/dev/null && break 2; sleep 0.1; done
done
kill "$program" "$page"
echo "-- the data folder:"; ls -ld ~/.local/share/kessarvine; ls -l "$file"
echo "-- kessarvine-cookies list --show-values:"
kessarvine-cookies list --show-values
grep -q fresh_login "$file"
CHECK
in_root chown ana:ana /home/ana/check.sh
# The browser's sandbox needs a user namespace, which the kernel refuses to a
# chrooted process; the user's session runs in a root made with pivot_root
# (bubblewrap, as root, with a /dev of its own) instead of chroot. The
# sandbox mounts a /proc of its own, which the kernel allows only where a
# full /proc is already visible: the host's, not a new one.
command -v bwrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q bubblewrap >/dev/null
status=0
bwrap --bind "$new_root" / --dev /dev --bind /proc /proc --ro-bind /sys /sys --perms 1777 --tmpfs /tmp --die-with-parent \
    /usr/bin/env -i HOME=/home/ana USER=ana LOGNAME=ana SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin \
    LANG=C.UTF-8 setpriv --reuid=ana --regid=ana --init-groups \
    bash -c 'cd && xvfb-run -a -s "-screen 0 1280x1024x24" bash check.sh' || status=$?
echo "fresh-install: exited $status after $(($(date +%s) - started)) s"
exit "$status"
