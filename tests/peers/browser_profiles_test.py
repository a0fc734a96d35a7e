#!/usr/bin/env python3
"""Logins brought over from real browsers: Firefox ESR and Chromium from
Debian, headless, each with a fresh profile, visiting a local site that sets
cookies; then kessarvine-cookies import --from reads the profile.

usage: browser_profiles_test.py TOOL CHECK
CHECK is one of firefox, chromium, chromium-v11, chromium-edges, firefox-edges, bad-input,
options, key-store-signal, copy-under-writes. Exits 0
when the check passes, 77 when its browser cannot be had here (said on
stdout), and 1 when it fails.
"""
import contextlib
import fcntl
import http.server
import json
import os
import pty
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

from peer_checks import run_check, serve

SKIP = 77
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync"]
# What the site sets, and what must come over: value, HttpOnly, Secure, SameSite.
SET_COOKIES = ["sid=s3cr3t; Max-Age=86400; Path=/; HttpOnly; SameSite=Lax",
               "theme=dark; Max-Age=86400; Path=/; SameSite=Strict",
               "plain=1; Max-Age=86400; Path=/",
               "visit=1; Path=/"]
EXPECTED = {"sid": ("s3cr3t", True, "Lax"), "theme": ("dark", False, "Strict"), "plain": ("1", False, "None")}


