"""The HTTP side: one ThreadingHTTPServer on loopback serving the API under
/v1 and the control API under /_fake.

Order of work for one API request: log it; find the route (404/405); count
the operation's call; authenticate and pick the project; the platform's own
rate limit; faults that strike before any work; the idempotency key; the
handler under the platform lock; the answer is stored under the key; faults
that strike after the work (lost answers, dropped connections, unreadable
bodies); then the answer goes out with X-Request-Id and the rate-limit
headers.
"""

import http.server
import socket
import sys
import threading
import time
import traceback

from . import control
from .call import Call
from .faults import DEFAULT_HTML
from .router import resolve
from .wire import ApiError, Reply, json_bytes

BASE_PATH = "/v1"
_DROP = object()


class _Answer:
    def __init__(self, status, headers, body, *, code=None, truncate=False):
        self.status = status
        self.headers = headers
        self.body = body
        self.code = code
        self.truncate = truncate


def _problem_answer(err, request_id):
    headers = [("Content-Type", "application/problem+json")] + err.answer_headers()
    return _Answer(err.status, headers, json_bytes(err.problem(request_id)), code=err.code)


def _reply_answer(reply):
    headers = [("Content-Type", "application/json")] + reply.headers
    return _Answer(reply.status, headers, reply.body())


def authenticate(platform, route, headers):
    """Returns (principal, project) or raises the platform's refusal."""
    auth = headers.get("Authorization")
    if not auth:
        raise ApiError(401, "unauthorized", "the Authorization header is missing",
                       headers=[("WWW-Authenticate", 'Bearer realm="kalvora"')])
    scheme, _, token = auth.partition(" ")
    token = token.strip()
    if scheme.lower() != "bearer" or not token:
        raise ApiError(401, "unauthorized", "use the Bearer scheme with an API token",
                       headers=[("WWW-Authenticate", 'Bearer realm="kalvora"')])
    principal = platform.tokens.get(token)
    if principal is None:
        raise ApiError(401, "invalid_token", "the token is unknown or revoked",
                       headers=[("WWW-Authenticate", 'Bearer error="invalid_token"')])
    header = headers.get("Kalvora-Project")
    project_id = None
    if header is not None:
        text = header.strip()
        if not (text.isascii() and text.isdigit()):
            raise ApiError(400, "invalid_project_header",
                           "Kalvora-Project must be a project id in decimal")
        project_id = int(text)
    if route.scope == "account":
        if principal.kind != "account":
            raise ApiError(403, "account_key_required",
                           "projects and their keys are managed with an account key")
        return principal, None
    if principal.kind == "project":
        if project_id is not None and project_id != principal.project_id:
            raise ApiError(400, "project_mismatch",
                           f"the token belongs to project {principal.project_id}, "
                           f"not to project {project_id}")
        project = platform.projects.get(principal.project_id)
    else:
        if project_id is None:
            raise ApiError(400, "project_required",
                           "an account key needs the Kalvora-Project header")
        project = platform.projects.get(project_id)
    if project is None or project.gone:
        raise ApiError(404, "not_found", "the project was not found")
    if route.product == "vdc" and project.product == "s3":
        raise ApiError(404, "not_found", "not found in this project")
    if route.product == "s3" and project.product != "s3":
        raise ApiError(404, "not_found", "not found in this project")
    return principal, project


