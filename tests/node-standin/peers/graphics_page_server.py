#!/usr/bin/env python3
"""The web server of the browser test: serves the graphics page of tools/
under /tool/ and the harness beside this file, and prints each report the
harness POSTs to /report as one line "report JSON". The first line says
"serving PORT" (loopback, a free port).

usage: page_server.py TOOL_FOLDER
"""
import http.server
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = sys.argv[1]
REPORT_LIMIT = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path.startswith("/tool/"):
            name = os.path.join(TOOL, os.path.basename(path))
        elif path == "/harness.html":
            name = os.path.join(HERE, "graphics_page_harness.html")
        else:
            name = None
        if not name or not os.path.isfile(name):
            self.send_error(404)
            return
        with open(name, "rb") as page:
            body = page.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if self.path != "/report" or not 0 < length <= REPORT_LIMIT:
            self.send_error(400)
            return
        report = json.loads(self.rfile.read(length))
        print("report " + json.dumps(report), flush=True)
        self.send_response(204)
        self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("serving %d" % server.server_address[1], flush=True)
server.serve_forever()
