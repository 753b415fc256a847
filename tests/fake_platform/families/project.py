"""The current project (GET /project): the product tells an object storage
project ("s3") from a Virtual Data Center project."""

from ..router import route


@route("GET", "/project", "ProjectGet", product=None)
def project_get(call):
    return call.project.record()
