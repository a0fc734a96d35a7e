#!/usr/bin/env python3
"""kessarvine-cookies as a user runs it: exit codes, messages and the files
it leaves, one row of a table per case.

usage: cli_test.py TOOL
"""
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import time

BOM = b"\xef\xbb\xbf"
HEADER = "daPolvaneCookies v1"
# A year from now, in whole seconds: a cookie every load keeps, whenever the
# suite runs.
IN_A_YEAR = int(time.time()) + 365 * 86400
IN_A_YEAR_TEXT = time.strftime("%Y-%m-%d %H:%M:%S.000", time.gmtime(IN_A_YEAR))
# list and check show times in local time, to the second.
IN_A_YEAR_LOCAL = time.strftime("%Y-%m-%d %H:%M", time.localtime(IN_A_YEAR))
YESTERDAY_LOCAL = time.strftime("%Y-%m-%d", time.localtime(time.time() - 86400))
YESTERDAY_TEXT = time.strftime("%Y-%m-%d %H:%M:%S.000", time.gmtime(time.time() - 86400))
SAVED = "\t".join(["127.0.0.1", "/", "sid", "s3cr3t", IN_A_YEAR_TEXT, "false", "true", "false", "sstlax"])
# One line of each kind Load Cookies tells apart, in file lines 2 to 6.
MIXED = (SAVED,
         "127.0.0.1\t/\tvisit\t1\t1969-12-31 23:59:59.000\tfalse\tfalse\ttrue\tsstnone",
         "127.0.0.1\t/\told\tgone\t" + YESTERDAY_TEXT + "\tfalse\tfalse\tfalse\tsstnone",
         # The session flag set on a cookie that has not expired: the expiry
         # decides, so it is loaded.
         "127.0.0.1\t/\tflagged\tf1\t" + IN_A_YEAR_TEXT + "\tfalse\tfalse\ttrue\tsstsamesite",
         "127.0.0.1\t/\tshort\tv\t" + IN_A_YEAR_TEXT + "\tfalse\tfalse\tfalse")


def cookie_file(*lines):
    return BOM + "".join(line + "\r\n" for line in (HEADER,) + lines).encode()


def netscape(*lines):
    return ("# Netscape HTTP Cookie File\n" + "".join(line + "\n" for line in lines)).encode()


DEEP_STORAGE = (b'{"origins": [{"origin": "http://127.0.0.1:8001", "indexedDB": [{"name": "db", "version": 1, '
                b'"stores": [{"name": "s", "records": [{"value": ' + b"[" * 100000 + b"]" * 100000 + b"}]}]}]}]}")

