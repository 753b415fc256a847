"""Account-level projects (/projects) and their keys: reached with an account
key only, without the Kalvora-Project header.

Projects: list (with a label filter), order, read, rename and relabel, close.
A new project answers `Pending` for its first `platform.project_pending_reads`
reads (default 1). An account holds up to `MAX_PROJECTS` open projects
(409 quota_exceeded); renaming is refused while the project has debt (402
client_has_debt); only an empty project closes (409 project_not_empty with
the counts of what is left in `blockers`).

Keys: list, issue, revoke. A key's secret is sent only in the answer that
issues it; the issued key works as a project key of its project right away.
Names are unique among the active keys of a project (409
token_name_taken); up to `MAX_ACTIVE_TOKENS` active keys (409
quota_exceeded); revoked keys stay listed with status "revoked".
"""

import datetime
import re
import secrets

from ..router import route
from ..wire import ApiError, Reply, now_rfc3339

MAX_PROJECTS = 10
MAX_ACTIVE_TOKENS = 25
NAME_RE = re.compile(r"^[a-zA-Z0-9 _.\-]{1,64}$")
LABEL_RE = re.compile(r"^[A-Za-z0-9._-]{1,50}$")
TOKEN_NAME_RE = re.compile(r"^[A-Za-z0-9 ._\-]{1,60}$")


def account_project(project):
    rec = project.record()
    status = rec["status"]
    if getattr(project, "pending_reads", 0) > 0:
        status = "Pending"
    return {"created_at": rec["created_at"], "id": rec["id"],
            "labels": sorted(rec["labels"], key=str.lower), "name": rec["name"],
            "product": rec["product"], "status": status}


def _open_project(call, project_id=None):
    pid = call.arg("id") if project_id is None else project_id
    project = call.platform.projects.get(pid)
    if project is None or project.gone:
        raise ApiError(404, "not_found", f"project {pid} not found")
    return project


def _invalid(name, reason):
    raise ApiError(422, "invalid_request", reason,
                   invalid_params=[{"name": name, "reason": reason}])


def _check_name(body):
    name = body.get("name")
    if not isinstance(name, str) or not NAME_RE.match(name.strip()):
        _invalid("name", "Latin letters, digits, space, dot, dash and underscore, 1 to 64 characters")
    return name.strip()


def _check_labels(body):
    labels = body.get("labels")
    if not isinstance(labels, list) or len(labels) > 10:
        _invalid("labels", "a list of at most 10 labels")
    out = {}
    for label in labels:
        if not isinstance(label, str) or not LABEL_RE.match(label) \
                or label.lower().startswith("qv-"):
            _invalid("labels", f"label {label!r} is not allowed")
        # One spelling per label, ignoring case: the later one wins.
        out[label.lower()] = label
    return list(out.values())


@route("GET", "/projects", "AccountProjectList", scope="account", product=None)
def account_project_list(call):
    label = call.query_value("label")
    projects = sorted(call.platform.projects.values(), key=lambda p: p.id)
    out = []
    for p in projects:
        if p.gone or (label and label.lower() not in (x.lower() for x in p.labels)):
            continue
        out.append(account_project(p))
    return out


@route("POST", "/projects", "AccountProjectCreate", scope="account", product=None)
def account_project_create(call):
    body = call.json()
    name = _check_name(body)
    labels = _check_labels(body) if "labels" in body else []
    open_projects = [p for p in call.platform.projects.values() if not p.gone]
    if len(open_projects) >= MAX_PROJECTS:
        raise ApiError(409, "quota_exceeded",
                       f"the account holds {MAX_PROJECTS} projects already")
    project = call.platform.add_project(None, name, "vdc", labels=labels)
    project.pending_reads = getattr(call.platform, "project_pending_reads", 1)
    rec = account_project(project)
    rec["status"] = "Pending"
    return Reply(rec, status=201)


@route("GET", "/projects/{id:int}", "AccountProjectGet", scope="account", product=None,
       not_found_code="not_found")
def account_project_get(call):
    project = _open_project(call)
    rec = account_project(project)
    if getattr(project, "pending_reads", 0) > 0:
        project.pending_reads -= 1
    return rec


@route("PATCH", "/projects/{id:int}", "AccountProjectUpdate", scope="account", product=None,
       not_found_code="not_found")
def account_project_update(call):
    project = _open_project(call)
    body = call.json()
    name = _check_name(body) if "name" in body else None
    labels = _check_labels(body) if "labels" in body else None
    if name is not None and name != project.name and project.debt:
        raise ApiError(402, "client_has_debt",
                       "the account has an overdue invoice: renaming is refused")
    if name is not None:
        project.name = name
    if labels is not None:
        project.labels = labels
    return account_project(project)


