#!/usr/bin/env python3
"""The Debian package as a user gets it: scripts/package.sh makes it; its
files, control fields and dependencies are read back with dpkg-deb; the menu
entry and the AppStream metadata go through their validators, the package
through lintian; then it is
unpacked into a scratch folder and both programs run from there: the window
under the display this test was given (xvfb-run) opens a local page that
sets a cookie, Save Cookies writes the file beside the unpacked program, and
kessarvine-cookies, run from the same folder without a file, lists it.

usage: package_test.py SOURCE_DIR BUILD_DIR
"""
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

APP_ID = "org.kessarvine.Kessarvine"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
EXPECTED_FILES = {
    "./usr/bin/kessarvine": 0o755,
    "./usr/bin/kessarvine-cookies": 0o755,
    f"./usr/share/applications/{APP_ID}.desktop": 0o644,
    f"./usr/share/metainfo/{APP_ID}.metainfo.xml": 0o644,
    f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg": 0o644,
    "./usr/share/man/man1/kessarvine.1.gz": 0o644,
    "./usr/share/man/man1/kessarvine-cookies.1.gz": 0o644,
    "./usr/share/bash-completion/completions/kessarvine-cookies": 0o644,
    "./usr/share/doc/kessarvine/copyright": 0o644,
    "./usr/share/doc/kessarvine/changelog.gz": 0o644,
    **{f"./usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png": 0o644 for s in ICON_SIZES},
}
COOKIE = "pkg_login"

failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=kwargs.pop("timeout", 120), **kwargs)


