#!/usr/bin/python3
"""A web hook for the tests: takes POSTs on a free loopback port (printed on
the first line of standard output) and writes each as one JSON line to the
file --out names: the path, the content type and the body parsed as JSON.
--status makes it answer every request with that HTTP status instead of 204."""
import argparse
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--status", type=int, default=204)
    a = p.parse_args()

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            try:
                parsed = json.loads(body.decode("utf-8"))
            except ValueError:
                parsed = None
            with open(a.out, "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": self.path,
                                    "contentType": self.headers.get("Content-Type"),
                                    "json": parsed}, ensure_ascii=False) + "\n")
            self.send_response(a.status)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