class Site(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        Site.requests.append(self.path)
        self.send_response(200)
        for header in SET_COOKIES:
            self.send_header("Set-Cookie", header)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<html><head><title>login</title></head><body>logged in</body></html>")

    def log_message(self, *args):
        pass


def run(tool, *args, env=None):
    return subprocess.run([tool, *args], capture_output=True, text=True, env=env, timeout=120)


def cookies_in(tool, cookie_file):
    """The cookie file's cookies by name, as export --format json gives them."""
    result = run(tool, "export", "--format", "json", cookie_file, "-o", "-")
    assert result.returncode == 0, result.stderr
    return {c["name"]: c for c in json.loads(result.stdout)["cookies"]}


def check_imported(tool, out):
    cookies = cookies_in(tool, out)
    assert set(cookies) == set(EXPECTED), f"imported {sorted(cookies)}, expected {sorted(EXPECTED)}"
    for name, (value, http_only, same_site) in EXPECTED.items():
        c = cookies[name]
        assert (c["value"], c["httpOnly"], c["sameSite"], c["domain"]) == (value, http_only, same_site,
                                                                            "127.0.0.1"), c
        assert c["expires"] > time.time() + 3600, c
    assert oct(os.stat(out).st_mode & 0o777) == "0o600", "the cookie file is not 0600"


def version(command):
    try:
        return subprocess.run([command, "--version"], capture_output=True, text=True, timeout=60).stdout.strip()
    except OSError:
        return None


def check_firefox(tool, work):
    """Firefox still running: the cookies a page set seconds earlier come over."""
    if not shutil.which("firefox-esr"):
        print("SKIPPED: firefox-esr is not installed")
        return SKIP
    print(version("firefox-esr"))
    with running_firefox(work, Site) as (firefox, profile, out):
        # Firefox writes its cookies a moment after the page set them; the
        # import is asked again until they are there (or two minutes pass).
        result = import_until(tool, profile, out, lambda: len(cookies_in(tool, out)) == len(EXPECTED),
                              "Firefox's cookies never came over")
        assert firefox.poll() is None, "Firefox had already ended: this was not a read of a running browser"
        print(result.stderr.strip())
        assert "skipped" not in result.stderr, "the session cookie is not in Firefox's file, nothing else is skipped"
        check_imported(tool, out)
    return 0


@contextlib.contextmanager
def running_firefox(work, site):
    """Headless Firefox on a profile of its own, showing the site's /login;
    yields the process, the profile and the cookie file to import into."""
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    server, url = serve(site, "/login")
    env = dict(os.environ, HOME=work, MOZ_HEADLESS="1")
    firefox = subprocess.Popen(["firefox-esr", "--headless", "--no-remote", "--profile", profile, url], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        yield firefox, profile, os.path.join(work, "kessarvine.cfg")
    finally:
        os.killpg(firefox.pid, signal.SIGKILL)
        firefox.wait()
        server.shutdown()


def import_until(tool, profile, out, done, failure):
    """Imports from the profile again until done() holds, two minutes at most."""
    deadline = time.time() + 120
    while True:
        result = run(tool, "import", "--from", "firefox", "--profile", profile, "-o", out)
        if result.returncode == 0 and done():
            return result
        assert time.time() < deadline, f"{failure}: {result.stderr}"
        time.sleep(0.5)


def chromium_visit(work, url, store, env=None):
    user_data = os.path.join(work, "chromium")
    result = subprocess.run(["chromium", *CHROMIUM_FLAGS, f"--password-store={store}", f"--user-data-dir={user_data}",
                             "--dump-dom", url], capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 0, f"chromium failed: {result.stderr[-500:]}"
    return os.path.join(user_data, "Default")


def chromium_database(profile):
    database = os.path.join(profile, "Network", "Cookies")
    return database if os.path.exists(database) else os.path.join(profile, "Cookies")


def encryption_prefixes(profile):
    with sqlite3.connect(f"file:{chromium_database(profile)}?immutable=1", uri=True) as db:
        return {bytes(row[0][:3]).decode() for row in db.execute("SELECT encrypted_value FROM cookies")}


def session_cookies(profile):
    with sqlite3.connect(f"file:{chromium_database(profile)}?immutable=1", uri=True) as db:
        return db.execute("SELECT count(*) FROM cookies WHERE is_persistent = 0").fetchone()[0]


def check_chromium(tool, work):
    """Chromium with the basic password store, after it exits: v10 values."""
    if not shutil.which("chromium"):
        print("SKIPPED: chromium is not installed")
        return SKIP
    print(version("chromium"))
    server, url = serve(Site, "/login")
    profile = chromium_visit(work, url, "basic", env=dict(os.environ, HOME=work))
    server.shutdown()
    assert encryption_prefixes(profile) == {"v10"}, encryption_prefixes(profile)
    out = os.path.join(work, "kessarvine.cfg")
    result = run(tool, "import", "--from", "chromium", "--profile", profile, "-o", out)
    assert result.returncode == 0, result.stderr
    # Chromium keeps a session cookie in its file only now and then; when it
    # does, it is skipped and counted.
    if session_cookies(profile) > 0:
        assert "skipped 1: session cookies" in result.stderr, result.stderr
    print(result.stderr.strip())
    check_imported(tool, out)

    # Flatpak builds encrypt with a key from the desktop portal ("v12"),
    # which the tool cannot have: the same database with v12 values is
    # refused with that reason, and OUT stays as it was.
    before = open(out, "rb").read()
    portal = os.path.join(work, "portal")
    shutil.copytree(profile, portal)
    with sqlite3.connect(chromium_database(portal)) as db:
        rows = db.execute("SELECT rowid, encrypted_value FROM cookies").fetchall()
        for rowid, value in rows:
            db.execute("UPDATE cookies SET encrypted_value = ? WHERE rowid = ?", (b"v12" + bytes(value)[3:], rowid))
    assert encryption_prefixes(portal) == {"v12"}, encryption_prefixes(portal)
    refused = run(tool, "import", "--from", "chromium", "--profile", portal, "-o", out)
    assert refused.returncode == 1, refused.stderr
    assert "v12 values (the Flatpak portal's key: not supported yet)" in refused.stderr, refused.stderr
    assert open(out, "rb").read() == before, "a refused import changed OUT"
    return 0


def check_chromium_v11(tool, work):
    """Chromium keeping its password in a real Secret Service (GNOME Keyring in
    a private D-Bus session, unlocked with a test password): v11 values. The
    keyring holding no password for the browser, the keyring locked with nobody
    there to unlock it, and no key store at all (outside that session) each
    refuse the import with their reason and leave OUT as it was."""
    needed = ["chromium", "dbus-run-session", "gnome-keyring-daemon"]
    missing = [n for n in needed if not shutil.which(n)]
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return SKIP
    server, url = serve(Site, "/login")
    out = os.path.join(work, "kessarvine.cfg")
    profile = os.path.join(work, "chromium", "Default")
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    script = f"""set -e
eval "$(printf testpass | gnome-keyring-daemon --unlock --components=secrets)"
chromium {' '.join(CHROMIUM_FLAGS)} --password-store=gnome-libsecret --user-data-dir={work}/chromium \
  --dump-dom {url} >/dev/null 2>{work}/chromium.log
{tool} import --from chromium --profile {profile} -o {out}
cp {out} {work}/before.cfg
# Google Chrome's profile asks for Chrome's password, which this keyring lacks.
mkdir {work}/google-chrome && cp -r {profile} {work}/google-chrome/Default
{tool} import --from chromium --profile {work}/google-chrome/Default -o {out} 2>{work}/no-password.err \
  || echo $? >{work}/no-password.rc
# Locked, with no display for the unlock prompt: the prompt is dismissed and
# the keyring gives no password.
dbus-send --session --dest=org.freedesktop.secrets --print-reply /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
{tool} import --from chromium --profile {profile} -o {out} 2>{work}/locked.err || echo $? >{work}/locked.rc
"""
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=runtime)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("DISPLAY", None)
    result = subprocess.run(["dbus-run-session", "--", "bash", "-c", script], capture_output=True, text=True, env=env,
                            timeout=180)
    server.shutdown()
    assert result.returncode == 0, f"in the D-Bus session: {result.stdout[-300:]}{result.stderr[-800:]}"
    assert encryption_prefixes(profile) == {"v11"}, encryption_prefixes(profile)
    check_imported(tool, out)
    refusals = [
        ("no-password", "the Secret Service holds no password for chrome (locked, or the browser keeps it in KWallet)"),
        ("locked", "the Secret Service holds no password for chromium (locked, or the browser keeps it in KWallet)"),
    ]
    for name, reason in refusals:
        rc_file = os.path.join(work, name + ".rc")
        code = open(rc_file).read().strip() if os.path.exists(rc_file) else "0"
        assert code == "1", f"{name}: exit {code}"
        with open(os.path.join(work, name + ".err")) as f:
            stderr = f.read()
        assert "v11 values: " + reason in stderr, f"{name}: {stderr}"
        print(f"ok      refused, {name}: {stderr.strip()}")
    assert open(out, "rb").read() == open(os.path.join(work, "before.cfg"), "rb").read(), "a refused import changed OUT"
    # Without the session (and without a display to start one) there is no
    # key store to ask.
    before = open(out, "rb").read()
    outside = run(tool, "import", "--from", "chromium", "--profile", profile, "-o", out, env=env)
    assert outside.returncode == 1, outside.stderr
    assert "v11 values: the Secret Service could not be asked" in outside.stderr, outside.stderr
    assert open(out, "rb").read() == before, "a failed import changed OUT"
    return 0


def firefox_database(path, schema, rows):
    """A cookies.sqlite of the given schema version with these rows:
    (name, value, host, path, expiry, isSecure, isHttpOnly, sameSite, originAttributes)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', "
                   "name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, "
                   "creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, "
                   "sameSite INTEGER DEFAULT 0, rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0)")
        for r in rows:
            db.execute("INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly, sameSite, "
                       "originAttributes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", r)
        db.execute(f"PRAGMA user_version = {schema}")


def check_bad_input(tool, work):
    """Each one: a clear message, exit 1 (2 for bad usage), OUT untouched."""
    later = int(time.time()) + 86400
    good = ("sid", "1", "example.com", "/", later * 1000, 0, 0, 0, "")
    cases = []
    corrupt = os.path.join(work, "corrupt")
    os.makedirs(corrupt)
    with open(os.path.join(corrupt, "cookies.sqlite"), "wb") as f:
        f.write(b"SQLite format 3\x00" + os.urandom(4096))
    cases.append(("a corrupt database", ["--from", "firefox", "--profile", corrupt], 1, "not a database"))
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    cases.append(("a profile without cookies", ["--from", "firefox", "--profile", empty], 1,
                  "cookies.sqlite: no such file"))
    cases.append(("a Chromium profile without cookies", ["--from", "chromium", "--profile", empty], 1,
                  "Cookies: no such file"))
    future = os.path.join(work, "future")
    firefox_database(os.path.join(future, "cookies.sqlite"), 99, [good])
    cases.append(("an unknown schema version", ["--from", "firefox", "--profile", future], 1,
                  "schema version 99, which this tool does not know"))
    stale = os.path.join(work, "stale")
    firefox_database(os.path.join(stale, "cookies.sqlite"), 17, [("old", "1", "example.com", "/", 1000, 0, 0, 0, "")])
    cases.append(("only expired cookies", ["--from", "firefox", "--profile", stale], 1, "nothing to import"))
    cases.append(("no browser named", ["--profile", stale], 2, "--profile requires --from"))
    out = os.path.join(work, "kessarvine.cfg")
    failures = []
    for name, args, expected_code, message in cases:
        with open(out, "wb") as f:
            f.write(b"untouched")
        result = run(tool, "import", *args, "-o", out)
        if result.returncode != expected_code or message not in result.stderr or open(out, "rb").read() != b"untouched":
            failures.append(f"{name}: exit {result.returncode}, stderr {result.stderr.strip()!r}")
        print(("ok      " if not failures or not failures[-1].startswith(name) else "FAILED  ") + name)
    assert not failures, "\n".join(failures)
    return 0


def check_options(tool, work):
    """--domain, --merge, --container, millisecond and second expiries, and
    the default profile found through profiles.ini."""
    later = int(time.time()) + 86400
    rows = [
        ("sid", "a", ".example.com", "/", later * 1000, 1, 1, 256, ""),
        ("sub", "b", "login.example.com", "/", later * 1000, 0, 0, 1, ""),
        ("other", "c", "other.org", "/", later * 1000, 0, 0, 2, ""),
        ("boxed", "d", "example.com", "/", later * 1000, 0, 0, 0, "^userContextId=2"),
        ("gone", "e", "example.com", "/", (later - 2 * 86400) * 1000, 0, 0, 0, ""),
    ]
    home = os.path.join(work, "home")
    firefox = os.path.join(home, ".mozilla", "firefox")
    firefox_database(os.path.join(firefox, "install.release", "cookies.sqlite"), 17, rows)
    # The old profile also holds sid (same name, domain and path) with a value
    # of its own: merged in, it replaces the one in OUT.
    firefox_database(os.path.join(firefox, "old.default", "cookies.sqlite"), 15,
                     [("seconds", "f", "example.com", "/", later, 0, 0, 0, ""),
                      ("sid", "newer", ".example.com", "/", later, 1, 1, 256, "")])
    with open(os.path.join(firefox, "profiles.ini"), "w") as f:
        f.write("[Profile0]\nName=old\nIsRelative=1\nPath=old.default\nDefault=1\n\n"
                "[Install4F96D1932A9F858E]\nDefault=install.release\nLocked=1\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    out = os.path.join(work, "kessarvine.cfg")

    listed = run(tool, "profiles", env=env)
    assert listed.returncode == 0, listed.stderr
    rows = [line.split() for line in listed.stdout.splitlines()[1:]]
    assert [r[2] for r in rows if r[-1].endswith("install.release")] == ["yes"], listed.stdout
    assert [r[2] for r in rows if r[-1].endswith("old.default")] == ["no"], listed.stdout

    result = run(tool, "import", "--from", "firefox", "--domain", "example.com", "-o", out, env=env)
    assert result.returncode == 0, result.stderr
    cookies = cookies_in(tool, out)
    assert sorted(cookies) == ["sid", "sub"], f"--domain and the default container took {sorted(cookies)}"
    assert cookies["sid"]["domain"] == ".example.com" and cookies["sid"]["secure"] and cookies["sid"]["httpOnly"]
    assert cookies["sid"]["sameSite"] == "None" and cookies["sub"]["sameSite"] == "Lax", cookies
    assert abs(cookies["sid"]["expires"] - later) < 1, "milliseconds read as seconds"
    for reason in ("skipped 1: expired", "skipped 1: other containers", "skipped 1: other sites"):
        assert reason in result.stderr, result.stderr

    # A host gets its parents' domain cookies too, as the browser sends them,
    # but not a parent's host-only ones.
    result = run(tool, "import", "--from", "firefox", "--domain", "login.example.com", "--replace", "-o", out,
                 env=env)
    assert result.returncode == 0, result.stderr
    assert sorted(cookies_in(tool, out)) == ["sid", "sub"], sorted(cookies_in(tool, out))

    # Not a site: bad usage, OUT untouched.
    before = open(out, "rb").read()
    for domain in ("", "com", ".co.uk", "github.io"):
        result = run(tool, "import", "--from", "firefox", "--domain", domain, "-o", out, env=env)
        assert result.returncode == 2, f"--domain {domain!r}: exit {result.returncode} {result.stderr}"
        assert "--domain" in result.stderr and open(out, "rb").read() == before, result.stderr

    result = run(tool, "import", "--from", "firefox", "--domain", "example.com", "-o", out, env=env)
    assert result.returncode == 0, result.stderr
    result = run(tool, "import", "--from", "firefox", "--container", "2", "--merge", "-o", out, env=env)
    assert result.returncode == 0, result.stderr
    assert sorted(cookies_in(tool, out)) == ["boxed", "sid", "sub"], sorted(cookies_in(tool, out))

    old = os.path.join(firefox, "old.default")
    result = run(tool, "import", "--from", "firefox", "--profile", old, "--merge", "-o", out, env=env)
    assert result.returncode == 0, result.stderr
    merged = cookies_in(tool, out)
    assert sorted(merged) == ["boxed", "seconds", "sid", "sub"], sorted(merged)
    assert abs(merged["seconds"]["expires"] - later) < 1, "schema 15 keeps seconds"
    assert merged["sid"]["value"] == "newer", "the imported cookie wins over the one in OUT"
    assert (merged["boxed"]["value"], merged["sub"]["value"]) == ("d", "b"), "merge lost what OUT held"

    # Standard output that is a terminal gets the values masked, a pipe whole.
    leader, follower = pty.openpty()
    shown = subprocess.run([tool, "import", "--from", "firefox", "--domain", "example.com", "-o", "-"], env=env,
                           stdout=follower, stderr=subprocess.PIPE, text=True, timeout=60)
    os.close(follower)
    screen = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        screen += chunk
    os.close(leader)
    assert shown.returncode == 0 and "values masked on a terminal" in shown.stderr, shown.stderr
    assert b"\tsid\t********\t" in screen and b"\tsid\ta\t" not in screen, screen
    piped = run(tool, "import", "--from", "firefox", "--domain", "example.com", "-o", "-", env=env)
    assert "\tsid\ta\t" in piped.stdout and "masked" not in piped.stderr, piped.stdout + piped.stderr

    # The browser's folder is never locked, so a lock held on it (as a program
    # saving into it holds) does not hold the import up.
    folder = os.open(os.path.join(firefox, "install.release"), os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        locked = subprocess.run([tool, "import", "--from", "firefox", "-o", "-"], env=env, capture_output=True,
                                text=True, timeout=30)
        assert locked.returncode == 0, locked.stderr
    finally:
        os.close(folder)

    # A line of OUT that is not a cookie would be lost: --merge refuses.
    with open(out, "ab") as f:
        f.write(b"a line someone typed\r\n")
    before = open(out, "rb").read()
    result = run(tool, "import", "--from", "firefox", "--merge", "-o", out, env=env)
    assert result.returncode == 1 and "is not a cookie" in result.stderr, result.stderr
    assert open(out, "rb").read() == before, "a refused --merge changed OUT"
    return 0


def chromium_fixture(profile, rows):
    """A Chromium cookie database (meta version 24) with these rows:
    (host_key, name, value, encrypted_value)."""
    os.makedirs(profile, exist_ok=True)
    expires = (int(time.time()) + 86400 + 11644473600) * 1000000
    with sqlite3.connect(os.path.join(profile, "Cookies")) as db:
        db.execute("CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)")
        db.execute("INSERT INTO meta VALUES ('version', '24')")
        db.execute("CREATE TABLE cookies(creation_utc INTEGER, host_key TEXT, top_frame_site_key TEXT, name TEXT, "
                   "value TEXT, encrypted_value BLOB, path TEXT, expires_utc INTEGER, is_secure INTEGER, "
                   "is_httponly INTEGER, is_persistent INTEGER, samesite INTEGER, has_cross_site_ancestor INTEGER)")
        for i, (host, name, value, encrypted) in enumerate(rows):
            db.execute("INSERT INTO cookies VALUES (?, ?, '', ?, ?, ?, '/', ?, 0, 0, 1, 1, 0)",
                       (i + 1, host, name, value, encrypted, expires))


def python_with_dbus():
    """Debian's python3, which has python3-dbus and python3-gi, or None."""
    try:
        ok = subprocess.run(["/usr/bin/python3", "-c", "import dbus, gi"], capture_output=True, timeout=60)
    except OSError:
        return None
    return "/usr/bin/python3" if ok.returncode == 0 else None


def check_key_store_signal(tool, work):
    """A key store that never answers (a stub Secret Service on a private
    bus): while the tool waits for it, no plaintext copy of the database is
    left in the temporary folder, and SIGINT or SIGTERM then ends the tool
    with nothing left behind and OUT untouched."""
    python = python_with_dbus()
    if not shutil.which("dbus-daemon") or python is None:
        print("SKIPPED: needs dbus-daemon and /usr/bin/python3 with python3-dbus and python3-gi")
        return SKIP
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    stub = None
    try:
        address = daemon.stdout.readline().strip()
        assert address, "dbus-daemon gave no address"
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, TMPDIR=tmp)
        env.pop("DISPLAY", None)
        calls = os.path.join(work, "calls")
        stub = subprocess.Popen([python, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "secret_service_stub.py"), calls],
                                stdout=subprocess.PIPE, text=True, env=env)
        assert stub.stdout.readline().strip() == "ready", "the stub Secret Service did not start"
        profile = os.path.join(work, "profile")
        chromium_fixture(profile, [("example.com", "sid", "", b"v11" + os.urandom(32))])
        out = os.path.join(work, "kessarvine.cfg")
        for stop in (signal.SIGINT, signal.SIGTERM):
            with open(out, "wb") as f:
                f.write(b"untouched")
            if os.path.exists(calls):
                os.remove(calls)
            importer = subprocess.Popen([tool, "import", "--from", "chromium", "--profile", profile, "-o", out],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            # Waits for the question to reach the key store.
            deadline = time.time() + 60
            while not (os.path.exists(calls) and os.path.getsize(calls) > 0):
                assert importer.poll() is None, f"the tool ended before asking: {importer.stderr.read()}"
                assert time.time() < deadline, "the key store was never asked"
                time.sleep(0.05)
            assert os.listdir(tmp) == [], f"while the key store is asked, the temporary folder holds {os.listdir(tmp)}"
            importer.send_signal(stop)
            code = importer.wait(timeout=30)
            assert code == -stop, f"{stop.name}: exit {code}"
            assert os.listdir(tmp) == [], f"{stop.name}: left behind {os.listdir(tmp)}"
            assert open(out, "rb").read() == b"untouched", f"{stop.name}: OUT changed"
            print(f"ok      {stop.name} during the key store's wait")
    finally:
        if stub is not None:
            stub.kill()
            stub.wait()
        daemon.kill()
        daemon.wait()
    return 0


WRITER = """
import os, random, sqlite3, sys, time
path, mode, pause = sys.argv[1], sys.argv[2], float(sys.argv[3])
db = sqlite3.connect(path, isolation_level=None)
db.execute(f"PRAGMA journal_mode = {mode}")
if not pause:
    # A writer that never rests: one row a commit, not waiting for the disk,
    # ahead of the machine's other work, so that the files never hold still
    # for as long as their times take to tell a change.
    db.execute("PRAGMA synchronous = OFF")
    try:
        os.nice(-15)
    except OSError:
        pass
rows = db.execute("SELECT count(*) FROM moz_cookies").fetchone()[0]
# Generations go on from those an earlier writer left.
generation = db.execute("SELECT max(CAST(substr(value, 2) AS INTEGER)) FROM moz_cookies").fetchone()[0]
first = generation + 1
while True:
    generation += 1
    db.execute("BEGIN")
    if pause:
        db.execute("UPDATE moz_cookies SET value = ?", (f"g{generation}",))
    else:
        db.execute("UPDATE moz_cookies SET value = ? WHERE id = ?", (f"g{generation}", generation % rows + 1))
    db.execute("COMMIT")
    if generation == first:
        print("writing", flush=True)
    if mode == "wal" and generation % 3 == 0:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)" if generation % 2 else "PRAGMA wal_checkpoint(PASSIVE)")
    if pause:
        time.sleep(random.uniform(0, pause))
"""


def stop_during_copy(tool, work, profile, mode):
    """SIGTERM while the tool is copying (held there by a writer that never
    rests): the private folder goes with the tool."""
    tmp = os.path.join(work, "tmp-" + mode)
    os.makedirs(tmp)
    writer = subprocess.Popen([sys.executable, "-c", WRITER, os.path.join(profile, "cookies.sqlite"), mode, "0"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert writer.stdout.readline().strip() == "writing", "the writer did not start"
        # A busy machine may let the copy through before its folder is seen:
        # the tool is then started again.
        for _ in range(5):
            importer = subprocess.Popen([tool, "import", "--from", "firefox", "--profile", profile, "-o", "-"],
                                        env=dict(os.environ, TMPDIR=tmp), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
            deadline = time.time() + 30
            while not os.listdir(tmp) and importer.poll() is None:
                assert time.time() < deadline, "no private folder appeared"
                time.sleep(0.005)
            if importer.poll() is not None:
                assert os.listdir(tmp) == [], f"the tool left {os.listdir(tmp)}"
                continue
            importer.send_signal(signal.SIGTERM)
            code = importer.wait(timeout=30)
            assert code == -signal.SIGTERM, f"exit {code}"
            assert os.listdir(tmp) == [], f"SIGTERM during the copy left {os.listdir(tmp)}"
            print(f"ok      {mode}: SIGTERM during the copy")
            return
        raise AssertionError("the tool never stayed long enough to be stopped during its copy")
    finally:
        writer.kill()
        writer.wait()


def one_moment(values):
    """Whether the writer's generations ("gN") in the cookie values are those
    of one moment: all the same when each commit wrote every row; when each
    wrote one row in turn, the rows not yet rewritten hold the oldest
    generation and every other row one of the generations after it, each
    once and none missing."""
    numbers = sorted(int(v[1:]) for v in values)
    rest = [n for n in numbers if n != numbers[0]]
    return rest == list(range(numbers[0] + 1, numbers[0] + 1 + len(rest)))


def check_copy_under_writes(tool, work):
    """A database copied while a writer commits (and, with a write-ahead log,
    checkpoints): each import either reads the state of one moment whole, or
    says the files never held still and exits 1. With pauses most copies go
    through; a writer that never rests keeps them from settling (on a busy
    machine it may rest unwillingly, so it is given a few runs)."""
    later = int(time.time()) + 86400
    count = 2000
    rows = [(f"c{i}", "g0", "example.com", "/", later * 1000, 0, 0, 0, "") for i in range(count)]
    out = os.path.join(work, "kessarvine.cfg")
    for mode in ("wal", "delete"):
        profile = os.path.join(work, mode)
        firefox_database(os.path.join(profile, "cookies.sqlite"), 17, rows)
        for pause, runs in ((0.4, 12), (0, 5)):
            writer = subprocess.Popen([sys.executable, "-c", WRITER, os.path.join(profile, "cookies.sqlite"), mode,
                                       str(pause)], stdout=subprocess.PIPE, text=True)
            assert writer.stdout.readline().strip() == "writing", "the writer did not start"
            outcomes = {"whole": 0, "unsettled": 0}
            try:
                for _ in range(runs):
                    result = run(tool, "import", "--from", "firefox", "--profile", profile, "-o", out)
                    if result.returncode == 1:
                        assert "kept changing it while it was copied" in result.stderr, result.stderr
                        outcomes["unsettled"] += 1
                        if not pause:
                            break
                        continue
                    assert result.returncode == 0, result.stderr
                    values = [c["value"] for c in cookies_in(tool, out).values()]
                    assert len(values) == count and one_moment(values), \
                        f"{mode}: {len(values)} cookies of {len(set(values))} generations, not of one moment"
                    outcomes["whole"] += 1
            finally:
                writer.kill()
                writer.wait()
            print(f"{mode}, pauses up to {pause} s: {outcomes}")
            if pause:
                assert outcomes["whole"] > 0, f"{mode}: no copy ever held still"
            else:
                assert outcomes["unsettled"] > 0, f"{mode}: a writer that never rests let every copy through"
                stop_during_copy(tool, work, profile, mode)
    return 0


class EdgeSite(http.server.BaseHTTPRequestHandler):
    """Sets a login, a cookie of Latin-1 bytes, and partitioned cookies: one
    by the top-level page itself, one by a frame of another site in it."""

    def do_GET(self):
        self.send_response(200)
        if self.path.startswith("/frame"):
            self.send_header("Set-Cookie", "embedded=1; Max-Age=86400; Path=/; Secure; Partitioned; SameSite=None")
            body = b"frame"
        else:
            self.send_header("Set-Cookie", "sid=s3cr3t; Max-Age=86400; Path=/")
            # http.server writes header text as Latin-1: the byte E9.
            self.send_header("Set-Cookie", "latin=caf\xe9; Max-Age=86400; Path=/")
            self.send_header("Set-Cookie", "own=1; Max-Age=86400; Path=/; Secure; Partitioned; SameSite=None")
            port = self.server.server_address[1]
            body = f'<html><body><iframe src="http://localhost:{port}/frame"></iframe></body></html>'.encode()
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def check_chromium_edges(tool, work):
    """Real Chromium: a value of raw bytes is skipped with its reason and the
    file stays readable; the partitioned cookie the site set itself comes
    over, the one a frame of another site set does not."""
    if not shutil.which("chromium"):
        print("SKIPPED: chromium is not installed")
        return SKIP
    print(version("chromium"))
    server, url = serve(EdgeSite, "/login")
    profile = chromium_visit(work, url, "basic", env=dict(os.environ, HOME=work))
    server.shutdown()
    with sqlite3.connect(f"file:{chromium_database(profile)}?immutable=1", uri=True) as db:
        stored = {row[0]: row[1] for row in db.execute("SELECT name, top_frame_site_key FROM cookies")}
    assert stored.keys() == {"sid", "latin", "own", "embedded"}, f"Chromium kept {stored}"
    assert stored["own"] and stored["embedded"], f"Chromium did not partition: {stored}"
    out = os.path.join(work, "kessarvine.cfg")
    result = run(tool, "import", "--from", "chromium", "--profile", profile, "-o", out)
    print(result.stderr.strip())
    assert result.returncode == 0, result.stderr
    assert "skipped 1: a value that is not valid UTF-8" in result.stderr, result.stderr
    assert "skipped 1: partitioned (set inside another site's page)" in result.stderr, result.stderr
    checked = run(tool, "check", out)
    assert checked.returncode == 0, f"the cookie file no longer reads: {checked.stderr}"
    assert sorted(cookies_in(tool, out)) == ["own", "sid"], sorted(cookies_in(tool, out))
    return 0


def check_firefox_edges(tool, work):
    """Real Firefox, still running: the partitioned cookie the site set itself
    comes over with the login (Firefox keeps it under the site's own
    partitionKey); Firefox stores the Latin-1 byte as U+FFFD, so that
    cookie comes over too."""
    if not shutil.which("firefox-esr"):
        print("SKIPPED: firefox-esr is not installed")
        return SKIP
    print(version("firefox-esr"))
    with running_firefox(work, EdgeSite) as (_, profile, out):
        result = import_until(tool, profile, out, lambda: "own" in cookies_in(tool, out),
                              "the partitioned cookie never came over")
        print(result.stderr.strip())
        cookies = cookies_in(tool, out)
        assert {"sid", "own"} <= set(cookies) and "embedded" not in cookies, sorted(cookies)
        assert cookies["own"]["value"] == "1" and cookies["own"]["secure"], cookies["own"]
    return 0


CHECKS = {"firefox": check_firefox, "chromium": check_chromium, "chromium-v11": check_chromium_v11,
          "chromium-edges": check_chromium_edges,
          "firefox-edges": check_firefox_edges, "bad-input": check_bad_input, "options": check_options,
          "key-store-signal": check_key_store_signal, "copy-under-writes": check_copy_under_writes}



def main():
    return run_check(CHECKS, os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