def process(platform, method, raw_path, headers, body, entry):
    """Runs one API request through the pipeline; returns an _Answer or _DROP."""
    request_id = platform.new_request_id()
    entry["request_id"] = request_id
    rl_headers = []
    path, _, query = raw_path.partition("?")
    owned = None  # (scope, key) of an idempotency entry this request began
    try:
        if path != BASE_PATH and not path.startswith(BASE_PATH + "/"):
            raise ApiError(404, "route_not_found", f"the API lives under {BASE_PATH}")
        rel = path[len(BASE_PATH):] or "/"
        route, params = resolve(method, rel)
        call_no = platform.count_call(route.op)
        entry["op"], entry["call"] = route.op, call_no
        with platform.lock:
            principal, project = authenticate(platform, route, headers)
        entry["project"] = project.id if project else None
        allowed, limit, remaining, reset = platform.ratelimit.admit(
            principal.token, route.is_write)
        rl_headers = [("RateLimit-Limit", str(limit)),
                      ("RateLimit-Remaining", str(remaining)),
                      ("RateLimit-Reset", str(reset))]
        if not allowed:
            raise ApiError(429, "rate_limited", "the rate limit of this token is used up",
                           retry_after=max(1, reset - int(time.time())))
        fault = platform.faults.take(route.op, method, rel,
                                     project.id if project else None, call_no)
        if fault is not None:
            entry["fault"] = fault.id
        if fault is not None and fault.action in ("status", "drop"):
            if fault.seconds:
                time.sleep(fault.seconds)
            if fault.action == "drop":
                entry["outcome"] = "dropped"
                return _DROP
            if fault.body is not None:
                return _finish(_Answer(fault.status, [("Content-Type", "text/html")]
                                       + fault.headers, fault.body), rl_headers, request_id)
            raise ApiError(fault.status, fault.code, fault.detail or "injected fault",
                           retry_after=fault.retry_after, headers=fault.headers)

        key = headers.get("Idempotency-Key") if route.is_write else None
        replay = None
        if key:
            stored, is_replay = platform.idempotency.begin(
                principal.token, key,
                platform.idempotency.fingerprint(method, path, query, body))
            if not is_replay:
                owned = (principal.token, key)
            else:
                replay = _Answer(stored.status, stored.headers + [("Idempotent-Replayed", "true")],
                                 stored.body)
                entry["outcome"] = "replayed"
        if fault is not None and fault.seconds:
            time.sleep(fault.seconds)
        if replay is not None:
            answer = replay
        else:
            call = Call(platform, method=method, path=rel, query=query, headers=headers,
                        body=body, route=route, params=params, call_no=call_no,
                        principal=principal, project=project, request_id=request_id)
            try:
                with platform.lock:
                    platform.tasks.tick()
                    result = route.handler(call)
                if not isinstance(result, Reply):
                    result = Reply(result)
                answer = _reply_answer(result)
            except ApiError as err:
                answer = _problem_answer(err, request_id)
            except Exception:  # a fault of the fake itself: never store it
                traceback.print_exc(file=sys.stderr)
                raise ApiError(500, "internal_error", "the fake platform failed; see its stderr")
            if owned:
                platform.idempotency.finish(*owned, answer.status, answer.headers, answer.body)
                owned = None
        if fault is not None:
            if fault.action == "drop_after_commit":
                entry["outcome"] = "dropped"
                entry["status"] = answer.status
                return _DROP
            if fault.action == "status_after_commit":
                raise ApiError(fault.status, fault.code, fault.detail or "injected fault",
                               retry_after=fault.retry_after, headers=fault.headers)
            if fault.action == "garbage_after_commit":
                answer = _Answer(answer.status, [("Content-Type", "application/json")],
                                 fault.body or DEFAULT_HTML)
            if fault.action == "truncate_after_commit":
                answer.truncate = True
        return _finish(answer, rl_headers, request_id)
    except ApiError as err:
        if owned:
            platform.idempotency.abandon(*owned)
        return _finish(_problem_answer(err, request_id), rl_headers, request_id)


def _finish(answer, rl_headers, request_id):
    answer.headers = [h for h in answer.headers
                      if h[0].lower() not in ("x-request-id",)] \
        + [("X-Request-Id", request_id)] + rl_headers
    return answer


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kalvora-fake/1"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fake-platform: " + (fmt % args) + "\n")

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _handle(self):
        platform = self.server.platform
        body = self._read_body()
        if self.path.startswith("/_fake"):
            try:
                status, payload = control.dispatch(self.server, self.command, self.path, body)
            except Exception as exc:  # report a broken control call, keep serving
                traceback.print_exc(file=sys.stderr)
                status, payload = 500, {"error": f"{type(exc).__name__}: {exc}"}
            self._send(_Answer(status, [("Content-Type", "application/json")],
                               json_bytes(payload)))
            return
        entry = platform.log.add(self.command, self.path, self.headers.items(), body)
        answer = process(platform, self.command, self.path, self.headers, body, entry)
        if answer is _DROP:
            self._drop()
            return
        entry["status"] = answer.status
        entry["code"] = answer.code
        if entry["outcome"] is None:
            entry["outcome"] = "truncated" if answer.truncate else "answered"
        self._send(answer)

    def _send(self, answer):
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(answer.body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if answer.truncate:
            self.wfile.write(answer.body[: max(1, len(answer.body) // 2)])
            self.wfile.flush()
            self._drop()
            return
        self.wfile.write(answer.body)

    def _drop(self):
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _handle


class FakeHTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # socketserver's default backlog of 5 makes the kernel reset connections
    # when a burst of parallel calls (OpenTofu's -parallelism, or a test's
    # threads) arrives faster than the accept loop runs.
    request_queue_size = 128

    def __init__(self, platform, host="127.0.0.1", port=0, verbose=False):
        if not _is_loopback(host):
            raise ValueError("the fake platform serves on loopback addresses only")
        self.platform = platform
        self.verbose = verbose
        self.stop_requested = threading.Event()
        super().__init__((host, port), Handler)

    @property
    def base_url(self):
        host, port = self.server_address[:2]
        return f"http://{host}:{port}{BASE_PATH}"


def _is_loopback(host):
    return host == "localhost" or host.startswith("127.") or host == "::1"
