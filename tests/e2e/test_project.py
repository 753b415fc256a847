"""End-to-end tests of projects, project keys and the projects data source:
OpenTofu drives the built plugin with an account key against the fake
platform (apply, an empty second plan, import, update, destroy) and meets
the faults that matter: an order whose answer is lost, a busy platform while
closing, a project that is not empty, a key name already taken."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

from kvharness import IacRunner, flat
from kvsteps import HEADER, run, init, apply, plan_exit
from tests.fake_platform.client import ApiClient


def config(name="web", labels='["a"]', key_name="ci", with_key=True) -> str:
    text = HEADER + f"""
resource "kalvora_project" "p" {{
  name   = "{name}"
  labels = {labels}
}}
"""
    if with_key:
        text += f"""
resource "kalvora_project_token" "t" {{
  project_id      = kalvora_project.p.id
  name            = "{key_name}"
  scope           = "rw"
}}

data "kalvora_projects" "labelled" {{
  label      = "b"
  depends_on = [kalvora_project.p]
}}

output "labelled" {{
  value = [for p in data.kalvora_projects.labelled.projects : p.name]
}}
"""
    return text


@pytest.fixture
def account(tofu, fake):
    """OpenTofu with the account key; new projects are ready at once."""
    tofu.fake_env = fake.env(token=fake.account_token)
    fake.platform.project_pending_reads = 0
    return tofu


def state_of(tofu: IacRunner, address: str) -> dict:
    state = json.loads((tofu.workdir / "terraform.tfstate").read_text())
    kind, name = address.split(".")
    for res in state["resources"]:
        if res["mode"] == "managed" and res["type"] == kind and res["name"] == name:
            return res["instances"][0]["attributes"]
    raise KeyError(address)


def open_projects(fake) -> dict:
    snap = fake.platform.snapshot()["projects"]
    return {pid: p["record"] for pid, p in snap.items() if not p["gone"] and pid != 1}


def tokens(fake) -> list:
    with fake.platform.lock:
        return [dict(t) for t in fake.platform.account_table("project_tokens").values()]


def test_project_and_key_lifecycle(account, fake):
    init(account, config())
    apply(account)
    [(pid, project)] = open_projects(fake).items()
    assert project["name"] == "web" and project["labels"] == ["a"]
    [key] = tokens(fake)
    assert key["status"] == "active" and key["_project_id"] == pid
    stored = state_of(account, "kalvora_project_token.t")
    assert stored["secret"] == key["_secret"] and stored["prefix"] == key["prefix"]
    assert state_of(account, "kalvora_project.p")["status"] == "Active"
    # No project header on the account-level paths.
    assert all("kalvora-project" not in r["headers"] for r in fake.requests())
    assert plan_exit(account) == 0

    # Import both again: the key comes back without its secret.
    run(account, "state", "rm", "kalvora_project_token.t", "kalvora_project.p")
    run(account, "import", "-input=false", "kalvora_project.p", str(pid))
    run(account, "import", "-input=false", "kalvora_project_token.t", f"{pid}, {key['id']}")
    assert state_of(account, "kalvora_project_token.t")["secret"] is None
    assert plan_exit(account) == 0

    # Rename and relabel in place; white space around the key's name only
    # records the new spelling.
    account.write(config(name="shop", labels='["b"]', key_name=" ci "))
    text = flat(run(account, "plan", "-input=false").stdout)
    assert "must be replaced" not in text
    mark = fake.mark()
    apply(account)
    writes = [(r["op"], r["json"]) for r in fake.requests(since=mark) if r["method"] != "GET"]
    assert writes == [("AccountProjectUpdate", {"name": "shop", "labels": ["b"]})]
    assert json.loads(run(account, "output", "-json", "labelled").stdout) == ["shop"]
    assert plan_exit(account) == 0

    res = run(account, "destroy", "-auto-approve", "-input=false")
    text = flat(res.stdout + res.stderr)
    assert "The project will be closed" in text
    assert "The project key will be revoked" in text
    assert open_projects(fake) == {}
    assert [t["status"] for t in tokens(fake)] == ["revoked"]


def test_project_faults(account, fake):
    # The order's answer is lost after the project was made: the error names
    # it for an import, and nothing is in state.
    init(account, config(with_key=False))
    fake.inject("AccountProjectCreate", "status_after_commit", status=500)
    res = apply(account, check=False)
    assert res.returncode != 0
    text = flat(res.stdout + res.stderr)
    [(pid, _)] = open_projects(fake).items()
    assert "The project order did not complete" in text
    assert f"project {pid} (web) exists and is NOT in Terraform state" in text
    assert f"terraform import <resource address> {pid} (tofu import in OpenTofu)" in text
    run(account, "import", "-input=false", "kalvora_project.p", str(pid))
    assert plan_exit(account) == 0

    # A project that is not empty is refused, and stays.
    fake.put("servers", {"id": 4242, "name": "left-behind"}, project_id=pid)
    res = run(account, "destroy", "-auto-approve", "-input=false", check=False)
    assert res.returncode != 0
    text = flat(res.stdout + res.stderr)
    assert "The project is not empty" in text
    assert f"Project {pid} still holds 1 server(s) or router(s)" in text
    assert pid in open_projects(fake)

    # Busy answers to the close are asked again, past the client's retries.
    fake.remove("servers", 4242, project_id=pid)
    fake.inject("AccountProjectDelete", "status", status=409, code="project_busy", times=6)
    run(account, "destroy", "-auto-approve", "-input=false")
    assert open_projects(fake) == {}
    assert fake.calls("AccountProjectDelete") >= 7


def test_key_name_taken(account, fake):
    project = fake.add_project(name="other")
    # An active key of that name exists already.
    ApiClient(fake.url, fake.account_token).post(f"/projects/{project['id']}/tokens", {"name": "ci"})
    init(account, HEADER + f"""
resource "kalvora_project_token" "t" {{
  project_id = {project['id']}
  name       = "ci"
}}
""")
    res = apply(account, check=False)
    assert res.returncode != 0
    text = flat(res.stdout + res.stderr)
    assert "The key name is already taken" in text
    assert f"Project {project['id']} already has an active key named ci." in text


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("example", ["resources/kalvora_project", "resources/kalvora_project_token",
                                     "data-sources/kalvora_projects"])
def test_examples_apply_and_destroy(account, fake, example):
    src = EXAMPLES / example
    for f in src.glob("*.tf"):
        account.write(f.read_text(), f.name)
    account.write(HEADER, "provider.tf")
    account.init(plugin_dir=account.mirror, env=account.fake_env)
    apply(account)
    assert plan_exit(account) == 0
    run(account, "destroy", "-auto-approve", "-input=false")
    assert open_projects(fake) == {}