# Files every case finds in its folder.
FILES = {
    "saved.cfg": cookie_file(SAVED),
    "localhost.cfg": cookie_file("localhost\t/\tsid\tolder\t" + IN_A_YEAR_TEXT + "\tfalse\tfalse\tfalse\tsstnone"),
    "mixed.cfg": cookie_file(*MIXED),
    "badexpiry.cfg": cookie_file(SAVED, "127.0.0.1\t/\tbad\tv\t04.09.2025\tfalse\tfalse\tfalse\tsstnone",
                                 MIXED[3]),
    "year10000.txt": netscape("127.0.0.1\tFALSE\t/\tFALSE\t253402300800\tfar\t1",
                              "127.0.0.1\tFALSE\t/\tFALSE\t99999999999999999999\thuge\t1",
                              "127.0.0.1\tFALSE\t/\tFALSE\t" + str(IN_A_YEAR) + "\tkept\t1"),
    "huge.json": b'{"cookies": [{"name": "far", "value": "1", "domain": "x", "expires": 1e300},'
                 b' {"name": "kept", "value": "1", "domain": "x", "expires": ' + str(IN_A_YEAR).encode() + b'}]}',
    "sessions.txt": netscape("127.0.0.1\tFALSE\t/\tFALSE\t0\ta\t1", "127.0.0.1\tFALSE\t/\tFALSE\t0\tb\t2"),
    "stored/saved.cfg": cookie_file(SAVED),
    "stored/kessarvine-storage.json": json.dumps({"origins": [
        {"origin": "http://127.0.0.1:8001", "localStorage": [{"name": "sb-auth-token", "value": "t1"}]}]}).encode(),
    "damaged/saved.cfg": cookie_file(SAVED),
    "damaged/kessarvine-storage.json": b'{"origins": [{"origin": "http://127.0.0.1:8001", "localStorage": [{"name": "k"}]}]}',
    # Hostile storage files beside a good cookie file: a value nested 100,000
    # deep (valid JSON, 200 KB), bytes that are not JSON or UTF-8; and, made
    # in each folder, a file past 256 MiB and a link to a device.
    "deep/saved.cfg": cookie_file(SAVED),
    "deep/kessarvine-storage.json": DEEP_STORAGE,
    "random/saved.cfg": cookie_file(SAVED),
    "random/kessarvine-storage.json": bytes(range(128, 256)) * 8,
    "big/saved.cfg": cookie_file(SAVED),
    "device/saved.cfg": cookie_file(SAVED),
    "deepstate.json": b'{"cookies": [], "origins": [' + b"[" * 100000 + b"]" * 100000 + b"]}",
    "state.json": json.dumps({"cookies": [{"name": "kept", "value": "1", "domain": "x", "path": "/",
                                           "expires": IN_A_YEAR, "httpOnly": False, "secure": False,
                                           "sameSite": "Lax"}],
                              "origins": [{"origin": "https://x", "localStorage": [{"name": "a", "value": "b"}]},
                                          {"origin": "file:///home", "localStorage": []}]}).encode(),
    "onlystorage/kessarvine-storage.json": json.dumps({"origins": [
        {"origin": "http://127.0.0.1:8001", "localStorage": [{"name": "sb-auth-token", "value": "t1"}]}]}).encode(),
    "headercookie.cfg": BOM + (SAVED + "\r\n" + SAVED + "\r\n").encode(),
    "latin1.cfg": cookie_file(SAVED)[:-2] + b"\xe9\r\n",
    "newer.txt": netscape("127.0.0.1\tFALSE\t/\tFALSE\t" + str(IN_A_YEAR) + "\tsid\tnewer"),
    "newer-any-case.txt": netscape("LOCALHOST\tFALSE\t/\tFALSE\t" + str(IN_A_YEAR) + "\tsid\tnewer"),
    "subdomains.txt": netscape("example.com\tTRUE\t/\ttrue\t" + str(IN_A_YEAR) + "\twide\t1",
                               "example.com\tfalse\t/\tFALSE\t" + str(IN_A_YEAR) + "\thost\t2",
                               ".example.org\tTrue\t/\tFalse\t" + str(IN_A_YEAR) + "\tdotted\t3"),
}