def _blockers(project):
    networks = [n for n in project.table("networks").values()
                if not (isinstance(n, dict) and n.get("is_default"))]
    counts = {"servers": len(project.table("servers")),
              "ips": len(project.table("ips")),
              "networks": len(networks),
              "isos": len(project.table("isos")),
              "server_images": len(project.table("server_images"))}
    return counts


@route("DELETE", "/projects/{id:int}", "AccountProjectDelete", scope="account", product=None,
       not_found_code="not_found")
def account_project_delete(call):
    project = _open_project(call)
    counts = _blockers(project)
    if any(counts.values()):
        raise ApiError(409, "project_not_empty", "only an empty project can be closed",
                       blockers=counts)
    project.gone = True
    for principal in list(call.platform.tokens.values()):
        if principal.kind == "project" and principal.project_id == project.id:
            del call.platform.tokens[principal.token]
    for tok in _tokens(call).values():
        if tok["_project_id"] == project.id and tok["status"] == "active":
            tok["status"] = "revoked"
    return Reply(None, status=204, omit_data=True, raw=b"")


# -- keys of a project --------------------------------------------------

def _tokens(call):
    return call.account_table("project_tokens")


def _token_record(tok, with_secret=False):
    rec = {k: v for k, v in tok.items() if not k.startswith("_")}
    if with_secret:
        rec["secret"] = tok["_secret"]
    return rec


@route("GET", "/projects/{id:int}/tokens", "AccountProjectTokenList", scope="account",
       product=None, not_found_code="not_found")
def account_project_token_list(call):
    project = _open_project(call)
    toks = [t for t in _tokens(call).values() if t["_project_id"] == project.id]
    return [_token_record(t) for t in sorted(toks, key=lambda t: t["id"])]


@route("POST", "/projects/{id:int}/tokens", "AccountProjectTokenCreate", scope="account",
       product=None, not_found_code="not_found")
def account_project_token_create(call):
    project = _open_project(call)
    body = call.json()
    name = body.get("name")
    if not isinstance(name, str) or not TOKEN_NAME_RE.match(name.strip()):
        _invalid("name", "Latin letters, digits, space, dot, dash and underscore, 1 to 60 characters")
    name = name.strip()
    scope = body.get("scope", "read")
    if scope not in ("read", "rw"):
        _invalid("scope", "read or rw")
    days = body.get("expires_in_days")
    if days is not None and days not in (30, 90, 365):
        _invalid("expires_in_days", "30, 90 or 365")
    active = [t for t in _tokens(call).values()
              if t["_project_id"] == project.id and t["status"] == "active"]
    if any(t["name"] == name for t in active):
        raise ApiError(409, "token_name_taken",
                       f"project {project.id} already has an active key named {name}")
    if len(active) >= MAX_ACTIVE_TOKENS:
        raise ApiError(409, "quota_exceeded",
                       f"project {project.id} has {MAX_ACTIVE_TOKENS} active keys")
    secret = "kvtk" + secrets.token_hex(24)
    expires_at = None
    if days is not None:
        expires_at = (datetime.datetime.now(datetime.timezone.utc)
                      + datetime.timedelta(days=days)).strftime("%Y-%m-%dT%H:%M:%SZ")
    tok = {"created_at": now_rfc3339(), "expires_at": expires_at,
           "id": call.next_id("project_tokens"), "issued_via": "api",
           "last_used_at": None, "name": name, "prefix": secret[:8], "scope": scope,
           "status": "active", "_project_id": project.id, "_secret": secret}
    _tokens(call)[tok["id"]] = tok
    call.platform.add_token(secret, "project", project.id, name)
    return Reply(_token_record(tok, with_secret=True), status=201)


@route("DELETE", "/projects/{id:int}/tokens/{token_id:int}", "AccountProjectTokenDelete",
       scope="account", product=None, not_found_code="not_found")
def account_project_token_delete(call):
    project = _open_project(call)
    tok = _tokens(call).get(call.arg("token_id"))
    if tok is None or tok["_project_id"] != project.id or tok["status"] != "active":
        raise ApiError(404, "token_not_found", f"key {call.arg('token_id')} not found")
    tok["status"] = "revoked"
    call.platform.tokens.pop(tok["_secret"], None)
    return Reply(None, status=204, omit_data=True, raw=b"")
