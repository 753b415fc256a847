"""`FakePlatform`: the fake started in-process, with a Python face for tests.

    from tests.fake_platform import FakePlatform

    with FakePlatform() as fake:
        env = fake.env()          # KALVORA_ENDPOINT and KALVORA_TOKEN
        fake.inject("SshKeyAdd", "status", status=429, retry_after=1)
        ...                       # run OpenTofu with env
        assert [r["op"] for r in fake.requests()] == [...]

The pytest fixture `fake_platform` (import it into a conftest.py) yields a
started FakePlatform and stops it after the test.
"""

import copy
import threading

from . import control
from .faults import Fault
from .httpserver import FakeHTTPServer
from .state import (DEFAULT_ACCOUNT_TOKEN, DEFAULT_PROJECT_ID, DEFAULT_TOKEN,
                    Platform)
from .tasks import TaskProgram


class FakePlatform:
    def __init__(self, *, token=DEFAULT_TOKEN, account_token=DEFAULT_ACCOUNT_TOKEN,
                 project_id=DEFAULT_PROJECT_ID, seed=True, host="127.0.0.1", port=0,
                 verbose=False):
        self.token = token
        self.account_token = account_token
        self.project_id = project_id
        self.platform = Platform(token=token, account_token=account_token,
                                 project_id=project_id, seed=seed)
        self._host, self._port, self._verbose = host, port, verbose
        self._server = None
        self._thread = None

    # -- lifecycle -------------------------------------------------------
    def start(self):
        if self._server is None:
            self._server = FakeHTTPServer(self.platform, self._host, self._port,
                                          self._verbose)
            self._thread = threading.Thread(target=self._server.serve_forever,
                                            kwargs={"poll_interval": 0.05},
                                            name="fake-platform", daemon=True)
            self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(timeout=5)
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def url(self):
        """The API's base URL, http://127.0.0.1:PORT/v1."""
        return self._server.base_url

    @property
    def root_url(self):
        return self.url[: -len("/v1")]

    @property
    def control_url(self):
        return self.root_url + "/_fake"

    def env(self, token=None, project_id=None):
        """Environment for the provider: endpoint and token (and project)."""
        env = {"KALVORA_ENDPOINT": self.url, "KALVORA_TOKEN": token or self.token}
        if project_id is not None:
            env["KALVORA_PROJECT_ID"] = str(project_id)
        return env

    def reset(self):
        self.platform.reset()

    # -- request log -----------------------------------------------------
    def requests(self, op=None, method=None, path=None, since=0):
        """Logged API requests (oldest first), optionally filtered."""
        out = []
        for e in self.platform.log.entries(since):
            if op is not None and e["op"] != op:
                continue
            if method is not None and e["method"] != method:
                continue
            if path is not None and e["path"] != path:
                continue
            out.append(e)
        return out

    def mark(self):
        """The sequence number of the last logged request: pass it as
        `since` to see only what came after."""
        entries = self.platform.log.entries()
        return entries[-1]["seq"] if entries else 0

    def clear_requests(self):
        self.platform.log.clear()

    def calls(self, op):
        """How many calls of an operation the fake has counted."""
        return self.platform.call_counts.get(op, 0)

    # -- faults and tasks ------------------------------------------------
    def inject(self, op="*", action="status", **kw):
        """Adds a fault (see faults.py); returns its id."""
        return self.platform.faults.add(Fault(op, action, **kw))

    def faults(self):
        return [f.as_dict() for f in self.platform.faults.faults]

    def clear_faults(self):
        self.platform.faults.clear()

    def program_task(self, op="*", **kw):
        """Programs how the next tasks of an operation behave (tasks.py)."""
        with self.platform.lock:
            return self.platform.tasks.program(TaskProgram(op, **kw))

    def clear_task_programs(self):
        with self.platform.lock:
            self.platform.tasks.clear_programs()

    def task(self, task_id):
        with self.platform.lock:
            t = self.platform.tasks.tasks.get(task_id)
            return t.record() if t else None

    # -- projects, tokens, settings --------------------------------------
    def set_project(self, project_id=None, **flags):
        """Sets gone, suspended, debt, product, status, name or labels."""
        with self.platform.lock:
            project = self.platform.project(project_id)
            for name, value in flags.items():
                if name not in ("gone", "suspended", "debt", "product", "status",
                                "name", "labels"):
                    raise TypeError(f"unknown project flag {name}")
                setattr(project, name, value)
            return project.record()

    def add_project(self, project_id=None, name=None, product="vdc"):
        return self.platform.add_project(project_id, name, product).record()

    def add_token(self, token, kind="project", project_id=None, name=None):
        self.platform.add_token(token, kind, project_id, name)

    def set_rate_limit(self, reads=None, writes=None, window=None):
        self.platform.ratelimit.configure(reads, writes, window)
        self.platform.ratelimit.reset()

    def set_busy_retry_after(self, seconds):
        self.platform.busy_retry_after = int(seconds)

    # -- catalogue and objects -------------------------------------------
    @property
    def catalog(self):
        """The live catalogue (change it under `platform.lock`)."""
        return self.platform.catalog

    def set_catalog(self, catalog):
        control.set_catalog(self.platform, catalog)

    def put(self, kind, record, project_id=None):
        """Stores an object as the platform holds it (a copy is returned)."""
        return copy.deepcopy(control.put_object(self.platform, kind, record, project_id))

    def objects(self, kind, project_id=None):
        with self.platform.lock:
            return copy.deepcopy(list(control.objects_table(self.platform, kind,
                                                            project_id).values()))

    def get(self, kind, obj_id, project_id=None):
        with self.platform.lock:
            rec = control.objects_table(self.platform, kind, project_id).get(obj_id)
            return copy.deepcopy(rec)

    def update(self, kind, obj_id, project_id=None, **changes):
        with self.platform.lock:
            control.objects_table(self.platform, kind, project_id)[obj_id].update(changes)

    def remove(self, kind, obj_id, project_id=None):
        with self.platform.lock:
            return control.objects_table(self.platform, kind, project_id).pop(obj_id, None)

    def ssh_keys(self):
        return self.objects("ssh_keys")

    def servers(self, project_id=None):
        return self.objects("servers", project_id)

    def ips(self, project_id=None):
        return self.objects("ips", project_id)

    def state(self):
        return self.platform.snapshot()


try:
    import pytest
except ImportError:  # the package also runs without pytest
    pytest = None

if pytest is not None:
    @pytest.fixture
    def fake_platform():
        fake = FakePlatform().start()
        try:
            yield fake
        finally:
            fake.stop()
