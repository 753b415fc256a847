"""Fault injection per operation and call number.

A fault names an operation (its API operation id, or "*" for any), and which
of its calls it hits: absolute call numbers of that operation since the last
reset (`calls`, 1-based), or simply the next `times` matching calls
(default 1; null for every call). The first matching fault in the order of
injection wins. Actions:

- "status": answer `status` with a problem (`code`, `detail`, `retry_after`)
  before any work; nothing is committed and an idempotency key stays free.
- "status_after_commit": do the work (and store the answer under the
  request's idempotency key), then answer `status` instead: a lost answer.
- "drop": close the connection without an answer, before any work.
- "drop_after_commit": do the work, store it, then close the connection.
- "garbage_after_commit": do the work, then answer its 2xx status with a
  body that is no JSON (`body`, default an HTML page).
- "truncate_after_commit": do the work, then announce the full body length
  and send only part of it before closing: the body cannot be read.
- "delay": wait `seconds`, then go on normally.
Every fault can also carry `seconds`, a wait before its action (the
idempotency key counts as in progress while an after-commit fault waits).
`body` on a "status" fault sends that text instead of a problem (for example
a gateway's HTML page).
"""

import itertools
import re

ACTIONS = ("status", "status_after_commit", "drop", "drop_after_commit",
           "garbage_after_commit", "truncate_after_commit", "delay")

DEFAULT_CODES = {
    400: "invalid_request", 401: "unauthorized", 403: "forbidden",
    404: "not_found", 409: "server_busy", 422: "invalid_request",
    429: "rate_limited", 500: "internal_error", 503: "service_unavailable",
}

DEFAULT_HTML = b"<html><body><h1>502 Bad Gateway</h1>\n<p>upstream  failed</p></body></html>"


class Fault:
    def __init__(self, op="*", action="status", *, status=None, code=None,
                 detail=None, retry_after=None, calls=None, times=1,
                 method=None, path=None, project=None, seconds=0,
                 body=None, headers=None):
        if action not in ACTIONS:
            raise ValueError(f"unknown fault action {action!r}; one of {ACTIONS}")
        self.id = None
        self.op = op
        self.action = action
        if status is None and action in ("status", "status_after_commit"):
            status = 500
        self.status = status
        self.code = code if code is not None else DEFAULT_CODES.get(status)
        self.detail = detail
        if retry_after is None and status in (429,) and action == "status":
            retry_after = 1
        self.retry_after = retry_after
        self.calls = set(int(c) for c in calls) if calls is not None else None
        self.times = None if calls is not None and times == 1 else times
        self.method = method.upper() if method else None
        self.path = re.compile(path) if path else None
        self.project = project
        self.seconds = float(seconds or 0)
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.headers = [tuple(h) for h in (headers or [])]
        self.hits = 0

    def matches(self, op, method, path, project_id, call_no):
        if self.op not in ("*", op):
            return False
        if self.method and self.method != method:
            return False
        if self.path and not self.path.search(path):
            return False
        if self.project is not None and self.project != project_id:
            return False
        if self.calls is not None and call_no not in self.calls:
            return False
        if self.times is not None and self.hits >= self.times:
            return False
        return True

    def as_dict(self):
        return {
            "id": self.id, "op": self.op, "action": self.action,
            "status": self.status, "code": self.code, "detail": self.detail,
            "retry_after": self.retry_after,
            "calls": sorted(self.calls) if self.calls is not None else None,
            "times": self.times, "method": self.method,
            "path": self.path.pattern if self.path else None,
            "project": self.project, "seconds": self.seconds, "hits": self.hits,
        }


class FaultBoard:
    def __init__(self):
        self.faults = []
        self._ids = itertools.count(1)

    def add(self, fault):
        fault.id = next(self._ids)
        self.faults.append(fault)
        return fault.id

    def take(self, op, method, path, project_id, call_no):
        for f in self.faults:
            if f.matches(op, method, path, project_id, call_no):
                f.hits += 1
                return f
        return None

    def remove(self, fault_id):
        self.faults = [f for f in self.faults if f.id != fault_id]

    def clear(self):
        self.faults.clear()
