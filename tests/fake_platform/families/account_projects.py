"""Account-level projects (/projects): reached with an account key only,
without the Kalvora-Project header. Read side for now; the project and token
resources add their writes here."""

from ..router import route
from ..wire import ApiError


def account_project(project):
    rec = project.record()
    return {"created_at": rec["created_at"], "id": rec["id"],
            "labels": sorted(rec["labels"], key=str.lower), "name": rec["name"],
            "product": rec["product"], "status": rec["status"]}


@route("GET", "/projects", "AccountProjectList", scope="account", product=None)
def account_project_list(call):
    label = call.query_value("label")
    projects = sorted(call.platform.projects.values(), key=lambda p: p.id)
    return [account_project(p) for p in projects
            if not p.gone and (not label or label.lower() in (x.lower() for x in p.labels))]


@route("GET", "/projects/{id:int}", "AccountProjectGet", scope="account", product=None,
       not_found_code="not_found")
def account_project_get(call):
    project = call.platform.projects.get(call.arg("id"))
    if project is None or project.gone:
        raise ApiError(404, "not_found", f"project {call.arg('id')} not found")
    return account_project(project)
