"""End-to-end tests of kalvora_server: OpenTofu drives the built plugin
against the fake platform. Create (synchronous and with a task), a second
plan without changes, the write-only password and setup, uncertain creates,
import, destroy with the address choice and busy answers, a server deleted
outside OpenTofu, and a change of labels alone on servers of every sizing
(with Terraform too)."""

from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

from kvharness import flat
from kvsteps import HEADER, apply, init, plan_exit, resources, run, state_of

PASSWORD = "Kv7pQx2mZr9tLw"
KEY = ("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g "
       "example@workstation")

def server_config(address: str = "new = true", extra: str = "", name: str = "web-1") -> str:
    return HEADER + f"""
resource "kalvora_ssh_key" "k" {{
  name       = "workstation"
  public_key = "{KEY}"
}}

data "kalvora_image" "os" {{
  server_type_id = 1
  name           = "Debian 12"
}}

resource "kalvora_server" "s" {{
  server_type_id = 1
  image          = data.kalvora_image.os.id
  name           = "{name}"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 40
  password       = "{PASSWORD}"
  ssh_keys       = [kalvora_ssh_key.k.id]
  public_ipv4    = {{ {address} }}
  {extra}
}}

output "server_id" {{
  value = kalvora_server.s.id
}}
"""


def test_create_plan_without_changes_and_the_password_sent_once(tofu, fake, tmp_path):
    init(tofu, server_config(extra='setup = { admin_email = "ops@example.com" }'))
    log = tmp_path / "plugin.log"
    apply(tofu, env={"TF_LOG_PROVIDER": "trace", "TF_LOG_PATH": str(log)})
    servers = fake.servers()
    assert len(servers) == 1
    sid = servers[0]["id"]
    assert run(tofu, "output", "-raw", "server_id").stdout == str(sid)

    assert plan_exit(tofu) == 0

    values = state_of(tofu, "kalvora_server.s")
    assert values["password"] is None
    assert values["setup"] is None
    assert values["id"] == sid
    assert values["started"] is True

    # The password went out once, in the order, and nowhere else.
    carrying = [r for r in fake.requests() if PASSWORD in (r["body"] or "")]
    assert [r["op"] for r in carrying] == ["ServerCreate"]
    assert carrying[0]["json"]["public_ipv4"] == {"new": True}
    assert "tags" not in carrying[0]["json"]
    assert PASSWORD not in log.read_text()
    assert "ops@example.com" not in log.read_text()
    assert PASSWORD not in (tofu.workdir / "terraform.tfstate").read_text()


def test_create_waits_for_the_task(tofu, fake):
    fake.program_task("ServerCreate", polls=3)
    init(tofu, server_config())
    apply(tofu)
    assert len(fake.requests(op="TaskGet")) >= 3
    assert [s["status"] for s in fake.servers()] == ["running"]
    assert plan_exit(tofu) == 0


@pytest.mark.parametrize("fault", [
    {"action": "status_after_commit", "status": 500},
    {"action": "garbage_after_commit"},
    {"action": "drop_after_commit", "times": None},
])
def test_an_uncertain_create_names_the_server_to_import(tofu, fake, fault):
    init(tofu, server_config())
    fake.inject("ServerCreate", **fault)
    res = apply(tofu, check=False)
    assert res.returncode != 0
    servers = fake.servers()
    assert len(servers) == 1
    sid = servers[0]["id"]
    text = flat(res.stderr)
    assert "Could not create the server" in text
    assert f"THE SERVER WAS CREATED AND IS ALREADY BEING BILLED: ID {sid}, name \"web-1\"." in text
    assert f"terraform import <resource address> {sid} - import this server" in text
    # Nothing was written to state: the user imports it.
    assert "kalvora_server.s" not in resources(tofu)


def test_a_create_refused_before_any_work_runs_no_search(tofu, fake):
    init(tofu, server_config())
    fake.inject("ServerCreate", "status", status=402, code="client_has_debt")
    mark = fake.mark()
    res = apply(tofu, check=False)
    assert res.returncode != 0
    text = flat(res.stderr)
    assert "Could not create the server" in text
    assert "THE SERVER WAS CREATED" not in text
    assert "carried a public address" not in text
    after = fake.requests(since=mark)
    create = [r["seq"] for r in after if r["op"] == "ServerCreate"]
    assert create
    assert not [r for r in after if r["op"] == "ServerList" and r["seq"] > create[-1]]
    assert fake.servers() == []


def test_import_then_plan_updates_only_what_the_platform_does_not_report(tofu, fake):
    init(tofu, server_config())
    apply(tofu)
    sid = fake.servers()[0]["id"]
    run(tofu, "state", "rm", "kalvora_server.s")
    run(tofu, "import", "-input=false", "kalvora_server.s", str(sid))
    values = state_of(tofu, "kalvora_server.s")
    assert values["password"] is None and values["setup"] is None
    assert values["public_ipv4"] is None and values["ssh_keys"] is None

    res = run(tofu, "plan", "-input=false")
    assert "must be replaced" not in res.stdout
    assert "forces replacement" not in res.stdout
    assert "kalvora_server.s will be updated in-place" in res.stdout
    assert "0 to add, 1 to change, 0 to destroy" in res.stdout


def test_import_refuses_a_malformed_id(tofu, fake):
    init(tofu, server_config())
    res = run(tofu, "import", "-input=false", "kalvora_server.s", "12a", check=False)
    assert res.returncode != 0
    assert "Invalid server ID" in flat(res.stderr)


