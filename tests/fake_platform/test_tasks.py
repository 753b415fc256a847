"""Task outcomes: done in the answer, after polls, failed, vanished,
transient errors while polling, and by time."""

import time

import pytest

BODY = {"server_type_id": 1, "image": "ubuntu-2404", "name": "web-1",
        "password": "Secret123456", "cores": 2, "memory_mb": 2048, "disk_gb": 20,
        "public_ipv4": {"new": True}}


def test_default_task_is_terminal_in_the_answer(api):
    answer = api.post("/servers", BODY)
    task = answer.json["task"]
    assert task["is_terminal"] is True and task["status"] == "succeeded"
    assert task["error"] is None and task["id"]
    assert set(task) == {"created_at", "error", "id", "is_terminal", "poll", "status",
                         "updated_at"}
    assert answer.data["status"] == "running" and answer.data["power"] is True


def test_task_done_after_polls_lands_side_effects_then(fake, api):
    fake.program_task("ServerCreate", polls=3)
    answer = api.post("/servers", BODY)
    task, server = answer.json["task"], answer.data
    assert (task["is_terminal"], task["status"]) == (False, "pending")
    assert server["status"] == "creating"
    # A write to a server in transition is refused as busy, with Retry-After.
    busy = api.delete(f"/servers/{server['id']}")
    assert (busy.status, busy.code, busy.header("Retry-After")) == (409, "server_busy", "1")
    seen = [api.get(f"/tasks/{task['id']}").data for _ in range(3)]
    assert [t["is_terminal"] for t in seen] == [False, False, True]
    assert seen[-1]["status"] == "succeeded"
    assert api.get(f"/servers/{server['id']}").data["status"] == "running"


def test_task_failed_with_a_code(fake, api):
    fake.program_task("ServerCreate", outcome="failed", error_code="no_capacity")
    answer = api.post("/servers", BODY)
    task = answer.json["task"]
    assert (task["is_terminal"], task["status"]) == (True, "failed")
    assert task["error"]["code"] == "no_capacity"
    assert api.get(f"/servers/{answer.data['id']}").data["status"] == "error"


def test_vanished_task_lands_through_object_reads(fake, api):
    fake.program_task("ServerCreate", vanish=True, polls=2)
    answer = api.post("/servers", BODY)
    task_id, server_id = answer.json["task"]["id"], answer.data["id"]
    assert api.get(f"/tasks/{task_id}").code == "task_not_found"
    assert api.get(f"/servers/{server_id}").data["status"] == "running"
    assert api.get(f"/tasks/{task_id}").status == 404


def test_transient_errors_while_polling(fake, api):
    fake.program_task("ServerCreate", polls=1, transient=[1, 2], transient_status=503)
    task_id = api.post("/servers", BODY).json["task"]["id"]
    statuses = [api.get(f"/tasks/{task_id}").status for _ in range(3)]
    assert statuses == [503, 503, 200]
    assert fake.task(task_id)["status"] == "succeeded"


def test_task_ends_by_itself_after_its_time(fake, api):
    fake.program_task("ServerCreate", polls=1000, seconds=1.0)
    server_id = api.post("/servers", BODY).data["id"]
    assert api.get(f"/servers/{server_id}").data["status"] == "creating"
    time.sleep(1.2)
    assert api.get(f"/servers/{server_id}").data["status"] == "running"


def test_programs_address_their_operation_and_count(fake, api):
    fake.program_task("ServerPowerOff", polls=2, times=1)
    server_id = api.post("/servers", BODY).data["id"]
    first = api.post(f"/servers/{server_id}/actions/power-off").json["task"]
    assert first["is_terminal"] is False
    assert api.get(f"/servers/{server_id}").data["status"] == "stopping"
    for _ in range(2):
        api.get(f"/tasks/{first['id']}")
    server = api.get(f"/servers/{server_id}").data
    assert (server["status"], server["power"]) == ("stopped", False)
    again = api.post(f"/servers/{server_id}/actions/power-on").json["task"]
    assert again["is_terminal"] is True


@pytest.mark.parametrize("spec", [{"outcome": "maybe"}])
def test_bad_program_is_refused(fake, spec):
    with pytest.raises(ValueError):
        fake.program_task("ServerCreate", **spec)
