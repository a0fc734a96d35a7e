#!/usr/bin/env python3
"""The cookie files that kessarvine-cookies exports, given to real peers.

usage: peers_test.py TOOL CHECK [WORK_DIR]
CHECK is one of curl, wget, cookiejar, playwright, playwright-storage, roundtrip. Exits 0 when the
check passes, 77 when its peer cannot be had here (said on stdout), and 1
when it fails.
"""
import http.cookiejar
import http.server
import json
import os
import shutil
import subprocess
import sys
import time

from peer_checks import run_check, serve

SKIP = 77
# The cookie peer runs the newest Playwright that Debian 12's Node.js 18 runs.
PLAYWRIGHT_VERSION = "1.61.1"
HERE = os.path.dirname(os.path.abspath(__file__))


def cookie_file_line(domain, path, name, value, expires, secure=False, http_only=False, session=False,
                     same_site="sstnone"):
    flags = ["true" if secure else "false", "true" if http_only else "false", "true" if session else "false"]
    return "\t".join([domain, path, name, value, expires] + flags + [same_site])


def utc_text(seconds_from_now):
    return time.strftime("%Y-%m-%d %H:%M:%S.000", time.gmtime(time.time() + seconds_from_now))


# The saved login: what each peer must send to http://127.0.0.1:PORT/echo.
FIXTURE = [
    cookie_file_line("127.0.0.1", "/", "sid", "s3cr3t", utc_text(86400), http_only=True, same_site="sstlax"),
    cookie_file_line("127.0.0.1", "/", "theme", "dark", utc_text(7 * 86400), same_site="sstsamesite"),
    cookie_file_line("127.0.0.1", "/", "old", "gone", utc_text(-86400)),
    cookie_file_line("127.0.0.1", "/elsewhere", "other", "path", utc_text(86400)),
]
SENT = {"sid": "s3cr3t", "theme": "dark"}


class Echo(http.server.BaseHTTPRequestHandler):
    received = []

    def do_GET(self):
        Echo.received.append(self.headers.get("Cookie", ""))
        body = b"<html><body>ok</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def parse_cookie_header(header):
    pairs = [p.strip() for p in header.split(";") if p.strip()]
    return dict(p.split("=", 1) for p in pairs)