# name, arguments, standard output ("full" for /dev/full, "tty" for a
# terminal), exit code, text (or texts) the error output holds, check of the
# folder.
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
    ("a year past 9999, or an expiry past any integer, skips that line only",
     ["import", "--format", "netscape", "year10000.txt", "-o", "out.cfg"], "pipe", 0,
     ("year10000.txt: line 2: the expiry 253402300800 is outside the years 1 to 9999; skipped",
      "line 3: the expiry 99999999999999999999 is outside the years 1 to 9999"),
     lambda d: names(d, "out.cfg") == ["kept"]),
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
     ["import", "--format", "netscape", "subdomains.txt", "-o", "out.cfg"], "pipe", 0, "imported 3 cookies from subdomains.txt into out.cfg",
     lambda d: domains_and_secure(d, "out.cfg") == [(".example.com", "true"), ("example.com", "false"),
                                                    (".example.org", "false")]),
    ("import -o - writes to standard output", ["import", "--format", "netscape", "year10000.txt", "-o", "-"],
     "pipe", 0, "imported 1 cookie from year10000.txt into standard output", lambda d: not os.path.exists(os.path.join(d, "-"))),
    ("export to a terminal masks values", ["export", "--format", "netscape", "saved.cfg"], "tty", 0,
     "values masked on a terminal", None),
    ("export --show-values to a terminal", ["export", "--format", "netscape", "--show-values", "saved.cfg"], "tty",
     0, "", None),
    ("export json carries the site storage beside the cookie file",
     ["export", "--format", "json", "stored/saved.cfg", "-o", "out.json"], "pipe", 0, "",
     lambda d: json.loads(read(d, "out.json"))["origins"] == json.loads(FILES["stored/kessarvine-storage.json"])[
         "origins"]),
    ("export netscape says the site storage is left out",
     ["export", "--format", "netscape", "stored/saved.cfg", "-o", "out.txt"], "pipe", 0,
     "cookies.txt cannot carry site storage; the 1 origin of stored/kessarvine-storage.json is left out", None),
    ("export beside a damaged storage file names the place and writes nothing",
     ["export", "--format", "json", "damaged/saved.cfg", "-o", "out.json"], "pipe", 1,
     'damaged/kessarvine-storage.json: origins[0].localStorage[0]: has no "value"', lambda d: not os.path.exists(os.path.join(d, "out.json"))),
    ("export beside a storage file nested 100,000 deep refuses it",
     ["export", "--format", "json", "deep/saved.cfg", "-o", "out.json"], "pipe", 1,
     "deep/kessarvine-storage.json: line 1, column 643: lists and objects nest deeper than 512 levels",
     lambda d: not os.path.exists(os.path.join(d, "out.json"))),
    ("export beside a storage file of random bytes refuses it",
     ["export", "--format", "json", "random/saved.cfg", "-o", "out.json"], "pipe", 1,
     "random/kessarvine-storage.json: parse error at line 1, column 1",
     lambda d: not os.path.exists(os.path.join(d, "out.json"))),
    ("export beside a storage file past 256 MiB refuses it",
     ["export", "--format", "json", "big/saved.cfg", "-o", "out.json"], "pipe", 1,
     'The file "big/kessarvine-storage.json" is larger than 256 MiB, the most this program reads',
     lambda d: not os.path.exists(os.path.join(d, "out.json"))),
    ("export beside a storage file that links to a device refuses it",
     ["export", "--format", "json", "device/saved.cfg", "-o", "out.json"], "pipe", 1,
     'Cannot open file "device/kessarvine-storage.json". Not a regular file',
     lambda d: not os.path.exists(os.path.join(d, "out.json"))),
    ("import of a storage state nested 100,000 deep refuses it",
     ["import", "--format", "json", "deepstate.json", "-o", "out.cfg"], "pipe", 1,
     "line 1, column 539: lists and objects nest deeper than 512 levels",
     lambda d: not os.path.exists(os.path.join(d, "out.cfg"))),
    ("import into a cookie file that exists keeps what it holds",
     ["import", "--format", "netscape", "year10000.txt", "-o", "saved.cfg"], "pipe", 0,
     "imported 1 cookie from year10000.txt into saved.cfg: 1 kept, 0 replaced",
     lambda d: names(d, "saved.cfg") == ["sid", "kept"]),
    ("an imported cookie replaces the one of the same name, domain and path",
     ["import", "--format", "netscape", "newer.txt", "-o", "saved.cfg"], "pipe", 0,
     "imported 1 cookie from newer.txt into saved.cfg: 0 kept, 1 replaced",
     lambda d: names(d, "saved.cfg") == ["sid"] and "\tnewer\t" in read(d, "saved.cfg").decode()),
    ("the domain's letter case does not make another cookie, as in the browser's store",
     ["import", "--format", "netscape", "newer-any-case.txt", "-o", "localhost.cfg"], "pipe", 0,
     "imported 1 cookie from newer-any-case.txt into localhost.cfg: 0 kept, 1 replaced",
     lambda d: names(d, "localhost.cfg") == ["sid"] and "\tnewer\t" in read(d, "localhost.cfg").decode()),
    ("import --replace replaces the file and says what it held",
     ["import", "--format", "netscape", "--replace", "year10000.txt", "-o", "mixed.cfg"], "pipe", 0,
     "imported 1 cookie from year10000.txt into mixed.cfg: replaced the file, which held 4 cookies",
     lambda d: names(d, "mixed.cfg") == ["kept"]),
    ("import into a file with a line that is not a cookie refuses and writes nothing",
     ["import", "--format", "netscape", "year10000.txt", "-o", "mixed.cfg"], "pipe", 1,
     "mixed.cfg: line 6 is not a cookie (8 fields); nothing written (--replace writes over it)",
     lambda d: read(d, "mixed.cfg") == FILES["mixed.cfg"]),
    ("import --replace writes over a cookie file that cannot be read",
     ["import", "--format", "netscape", "--replace", "year10000.txt", "-o", "latin1.cfg"], "pipe", 0,
     "imported 1 cookie from year10000.txt into latin1.cfg", lambda d: names(d, "latin1.cfg") == ["kept"]),
    ("import into a cookie file that cannot be read refuses and writes nothing",
     ["import", "--format", "netscape", "year10000.txt", "-o", "latin1.cfg"], "pipe", 1,
     "nothing written (--replace writes over it)", lambda d: read(d, "latin1.cfg") == FILES["latin1.cfg"]),
    ("import --merge and --replace together", ["import", "--format", "netscape", "--merge", "--replace",
                                               "year10000.txt", "-o", "out.cfg"], "pipe", 2, "excludes", None),
    *[(f"import {' '.join(args)} is bad usage", ["import", *args, "-o", "out.cfg"], "pipe", 2, said,
       lambda d: not os.path.exists(os.path.join(d, "out.cfg")))
      for args, said in [
          ([], "Exactly 1 option from [--format,--from] is required"),
          (["--format", "json", "--from", "firefox", "state.json"], "and 2 were given"),
          (["state.json"], "IN requires --format"),
          (["--format", "json"], "--format requires IN"),
          (["--from", "firefox", "state.json"], "IN requires --format"),
          (["--format", "json", "state.json", "--profile", "p"], "--profile requires --from"),
          (["--format", "json", "state.json", "--domain", "example.com"], "--domain requires --from"),
          (["--format", "json", "state.json", "--container", "2"], "--container requires --from")]],
    ("import json beside saved site storage keeps the origins it does not bring",
     ["import", "--format", "json", "state.json", "-o", "stored/saved.cfg"], "pipe", 0,
     "imported 1 cookie from state.json into stored/saved.cfg: 1 kept, 0 replaced",
     lambda d: [o["origin"] for o in json.loads(read(d, "stored/kessarvine-storage.json"))["origins"]]
     == ["http://127.0.0.1:8001", "https://x"]),
    ("an unknown command is named", ["bogus"], "pipe", 2,
     'there is no command "bogus"; the commands are path, list, check, restore-previous, export, import, profiles',
     None),
    ("import -o - to a terminal masks values", ["import", "--format", "netscape", "year10000.txt", "-o", "-"],
     "tty", 0, "values masked on a terminal", None),
    ("export netscape says one cookie loses its SameSite", ["export", "--format", "netscape", "saved.cfg", "-o",
                                                            "out.txt"], "pipe", 0,
     "cookies.txt cannot carry SameSite; 1 cookie loses its", None),
    ("export with only the storage file carries its origins",
     ["export", "--format", "json", "onlystorage/kessarvine.cfg", "-o", "out.json"], "pipe", 0, "",
     lambda d: json.loads(read(d, "out.json")) == {
         "cookies": [], "origins": json.loads(FILES["stored/kessarvine-storage.json"])["origins"]}),
    ("list with only the storage file shows its origins", ["list", "onlystorage/kessarvine.cfg"], "pipe", 0, "",
     None),
    ("export without the cookie file or a storage file", ["export", "--format", "json", "nothing/kessarvine.cfg",
                                                          "-o", "out.json"], "pipe", 1, "Cannot open file",
     lambda d: not os.path.exists(os.path.join(d, "out.json"))),
    ("check tells a cookie on the header line", ["check", "headercookie.cfg"], "pipe", 0, "", None),
    ("import json writes the site storage beside the cookie file, skipping what cannot be loaded",
     ["import", "--format", "json", "state.json", "-o", "out.cfg"], "pipe", 0,
     'origin 2.origin: "file:///home" is not an http or https origin; skipped',
     lambda d: names(d, "out.cfg") == ["kept"] and json.loads(read(d, "kessarvine-storage.json"))["origins"] == [
         {"origin": "https://x", "localStorage": [{"name": "a", "value": "b"}]}]
     and os.stat(os.path.join(d, "kessarvine-storage.json")).st_mode & 0o777 == 0o600),
    ("--version", ["--version"], "pipe", 0, "", None),
    ("list masks values and says what Load Cookies would load", ["list", "mixed.cfg"], "pipe", 0, "", None),
    ("list --show-values", ["list", "--show-values", "mixed.cfg"], "pipe", 0, "", None),
    ("list names the line a bad expiry stops the load at", ["list", "badexpiry.cfg"], "pipe", 1,
     "badexpiry.cfg:3: '04.09.2025' is not a valid date and time; Load Cookies stops here", None),
    ("check decides line by line", ["check", "mixed.cfg"], "pipe", 0, "", None),
    ("check stops where Load Cookies stops", ["check", "badexpiry.cfg"], "pipe", 1, "", None),
    ("--help", ["--help"], "pipe", 0, "", None),
    *[(f"{command} --help", [command, "--help"], "pipe", 0, "", None)
      for command in ("path", "list", "check", "restore-previous", "export", "import", "profiles")],
    ("import from standard input", ["import", "--format", "netscape", "-", "-o", "out.cfg"], "pipe", 0,
     ("-: cookies.txt does not carry SameSite; 3 cookies get the browser's default (none)", "imported 3 cookies from standard input into out.cfg"),
     lambda d: names(d, "out.cfg") == ["wide", "host", "dotted"]),
    ("a Netscape export says SameSite is lost", ["export", "--format", "netscape", "mixed.cfg", "-o", "out.txt"],
     "pipe", 0, ("cookies.txt cannot carry SameSite; 2 cookies lose theirs", "mixed.cfg:6: skipped: 8 fields, not 9"),
     lambda d: b"\tsid\ts3cr3t\n" in read(d, "out.txt") and b"\tflagged\tf1\n" in read(d, "out.txt")),
    ("an unknown format is bad usage", ["export", "--format", "xml", "saved.cfg"], "pipe", 2, "xml", None),
]

