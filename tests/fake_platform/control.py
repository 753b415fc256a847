"""The control API under /_fake: what tests use to steer the fake.

The provider never calls these paths (they lie outside the API's base path
/v1). Every endpoint takes and returns JSON. See README.md for the list.
"""

import json
import urllib.parse

from .faults import Fault
from .tasks import TaskProgram

ACCOUNT_KINDS = ("ssh_keys", "project_tokens")


def _int_keys(mapping):
    return {int(k): v for k, v in (mapping or {}).items()}


def set_catalog(platform, catalog):
    """Replaces the catalogue; JSON object keys (type ids) become integers."""
    with platform.lock:
        platform.catalog = {
            "server_types": list(catalog.get("server_types", [])),
            "images": _int_keys(catalog.get("images")),
            "pricing": _int_keys(catalog.get("pricing")),
            "hosts": _int_keys(catalog.get("hosts")),
        }


def objects_table(platform, kind, project_id=None):
    if kind in ACCOUNT_KINDS:
        return platform.account_table(kind)
    return platform.project(project_id).table(kind)


def put_object(platform, kind, record, project_id=None):
    """Stores a record as the platform would hold it; gives it an id."""
    with platform.lock:
        table = objects_table(platform, kind, project_id)
        record = dict(record)
        if record.get("id") is None:
            record["id"] = platform.next_id(kind)
        table[record["id"]] = record
        return record


def _object_key(table, raw):
    for key in table:
        if str(key) == str(raw):
            return key
    raise KeyError(raw)


def dispatch(server, method, raw_path, body):
    """Runs one control request; returns (status, JSON-able payload)."""
    platform = server.platform
    path, _, query = raw_path.partition("?")
    q = {k: v[-1] for k, v in urllib.parse.parse_qs(query).items()}
    parts = [urllib.parse.unquote(p) for p in path.split("/") if p][1:]
    try:
        data = json.loads(body.decode("utf-8")) if body else {}
    except ValueError as exc:
        return 400, {"error": f"body is not JSON: {exc}"}
    try:
        return _route(server, platform, method, parts, q, data)
    except (KeyError, ValueError, TypeError) as exc:
        return 400, {"error": f"{type(exc).__name__}: {exc}"}


def _route(server, platform, method, parts, q, data):
    head = parts[0] if parts else ""
    rest = parts[1:]
    project_id = int(q["project"]) if "project" in q else None

    if head == "health":
        return 200, {"ok": True, "url": server.base_url}
    if head == "reset" and method == "POST":
        platform.reset()
        return 200, {"ok": True}
    if head == "stop" and method == "POST":
        server.stop_requested.set()
        return 200, {"ok": True}
    if head == "requests":
        if method == "DELETE":
            platform.log.clear()
            return 200, {"ok": True}
        entries = platform.log.entries(int(q.get("since", 0)))
        if "op" in q:
            entries = [e for e in entries if e["op"] == q["op"]]
        return 200, {"requests": entries}
    if head == "faults":
        if method == "POST":
            specs = data if isinstance(data, list) else [data]
            ids = [platform.faults.add(Fault(**spec)) for spec in specs]
            return 200, {"ids": ids}
        if method == "DELETE":
            if rest:
                platform.faults.remove(int(rest[0]))
            else:
                platform.faults.clear()
            return 200, {"ok": True}
        return 200, {"faults": [f.as_dict() for f in platform.faults.faults]}
    if head == "tasks":
        if method == "POST":
            specs = data if isinstance(data, list) else [data]
            with platform.lock:
                ids = [platform.tasks.program(TaskProgram(**spec)) for spec in specs]
            return 200, {"ids": ids}
        if method == "DELETE":
            with platform.lock:
                platform.tasks.clear_programs()
            return 200, {"ok": True}
        with platform.lock:
            return 200, {"programs": [p.as_dict() for p in platform.tasks.programs],
                         "tasks": {t.id: t.record() for t in platform.tasks.tasks.values()}}
    if head == "state":
        return 200, _jsonable(platform.snapshot())
    if head == "catalog":
        if method == "PUT":
            set_catalog(platform, data)
            return 200, {"ok": True}
        with platform.lock:
            return 200, _jsonable(platform.catalog)
    if head == "projects":
        with platform.lock:
            if method == "POST":
                project = platform.add_project(data.get("id"), data.get("name"),
                                               data.get("product", "vdc"))
                return 200, project.record()
            project = platform.project(int(rest[0]))
            if method == "PATCH":
                for name in ("gone", "suspended", "debt", "product", "status", "name", "labels"):
                    if name in data:
                        setattr(project, name, data[name])
            return 200, project.record()
    if head == "tokens" and method == "POST":
        platform.add_token(data["token"], data.get("kind", "project"),
                           data.get("project_id"), data.get("name"))
        return 200, {"ok": True}
    if head == "ratelimit" and method == "PUT":
        platform.ratelimit.configure(data.get("reads"), data.get("writes"), data.get("window"))
        platform.ratelimit.reset()
        return 200, {"ok": True}
    if head == "settings" and method == "PUT":
        if "busy_retry_after" in data:
            platform.busy_retry_after = int(data["busy_retry_after"])
        return 200, {"ok": True}
    if head == "idempotency":
        return 200, {"keys": platform.idempotency.keys()}
    if head == "objects" and rest:
        kind = rest[0]
        with platform.lock:
            table = objects_table(platform, kind, project_id)
            if method == "POST":
                return 200, _jsonable(put_object(platform, kind, data, project_id))
            if len(rest) == 1:
                return 200, {"objects": _jsonable(list(table.values()))}
            key = _object_key(table, rest[1])
            if method == "PATCH":
                table[key].update(data)
            elif method == "DELETE":
                return 200, _jsonable(table.pop(key))
            return 200, _jsonable(table[key])
    return 404, {"error": f"no control endpoint {method} /_fake/{'/'.join(parts)}"}


def _jsonable(value):
    return json.loads(json.dumps(value, default=str))
