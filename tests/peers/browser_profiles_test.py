#!/usr/bin/env python3
"""Logins brought over from real browsers: Firefox ESR and Chromium from
Debian, headless, each with a fresh profile, visiting a local site that sets
cookies; then kessarvine-cookies import --from reads the profile.

usage: browser_profiles_test.py TOOL CHECK
CHECK is one of firefox, chromium, chromium-v11, bad-input, options. Exits 0
when the check passes, 77 when its browser cannot be had here (said on
stdout), and 1 when it fails.
"""
import http.server
import json
import os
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
    profile = os.path.join(work, "profile")
    os.makedirs(profile)
    server, url = serve(Site, "/login")
    env = dict(os.environ, HOME=work, MOZ_HEADLESS="1")
    firefox = subprocess.Popen(["firefox-esr", "--headless", "--no-remote", "--profile", profile, url], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    out = os.path.join(work, "kessarvine.cfg")
    try:
        # Firefox writes its cookies a moment after the page set them; the
        # import is asked again until they are there (or two minutes pass).
        deadline = time.time() + 120
        while True:
            result = run(tool, "import", "--from", "firefox", "--profile", profile, "-o", out)
            if result.returncode == 0 and len(cookies_in(tool, out)) == len(EXPECTED):
                break
            assert time.time() < deadline, f"Firefox's cookies never came over: {result.stderr}"
            time.sleep(0.5)
        assert firefox.poll() is None, "Firefox had already ended: this was not a read of a running browser"
        print(result.stderr.strip())
        assert "skipped" not in result.stderr, "the session cookie is not in Firefox's file, nothing else is skipped"
        check_imported(tool, out)
    finally:
        os.killpg(firefox.pid, signal.SIGKILL)
        firefox.wait()
        server.shutdown()
    return 0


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
    assert "v12 values (not supported yet)" in refused.stderr, refused.stderr
    assert open(out, "rb").read() == before, "a refused import changed OUT"
    return 0


def check_chromium_v11(tool, work):
    """Chromium keeping its password in a real Secret Service (GNOME Keyring in
    a private D-Bus session, unlocked with a test password): v11 values. Outside
    that session the key store cannot be asked, and the import says so."""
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
"""
    env = dict(os.environ, HOME=work, XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=runtime)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    result = subprocess.run(["dbus-run-session", "--", "bash", "-c", script], capture_output=True, text=True, env=env,
                            timeout=180)
    server.shutdown()
    assert result.returncode == 0, f"in the D-Bus session: {result.stdout[-300:]}{result.stderr[-800:]}"
    assert encryption_prefixes(profile) == {"v11"}, encryption_prefixes(profile)
    check_imported(tool, out)
    # Without the session (and without a display to start one) there is no
    # key store to ask.
    before = open(out, "rb").read()
    env.pop("DISPLAY", None)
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
    cases.append(("no browser named", ["--profile", stale], 2, "give either --format FORMAT IN, or --from BROWSER"))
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
    assert listed.returncode == 0 and "install.release" in listed.stdout, listed.stdout + listed.stderr

    result = run(tool, "import", "--from", "firefox", "--domain", "example.com", "-o", out, env=env)
    assert result.returncode == 0, result.stderr
    cookies = cookies_in(tool, out)
    assert sorted(cookies) == ["sid", "sub"], f"--domain and the default container took {sorted(cookies)}"
    assert cookies["sid"]["domain"] == ".example.com" and cookies["sid"]["secure"] and cookies["sid"]["httpOnly"]
    assert cookies["sid"]["sameSite"] == "None" and cookies["sub"]["sameSite"] == "Lax", cookies
    assert abs(cookies["sid"]["expires"] - later) < 1, "milliseconds read as seconds"
    for reason in ("skipped 1: expired", "skipped 1: other containers", "skipped 1: other sites"):
        assert reason in result.stderr, result.stderr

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
    return 0


CHECKS = {"firefox": check_firefox, "chromium": check_chromium, "chromium-v11": check_chromium_v11,
          "bad-input": check_bad_input, "options": check_options}


def main():
    return run_check(CHECKS, os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
