"""What both peer test scripts share: a local site on 127.0.0.1 and the
command line that runs one named check in a fresh folder."""
import http.server
import sys
import tempfile
import threading


def serve(handler, path):
    """Starts a threaded server for the handler class; returns it and the URL of path."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}{path}"


def run_check(checks, tool):
    """Runs the check named by argv[2] as checks[name](tool, folder): its exit
    code, or 1 with the failure on stdout."""
    with tempfile.TemporaryDirectory() as work:
        try:
            return checks[sys.argv[2]](tool, work)
        except AssertionError as failure:
            print(f"FAILED: {failure}")
            return 1
