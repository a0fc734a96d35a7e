#!/usr/bin/env python3
"""Times the cookie file round trip against Python's http.cookiejar.

Python's MozillaCookieJar loads and saves the same number of cookies of the
same shape (Netscape cookies.txt); the C++ figure comes from
bench_cookie_file's JSON output. Prints nanoseconds per cookie and the ratio.

usage: compare_cookiejar.py BUILD_DIR
"""
import http.cookiejar
import json
import os
import random
import subprocess
import sys
import tempfile
import time

COUNTS = (1000, 10000, 100000)


def make_cookies_txt(path, count):
    rng = random.Random(12345)
    first_expiry = 1797000000  # late 2026
    with open(path, "w") as out:
        out.write("# Netscape HTTP Cookie File\n")
        for i in range(count):
            dot = "." if i % 3 == 0 else ""
            domain = f"{dot}site{i % 997}.example.com"
            path_ = "/" if i % 4 == 0 else f"/app/{i % 13}"
            value = chr(ord("a") + rng.randrange(26)) * (8 + rng.randrange(120))
            session = i % 5 == 0
            expires = "0" if session else str(first_expiry + rng.randrange(400 * 86400))
            secure = "TRUE" if rng.randrange(2) == 0 else "FALSE"
            http_only = "#HttpOnly_" if rng.randrange(3) == 0 else ""
            flag = "TRUE" if dot else "FALSE"
            out.write(f"{http_only}{domain}\t{flag}\t{path_}\t{secure}\t{expires}\tcookie_{i}\t{value}\n")


def python_ns_per_cookie(count, folder):
    source = os.path.join(folder, f"in-{count}.txt")
    target = os.path.join(folder, f"out-{count}.txt")
    make_cookies_txt(source, count)
    best = float("inf")
    for _ in range(3 if count <= 10000 else 1):
        start = time.perf_counter()
        jar = http.cookiejar.MozillaCookieJar()
        jar.load(source, ignore_discard=True, ignore_expires=True)
        jar.save(target, ignore_discard=True, ignore_expires=True)
        best = min(best, time.perf_counter() - start)
        if len(jar) != count:
            sys.exit(f"cookiejar kept {len(jar)} of {count} cookies")
    return best * 1e9 / count


def cpp_ns_per_cookie(build_dir):
    result = subprocess.run(
        [os.path.join(build_dir, "bench", "bench_cookie_file"), "--benchmark_format=json"],
        check=True, capture_output=True, text=True)
    figures = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        count = int(run["name"].split("/")[1])
        figures[count] = run["time_per_cookie"] * 1e9
    return figures


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    cpp = cpp_ns_per_cookie(build_dir)
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'cookies':>8} {'kessarvine ns/cookie':>21} {'cookiejar ns/cookie':>20} {'ratio':>7}")
        for count in COUNTS:
            py = python_ns_per_cookie(count, folder)
            print(f"{count:>8} {cpp[count]:>21.0f} {py:>20.0f} {py / cpp[count]:>6.1f}x")


if __name__ == "__main__":
    main()
