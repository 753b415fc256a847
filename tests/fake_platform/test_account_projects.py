"""Account-level projects and their keys."""

import pytest

from .client import ApiClient


@pytest.fixture
def account(fake):
    return ApiClient(fake.url, fake.account_token)


def test_order_waits_pending_then_active_and_lists(account):
    made = account.post("/projects", {"name": "web", "labels": ["b", "A", "a"]})
    assert made.status == 201
    pid = made.data["id"]
    assert made.data["status"] == "Pending"
    assert made.data["labels"] == ["a", "b"]  # one spelling per label, sorted ignoring case
    assert account.get(f"/projects/{pid}").data["status"] == "Pending"
    assert account.get(f"/projects/{pid}").data["status"] == "Active"
    assert [p["id"] for p in account.get("/projects?label=B").data] == [pid]
    assert len(account.get("/projects").data) == 2


def test_order_refusals(fake, account):
    assert account.post("/projects", {"name": "bad/name"}).code == "invalid_request"
    assert account.post("/projects", {"name": "x", "labels": ["QV-x"]}).code == "invalid_request"
    for i in range(9):
        assert account.post("/projects", {"name": f"p{i}"}).status == 201
    assert account.post("/projects", {"name": "eleventh"}).code == "quota_exceeded"
    project_key = ApiClient(fake.url, fake.token)
    assert project_key.get("/projects").code == "account_key_required"


def test_rename_relabel_and_debt(fake, account):
    pid = account.post("/projects", {"name": "web"}).data["id"]
    changed = account.patch(f"/projects/{pid}", {"labels": []})
    assert changed.data["labels"] == [] and changed.data["name"] == "web"
    fake.set_project(pid, debt=True)
    assert account.patch(f"/projects/{pid}", {"name": "shop"}).code == "client_has_debt"
    assert account.patch(f"/projects/{pid}", {"labels": ["x"]}).data["labels"] == ["x"]


def test_close_only_when_empty(fake, account):
    pid = account.post("/projects", {"name": "web"}).data["id"]
    fake.put("servers", {"id": 77, "name": "s"}, project_id=pid)
    refused = account.delete(f"/projects/{pid}")
    assert refused.code == "project_not_empty"
    assert refused.json["blockers"]["servers"] == 1
    fake.remove("servers", 77, project_id=pid)
    assert account.delete(f"/projects/{pid}").status == 204
    assert account.get(f"/projects/{pid}").code == "not_found"
    assert account.delete(f"/projects/{pid}").code == "not_found"


def test_keys_issue_list_revoke(fake, account):
    pid = account.post("/projects", {"name": "web"}).data["id"]
    issued = account.post(f"/projects/{pid}/tokens", {"name": "ci", "scope": "rw",
                                                      "expires_in_days": 30})
    assert issued.status == 201
    secret = issued.data["secret"]
    assert len(secret) == 52 and issued.data["prefix"] == secret[:8]
    assert issued.data["expires_at"]
    # The secret works as a key of that project, and is never listed again.
    assert ApiClient(fake.url, secret).get("/project").status == 200
    listed = account.get(f"/projects/{pid}/tokens").data
    assert [t["name"] for t in listed] == ["ci"] and "secret" not in listed[0]
    assert account.post(f"/projects/{pid}/tokens", {"name": "ci"}).code == "token_name_taken"
    assert account.post(f"/projects/{pid}/tokens", {"name": "x", "expires_in_days": 7}).code \
        == "invalid_request"
    tid = issued.data["id"]
    assert account.delete(f"/projects/{pid}/tokens/{tid}").status == 204
    assert account.delete(f"/projects/{pid}/tokens/{tid}").code == "token_not_found"
    assert account.get(f"/projects/{pid}/tokens").data[0]["status"] == "revoked"
    assert ApiClient(fake.url, secret).get("/project").code == "invalid_token"
    assert account.get("/projects/999/tokens").code == "not_found"