# What standard input holds, for the cases that read it.
STDIN = {"import from standard input": FILES["subdomains.txt"]}


def table_rows(out):
    """list's rows below its heading, as lists of columns."""
    rows = [re.split(r"  +", line.strip()) for line in out.decode().splitlines()]
    return rows[0], rows[1:]


def listed(out):
    """list's rows as {name: (value, expires, state)}."""
    heading, rows = table_rows(out)
    at = {column: heading.index(column) for column in ("NAME", "VALUE", "EXPIRES", "STATE")}
    return {row[at["NAME"]]: (row[at["VALUE"]], row[at["EXPIRES"]], row[at["STATE"]]) for row in rows}


def check_lines(out):
    return out.decode().splitlines()


# What standard output holds, for the cases where it matters.
STDOUT = {
    "import -o - writes to standard output": lambda out: out.startswith(BOM + HEADER.encode() + b"\r\n")
    and b"\tkept\t" in out,
    "export to a terminal masks values": lambda out: b"********" in out and b"s3cr3t" not in out,
    "export --show-values to a terminal": lambda out: b"s3cr3t" in out,
    "--version": lambda out: out.startswith(b"kessarvine-cookies "),
    "export onto its own input": lambda out: out == b"",
    "import -o - to a terminal masks values": lambda out: b"********" in out and b"\t1\t" not in out,
    "list with only the storage file shows its origins": lambda out: table_rows(out)[1][-2:] == [
        ["no cookie file; the site storage of 1 origin beside it:"], ["http://127.0.0.1:8001"]],
    "check tells a cookie on the header line": lambda out: check_lines(out)[0] == (
        "line 1: skipped as the header, though it holds a cookie (sid for 127.0.0.1/): Load Cookies never loads "
        "line 1"),
    "list masks values and says what Load Cookies would load": lambda out: table_rows(out)[0] == [
        "DOMAIN", "PATH", "NAME", "VALUE", "EXPIRES", "FLAGS", "SAMESITE", "STATE"]
    and {name: (value, state) for name, (value, _, state) in listed(out).items()} == {
        "sid": ("********", "loaded"), "visit": ("********", "session (not loaded)"),
        "old": ("********", "expired (not loaded)"), "flagged": ("********", "loaded")}
    and listed(out)["visit"][1] == "session" and listed(out)["flagged"][1].startswith(IN_A_YEAR_LOCAL)
    and b"s3cr3t" not in out,
    "list --show-values": lambda out: {name: value for name, (value, _, _) in listed(out).items()} == {
        "sid": "s3cr3t", "visit": "1", "old": "gone", "flagged": "f1"},
    "list names the line a bad expiry stops the load at": lambda out: sorted(listed(out)) == ["sid"],
    "check decides line by line": lambda out: check_lines(out)[:2] == [
        "line 2: adds sid for 127.0.0.1/", "line 3: dropped: visit for 127.0.0.1/ is a session cookie"]
    and check_lines(out)[2].startswith("line 4: dropped: old for 127.0.0.1/ expired " + YESTERDAY_LOCAL)
    and check_lines(out)[3:] == [
        "line 5: adds flagged for 127.0.0.1/",
        'line 6: skipped: 8 fields, not 9 (logs "Cookie with wrong length 8")',
        "Load Cookies would add 2 cookies"],
    "check stops where Load Cookies stops": lambda out: check_lines(out) == [
        "line 2: adds sid for 127.0.0.1/",
        "line 3: stops the load: '04.09.2025' is not a valid date and time",
        "Load Cookies would stop at line 3 with an error after adding 1 cookie"],
    "--help": lambda out: all(f"\n  {command} " in out.decode()
                              for command in ("path", "list", "check", "restore-previous", "export", "import", "profiles")),
    **{f"{command} --help": (lambda command: lambda out: f"kessarvine-cookies {command} [OPTIONS]" in out.decode())(
        command) for command in ("path", "list", "check", "restore-previous", "export", "import", "profiles")},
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


def run(tool, args, stdout_kind, cwd, stdin=b""):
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
    result = subprocess.run([tool, *args], cwd=cwd, input=stdin, capture_output=True, timeout=30)
    return result.returncode, result.stdout, result.stderr.decode()


def fresh_folder(root, index):
    folder = os.path.join(root, str(index))
    os.makedirs(folder)
    for name, data in FILES.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.mkfifo(os.path.join(folder, "fifo"))
    os.mkdir(os.path.join(folder, "folder"))
    os.makedirs(os.path.join(folder, "nothing"), exist_ok=True)
    os.symlink("saved.cfg", os.path.join(folder, "link.cfg"))
    with open(os.path.join(folder, "big", "kessarvine-storage.json"), "wb") as f:
        f.truncate((256 << 20) + 1)
    os.symlink("/dev/zero", os.path.join(folder, "device", "kessarvine-storage.json"))
    return folder


def check_table(tool, root):
    failures = []
    for index, (name, args, stdout_kind, code, message, folder_check) in enumerate(CASES):
        folder = fresh_folder(root, index)
        got_code, out, err = run(tool, args, stdout_kind, folder, STDIN.get(name, b""))
        problems = []
        if got_code != code:
            problems.append(f"exit code {got_code}, expected {code}")
        for text in (message,) if isinstance(message, str) else message:
            if text not in err:
                problems.append(f"stderr lacks {text!r}")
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
         lambda out, err: f"imported 1 cookie from year10000.txt into {own}" in err),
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


