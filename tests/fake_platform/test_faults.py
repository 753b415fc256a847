"""Fault injection per operation and call number."""

import http.client
import json

import pytest

from .client import ApiClient


def test_429_with_retry_after_then_success(fake, api):
    fake.inject("ServerTypeList", "status", status=429, retry_after=3)
    first = api.get("/server-types")
    assert (first.status, first.code) == (429, "rate_limited")
    assert first.header("Retry-After") == "3"
    assert api.get("/server-types").status == 200


def test_calls_hit_by_call_number(fake, api):
    fake.inject("ServerTypeList", "status", status=503, calls=[2, 4])
    statuses = [api.get("/server-types").status for _ in range(5)]
    assert statuses == [200, 503, 200, 503, 200]
    assert [e["call"] for e in fake.requests(op="ServerTypeList")] == [1, 2, 3, 4, 5]


def test_times_and_every_call(fake, api):
    fake.inject("SshKeyList", "status", status=409, code="server_busy", retry_after=1, times=2)
    assert [api.get("/ssh-keys").status for _ in range(3)] == [409, 409, 200]
    fake.inject("SshKeyList", "status", status=500, times=None)
    assert [api.get("/ssh-keys").status for _ in range(3)] == [500, 500, 500]


def test_faults_pick_their_operation_only(fake, api):
    fake.inject("SshKeyAdd", "status", status=500)
    assert api.get("/ssh-keys").status == 200
    assert api.get("/server-types").status == 200


def test_lost_answer_after_commit(fake, api, pubkey):
    fake.inject("SshKeyAdd", "status_after_commit", status=500)
    answer = api.post("/ssh-keys", {"name": "k", "public_key": pubkey + "\n"}, key="tf-a")
    assert (answer.status, answer.code) == (500, "internal_error")
    assert [k["name"] for k in fake.ssh_keys()] == ["k"]
    # A new request (new key) for the same key finds it already in the pool.
    again = api.post("/ssh-keys", {"name": "k", "public_key": pubkey}, key="tf-b")
    assert again.status == 200 and again.data["id"] == fake.ssh_keys()[0]["id"]


def test_dropped_connection_after_commit_then_replay(fake, api, pubkey):
    fake.inject("SshKeyAdd", "drop_after_commit")
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        api.post("/ssh-keys", {"name": "k", "public_key": pubkey}, key="tf-c")
    assert len(fake.ssh_keys()) == 1
    again = api.post("/ssh-keys", {"name": "k", "public_key": pubkey}, key="tf-c")
    assert again.status == 201 and again.header("Idempotent-Replayed") == "true"
    assert len(fake.ssh_keys()) == 1
    assert [e["outcome"] for e in fake.requests(op="SshKeyAdd")] == ["dropped", "replayed"]


def test_every_send_dropped_creates_once(fake, api, pubkey):
    fake.inject("SshKeyAdd", "drop_after_commit", times=None)
    for _ in range(3):
        with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
            api.post("/ssh-keys", {"name": "k", "public_key": pubkey}, key="tf-d")
    assert len(fake.ssh_keys()) == 1


def test_unreadable_2xx_bodies(fake, api, pubkey):
    fake.inject("SshKeyAdd", "garbage_after_commit")
    answer = api.post("/ssh-keys", {"name": "k", "public_key": pubkey})
    assert answer.status == 201
    with pytest.raises(ValueError):
        json.loads(answer.body)
    fake.inject("SshKeyList", "truncate_after_commit")
    with pytest.raises(http.client.IncompleteRead):
        api.get("/ssh-keys")
    assert len(fake.ssh_keys()) == 1


def test_gateway_page_instead_of_problem(fake, api):
    fake.inject("ServerList", "status", status=502, body="<html>bad gateway</html>")
    answer = api.get("/servers")
    assert answer.status == 502 and answer.body == b"<html>bad gateway</html>"
    assert answer.header("X-Request-Id")


def test_control_api_adds_and_lists_faults(fake):
    control = ApiClient(fake.root_url)
    ids = control.post("/_fake/faults", [{"op": "ServerList", "status": 503},
                                         {"op": "ServerGet", "action": "drop"}]).json["ids"]
    assert len(ids) == 2
    listed = control.get("/_fake/faults").json["faults"]
    assert [f["op"] for f in listed] == ["ServerList", "ServerGet"]
    assert ApiClient(fake.url, fake.token).get("/servers").status == 503
    control.delete("/_fake/faults")
    assert fake.faults() == []


def test_rate_limit_of_the_platform(fake, api):
    fake.set_rate_limit(reads=2, window=60)
    assert [api.get("/ssh-keys").status for _ in range(2)] == [200, 200]
    third = api.get("/ssh-keys")
    assert (third.status, third.code) == (429, "rate_limited")
    assert third.header("RateLimit-Remaining") == "0"
    assert int(third.header("Retry-After")) >= 1