def test_destroy_releases_a_fresh_address_and_waits_out_a_busy_server(tofu, fake):
    init(tofu, server_config())
    apply(tofu)
    assert len(fake.ips()) == 1
    fake.inject("ServerDelete", "status", status=409, code="server_busy", retry_after=1, times=6)
    mark = fake.mark()
    run(tofu, "destroy", "-auto-approve", "-input=false")
    deletes = [r for r in fake.requests(since=mark) if r["op"] == "ServerDelete"]
    assert len(deletes) >= 7
    assert all("release_ips=true" in r["query"] for r in deletes)
    assert fake.servers() == []
    assert fake.ips() == []


def test_destroy_keeps_an_address_taken_with_reuse(tofu, fake):
    init(tofu, server_config(address="reuse = true"))
    apply(tofu)
    mark = fake.mark()
    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    deletes = [r for r in fake.requests(since=mark) if r["op"] == "ServerDelete"]
    assert deletes and all("release_ips=false" in r["query"] for r in deletes)
    assert "Public addresses stayed with the project and keep being billed" in flat(res.stdout + res.stderr)
    assert len(fake.ips()) == 1


def test_a_server_error_on_delete_then_a_gone_server_counts_as_deleted(tofu, fake):
    init(tofu, server_config())
    apply(tofu)
    fake.inject("ServerDelete", "status_after_commit", status=500)
    run(tofu, "destroy", "-auto-approve", "-input=false")
    assert fake.servers() == []


def test_a_server_deleted_outside_is_created_again(tofu, fake):
    init(tofu, server_config())
    apply(tofu)
    old = fake.servers()[0]["id"]
    fake.remove("servers", old)
    res = run(tofu, "plan", "-input=false")
    assert "kalvora_server.s will be created" in res.stdout
    apply(tofu)
    servers = fake.servers()
    assert len(servers) == 1 and servers[0]["id"] != old
    assert plan_exit(tofu) == 0


def test_the_example_applies_and_destroys(tofu, fake):
    src = Path(__file__).resolve().parents[2] / "examples" / "server"
    for f in src.glob("*.tf"):
        tofu.write(f.read_text(), f.name)
    tofu.init(plugin_dir=tofu.mirror, env=tofu.fake_env)
    apply(tofu)
    servers = fake.servers()
    assert len(servers) == 1 and servers[0]["name"] == "web-1.example"
    assert plan_exit(tofu) == 0
    run(tofu, "destroy", "-auto-approve", "-input=false")
    assert fake.servers() == []
    assert fake.ips() == []


def sized_servers_config(tags: str) -> str:
    """A slider server, a server sized by a plan and one sized by a GPU package."""
    return HEADER + f"""
locals {{
  tags = [{tags}]
}}

resource "kalvora_server" "slider" {{
  server_type_id = 1
  image          = "debian-12"
  name           = "slider-1"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 40
  password       = "{PASSWORD}"
  public_ipv4    = {{ new = true }}
  tags           = local.tags
}}

resource "kalvora_server" "plan" {{
  server_type_id = 2
  image          = "debian-12"
  name           = "plan-1"
  plan_id        = 101
  password       = "{PASSWORD}"
  public_ipv4    = {{ new = true }}
  tags           = local.tags
}}

resource "kalvora_server" "package" {{
  server_type_id = 3
  image          = "ubuntu-2404-cuda"
  name           = "gpu-1"
  gpu_package    = "l40s-1x"
  password       = "{PASSWORD}"
  public_ipv4    = {{ new = true }}
  tags           = local.tags
}}
"""


SIZE_LINE = re.compile(r"^\s*[-+~]\s+(plan_id|cores|memory_mb|disk_gb)\s*=", re.MULTILINE)


def test_a_change_of_labels_alone_plans_no_size_or_plan(host, fake):
    init(host, sized_servers_config('"web"'))
    apply(host)
    before = {s["name"]: s for s in fake.servers()}
    assert (before["plan-1"]["cores"], before["gpu-1"]["cores"]) == (2, 16)

    host.write(sized_servers_config('"web", "prod"'))
    res = run(host, "plan", "-input=false", "-out=tfplan")
    assert "3 to change" in res.stdout, res.stdout
    assert SIZE_LINE.findall(res.stdout) == [], res.stdout
    shown = json.loads(run(host, "show", "-json", "tfplan").stdout)
    for change in shown["resource_changes"]:
        after, unknown = change["change"]["after"], change["change"]["after_unknown"]
        for attr in ("plan_id", "cores", "memory_mb", "disk_gb", "gpu_package"):
            assert attr not in unknown, (change["address"], attr)
            assert after[attr] == change["change"]["before"][attr], (change["address"], attr)
        assert sorted(after["tags"]) == ["prod", "web"]

    mark = fake.mark()
    apply(host, "tfplan")
    assert {r["op"] for r in fake.requests(since=mark) if r["method"] != "GET"} == {"ServerTagAdd"}
    after = {s["name"]: s for s in fake.servers()}
    for name, server in after.items():
        assert sorted(server["tags"]) == ["prod", "web"]
        for attr in ("plan_id", "cores", "memory_mb", "disk_gb", "gpu_package"):
            assert server[attr] == before[name][attr], (name, attr)
    assert plan_exit(host) == 0
