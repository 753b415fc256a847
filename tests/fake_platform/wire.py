"""Wire shapes of the platform's public API: problems, envelopes, JSON bytes.

Every answer of the fake goes through these helpers so that the envelope
(`data`, `task`, `saved`) and the problem body (`type`, `title`, `status`,
`detail`, `code`, `request_id`, `invalid_params`, `blockers`) look the same
for every family.
"""

import datetime
import json

# Short human titles per error code; unknown codes fall back to the HTTP
# reason phrase of their status.
TITLES = {
    "unauthorized": "Authentication required",
    "invalid_token": "The token is not valid",
    "forbidden": "Forbidden",
    "not_found": "Not found",
    "route_not_found": "No such path",
    "method_not_allowed": "Method not allowed",
    "invalid_request": "The request is not valid",
    "unsupported_media_type": "Unsupported media type",
    "rate_limited": "Too many requests",
    "idempotency_in_progress": "A request with this Idempotency-Key is still being processed",
    "idempotency_key_reused": "The Idempotency-Key was used for another request",
    "project_required": "The project must be named",
    "invalid_project_header": "The Kalvora-Project header is not valid",
    "project_mismatch": "The token belongs to another project",
    "account_key_required": "An account key is required",
    "service_unavailable": "Service unavailable",
    "internal_error": "Internal error",
    "server_busy": "The server is busy",
    "server_not_found": "Server not found",
    "server_not_stopped": "The server must be stopped",
    "ssh_key_not_found": "SSH key not found",
    "ssh_key_name_taken": "The SSH key name is taken",
    "ip_not_found": "Address not found",
    "ip_in_use": "The address is in use",
    "task_not_found": "Task not found",
    "server_type_not_found": "Server type not found",
    "host_not_supported": "The server type does not name its hosts",
}

REASONS = {
    400: "Bad Request", 401: "Unauthorized", 402: "Payment Required",
    403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
    409: "Conflict", 413: "Payload Too Large", 415: "Unsupported Media Type",
    422: "Unprocessable Entity", 423: "Locked", 429: "Too Many Requests",
    500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable",
    504: "Gateway Timeout",
}

DOC_BASE = "https://docs.kalvora.test/errors/"


class ApiError(Exception):
    """An answer of status 400 or above with a problem body."""

    def __init__(self, status, code, detail=None, *, title=None,
                 invalid_params=None, blockers=None, retry_after=None,
                 headers=None, extra=None):
        super().__init__(f"{status} {code}: {detail or ''}")
        self.status = int(status)
        self.code = code
        self.detail = detail
        self.title = title
        self.invalid_params = invalid_params
        self.blockers = blockers
        self.retry_after = retry_after
        self.headers = list(headers or [])
        self.extra = dict(extra or {})

    def problem(self, request_id):
        body = {
            "type": DOC_BASE + (self.code or "unknown"),
            "title": self.title or TITLES.get(self.code) or REASONS.get(self.status, "Error"),
            "status": self.status,
            "code": self.code,
            "request_id": request_id,
        }
        if self.detail is not None:
            body["detail"] = self.detail
        if self.invalid_params is not None:
            body["invalid_params"] = [
                {"name": n, "reason": r} for n, r in self.invalid_params
            ]
        if self.blockers is not None:
            body["blockers"] = self.blockers
        body.update(self.extra)
        return body

    def answer_headers(self):
        headers = list(self.headers)
        if self.retry_after is not None:
            headers.append(("Retry-After", str(self.retry_after)))
        return headers


def invalid(name, reason, detail=None):
    """A 400 invalid_request naming one refused parameter."""
    return ApiError(400, "invalid_request", detail or f"{name}: {reason}",
                    invalid_params=[(name, reason)])


class Reply:
    """A successful answer: status, the envelope members and extra headers."""

    def __init__(self, data=None, status=200, task=None, saved=None,
                 headers=None, raw=None, omit_data=False):
        self.status = status
        self.data = data
        self.task = task
        self.saved = saved
        self.headers = list(headers or [])
        self.raw = raw          # bytes sent as they are instead of an envelope
        self.omit_data = omit_data

    def body(self):
        if self.raw is not None:
            return self.raw
        env = {}
        if not self.omit_data:
            env["data"] = self.data
        if self.task is not None:
            env["task"] = self.task.record() if hasattr(self.task, "record") else self.task
        if self.saved is not None:
            env["saved"] = self.saved
        return json_bytes(env)


def json_bytes(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


# Body-member checks shared by the families. Each raises a 400
# invalid_request that names the member, the way the platform reports it.

def want_int(body, name, *, required=False, minimum=None):
    if name not in body or body[name] is None:
        if required:
            raise invalid(name, "is required")
        return None
    value = body[name]
    if isinstance(value, bool) or not isinstance(value, int):
        raise invalid(name, "must be an integer")
    if minimum is not None and value < minimum:
        raise invalid(name, f"must be at least {minimum}")
    return value


def want_str(body, name, *, required=False, allow_empty=True):
    if name not in body or body[name] is None:
        if required:
            raise invalid(name, "is required")
        return None
    value = body[name]
    if not isinstance(value, str):
        raise invalid(name, "must be a string")
    if not allow_empty and value == "":
        raise invalid(name, "must not be empty")
    return value


def want_bool(body, name):
    if name not in body or body[name] is None:
        return None
    value = body[name]
    if not isinstance(value, bool):
        raise invalid(name, "must be a boolean")
    return value


def want_list(body, name, kind):
    if name not in body or body[name] is None:
        return None
    value = body[name]
    if not isinstance(value, list):
        raise invalid(name, "must be a list")
    for item in value:
        ok = isinstance(item, kind) and not (kind is int and isinstance(item, bool))
        if not ok:
            raise invalid(name, f"must be a list of {kind.__name__}")
    return value
