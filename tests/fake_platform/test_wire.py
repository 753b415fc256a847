"""Envelope, problem bodies, headers, authentication and the request log."""

import os
import subprocess
import sys
import time

import pytest

from .client import ApiClient
from .state import DEFAULT_ACCOUNT_TOKEN

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_success_answer_has_envelope_and_headers(api):
    answer = api.get("/server-types")
    assert answer.status == 200
    assert answer.header("Content-Type") == "application/json"
    assert set(answer.json) == {"data"}
    assert answer.header("X-Request-Id").startswith("req-")
    remaining = int(answer.header("RateLimit-Remaining"))
    reset = int(answer.header("RateLimit-Reset"))
    assert remaining >= 0
    # An absolute time in seconds since the epoch, a little ahead of now.
    assert time.time() < reset <= time.time() + 62


def test_problem_body_shape(api):
    answer = api.get("/servers/999")
    assert answer.status == 404
    assert answer.header("Content-Type") == "application/problem+json"
    problem = answer.json
    assert problem["code"] == "server_not_found"
    assert problem["status"] == 404
    assert problem["title"] and problem["type"] and problem["detail"]
    assert problem["request_id"] == answer.header("X-Request-Id")


def test_invalid_params_in_problem(api):
    answer = api.post("/ssh-keys", {"name": "k", "public_key": "sk-ssh-ed25519 AAAA x"})
    assert answer.status == 400
    assert answer.json["invalid_params"] == [
        {"name": "public_key", "reason": answer.json["invalid_params"][0]["reason"]}]


@pytest.mark.parametrize("token,project,path,status,code", [
    (None, None, "/servers", 401, "unauthorized"),
    ("wrong", None, "/servers", 401, "invalid_token"),
    ("PROJECT", "2", "/servers", 400, "project_mismatch"),
    ("PROJECT", "1", "/servers", 200, None),
    ("PROJECT", "x1", "/servers", 400, "invalid_project_header"),
    ("ACCOUNT", None, "/servers", 400, "project_required"),
    ("ACCOUNT", "1", "/servers", 200, None),
    ("ACCOUNT", "77", "/servers", 404, "not_found"),
    ("ACCOUNT", "1", "/project", 200, None),
])
def test_authentication_and_project(fake, token, project, path, status, code):
    token = {"PROJECT": fake.token, "ACCOUNT": DEFAULT_ACCOUNT_TOKEN}.get(token, token)
    answer = ApiClient(fake.url, token, project).get(path)
    assert answer.status == status, answer
    if code:
        assert answer.code == code


def test_object_storage_project_sees_no_servers(fake):
    fake.add_project(5, "bucket-land", product="s3")
    fake.add_token("s3-token", "project", 5)
    api = ApiClient(fake.url, "s3-token")
    assert api.get("/servers").code == "not_found"
    assert api.get("/project").data["product"] == "s3"


def test_project_gone_switch(fake, api):
    assert api.get("/ssh-keys").status == 200
    fake.set_project(gone=True)
    for path in ("/servers", "/ssh-keys", "/project", "/server-types"):
        answer = api.get(path)
        assert (answer.status, answer.code) == (404, "not_found"), path
    fake.set_project(gone=False)
    assert api.get("/servers").status == 200


def test_unknown_path_and_method(api):
    assert api.get("/nothing-here").code == "route_not_found"
    answer = api.request("PUT", "/ssh-keys")
    assert answer.status == 405
    assert answer.code == "method_not_allowed"


def test_request_log_keeps_raw_body_and_masks_token(fake, api):
    raw = b'{"name":"k1","public_key":null,"extra":[null]}'
    api.request("POST", "/ssh-keys", raw=raw, key="tf-abc",
                headers={"Kalvora-Project": "1"})
    [entry] = fake.requests(op="SshKeyAdd")
    assert entry["body"] == raw.decode()
    assert entry["json"] == {"name": "k1", "public_key": None, "extra": [None]}
    assert entry["headers"]["authorization"] == "Bearer ***"
    assert fake.token not in repr(entry)
    assert entry["headers"]["idempotency-key"] == "tf-abc"
    assert entry["headers"]["kalvora-project"] == "1"
    assert entry["method"] == "POST" and entry["path"] == "/v1/ssh-keys"
    assert entry["status"] == 400 and entry["code"] == "invalid_request"


def test_request_log_query_and_since(fake, api):
    api.get("/server-types")
    mark = fake.mark()
    api.get("/server-types/4/hosts?gpu_model=l40s&gpus=2")
    [entry] = fake.requests(since=mark)
    assert entry["query"] == "gpu_model=l40s&gpus=2"
    assert entry["params"] == {"gpu_model": ["l40s"], "gpus": ["2"]}
    assert entry["op"] == "ServerTypeHostList" and entry["call"] == 1


def test_command_line_prints_base_url_and_serves(tmp_path):
    proc = subprocess.Popen([sys.executable, "-m", "tests.fake_platform", "--port", "0"],
                            cwd=REPO, stdout=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().strip()
        assert url.startswith("http://127.0.0.1:") and url.endswith("/v1")
        answer = ApiClient(url, "kvtk-fake-project-token").get("/project")
        assert answer.status == 200
        stop = ApiClient(url[: -len("/v1")]).post("/_fake/stop")
        assert stop.status == 200
        assert proc.wait(timeout=10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_account_level_paths_need_an_account_key(fake, api):
    answer = api.get("/projects")
    assert (answer.status, answer.code) == (403, "account_key_required")
    account = ApiClient(fake.url, DEFAULT_ACCOUNT_TOKEN)
    assert [p["id"] for p in account.get("/projects").data] == [1]
    # The project header is not needed there, and a stray one is ignored.
    assert ApiClient(fake.url, DEFAULT_ACCOUNT_TOKEN, 9).get("/projects/1").data["id"] == 1
    assert account.get("/projects/9").code == "not_found"
