"""Idempotency keys: a write sent again with the same key gets the stored
answer of the first one instead of being carried out twice.

Keys are scoped to the token that sent them. A key reused for a different
request (method, path, query or body) is refused with 422
`idempotency_key_reused`; a key whose first request is still being processed
answers 409 `idempotency_in_progress` with Retry-After. Answers given before
the platform did any work (authentication, faults before commit, rate
limits) are not stored, so the key stays free for the resend.
"""

import hashlib
import threading

from .wire import ApiError


class _Entry:
    def __init__(self, fingerprint):
        self.fingerprint = fingerprint
        self.done = False
        self.status = None
        self.headers = None
        self.body = None
        self.replays = 0


class IdempotencyStore:
    def __init__(self):
        self._lock = threading.Lock()
        self._entries = {}

    @staticmethod
    def fingerprint(method, path, query, body):
        h = hashlib.sha256()
        for part in (method, path, query):
            h.update(part.encode("utf-8"))
            h.update(b"\0")
        h.update(body or b"")
        return h.hexdigest()

    def begin(self, scope, key, fingerprint):
        """Returns (entry, replay). Raises the platform's conflicts."""
        with self._lock:
            entry = self._entries.get((scope, key))
            if entry is None:
                entry = _Entry(fingerprint)
                self._entries[(scope, key)] = entry
                return entry, False
            if entry.fingerprint != fingerprint:
                raise ApiError(422, "idempotency_key_reused",
                               "this Idempotency-Key was used for a different request")
            if not entry.done:
                raise ApiError(409, "idempotency_in_progress",
                               "a request with this Idempotency-Key is still being processed",
                               retry_after=1)
            entry.replays += 1
            return entry, True

    def finish(self, scope, key, status, headers, body):
        with self._lock:
            entry = self._entries.get((scope, key))
            if entry is not None:
                entry.done = True
                entry.status = status
                entry.headers = list(headers)
                entry.body = body

    def abandon(self, scope, key):
        with self._lock:
            entry = self._entries.get((scope, key))
            if entry is not None and not entry.done:
                del self._entries[(scope, key)]

    def keys(self):
        with self._lock:
            return [{"key": k, "done": e.done, "status": e.status,
                     "replays": e.replays} for (_, k), e in self._entries.items()]

    def clear(self):
        with self._lock:
            self._entries.clear()
