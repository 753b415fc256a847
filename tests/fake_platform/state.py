"""The platform's state: account, projects, tokens, catalogue and queues.

Families keep their objects in named tables: `project.table("servers")` for
objects of one project, `platform.account_table("ssh_keys")` for objects of
the whole account (the SSH key pool). Ids come from `platform.next_id(kind)`,
unique across projects. Everything is guarded by `platform.lock`, which the
HTTP layer holds while a handler runs.
"""

import copy
import itertools
import threading
import time

from .catalog_data import default_catalog
from .faults import FaultBoard
from .idempotency import IdempotencyStore
from .requestlog import RequestLog
from .tasks import TaskBoard
from .wire import ApiError, now_rfc3339

DEFAULT_TOKEN = "kvtk-fake-project-token"
DEFAULT_ACCOUNT_TOKEN = "kvak-fake-account-token"
DEFAULT_PROJECT_ID = 1

# First id per kind, so that ids of different kinds do not look alike.
ID_STARTS = {"servers": 1001, "ips": 5001, "ssh_keys": 301, "projects": 1,
             "networks": 8001}


class Principal:
    def __init__(self, token, kind, project_id=None, name=None):
        if kind not in ("project", "account"):
            raise ValueError("token kind is project or account")
        self.token = token
        self.kind = kind
        self.project_id = project_id
        self.name = name or (f"{kind}:{project_id}" if project_id else kind)


class Project:
    def __init__(self, project_id, name, product="vdc", status="Active",
                 labels=None):
        self.id = project_id
        self.name = name
        self.product = product
        self.status = status
        self.labels = list(labels or [])
        self.created_at = now_rfc3339()
        self.gone = False          # every request answers 404 not_found
        self.suspended = False     # power and orders answer service_suspended
        self.debt = False          # power and orders answer client_has_debt
        self.tables = {}

    def table(self, kind):
        return self.tables.setdefault(kind, {})

    def record(self):
        rec = {"created_at": self.created_at, "id": self.id, "labels": self.labels,
               "name": self.name, "product": self.product, "status": self.status}
        return rec

    def check_orders_open(self):
        if self.suspended:
            raise ApiError(403, "service_suspended", "the project is suspended")
        if self.debt:
            raise ApiError(402, "client_has_debt", "the account has an overdue invoice")


class RateLimit:
    """The platform's own per-token window; its headers go on every answer."""

    def __init__(self, reads=10000, writes=10000, window=60):
        self.configure(reads, writes, window)
        self._lock = threading.Lock()
        self._log = {}

    def configure(self, reads=None, writes=None, window=None):
        if reads is not None:
            self.reads = int(reads)
        if writes is not None:
            self.writes = int(writes)
        if window is not None:
            self.window = float(window)

    def admit(self, token, is_write, now=None):
        """Counts one call; returns (allowed, limit, remaining, reset_epoch)."""
        now = time.time() if now is None else now
        limit = self.writes if is_write else self.reads
        with self._lock:
            stamps = self._log.setdefault((token, is_write), [])
            stamps[:] = [s for s in stamps if now - s < self.window]
            allowed = len(stamps) < limit
            if allowed:
                stamps.append(now)
            oldest = stamps[0] if stamps else now
            reset = int(oldest + self.window) + 1
            remaining = max(0, limit - len(stamps))
        return allowed, limit, remaining, reset

    def reset(self):
        with self._lock:
            self._log.clear()


class Platform:
    def __init__(self, *, token=DEFAULT_TOKEN, account_token=DEFAULT_ACCOUNT_TOKEN,
                 project_id=DEFAULT_PROJECT_ID, seed=True):
        self.lock = threading.RLock()
        self.log = RequestLog()
        self.faults = FaultBoard()
        self.tasks = TaskBoard()
        self.idempotency = IdempotencyStore()
        self.ratelimit = RateLimit()
        self.busy_retry_after = 1
        self._seed = seed
        self._default_tokens = (token, account_token, project_id)
        self.reset()

    # -- lifecycle -------------------------------------------------------
    def reset(self):
        """Back to the seeded state: objects, queues, faults, log, counters."""
        with self.lock:
            token, account_token, project_id = self._default_tokens
            self._ids = {}
            self.call_counts = {}
            self.request_seq = itertools.count(1)
            self.projects = {}
            self.account_tables = {}
            self.tokens = {}
            self.tasks = TaskBoard()
            self.faults.clear()
            self.idempotency.clear()
            self.ratelimit.reset()
            self.log.clear()
            self.catalog = default_catalog() if self._seed else empty_catalog()
            project = self.add_project(project_id, "default")
            self.add_token(token, "project", project.id)
            if account_token:
                self.add_token(account_token, "account")

    def add_project(self, project_id=None, name=None, product="vdc", **kw):
        with self.lock:
            if project_id is None:
                project_id = self.next_id("projects")
                while project_id in self.projects:
                    project_id = self.next_id("projects")
            project = Project(project_id, name or f"project-{project_id}", product, **kw)
            self.projects[project_id] = project
            return project

    def add_token(self, token, kind, project_id=None, name=None):
        with self.lock:
            self.tokens[token] = Principal(token, kind, project_id, name)

    def project(self, project_id=None):
        if project_id is None:
            project_id = self._default_tokens[2]
        return self.projects[project_id]

    # -- ids and counters ------------------------------------------------
    def next_id(self, kind):
        with self.lock:
            value = self._ids.get(kind, ID_STARTS.get(kind, 1))
            self._ids[kind] = value + 1
            return value

    def count_call(self, op):
        with self.lock:
            n = self.call_counts.get(op, 0) + 1
            self.call_counts[op] = n
            return n

    def new_request_id(self):
        return "req-%06d" % next(self.request_seq)

    def account_table(self, kind):
        return self.account_tables.setdefault(kind, {})

    def snapshot(self):
        """Every object of the platform, for tests and the control API."""
        with self.lock:
            return copy.deepcopy({
                "projects": {pid: {"record": p.record(), "gone": p.gone,
                                   "suspended": p.suspended, "debt": p.debt,
                                   "tables": p.tables}
                             for pid, p in self.projects.items()},
                "account": self.account_tables,
                "tasks": {tid: t.record() for tid, t in self.tasks.tasks.items()},
                "calls": self.call_counts,
            })


def empty_catalog():
    return {"server_types": [], "images": {}, "pricing": {}, "hosts": {}}
