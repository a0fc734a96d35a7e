#!/usr/bin/env python3
"""Times `kessarvine-cookies export --format json` against Python doing the same.

Both sides read the same cookie file of 100,000 cookies (the shape of
bench/cookie_set.h) and write the storageState JSON to standard output,
redirected to a file: the tool, and a small Python script (json.dump with
indent=2 after reading the file into a list of dicts) run as a process of its
own. Each run's peak memory comes from /usr/bin/time -v, its wall time from
the clock around it. The two outputs must be the same bytes.

usage: compare_json_export.py BUILD_DIR [RUNS] [COUNT]
"""
import datetime
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

EPOCH = datetime.datetime(1970, 1, 1)
SAME_SITE = {"sstlax": "Lax", "sstsamesite": "Strict"}


def make_cookie_file(path, count):
    rng = random.Random(12345)
    first_expiry = EPOCH + datetime.timedelta(days=20800)  # 2026-12
    lines = ["\ufeffdaPolvaneCookies v1"]
    for i in range(count):
        domain = f"{'.' if i % 3 == 0 else ''}site{i % 997}.example.com"
        path_ = "/" if i % 4 == 0 else f"/app/{i % 13}"
        value = chr(ord("a") + rng.randrange(26)) * (8 + rng.randrange(120))
        if i % 50 == 0:
            value += '"\\é€😀\x7f'  # what JSON escapes, and what it leaves as it is
        session = i % 5 == 0
        expires = (EPOCH - datetime.timedelta(seconds=1) if session
                   else first_expiry + datetime.timedelta(seconds=rng.randrange(400 * 86400)))
        flags = [str(rng.randrange(2) == 0).lower(), str(rng.randrange(3) == 0).lower(), str(session).lower()]
        same_site = ("sstnone", "sstlax", "sstsamesite")[rng.randrange(3)]
        fields = [domain, path_, f"cookie_{i}", value, expires.strftime("%Y-%m-%d %H:%M:%S.000"), *flags, same_site]
        lines.append("\t".join(fields))
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write("\r\n".join(lines) + "\r\n")


def python_export(path):
    """What the tool's export does, in Python: every cookie line of the file as a storageState entry."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        lines = re.split("\r\n|\r|\n", f.read())
    cookies = []
    for line in lines[1:]:
        fields = line.split("\t")
        if len(fields) != 9:
            continue
        domain, path_, name, value, expires, secure, http_only, session, same_site = fields
        if session.lower() == "true":
            seconds = -1.0
        else:
            seconds = float((datetime.datetime.fromisoformat(expires) - EPOCH) // datetime.timedelta(seconds=1))
        cookies.append({"name": name, "value": value, "domain": domain, "path": path_, "expires": seconds,
                        "httpOnly": http_only.lower() == "true", "secure": secure.lower() == "true",
                        "sameSite": SAME_SITE.get(same_site.lower(), "None")})
    out = open(sys.stdout.fileno(), "w", encoding="utf-8", closefd=False)
    json.dump({"cookies": cookies, "origins": []}, out, indent=2, ensure_ascii=False)
    out.write("\n")
    out.flush()


def measure(command, output):
    """Wall seconds and peak resident MiB of one run writing its standard output to output."""
    with open(output, "wb") as out:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-v", *command], stdout=out, stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed: {result.stderr}")
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    return wall, peak_kib / 1024


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--python-export":
        python_export(sys.argv[2])
        return
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    tool = os.path.join(build_dir, "bin", "kessarvine-cookies")
    with tempfile.TemporaryDirectory() as folder:
        cookie_file = os.path.join(folder, "kessarvine.cfg")
        make_cookie_file(cookie_file, count)
        ours_out, python_out = os.path.join(folder, "ours.json"), os.path.join(folder, "python.json")
        print(f"export --format json of {count} cookies ({os.path.getsize(cookie_file) / 1e6:.1f} MB cookie file) "
              f"to standard output, redirected to a file")
        print("  kessarvine: kessarvine-cookies export --format json FILE (writes the text as it makes it)")
        print("  python:     the file read into a list of dicts, json.dump(indent=2, ensure_ascii=False)")
        print(f"{'run':>4} {'ours ms':>8} {'python ms':>10} {'time':>6} {'ours MiB':>9} {'python MiB':>11} {'memory':>7}")
        for run in range(1, runs + 1):
            ours_ms, ours_mib = measure([tool, "export", "--format", "json", cookie_file], ours_out)
            py_ms, py_mib = measure([sys.executable, os.path.abspath(__file__), "--python-export", cookie_file],
                                    python_out)
            with open(ours_out, "rb") as a, open(python_out, "rb") as b:
                if a.read() != b.read():
                    sys.exit("the two exports differ")
            print(f"{run:>4} {ours_ms * 1e3:>8.0f} {py_ms * 1e3:>10.0f} {ours_ms / py_ms:>5.2f}x "
                  f"{ours_mib:>9.1f} {py_mib:>11.1f} {ours_mib / py_mib:>6.2f}x")


if __name__ == "__main__":
    main()
