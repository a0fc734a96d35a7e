#!/usr/bin/env python3
"""Times the cookie file, file to file, against Python's http.cookiejar.

Both sides read a file on disk and save to one, for 1,000, 10,000 and
100,000 cookies of the same shape (bench/cookie_set.h), each read just after
the file was written, so from the page cache on both sides.
- kessarvine: bench_cookie_file's BM_FileRead and BM_FileSave, which run the
  window's own code: Load Cookies' read and hand-over of the cookie file
  (AddCookiesFromFile) and Save Cookies' WriteSaveFiles with no site storage
  (a temporary file flushed to the disk and renamed into place, the replaced
  file kept as kessarvine.cfg.previous).
- Python: MozillaCookieJar.load() and save() of cookies.txt. CPython's save()
  opens the file with O_TRUNC and writes into it: not atomic (a save that
  stops midway leaves the file cut short) and never flushed to the disk.
The two sides take turns, five rounds per count, so that both meet the
machine in the same state: on a shared machine its speed drifts by half
from one minute to the next. Prints each side's read, save and round trip in
ms (medians over the rounds), the ratio of the round trips, the part of our
save spent off the CPU (its real time less its CPU time: mostly waiting for
the disk's flushes, and on a busy machine for a CPU too), and the floor of a
read: the file's bytes read and dropped (dd to /dev/null).

usage: compare_cookiejar.py BUILD_DIR
"""
import http.cookiejar
import json
import os
import random
import statistics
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


ROUNDS = 5


def python_ms(count, folder):
    """Median ms of load() and of save() over a round's runs."""
    source = os.path.join(folder, f"in-{count}.txt")
    target = os.path.join(folder, f"out-{count}.txt")
    if not os.path.exists(source):
        make_cookies_txt(source, count)
    reads, saves = [], []
    for _ in range({1000: 5, 10000: 2}.get(count, 1)):
        jar = http.cookiejar.MozillaCookieJar()
        start = time.perf_counter()
        jar.load(source, ignore_discard=True, ignore_expires=True)
        reads.append(time.perf_counter() - start)
        if len(jar) != count:
            sys.exit(f"cookiejar kept {len(jar)} of {count} cookies")
        start = time.perf_counter()
        jar.save(target, ignore_discard=True, ignore_expires=True)
        saves.append(time.perf_counter() - start)
    return statistics.median(reads) * 1e3, statistics.median(saves) * 1e3


def our_ms(build_dir, folder, count):
    """bench_cookie_file's ms per run at count, by benchmark: for a round,
    the mean of its runs; the save's CPU time too, under "BM_FileSaveCpu"."""
    result = subprocess.run(
        [os.path.join(build_dir, "bench", "bench_cookie_file"), f"--benchmark_filter=BM_File.*/{count}/",
         "--benchmark_format=json"],
        check=True, stdout=subprocess.PIPE, text=True, env={**os.environ, "BENCH_FOLDER": folder})
    figures = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        assert run["time_unit"] == "ms"
        name = run["name"].split("/")[0]
        figures[name] = run["real_time"]
        if name == "BM_FileSave":
            figures["BM_FileSaveCpu"] = run["cpu_time"]
    return figures


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    with tempfile.TemporaryDirectory(dir=os.path.abspath(build_dir)) as folder:
        print("The cookie file, file to file, on disk (both sides read a file just written, from the page cache)")
        print("  kessarvine: read = Load Cookies' own code (folder locked, UTF-8 checked, every line parsed);")
        print("              save = Save Cookies' own code: atomic (temporary file, fsync, rename), the")
        print("              replaced file kept as kessarvine.cfg.previous")
        print("  python:     http.cookiejar.MozillaCookieJar load() and save() of cookies.txt; save() truncates")
        print("              the file and writes into it: not atomic, not fsynced")
        print("  floor:      the file's bytes read and dropped, as dd to /dev/null")
        print("  off-CPU:    of our save, real time less CPU time: mostly waiting for the disk's flushes")
        print(f"{'cookies':>8} {'file MB':>8} {'floor':>6} | {'our read':>8} {'save':>6} {'off-CPU':>7} {'round':>6} |"
              f" {'py read':>8} {'save':>6} {'round':>6} | {'py/ours':>7}   (ms)")
        for count in COUNTS:
            rounds = []
            for _ in range(ROUNDS):
                ours = our_ms(build_dir, folder, count)
                rounds.append((ours["BM_FileRead"], ours["BM_FileSave"], ours["BM_FileSave"] - ours["BM_FileSaveCpu"],
                               ours["BM_FileBytesFloor"], *python_ms(count, folder)))
            read, save, off_cpu, floor, py_read, py_save = (statistics.median(column) for column in zip(*rounds))
            size = os.path.getsize(os.path.join(folder, f"kessarvine-{count}.cfg"))
            print(f"{count:>8} {size / 1e6:>8.2f} {floor:>6.2f} |"
                  f" {read:>8.2f} {save:>6.2f} {off_cpu:>7.2f} {read + save:>6.2f} |"
                  f" {py_read:>8.1f} {py_save:>6.1f} {py_read + py_save:>6.1f} |"
                  f" {(py_read + py_save) / (read + save):>6.1f}x")


if __name__ == "__main__":
    main()
