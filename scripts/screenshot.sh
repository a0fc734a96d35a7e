#!/usr/bin/env bash
# Makes docs/screenshot.png from the real program: under Xvfb it opens a
# local page that sets cookies, presses Save Cookies, and photographs the
# window. The program runs from a temporary copy, so no cookie file of yours
# is touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build_dir/bin/kessarvine" "$work/"

# A small page that logs the visitor in with two cookies.
cat > "$work/server.py" <<'PY'
import http.server, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (b"<html><body style='font-family:sans-serif;background:#f4f7fb;padding:2em'>"
                b"<h1>Welcome back</h1><p>You are logged in. Press <b>Save Cookies</b> to keep this login.</p>"
                b"</body></html>")
        self.send_response(200)
        self.send_header("Set-Cookie", "session_id=4f9a1c; Max-Age=604800; Path=/; HttpOnly; SameSite=Lax")
        self.send_header("Set-Cookie", "theme=dark; Max-Age=604800; Path=/")
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/server.py" > "$work/port" &
for _ in $(seq 50); do [[ -s "$work/port" ]] && break; sleep 0.1; done
port=$(cat "$work/port")

export GSETTINGS_BACKEND=memory
xvfb-run -a -s "-screen 0 697x480x24" bash -c "
  '$work/kessarvine' &
  for _ in \$(seq 100); do xdotool search --name '^Form1\$' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 1
  xdotool mousemove 100 19 click 1
  xdotool type --delay 20 'http://127.0.0.1:$port/'
  xdotool key Return
  sleep 3
  xdotool mousemove 416 19 click 1
  sleep 1
  xdotool mousemove 600 300
  import -window root '$root/docs/screenshot.png'
  kill %1
"
echo "wrote docs/screenshot.png; the saved cookie file:"
cat -A "$work/kessarvine.cfg" | sed 's/\^I/ → /g'
