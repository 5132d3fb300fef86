#!/usr/bin/env python3
"""Scripted loopback HTTPS server for the helper's client tests.

Listens on 127.0.0.1 at a free port, prints the port on the first line of stdout, and
appends every request it sees to the log file as one JSON line. Replies are chosen by path:

  /api/account/login              {"token": ...} when the body holds user "u" and password "p"
  /api/wake/agents/<id>/poll      204
  /status/<n>                     status n with a small JSON body
  /huge/<n>                       status n with a 1 MiB body
  /body/<n>                       200 with a JSON string of exactly n bytes
  /redirect                       302 to /landing on this server
  /hold/<ms>                      waits ms before sending the headers, then 200 {}
  /api/wake/targets               {"Targets": [...]}  (member name in another letter case)
  anything else                   200 {}

With a fourth argument "wake" it also plays a small wake service: POST /api/wake/agents
registers agent "agent1" with a fixed token (account token required), the agent's first poll
hands out job "req1", authorize-send grants 2 s and result posts are answered 204.

A fifth argument, a comma list, changes the wake service:
  jobs=<n>                 job "req1" is handed out by the first n polls (a server that hands
                           the same job out again)
  hold=<path end>:<s>      the first request whose path ends so is held s seconds (after it is
                           logged) before it is answered
  refuse=<method>          every request with that method is answered 500
  gate=<file>              polls hand out the job only while that file exists
"""
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with LOCK:
            with open(LOG_PATH, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def _reply(self, status, body=b"", headers=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204 and body:
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    def _handle(self):
        try:
            self._serve()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def _hold(self):
        global HOLD
        with LOCK:
            held = HOLD if HOLD and self.path.endswith(HOLD[0]) else None
            if held:
                HOLD = None
        if held:
            # Bounded, and cut short when the server is told to stop.
            STOP.wait(held[1])

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self._record(body)
        self._hold()
        if self.command in REFUSE:
            return self._reply(500, b'{"error":"refused"}')
        path = self.path
        parts = path.split("/")
        if path == "/api/account/login":
            try:
                creds = json.loads(body)
            except ValueError:
                creds = {}
            if creds.get("username") == "u" and creds.get("password") == "p":
                return self._reply(200, json.dumps({"token": "account-token_1"}).encode())
            return self._reply(401, b'{"error":"bad"}')
        if WAKE and path == "/api/wake/agents" and self.command == "POST":
            if self.headers.get("Authorization") != "Bearer account-token_1":
                return self._reply(401, b'{"error":"bad"}')
            return self._reply(200, json.dumps({"id": "agent1", "token": AGENT_TOKEN}).encode())
        if path.startswith("/api/wake/agents/") and path.endswith("/poll"):
            if WAKE and self.headers.get("Authorization") != "Bearer " + AGENT_TOKEN:
                return self._reply(401, b'{"error":"bad"}')
            global JOB_COUNT
            with LOCK:
                gated = GATE and not os.path.exists(GATE)
                job = JOB if WAKE and JOB_COUNT > 0 and not gated else None
                if job:
                    JOB_COUNT -= 1
            if job:
                return self._reply(200, json.dumps(job).encode())
            return self._reply(204)
        if WAKE and path.endswith("/authorize-send"):
            return self._reply(200, b'{"remaining_ms":2000}')
        if WAKE and path.endswith("/result"):
            return self._reply(204)
        if path == "/api/wake/targets":
            return self._reply(200, b'{"Targets":[{"id":"t1","name":"pc","online":true}]}')
        if len(parts) == 3 and parts[1] == "status":
            return self._reply(int(parts[2]), b'{"error":"x"}')
        if len(parts) == 3 and parts[1] == "huge":
            return self._reply(int(parts[2]), b"x" * (1 << 20))
        if len(parts) == 3 and parts[1] == "body":
            n = int(parts[2])
            return self._reply(200, b'"' + b"a" * (n - 2) + b'"')
        if path == "/redirect":
            return self._reply(302, b"", {"Location": "https://127.0.0.1:%d/landing" % PORT})
        if len(parts) == 3 and parts[1] == "hold":
            time.sleep(int(parts[2]) / 1000.0)
            return self._reply(200, b"{}")
        return self._reply(200, b"{}")

    do_GET = _handle
    do_POST = _handle
    do_DELETE = _handle


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global LOG_PATH, PORT
    global WAKE
    cert, key, LOG_PATH = sys.argv[1], sys.argv[2], sys.argv[3]
    global JOB_COUNT, HOLD, GATE
    WAKE = len(sys.argv) > 4 and sys.argv[4] == "wake"
    for option in (sys.argv[5].split(",") if len(sys.argv) > 5 else []):
        name, _, value = option.partition("=")
        if name == "jobs":
            JOB_COUNT = int(value)
        elif name == "gate":
            GATE = value
        elif name == "refuse":
            REFUSE.add(value)
        elif name == "hold":
            end, _, seconds = value.rpartition(":")
            HOLD = (end, float(seconds))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    PORT = server.server_address[1]
    print(PORT, flush=True)
    # Ends with its parent: the test closes our stdin when it is done.
    threading.Thread(target=lambda: (sys.stdin.read(), STOP.set(), server.shutdown()),
                     daemon=True).start()
    server.serve_forever()


LOCK = threading.Lock()
WAKE = False
AGENT_TOKEN = "agentTok_" + "a" * 55
JOB = {"id": "req1", "mac": "02:11:22:33:44:55", "remaining_ms": 20000, "setup_complete": True}
JOB_COUNT = 1
HOLD = None
REFUSE = set()
GATE = ""
STOP = threading.Event()
LOG_PATH = ""
PORT = 0

if __name__ == "__main__":
    main()