def wait_for(predicate, seconds, step=0.1):
    """Polls until predicate holds or the time is up; the events waited for
    (a window, a request, a file) come from other processes."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def make_package(source, build):
    env = dict(os.environ, BUILD_DIR=build)
    result = run(os.path.join(source, "scripts", "package.sh"), env=env, timeout=3000)
    if result.returncode != 0:
        print(result.stdout, result.stderr)
        return None
    lines = result.stdout.strip().splitlines()
    path = lines[-1] if lines else ""
    check(re.fullmatch(re.escape(os.path.join(build, "package")) + r"/kessarvine_[0-9.]+_amd64\.deb", path) and
          os.path.isfile(path), f"package.sh prints the package's path last: {path}")
    return path


def check_contents(deb):
    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    files = {}
    for line in listing:
        fields = line.split(None, 5)
        mode, owner, name = fields[0], fields[1], fields[5]
        if mode.startswith("-"):
            bits = sum(1 << (8 - i) for i, c in enumerate(mode[1:10]) if c != "-")
            files[name] = (bits, owner)
    check(set(files) == set(EXPECTED_FILES),
          f"the package holds exactly the expected files (extra {sorted(set(files) - set(EXPECTED_FILES))}, "
          f"missing {sorted(set(EXPECTED_FILES) - set(files))})")
    wrong = [f"{n} {oct(files[n][0])} {files[n][1]}" for n in files
             if n in EXPECTED_FILES and (files[n][0] != EXPECTED_FILES[n] or files[n][1] != "root/root")]
    check(not wrong, f"modes and owners as installed files need them {wrong}")


def check_control(deb, unpacked):
    fields = {}
    for name in ["Package", "Version", "Architecture", "Maintainer", "Section", "Depends", "Description"]:
        fields[name] = run("dpkg-deb", "-f", deb, name).stdout.strip()
    check(fields["Package"] == "kessarvine" and fields["Architecture"] == "amd64", f"control: {fields['Package']}")
    check(re.fullmatch(r".+ <[^@ ]+@[^@ ]+>", fields["Maintainer"]) is not None,
          f"a maintainer with an address: {fields['Maintainer']}")
    check(fields["Section"] == "web", f"section web: {fields['Section']}")
    description = fields["Description"].splitlines()
    check(len(description) > 3 and "kessarvine-cookies" in fields["Description"],
          f"a real description ({len(description)} lines)")
    # Every library the programs load must come from a package the package
    # depends on, as dpkg itself (dpkg -S) knows them.
    depends = {re.split(r"[ (]", d.strip())[0] for d in fields["Depends"].split(",")}
    missing = []
    for program in ["kessarvine", "kessarvine-cookies"]:
        dynamic = run("readelf", "-d", os.path.join(unpacked, "usr", "bin", program)).stdout
        for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic):
            owners = run("dpkg", "-S", "*/" + soname).stdout
            packages = {line.split(":")[0] for line in owners.splitlines() if line}
            if not packages & depends:
                missing.append(f"{program}: {soname} ({', '.join(sorted(packages))})")
    check(not missing, f"every needed library is in Depends {missing}")
    for needed in ["libgtkmm-4.0-0", "libwebkitgtk-6.0-4", "libsoup-3.0-0"]:
        check(needed in depends, f"Depends names {needed}")


def check_lintian(deb):
    result = run("lintian", deb, timeout=600)
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    for line in tags:
        print("        lintian: " + line)
    check(not [t for t in tags if t.startswith("E: ")] and result.returncode == 0, "lintian finds no error")


def check_metadata(unpacked):
    share = os.path.join(unpacked, "usr", "share")
    desktop = run("desktop-file-validate", os.path.join(share, "applications", APP_ID + ".desktop"))
    check(desktop.returncode == 0 and desktop.stdout.strip() == "",
          f"desktop-file-validate passes {desktop.stdout.strip()}")
    appstream = run("appstreamcli", "validate", "--no-net", os.path.join(share, "metainfo", APP_ID + ".metainfo.xml"))
    check(appstream.returncode == 0, f"appstreamcli validate --no-net passes: {appstream.stdout.strip()}")
    entry = open(os.path.join(share, "applications", APP_ID + ".desktop")).read()
    check("\nExec=kessarvine\n" in entry and f"\nIcon={APP_ID}\n" in entry, "the entry starts kessarvine with its icon")


class Page(http.server.BaseHTTPRequestHandler):
    requests = 0

    def do_GET(self):
        body = b"<html><body>logged in</body></html>"
        self.send_response(200)
        self.send_header("Set-Cookie", f"{COOKIE}=from-the-package; Max-Age=3600; Path=/")
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        Page.requests += 1

    def log_message(self, *args):
        pass


def xdotool(*args):
    return run("xdotool", *args, timeout=30)


def check_programs(unpacked, scratch):
    bindir = os.path.join(unpacked, "usr", "bin")
    tool = os.path.join(bindir, "kessarvine-cookies")
    version = run(tool, "--version")
    check(version.returncode == 0 and re.fullmatch(r"kessarvine-cookies [0-9.]+\n", version.stdout) is not None,
          f"kessarvine-cookies --version: {version.stdout.strip()}")
    # Unpacked is not installed: both programs keep the file beside them,
    # whatever the data folder says.
    env = dict(os.environ, HOME=os.path.join(scratch, "home"), XDG_DATA_HOME=os.path.join(scratch, "data"),
               GSETTINGS_BACKEND="memory")
    cookie_file = os.path.join(bindir, "kessarvine.cfg")
    path = run(tool, "path", env=env)
    check(path.stdout == cookie_file + "\n", f"kessarvine-cookies path: {path.stdout.strip()}")

    if not os.environ.get("DISPLAY"):
        check(False, "a display for the window (run under xvfb-run)")
        return
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/login"
    window_log = open(os.path.join(scratch, "kessarvine.log"), "w+")
    program = subprocess.Popen([os.path.join(bindir, "kessarvine")], env=env, stdout=window_log,
                               stderr=subprocess.STDOUT)
    try:
        found = xdotool("search", "--sync", "--onlyvisible", "--pid", str(program.pid), "--name", "^Form1$")
        if not check(found.returncode == 0, "the unpacked kessarvine opens its window"):
            return
        window = found.stdout.split()[0]
        xdotool("windowfocus", "--sync", window)
        xdotool("mousemove", "--window", window, "100", "19", "click", "1")
        xdotool("type", "--delay", "10", url)
        xdotool("key", "Return")
        check(wait_for(lambda: Page.requests > 0, 60), "the window opens the local page")

        # A save reports the cookies the browser holds when it is asked; the
        # page's answer may still be on its way, so save until it is in.
        def saved():
            xdotool("mousemove", "--window", window, "416", "19", "click", "1")
            return wait_for(lambda: os.path.exists(cookie_file) and COOKIE in open(cookie_file, errors="replace")
                            .read(), 2)

        check(wait_for(saved, 60, step=0), "Save Cookies writes kessarvine.cfg beside the unpacked program")
        if os.path.exists(cookie_file):
            check(os.stat(cookie_file).st_mode & 0o777 == 0o600, "the cookie file is readable by its owner only")
        check(not os.path.exists(os.path.join(scratch, "data")), "nothing went to the data folder")
        listed = run(tool, "list", "--show-values", env=env)
        check(listed.returncode == 0 and f"{COOKIE}  from-the-package" in listed.stdout,
              f"kessarvine-cookies list, from the same folder, shows the saved cookie:\n{listed.stdout}")
    finally:
        program.terminate()
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
        server.shutdown()
        window_log.seek(0)
        print("the window's output:\n" + window_log.read())


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    deb = make_package(source, build)
    if not deb:
        print("FAILED: scripts/package.sh")
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        unpacked = os.path.join(scratch, "unpacked")
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        check_contents(deb)
        check_control(deb, unpacked)
        check_metadata(unpacked)
        check_lintian(deb)
        check_programs(unpacked, scratch)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
