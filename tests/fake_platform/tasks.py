"""Asynchronous tasks with programmable outcomes.

A write that starts work on the platform answers with a `task`. By default
the task is already finished in the answer (status "succeeded",
`is_terminal` true) and its side effects have landed, so tests stay fast. A
test can program the next tasks of an operation instead:

- `polls`: the task stays pending until GET /tasks/{id} was read that many
  times; its side effects land only then;
- `outcome` "failed" with `error_code`: the task ends failed (after `polls`
  reads, or at once in the answer when `polls` is 0);
- `vanish`: GET /tasks/{id} answers 404 `task_not_found`; the side effects
  land after `polls` reads of the task or of the object it works on;
- `transient`: read numbers (1-based) of GET /tasks/{id} answered with a
  transient error instead (503 by default) without advancing the task;
- `seconds`: the task also ends by itself once that much time has passed
  (checked at every request), so work that nobody waits for (an
  interrupted apply) still lands.
"""

import itertools
import secrets
import time

from .wire import ApiError, now_rfc3339


class TaskProgram:
    def __init__(self, op="*", *, outcome="succeeded", polls=0, error_code=None,
                 error_message=None, vanish=False, transient=None,
                 transient_status=503, transient_code=None, seconds=None, times=1):
        if outcome not in ("succeeded", "failed"):
            raise ValueError("outcome must be succeeded or failed")
        self.id = None
        self.op = op
        self.outcome = outcome
        self.polls = int(polls)
        self.error_code = error_code
        self.error_message = error_message
        self.vanish = bool(vanish)
        self.transient = [int(n) for n in (transient or [])]
        self.transient_status = int(transient_status)
        self.transient_code = transient_code
        self.seconds = None if seconds is None else float(seconds)
        self.times = times  # None: every task of the operation
        self.used = 0

    def as_dict(self):
        return {k: v for k, v in self.__dict__.items()}


class Task:
    def __init__(self, task_id, op, program, on_done, on_fail, related):
        self.id = task_id
        self.op = op
        self.created_at = now_rfc3339()
        self.updated_at = self.created_at
        self.status = "pending"
        self.is_terminal = False
        self.error = None
        self.polls_needed = program.polls
        self.reads = 0          # GET /tasks/{id} reads
        self.progress = 0       # reads that advanced the task
        self.outcome = program.outcome
        self.error_code = program.error_code or "operation_failed"
        self.error_message = program.error_message or "the operation failed"
        self.vanish = program.vanish
        self.transient = set(program.transient)
        self.transient_status = program.transient_status
        self.transient_code = program.transient_code
        self.on_done = on_done
        self.on_fail = on_fail
        self.related = related
        self.due = None if program.seconds is None else time.monotonic() + program.seconds

    def record(self):
        return {
            "created_at": self.created_at,
            "error": self.error,
            "id": self.id,
            "is_terminal": self.is_terminal,
            "poll": f"/v1/tasks/{self.id}",
            "status": self.status,
            "updated_at": self.updated_at,
        }

    def advance(self):
        if self.is_terminal:
            return
        self.progress += 1
        self.status = "running"
        self.updated_at = now_rfc3339()
        if self.progress >= self.polls_needed:
            self.finish()

    def finish(self):
        if self.is_terminal:
            return
        self.is_terminal = True
        self.updated_at = now_rfc3339()
        if self.outcome == "succeeded":
            self.status = "succeeded"
            if self.on_done:
                self.on_done()
        else:
            self.status = "failed"
            self.error = {"code": self.error_code, "message": self.error_message}
            if self.on_fail:
                self.on_fail()


class TaskBoard:
    """The platform's task queue and the programs for coming tasks."""

    def __init__(self):
        self.tasks = {}
        self.programs = []
        self._ids = itertools.count(1)

    def program(self, program):
        program.id = next(self._ids)
        self.programs.append(program)
        return program.id

    def clear_programs(self):
        self.programs.clear()

    def _take_program(self, op):
        for p in self.programs:
            if p.op not in ("*", op):
                continue
            if p.times is not None and p.used >= p.times:
                continue
            p.used += 1
            return p
        return TaskProgram(op)

    def start(self, op, on_done=None, on_fail=None, related=None):
        """Starts the task of one write; runs on_done at once for a task that
        ends in the answer. Returns the Task for the envelope."""
        program = self._take_program(op)
        task_id = "tsk-" + secrets.token_hex(8)
        task = Task(task_id, op, program, on_done, on_fail, related)
        self.tasks[task_id] = task
        if task.polls_needed <= 0:
            task.finish()
        return task

    def read(self, task_id):
        """GET /tasks/{id}: advances the task and returns its record."""
        task = self.tasks.get(task_id)
        if task is None:
            raise ApiError(404, "task_not_found", f"task {task_id} not found")
        task.reads += 1
        if task.reads in task.transient:
            code = task.transient_code or {
                503: "service_unavailable", 429: "rate_limited",
                409: "server_busy"}.get(task.transient_status, "internal_error")
            raise ApiError(task.transient_status, code, "try again later",
                           retry_after=1 if task.transient_status in (429, 409, 503) else None)
        task.advance()
        if task.vanish:
            raise ApiError(404, "task_not_found", f"task {task_id} not found")
        return task.record()

    def tick(self):
        """Ends the pending tasks whose time has come."""
        now = time.monotonic()
        for task in list(self.tasks.values()):
            if not task.is_terminal and task.due is not None and now >= task.due:
                task.finish()

    def touch(self, kind, obj_id):
        """A read of an object advances the vanished tasks working on it, so
        that their side effects land although nobody can read the task."""
        for task in list(self.tasks.values()):
            if task.vanish and not task.is_terminal and task.related == (kind, obj_id):
                task.advance()

    def pending_for(self, kind, obj_id):
        return [t for t in self.tasks.values()
                if not t.is_terminal and t.related == (kind, obj_id)]
