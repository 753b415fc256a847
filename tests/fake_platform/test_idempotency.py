"""Idempotency keys: replay of the stored answer, reuse, in-progress."""

import http.client
import threading
import time

import pytest


def test_resend_with_same_key_replays_stored_answer(fake, api, pubkey):
    first = api.post("/ssh-keys", {"name": "laptop", "public_key": pubkey}, key="tf-1")
    again = api.post("/ssh-keys", {"name": "laptop", "public_key": pubkey}, key="tf-1")
    assert first.status == again.status == 201
    assert first.body == again.body
    assert again.header("Idempotent-Replayed") == "true"
    assert again.header("X-Request-Id") != first.header("X-Request-Id")
    assert len(fake.ssh_keys()) == 1


def test_refusal_of_the_handler_is_stored_too(fake, api):
    first = api.post("/servers", {"server_type_id": 1, "image": "ubuntu-2404", "name": "a",
                                  "password": "Secret123456", "cores": 2, "memory_mb": 2048,
                                  "disk_gb": 20, "public_ipv4": {"id": 5999}}, key="tf-2")
    assert first.code == "ip_not_found"
    fake.put("ips", {"id": 5999, "address": "203.0.113.99", "gateway": "203.0.113.1",
                     "netmask": "255.255.255.0", "prefix": "/24", "primary": False})
    again = api.post("/servers", {"server_type_id": 1, "image": "ubuntu-2404", "name": "a",
                                  "password": "Secret123456", "cores": 2, "memory_mb": 2048,
                                  "disk_gb": 20, "public_ipv4": {"id": 5999}}, key="tf-2")
    assert again.code == "ip_not_found" and fake.servers() == []


def test_same_key_for_another_request_is_refused(api, pubkey):
    api.post("/ssh-keys", {"name": "a", "public_key": pubkey}, key="tf-3")
    answer = api.post("/ssh-keys", {"name": "b", "public_key": pubkey}, key="tf-3")
    assert (answer.status, answer.code) == (422, "idempotency_key_reused")


def test_keys_are_per_token(fake, api, pubkey):
    from .client import ApiClient
    fake.add_token("second", "project", 1)
    api.post("/ssh-keys", {"name": "a", "public_key": pubkey}, key="tf-4")
    other = ApiClient(fake.url, "second").post(
        "/ssh-keys", {"name": "b", "public_key": pubkey}, key="tf-4")
    assert other.status == 201


def test_in_progress_while_first_request_runs(fake, api, pubkey):
    fake.inject("SshKeyAdd", "delay", seconds=1.0)
    results = {}

    def first():
        results["first"] = api.post("/ssh-keys", {"name": "a", "public_key": pubkey},
                                    key="tf-5")

    t = threading.Thread(target=first)
    t.start()
    deadline = time.monotonic() + 5
    while not fake.platform.idempotency.keys() and time.monotonic() < deadline:
        time.sleep(0.01)
    second = api.post("/ssh-keys", {"name": "a", "public_key": pubkey}, key="tf-5")
    t.join()
    assert (second.status, second.code) == (409, "idempotency_in_progress")
    assert second.header("Retry-After") == "1"
    assert results["first"].status == 201
    third = api.post("/ssh-keys", {"name": "a", "public_key": pubkey}, key="tf-5")
    assert third.status == 201 and third.body == results["first"].body


@pytest.mark.parametrize("action", ["status", "drop"])
def test_fault_before_commit_leaves_key_free(fake, api, pubkey, action):
    fake.inject("SshKeyAdd", action, status=503)
    try:
        first = api.post("/ssh-keys", {"name": "a", "public_key": pubkey}, key="tf-6")
        assert first.status == 503
    except http.client.RemoteDisconnected:
        assert action == "drop"
    assert fake.ssh_keys() == []
    again = api.post("/ssh-keys", {"name": "a", "public_key": pubkey}, key="tf-6")
    assert again.status == 201 and again.header("Idempotent-Replayed") is None
    assert len(fake.ssh_keys()) == 1


def test_concurrent_writes_with_their_own_keys(fake, api, pubkey):
    results = []

    def add(n):
        results.append(api.post("/ssh-keys", {"name": f"k{n}", "public_key": pubkey},
                                key=f"tf-c{n}").status)

    threads = [threading.Thread(target=add, args=(n,)) for n in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [201] * 16
    assert len({k["id"] for k in fake.ssh_keys()}) == 16
    assert sorted(e["call"] for e in fake.requests(op="SshKeyAdd")) == list(range(1, 17))
