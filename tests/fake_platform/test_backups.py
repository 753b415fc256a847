"""Backup policies of servers and the project's backup default."""

import pytest

from .test_servers import create


def policy(api, server_id):
    answer = api.get(f"/servers/{server_id}/backup-policy")
    assert answer.status == 200, answer
    return answer.data


def test_schedule_is_kept_when_switched_off_and_picked_when_missing(fake, api):
    server = create(api)
    path = f"/servers/{server['id']}/backup-policy"
    assert policy(api, server["id"]) == {"enabled": False, "keep": 7, "timezone": "Europe/Warsaw"}

    got = api.put(path, {"enabled": True}).data
    assert (got["days"], got["times"], got["hour"], got["minute"]) == \
        (["mon", "tue", "wed", "thu", "fri", "sat", "sun"], ["02:00"], 2, 0)

    got = api.put(path, {"enabled": True, "days": ["sun", "mon"],
                         "times": ["15:00", "03:00"]}).data
    assert (got["days"], got["times"], got["hour"], got["minute"]) == \
        (["mon", "sun"], ["03:00", "15:00"], 3, 0)

    got = api.put(path, {"enabled": False}).data
    assert (got["enabled"], got["days"], got["times"]) == (False, ["mon", "sun"], ["03:00", "15:00"])
    assert policy(api, server["id"]) == got


def test_hour_and_minute_name_the_first_time(fake, api):
    server = create(api)
    path = f"/servers/{server['id']}/backup-policy"
    got = api.put(path, {"enabled": True, "hour": 4, "minute": 30}).data
    assert got["times"] == ["04:30"]
    got = api.put(path, {"enabled": True, "hour": 5}).data
    assert (got["times"], got["minute"]) == (["05:30"], 30)

    api.put(path, {"enabled": True, "times": ["03:00", "15:00"]})
    assert api.put(path, {"enabled": True, "hour": 3, "minute": 0}).status == 200
    answer = api.put(path, {"enabled": True, "hour": 4})
    assert (answer.status, answer.code) == (422, "backup_schedule_multiple_times")
    assert policy(api, server["id"])["times"] == ["03:00", "15:00"]


@pytest.mark.parametrize("body,status,code", [
    ({"enabled": True, "times": ["03:00", "04:59"]}, 422, "backup_times_too_close"),
    ({"enabled": True, "times": ["23:30", "00:30"]}, 422, "backup_times_too_close"),
    ({"enabled": True, "times": ["3:00"]}, 400, "invalid_request"),
    ({"enabled": True, "times": ["00:00", "03:00", "06:00", "09:00", "12:00"]}, 400, "invalid_request"),
    ({"enabled": True, "times": ["03:00"], "hour": 3}, 400, "invalid_request"),
    ({"enabled": True, "days": ["monday"]}, 400, "invalid_request"),
    ({"enabled": True, "hour": 24}, 400, "invalid_request"),
    ({"days": ["mon"]}, 400, "invalid_request"),
])
def test_refusals_change_nothing(fake, api, body, status, code):
    server = create(api)
    path = f"/servers/{server['id']}/backup-policy"
    before = policy(api, server["id"])
    answer = api.put(path, body)
    assert (answer.status, answer.code) == (status, code)
    assert policy(api, server["id"]) == before


def test_times_two_hours_apart_across_midnight_are_accepted(fake, api):
    server = create(api)
    got = api.put(f"/servers/{server['id']}/backup-policy",
                  {"enabled": True, "times": ["23:00", "01:00"]}).data
    assert got["times"] == ["01:00", "23:00"]


def test_missing_busy_and_unsupported_servers(fake, api):
    answer = api.get("/servers/999/backup-policy")
    assert (answer.status, answer.code) == (404, "server_not_found")
    server = create(api)
    path = f"/servers/{server['id']}/backup-policy"
    fake.update("servers", server["id"], status="backup")
    answer = api.put(path, {"enabled": True})
    assert (answer.status, answer.code) == (409, "server_busy")
    fake.update("servers", server["id"], status="running", _backup_unsupported=True)
    answer = api.put(path, {"enabled": True})
    assert (answer.status, answer.code) == (422, "server_type_not_supported")


def test_project_default_skips_servers_with_their_own_setting(fake, api):
    follower = create(api, name="a")
    own = create(api, name="b")
    api.put(f"/servers/{own['id']}/backup-policy", {"enabled": False})
    assert api.get("/project/backup-policy").data == {"enabled": False}

    assert api.put("/project/backup-policy", {"enabled": True}).data == {"enabled": True}
    assert api.get("/project/backup-policy").data == {"enabled": True}
    assert policy(api, follower["id"])["enabled"] is True
    assert policy(api, own["id"])["enabled"] is False
    newcomer = create(api, name="c")
    assert policy(api, newcomer["id"])["enabled"] is True

    answer = api.put("/project/backup-policy", {})
    assert (answer.status, answer.code) == (400, "invalid_request")
