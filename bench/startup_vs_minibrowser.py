#!/usr/bin/env python3
"""Start-up to the first page finished, and peak memory, against MiniBrowser.

Runs under a display (xvfb-run). A local server serves one page whose load
event fetches /done; the time from starting a program to that request is its
start-up time. Peak memory is the largest sum of the resident memory of the
program and every process it started (web, network, sandbox), sampled every
10 ms until the page finished. Both programs use a private (in-memory) cookie
store. Prints medians of ROUNDS runs each and the ratios.

usage: startup_vs_minibrowser.py BUILD_DIR [ROUNDS]
"""
import http.server
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"
PAGE = (b"<!doctype html><html><head><title>start</title></head>"
        b"<body><h1>Hello</h1><p>A page to time start-up with.</p>"
        b"<script>addEventListener('load', () => fetch('/done'));</script></body></html>")

done_at = None


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global done_at
        if self.path == "/done" and done_at is None:
            done_at = time.monotonic()
        body = PAGE if self.path == "/" else b"ok"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_once(command):
    global done_at
    done_at = None
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    peak = 0
    while done_at is None and time.monotonic() - start < 60:
        peak = max(peak, sum(rss_kib(p) for p in process_tree(process.pid)))
        time.sleep(0.01)
    elapsed = (done_at - start) * 1000 if done_at else float("nan")
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    time.sleep(0.5)
    return elapsed, peak / 1024


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    programs = {
        "kessarvine": [os.path.join(build_dir, "bench", "startup_probe"), url],
        "MiniBrowser": [MINIBROWSER, "--private", url],
    }
    results = {name: [] for name in programs}
    run_once(programs["MiniBrowser"])  # warms the file cache for both
    for _ in range(rounds):
        for name, command in programs.items():
            results[name].append(run_once(command))
    print(f"start-up to first page finished, median of {rounds} runs")
    print(f"{'':12} {'time (ms)':>10} {'peak memory (MiB)':>18}")
    figures = {}
    for name, runs in results.items():
        figures[name] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
        print(f"{name:12} {figures[name][0]:>10.0f} {figures[name][1]:>18.1f}")
    ours, theirs = figures["kessarvine"], figures["MiniBrowser"]
    print(f"{'ratio':12} {ours[0] / theirs[0]:>10.2f} {ours[1] / theirs[1]:>18.2f}   (goal <= 0.8 time, <= 1.0 memory)")


if __name__ == "__main__":
    main()