def run(tool, *args):
    result = subprocess.run([tool, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result


def write_fixture(work):
    path = os.path.join(work, "kessarvine.cfg")
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbf" + "".join(line + "\r\n" for line in ["daPolvaneCookies v1"] + FIXTURE).encode())
    return path


# HTTP clients that read cookies.txt: the export options each needs and its
# command line for the cookie file and the URL. wget 1.x reads "#HttpOnly_"
# lines as comments: the HttpOnly login cookie reaches it only as a plain line.
HTTP_PEERS = {
    "curl": ([], lambda cookies_txt, url: ["curl", "-sS", "-b", cookies_txt, url], "curl -b"),
    "wget": (["--no-httponly-prefix"],
             lambda cookies_txt, url: ["wget", "-q", "-O", "-", "--load-cookies", cookies_txt, url],
             "wget --load-cookies"),
}


def check_http_peer(peer):
    def check(tool, work):
        export_options, command, what = HTTP_PEERS[peer]
        if not shutil.which(peer):
            print(f"SKIPPED: {peer} is not installed")
            return SKIP
        cookies_txt = os.path.join(work, "cookies.txt")
        run(tool, "export", "--format", "netscape", *export_options, write_fixture(work), "-o", cookies_txt)
        server, url = serve(Echo, "/echo")
        subprocess.run(command(cookies_txt, url), check=True, capture_output=True)
        server.shutdown()
        sent = parse_cookie_header(Echo.received[-1])
        assert sent == SENT, f"{peer} sent {sent}, expected {SENT}"
        print(f"{what} sent: Cookie: {Echo.received[-1]}")
        return 0
    return check


def check_cookiejar(tool, work):
    cookies_txt = os.path.join(work, "cookies.txt")
    run(tool, "export", "--format", "netscape", write_fixture(work), "-o", cookies_txt)
    jar = http.cookiejar.MozillaCookieJar()
    jar.load(cookies_txt)
    names = sorted(c.name for c in jar)
    assert names == ["other", "sid", "theme"], f"MozillaCookieJar loaded {names}"
    everything = http.cookiejar.MozillaCookieJar()
    everything.load(cookies_txt, ignore_discard=True, ignore_expires=True)
    assert len(everything) == 4, f"with expired ones, MozillaCookieJar loaded {len(everything)}"
    # Its own save reads back into a cookie file that Load Cookies accepts.
    saved = os.path.join(work, "saved.txt")
    everything.save(saved, ignore_discard=True, ignore_expires=True)
    back = os.path.join(work, "back.cfg")
    run(tool, "import", "--format", "netscape", saved, "-o", back)
    check = run(tool, "check", back).stdout
    assert "Load Cookies would add 3 cookies" in check, check
    return 0


def node_version():
    """This machine's Node.js as its major number and its text ("v18.20.4")."""
    node = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
    return int(node.lstrip("v").split(".")[0] or 0), node


def npm_playwright(work, version=PLAYWRIGHT_VERSION, node_major=18):
    """playwright-core from npm, one pinned version, kept in the build folder
    between runs."""
    if not shutil.which("npm") or not shutil.which("node"):
        return None, "node and npm are not installed"
    major, node = node_version()
    if major < node_major:
        return None, f"playwright-core {version} needs Node.js {node_major} or later; this machine has {node}"
    chromium = shutil.which("chromium")
    if not chromium:
        return None, "Debian's chromium is not installed"
    prefix = os.path.join(os.environ.get("PEERS_CACHE", work), "node-" + version)
    module = os.path.join(prefix, "node_modules", "playwright-core")
    installed = None
    if os.path.isfile(os.path.join(module, "package.json")):
        with open(os.path.join(module, "package.json")) as f:
            installed = json.load(f).get("version")
    if installed != version:
        os.makedirs(prefix, exist_ok=True)
        result = subprocess.run(["npm", "install", "--prefix", prefix, "--no-audit", "--no-fund",
                                 "playwright-core@" + version], capture_output=True, text=True)
        if result.returncode != 0:
            return None, "npm could not install playwright-core: " + result.stderr.strip()[-300:]
    return prefix, chromium


def check_playwright(tool, work):
    prefix, chromium = npm_playwright(work)
    if prefix is None:
        print("SKIPPED: " + chromium)
        return SKIP
    state = os.path.join(work, "state.json")
    run(tool, "export", "--format", "json", write_fixture(work), "-o", state)
    server, url = serve(Echo, "/echo")
    env = dict(os.environ, NODE_PATH=os.path.join(prefix, "node_modules"))
    result = subprocess.run(["node", os.path.join(HERE, "playwright_visit.js"), chromium, state, url],
                            capture_output=True, text=True, env=env, timeout=180)
    server.shutdown()
    assert result.returncode == 0, f"playwright failed: {result.stdout}{result.stderr}"
    sent = parse_cookie_header(Echo.received[-1])
    assert sent == SENT, f"Chromium sent {sent}, expected {SENT}"
    print(f"Chromium with storageState sent: Cookie: {Echo.received[-1]}")
    return 0


# A page that keeps its login in localStorage (as supabase-js does) and in
# IndexedDB (as Firebase Auth does, its user record carrying a Date), and says
# who is signed in only when the server accepts both tokens.
SIGNED_IN_PAGE = b"""<!DOCTYPE html><html><body><script>
const request = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
async function who(token) {
  if (!token) return null;
  const answer = await (await fetch('/whoami/' + token)).text();
  return answer.startsWith('user:') ? answer.slice(5) : null;
}
async function show() {
  const kept = localStorage.getItem('sb-auth-token');
  const local = await who(kept ? JSON.parse(kept).access_token : null);
  const opening = indexedDB.open('firebaseLocalStorageDb');
  opening.onupgradeneeded = () => opening.result.createObjectStore('firebaseLocalStorage', {keyPath: 'fbase_key'});
  const db = await request(opening);
  let user = null;
  if (db.objectStoreNames.contains('firebaseLocalStorage'))
    user = await request(db.transaction('firebaseLocalStorage').objectStore('firebaseLocalStorage').get('firebase:authUser'));
  const stored = await who(user ? user.value.stsTokenManager.accessToken : null);
  const since = user && user.since instanceof Date ? 'a date' : typeof (user && user.since);
  document.title = local && stored ? 'signed in as ' + local + ' and ' + stored + ' since ' + since : 'signed out';
}
show().catch((error) => { document.title = 'error: ' + error; });
</script></body></html>"""
USERS = {"/whoami/tok-local": b"user:alice", "/whoami/tok-indexeddb": b"user:bob"}


class SignIn(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = USERS.get(self.path, SIGNED_IN_PAGE if self.path == "/app" else b"")
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", "text/html" if self.path == "/app" else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# The storage state's IndexedDB records, as each Playwright reads them. A value
# that JSON carries as it is travels as "value", the same in every version; a
# Date needs the tagged form of "valueEncoded", whose encoding changed in 1.66;
# Save Cookies writes 1.66's. Node.js 18 (Debian 12's) runs only 1.61, so
# there the plain record is what can be checked; with Node.js 20 both are.
USER = {"fbase_key": "firebase:authUser", "value": {"stsTokenManager": {"accessToken": "tok-indexeddb"}}}
STORAGE_PEERS = [
    # (playwright-core, Node.js major it needs, the user record, what the page says of its "since")
    ("1.61.1", 18, {"value": dict(USER, since="2026-01-01")}, "string"),
    ("1.66.0", 20, {"valueEncoded": ["o", "fbase_key", USER["fbase_key"], "value",
                                     ["o", "stsTokenManager", ["o", "accessToken", "tok-indexeddb"]],
                                     "since", {"d": "2026-01-01T00:00:00.000Z"}]}, "a date"),
]


def site_storage(origin, record):
    """The storage file as Save Cookies writes it for the page above."""
    return {"origins": [{
        "origin": origin,
        "localStorage": [{"name": "sb-auth-token", "value": json.dumps({"access_token": "tok-local"})}],
        "indexedDB": [{"name": "firebaseLocalStorageDb", "version": 1, "stores": [{
            "name": "firebaseLocalStorage", "records": [record], "indexes": [],
            "autoIncrement": False, "keyPath": "fbase_key"}]}],
    }]}


def check_playwright_storage(tool, work):
    # Only a Node.js too old for a later version leaves that version out;
    # anything else missing skips the whole check.
    for i, (version, node_major, record, since) in enumerate(STORAGE_PEERS):
        if i > 0 and shutil.which("node") and node_version()[0] < node_major:
            print(f"not checked with playwright-core {version}: it needs Node.js {node_major}")
            continue
        prefix, chromium = npm_playwright(work, version, node_major)
        if prefix is None:
            print("SKIPPED: " + chromium)
            return SKIP
        check_storage_with(tool, os.path.join(work, version), prefix, chromium, record, since)
    return 0


def check_storage_with(tool, work, prefix, chromium, record, since):
    os.makedirs(work)
    server, url = serve(SignIn, "/app")
    origin = url[: -len("/app")]
    cookie_file = write_fixture(work)
    with open(os.path.join(work, "kessarvine-storage.json"), "w") as f:
        json.dump(site_storage(origin, record), f)
    state = os.path.join(work, "state.json")
    run(tool, "export", "--format", "json", cookie_file, "-o", state)
    with open(state) as f:
        exported = json.load(f)
    assert [o["origin"] for o in exported["origins"]] == [origin], exported["origins"]
    env = dict(os.environ, NODE_PATH=os.path.join(prefix, "node_modules"))
    result = subprocess.run(["node", os.path.join(HERE, "playwright_visit.js"), chromium, state, url,
                             "signed in as alice and bob since " + since],
                            capture_output=True, text=True, env=env, timeout=180)
    server.shutdown()
    assert result.returncode == 0, f"playwright failed: {result.stdout}{result.stderr}"
    print(f"Chromium with storageState ({os.path.basename(prefix)}): {result.stdout.strip()}")

    # And back: the state imports into a cookie file and a storage file beside it.
    back = os.path.join(work, "back")
    os.mkdir(back)
    run(tool, "import", "--format", "json", state, "-o", os.path.join(back, "kessarvine.cfg"))
    with open(os.path.join(back, "kessarvine-storage.json")) as f:
        assert json.load(f)["origins"] == exported["origins"]
    assert oct(os.stat(os.path.join(back, "kessarvine-storage.json")).st_mode & 0o777) == "0o600"


def exported_json(tool, cookie_file, work):
    out = os.path.join(work, "compare.json")
    run(tool, "export", "--format", "json", cookie_file, "-o", out)
    with open(out) as f:
        return json.load(f)["cookies"]


def check_roundtrip(tool, work):
    original = write_fixture(work)
    before = exported_json(tool, original, work)
    for fmt, carried in (("json", None), ("netscape", {"sameSite"})):
        middle = os.path.join(work, f"middle.{fmt}")
        back = os.path.join(work, f"back-{fmt}.cfg")
        run(tool, "export", "--format", fmt, original, "-o", middle)
        assert oct(os.stat(middle).st_mode & 0o777) == "0o600", f"{middle} is not 0600"
        run(tool, "import", "--format", fmt, middle, "-o", back)
        after = exported_json(tool, back, work)
        # Every field the middle format carries comes back; cookies.txt has
        # no SameSite, so those come back as the browser's default.
        lost = carried or set()
        strip = lambda cookies: [{k: v for k, v in c.items() if k not in lost} for c in cookies]
        assert strip(after) == strip(before), f"{fmt} round trip changed:\n{before}\n{after}"
        if lost:
            assert all(c["sameSite"] == "None" for c in after), after
    return 0


CHECKS = {**{peer: check_http_peer(peer) for peer in HTTP_PEERS},
          "cookiejar": check_cookiejar, "playwright": check_playwright,
          "playwright-storage": check_playwright_storage, "roundtrip": check_roundtrip}


def main():
    return run_check(CHECKS, sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
