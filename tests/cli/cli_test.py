#!/usr/bin/env python3
"""kessarvine-cookies as a user runs it: exit codes, messages and the files
it leaves, one row of a table per case.

usage: cli_test.py TOOL
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile

BOM = b"\xef\xbb\xbf"
HEADER = "daPolvaneCookies v1"
SAVED = "\t".join(["127.0.0.1", "/", "sid", "s3cr3t", "2030-01-01 00:00:00.000", "false", "true", "false",
                   "sstlax"])


def cookie_file(*lines):
    return BOM + "".join(line + "\r\n" for line in (HEADER,) + lines).encode()


def netscape(*lines):
    return ("# Netscape HTTP Cookie File\n" + "".join(line + "\n" for line in lines)).encode()


# Files every case finds in its folder.
FILES = {
    "saved.cfg": cookie_file(SAVED),
    "year10000.txt": netscape("127.0.0.1\tFALSE\t/\tFALSE\t253402300800\tfar\t1",
                              "127.0.0.1\tFALSE\t/\tFALSE\t99999999999999999999\thuge\t1",
                              "127.0.0.1\tFALSE\t/\tFALSE\t1900000000\tkept\t1"),
    "huge.json": b'{"cookies": [{"name": "far", "value": "1", "domain": "x", "expires": 1e300},'
                 b' {"name": "kept", "value": "1", "domain": "x", "expires": 1900000000}]}',
    "sessions.txt": netscape("127.0.0.1\tFALSE\t/\tFALSE\t0\ta\t1", "127.0.0.1\tFALSE\t/\tFALSE\t0\tb\t2"),
    "subdomains.txt": netscape("example.com\tTRUE\t/\ttrue\t1900000000\twide\t1",
                               "example.com\tfalse\t/\tFALSE\t1900000000\thost\t2",
                               ".example.org\tTrue\t/\tFalse\t1900000000\tdotted\t3"),
}

# name, arguments, standard output ("full" for /dev/full, "tty" for a
# terminal), exit code, text the error output holds, check of the folder.
CASES = [
    ("export to a full disk", ["export", "--format", "json", "saved.cfg"], "full", 1,
     "cannot write to standard output: No space left on device", None),
    ("export -o - to a full disk", ["export", "--format", "netscape", "saved.cfg", "-o", "-"], "full", 1,
     "cannot write to standard output", None),
    ("list to a full disk", ["list", "saved.cfg"], "full", 1, "cannot write to standard output", None),
    ("check to a full disk", ["check", "saved.cfg"], "full", 1, "cannot write to standard output", None),
    ("export onto its own input", ["export", "--format", "netscape", "saved.cfg", "-o", "saved.cfg"], "pipe", 1,
     "saved.cfg: is the input file", lambda d: read(d, "saved.cfg") == FILES["saved.cfg"]),
    ("export onto its input through a link", ["export", "--format", "json", "saved.cfg", "-o", "link.cfg"], "pipe",
     1, "is the input file", lambda d: read(d, "saved.cfg") == FILES["saved.cfg"]),
    ("import onto its own input", ["import", "--format", "netscape", "sessions.txt", "-o", "sessions.txt"], "pipe",
     1, "is the input file", lambda d: read(d, "sessions.txt") == FILES["sessions.txt"]),
    ("a year past 9999 skips that line only", ["import", "--format", "netscape", "year10000.txt", "-o", "out.cfg"],
     "pipe", 0, "year10000.txt: line 2: the expiry 253402300800 is outside the years 1 to 9999; skipped",
     lambda d: names(d, "out.cfg") == ["kept"]),
    ("an expiry past any integer skips that line only",
     ["import", "--format", "netscape", "year10000.txt", "-o", "out.cfg"], "pipe", 0,
     "line 3: the expiry 99999999999999999999 is outside the years 1 to 9999", None),
    ("JSON expires 1e300 skips that entry only", ["import", "--format", "json", "huge.json", "-o", "out.cfg"],
     "pipe", 0, "cookie 1: expires 1e+300 is outside the years 1 to 9999; skipped",
     lambda d: names(d, "out.cfg") == ["kept"]),
    ("an import Load Cookies would load nothing of", ["import", "--format", "netscape", "sessions.txt", "-o",
                                                      "out.cfg"], "pipe", 1,
     "out.cfg: Load Cookies would load none of them", lambda d: len(names(d, "out.cfg")) == 2),
    ("list a FIFO", ["list", "fifo"], "pipe", 1, 'Cannot open file "fifo". Not a regular file', None),
    ("list /dev/zero", ["list", "/dev/zero"], "pipe", 1, 'Cannot open file "/dev/zero". Not a regular file', None),
    ("check a folder", ["check", "folder"], "pipe", 1, 'Cannot open file "folder". Is a directory', None),
    ("include-subdomains and flags in any case",
     ["import", "--format", "netscape", "subdomains.txt", "-o", "out.cfg"], "pipe", 0, "wrote 3 cookies",
     lambda d: domains_and_secure(d, "out.cfg") == [(".example.com", "true"), ("example.com", "false"),
                                                    (".example.org", "false")]),
    ("import -o - writes to standard output", ["import", "--format", "netscape", "year10000.txt", "-o", "-"],
     "pipe", 0, "wrote 1 cookies to standard output", lambda d: not os.path.exists(os.path.join(d, "-"))),
    ("export to a terminal masks values", ["export", "--format", "netscape", "saved.cfg"], "tty", 0,
     "values masked on a terminal", None),
    ("export --show-values to a terminal", ["export", "--format", "netscape", "--show-values", "saved.cfg"], "tty",
     0, "", None),
    ("--version", ["--version"], "pipe", 0, "", None),
    ("an unknown format is bad usage", ["export", "--format", "xml", "saved.cfg"], "pipe", 2, "xml", None),
]

# What standard output holds, for the cases where it matters.
STDOUT = {
    "import -o - writes to standard output": lambda out: out.startswith(BOM + HEADER.encode() + b"\r\n")
    and b"\tkept\t" in out,
    "export to a terminal masks values": lambda out: b"********" in out and b"s3cr3t" not in out,
    "export --show-values to a terminal": lambda out: b"s3cr3t" in out,
    "--version": lambda out: out.startswith(b"kessarvine-cookies "),
    "export onto its own input": lambda out: out == b"",
}


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def lines(folder, name):
    return read(folder, name).decode("utf-8-sig").split("\r\n")[1:-1]


def names(folder, name):
    return [line.split("\t")[2] for line in lines(folder, name)]


def domains_and_secure(folder, name):
    return [(line.split("\t")[0], line.split("\t")[5]) for line in lines(folder, name)]


def run(tool, args, stdout_kind, cwd):
    if stdout_kind == "tty":
        leader, follower = pty.openpty()
        result = subprocess.run([tool, *args], cwd=cwd, stdout=follower, stderr=subprocess.PIPE, timeout=30)
        os.close(follower)
        out = b""
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(leader)
        return result.returncode, out, result.stderr.decode()
    if stdout_kind == "full":
        with open("/dev/full", "wb") as full:
            result = subprocess.run([tool, *args], cwd=cwd, stdout=full, stderr=subprocess.PIPE, timeout=30)
        return result.returncode, b"", result.stderr.decode()
    result = subprocess.run([tool, *args], cwd=cwd, capture_output=True, timeout=30)
    return result.returncode, result.stdout, result.stderr.decode()


def fresh_folder(root, index):
    folder = os.path.join(root, str(index))
    os.makedirs(folder)
    for name, data in FILES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.mkfifo(os.path.join(folder, "fifo"))
    os.mkdir(os.path.join(folder, "folder"))
    os.symlink("saved.cfg", os.path.join(folder, "link.cfg"))
    return folder


def check_table(tool, root):
    failures = []
    for index, (name, args, stdout_kind, code, message, folder_check) in enumerate(CASES):
        folder = fresh_folder(root, index)
        got_code, out, err = run(tool, args, stdout_kind, folder)
        problems = []
        if got_code != code:
            problems.append(f"exit code {got_code}, expected {code}")
        if message not in err:
            problems.append(f"stderr lacks {message!r}")
        if folder_check and not folder_check(folder):
            problems.append("the files are not as expected")
        if name in STDOUT and not STDOUT[name](out):
            problems.append(f"standard output is {out[:200]!r}")
        if problems:
            failures.append(f"{name}: {'; '.join(problems)}\n    stderr: {err.strip()}")
        print(("ok      " if not problems else "FAILED  ") + name)
    return failures


def check_killed_save(tool, root):
    """A save killed between naming its temporary file and renaming it over the
    target leaves that file behind; the next save removes it."""
    if not shutil.which("strace"):
        print("skipped killed save: strace is not installed")
        return []
    folder = fresh_folder(root, "killed")
    args = ["import", "--format", "netscape", "year10000.txt", "-o", "out.cfg"]
    killed = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename",
                             "-e", "inject=rename:signal=SIGKILL", tool, *args], cwd=folder, capture_output=True)
    left = [n for n in os.listdir(folder) if n.startswith(".kessarvine-") and n.endswith(".tmp")]
    failures = []
    if killed.returncode == 0 or len(left) != 1:
        return [f"killed save: exit {killed.returncode}, left {left}; the fault was not injected"]
    if os.stat(os.path.join(folder, left[0])).st_mode & 0o777 != 0o600:
        failures.append("killed save: the left-over file is not 0600")
    if os.path.exists(os.path.join(folder, "out.cfg")):
        failures.append("killed save: out.cfg exists though the rename never ran")
    code, _, err = run(tool, args, "pipe", folder)
    left = [n for n in os.listdir(folder) if n.startswith(".kessarvine-") and n.endswith(".tmp")]
    if code != 0 or left or names(folder, "out.cfg") != ["kept"]:
        failures.append(f"next save: exit {code}, left {left}: {err}")
    print(("ok      " if not failures else "FAILED  ") + "a killed save's temporary file goes at the next save")
    return failures


def check_default_file(tool, root):
    """Without a file, every command works on the file the window uses; a copy
    of the programs keeps it beside them (a copy, so that the build's own
    cookie file is never touched)."""
    folder = fresh_folder(root, "default")
    copy = os.path.join(folder, "programs")
    os.mkdir(copy)
    shutil.copy2(tool, copy)
    tool = os.path.join(copy, os.path.basename(tool))
    own = os.path.join(copy, "kessarvine.cfg")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"))
    steps = [
        ("path", ["path"], 0, lambda out, err: out == (own + "\n").encode()),
        ("list before any file", ["list"], 1,
         lambda out, err: f'Cannot open file "{own}". No such file or directory' in err),
        ("import without -o", ["import", "--format", "netscape", "year10000.txt"], 0,
         lambda out, err: f"wrote 1 cookies to {own}" in err),
        ("list", ["list"], 0, lambda out, err: b"kept" in out),
        ("check", ["check"], 0, lambda out, err: b"adds kept for 127.0.0.1/" in out),
        ("export", ["export", "--format", "json"], 0, lambda out, err: b'"kept"' in out),
        ("export onto the file", ["export", "--format", "json", "-o", own], 1,
         lambda out, err: "is the input file" in err),
    ]
    failures = []
    for name, args, code, check in steps:
        result = subprocess.run([tool, *args], cwd=folder, capture_output=True, timeout=30, env=env)
        err = result.stderr.decode()
        if result.returncode != code or not check(result.stdout, err):
            failures.append(f"default file, {name}: exit {result.returncode}, stdout {result.stdout[:200]!r}, "
                            f"stderr {err.strip()}")
    if os.path.exists(os.path.join(folder, "data")):
        failures.append("default file: a copy of the programs wrote into XDG_DATA_HOME")
    print(("ok      " if not failures else "FAILED  ") + "without a file, the commands use the window's file")
    return failures


def main():
    tool = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        failures = check_table(tool, root) + check_killed_save(tool, root) + check_default_file(tool, root)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
