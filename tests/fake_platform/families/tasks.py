"""The task record (GET /tasks/{id}); reading it advances the task."""

from ..router import route


@route("GET", "/tasks/{id}", "TaskGet", product=None, not_found_code="task_not_found")
def task_get(call):
    return call.platform.tasks.read(call.arg("id"))
