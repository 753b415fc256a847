"""The request log: every API request the fake received, for tests to read.

Each entry holds the method, the path as sent (with the base path), the raw
query, the headers (lower-cased names; the Authorization value masked down
to its scheme), the raw body as text (JSON nulls and member order exactly as
sent), the parsed JSON body when it parses, and what the fake made of it:
the operation, its call number, the project, the answer's status, error
code and request id. Control requests under /_fake are not logged.
"""

import json
import threading
import time
import urllib.parse


def mask_authorization(value):
    scheme, _, rest = value.partition(" ")
    if not rest:
        return "***"
    return f"{scheme} ***"


class RequestLog:
    def __init__(self):
        self._lock = threading.Lock()
        self._entries = []
        self._seq = 0

    def add(self, method, raw_path, headers, body):
        path, _, query = raw_path.partition("?")
        hdrs = {}
        for name, value in headers:
            lname = name.lower()
            if lname == "authorization":
                value = mask_authorization(value)
            hdrs[lname] = f"{hdrs[lname]}, {value}" if lname in hdrs else value
        text = body.decode("utf-8", errors="replace") if body else ""
        parsed = None
        if body:
            try:
                parsed = json.loads(text)
            except ValueError:
                parsed = None
        with self._lock:
            self._seq += 1
            entry = {
                "seq": self._seq,
                "time": time.time(),
                "method": method,
                "path": path,
                "query": query,
                "params": urllib.parse.parse_qs(query, keep_blank_values=True),
                "headers": hdrs,
                "body": text,
                "json": parsed,
                "op": None,
                "call": None,
                "project": None,
                "status": None,
                "code": None,
                "request_id": None,
                "outcome": None,
                "fault": None,
            }
            self._entries.append(entry)
        return entry

    def entries(self, since=0):
        with self._lock:
            return [dict(e) for e in self._entries if e["seq"] > since]

    def clear(self):
        with self._lock:
            self._entries.clear()