def check_restore_previous(tool, root):
    """An import (as a Save) keeps the files it replaces as their previous
    generation; restore-previous brings them back byte for byte, and run
    again undoes that."""
    folder = os.path.join(root, "generations")
    os.makedirs(folder)
    with open(os.path.join(folder, "first.json"), "wb") as f:
        f.write(FILES["state.json"])
    failures = []
    code, _, err = run(tool, ["restore-previous", "out.cfg"], "pipe", folder)
    if code != 1 or "there is no previous generation to bring back (no out.cfg.previous)" not in err:
        failures.append(f"restore-previous with nothing saved: exit {code}, stderr {err.strip()}")
    run(tool, ["import", "--format", "json", "first.json", "-o", "out.cfg"], "pipe", folder)
    first = (read(folder, "out.cfg"), read(folder, "kessarvine-storage.json"))
    second_state = json.loads(FILES["state.json"])
    second_state["cookies"][0]["value"] = "2"
    second_state["origins"][0]["localStorage"][0]["value"] = "changed"
    with open(os.path.join(folder, "second.json"), "w") as f:
        json.dump(second_state, f)
    run(tool, ["import", "--format", "json", "second.json", "-o", "out.cfg"], "pipe", folder)
    second = (read(folder, "out.cfg"), read(folder, "kessarvine-storage.json"))
    if second == first or (read(folder, "out.cfg.previous"), read(folder, "kessarvine-storage.json.previous")) != first:
        failures.append("the second import did not keep the first one's files as their previous generation")
    code, _, err = run(tool, ["restore-previous", "out.cfg"], "pipe", folder)
    now = (read(folder, "out.cfg"), read(folder, "kessarvine-storage.json"))
    if code != 0 or now != first or "brought back the previous out.cfg" not in err:
        failures.append(f"restore-previous: exit {code}, files not as the first import left them, stderr {err.strip()}")
    code, _, err = run(tool, ["restore-previous", "out.cfg"], "pipe", folder)
    if code != 0 or (read(folder, "out.cfg"), read(folder, "kessarvine-storage.json")) != second:
        failures.append(f"restore-previous again did not undo it: exit {code}, stderr {err.strip()}")
    for name in ("out.cfg", "out.cfg.previous", "kessarvine-storage.json", "kessarvine-storage.json.previous"):
        if os.stat(os.path.join(folder, name)).st_mode & 0o777 != 0o600:
            failures.append(f"{name} is not readable by its owner only")
    print(("ok      " if not failures else "FAILED  ") + "restore-previous brings back the replaced files, and undoes")
    return failures


def main():
    tool = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        failures = (check_table(tool, root) + check_killed_save(tool, root) + check_default_file(tool, root) +
                    check_restore_previous(tool, root))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
