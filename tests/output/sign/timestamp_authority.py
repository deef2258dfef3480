#!/usr/bin/python3
"""A time stamp authority for the tests (RFC 3161 over HTTP), on the loopback address and a port
the system picks: each POSTed request is answered by `openssl ts -reply` with the ts
configuration given.

    timestamp_authority.py FOLDER CONFIG [--answer N] [--reject] [--replay FILE]

Writes the port to FOLDER/port when it listens and counts the stamps it gave in FOLDER/stamps.
With --answer N, the first N requests get their stamp and every later one HTTP 503; with
--reject, every request gets an answer whose status is rejection; with --replay, every request
gets the answer in FILE (a stamp made for another request). Ends on SIGTERM.
"""
import argparse
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading

# TimeStampResp { status PKIStatusInfo { status rejection(2) } }, no token.
REJECTION = bytes([0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("config")
    parser.add_argument("--answer", type=int, default=-1)
    parser.add_argument("--reject", action="store_true")
    parser.add_argument("--replay")
    args = parser.parse_args()
    lock = threading.Lock()
    state = {"stamps": 0, "asked": 0}

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def answer(self, code, body=b"", kind="application/timestamp-reply"):
            self.send_response(code)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if self.headers.get("Content-Type") != "application/timestamp-query":
                return self.answer(415, b"not a time stamp query", "text/plain")
            if args.reject:
                return self.answer(200, REJECTION)
            if args.replay:
                with open(args.replay, "rb") as f:
                    return self.answer(200, f.read())
            # One at a time: openssl ts -reply counts its serial numbers in a file.
            with lock:
                state["asked"] += 1
                if 0 <= args.answer < state["asked"]:
                    return self.answer(503, b"out of service", "text/plain")
                with tempfile.TemporaryDirectory(dir=args.folder) as work:
                    with open(os.path.join(work, "q.tsq"), "wb") as f:
                        f.write(query)
                    made = subprocess.run(["openssl", "ts", "-reply", "-config", args.config, "-queryfile",
                                           os.path.join(work, "q.tsq"), "-out", os.path.join(work, "r.tsr")],
                                          capture_output=True)
                    if made.returncode != 0:
                        sys.stderr.write(made.stderr.decode(errors="replace"))
                        return self.answer(500, b"openssl failed", "text/plain")
                    with open(os.path.join(work, "r.tsr"), "rb") as f:
                        reply = f.read()
                state["stamps"] += 1
                with open(os.path.join(args.folder, "stamps.new"), "w") as f:
                    f.write(str(state["stamps"]))
                os.replace(os.path.join(args.folder, "stamps.new"), os.path.join(args.folder, "stamps"))
            self.answer(200, reply)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    with open(os.path.join(args.folder, "port.new"), "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(os.path.join(args.folder, "port.new"), os.path.join(args.folder, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
