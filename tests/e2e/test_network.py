"""End-to-end tests of kalvora_network: OpenTofu drives the built plugin
against the fake platform. One lifecycle (create through a task, an empty
second plan, rename and re-address, import, destroy) and the faults that
matter: an uncertain create, a busy answer, refusals of a network in use and
of the default network."""

from __future__ import annotations

from pathlib import Path

import pytest

from kvharness import IacRunner, flat
from kvsteps import HEADER, run, init, apply, plan_exit
from tests.fake_platform.families import networks


def network_config(name: str = "back-end", cidr: str = "10.1.0.0/24", extra: str = "") -> str:
    return HEADER + f"""
resource "kalvora_network" "n" {{
  name = "{name}"
  cidr = "{cidr}"
}}

output "network_id" {{
  value = kalvora_network.n.id
}}
{extra}
"""


def mine(fake):
    return [n for n in fake.objects("networks") if not n.get("is_default")]


def test_network_lifecycle(tofu, fake):
    init(tofu, network_config())
    fake.program_task("NetworkCreate", polls=1)
    apply(tofu)
    [net] = mine(fake)
    assert (net["name"], net["cidr"]) == ("back-end", "10.1.0.0/24")
    assert run(tofu, "output", "-raw", "network_id").stdout == str(net["id"])
    # Found by name after the task: one list before the create, one after.
    assert [r["op"] for r in fake.requests() if r["op"].startswith("Network")] == \
        ["NetworkList", "NetworkCreate", "NetworkList"]
    assert all(r["query"] == "skip_vm_count=1" for r in fake.requests(op="NetworkList"))
    assert plan_exit(tofu) == 0

    # Rename and re-address in place, with the plan's warning.
    tofu.write(network_config(name="back end 2", cidr="10.2.0.0/24"))
    res = run(tofu, "plan", "-input=false")
    assert "updated in-place" in res.stdout and "must be replaced" not in res.stdout
    assert "The subnet can only be changed on a free network" in flat(res.stdout + res.stderr)
    mark = fake.mark()
    apply(tofu)
    [patch] = fake.requests(op="NetworkUpdate", since=mark)
    assert patch["json"] == {"name": "back end 2", "cidr": "10.2.0.0/24"}
    [net] = mine(fake)
    assert (net["name"], net["cidr"]) == ("back end 2", "10.2.0.0/24")
    assert plan_exit(tofu) == 0

    # Forget it and take it back by import: nothing to change afterwards.
    run(tofu, "state", "rm", "kalvora_network.n")
    mark = fake.mark()
    run(tofu, "import", "-input=false", "kalvora_network.n", str(net["id"]))
    assert not [r for r in fake.requests(since=mark) if r["method"] != "GET"]
    assert plan_exit(tofu) == 0

    run(tofu, "destroy", "-auto-approve", "-input=false")
    assert mine(fake) == []


def test_network_faults(tofu, fake):
    # An answer lost after the platform took the order: the error, then the
    # name taken on the next apply, with the way out (import).
    fake.inject("NetworkCreate", "status_after_commit", status=500)
    init(tofu, network_config())
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "Could not create the private network" in flat(res.stderr)
    [net] = mine(fake)
    res = apply(tofu, check=False)
    text = flat(res.stderr)
    assert res.returncode != 0 and "The network name is already taken" in text
    assert 'The project already has a network named "back-end".' in text
    run(tofu, "import", "-input=false", "kalvora_network.n", str(net["id"]))
    assert plan_exit(tofu) == 0

    # A server on the network: the subnet change is refused by the platform
    # after the plan's warning, and so is the delete.
    server = fake.put("servers", {"name": "db-1", "status": "running"})
    with fake.platform.lock:
        networks.attach_server(fake.platform.project(), net["id"], server["id"])
    tofu.write(network_config(cidr="10.3.0.0/24"))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The subnet cannot be changed while servers are attached to the network" in flat(res.stderr)
    assert mine(fake)[0]["cidr"] == "10.1.0.0/24"
    tofu.write(network_config())
    res = run(tofu, "destroy", "-auto-approve", "-input=false", check=False)
    assert res.returncode != 0 and "Servers are attached to the network" in flat(res.stderr)
    with fake.platform.lock:
        networks.detach_server(fake.platform.project(), net["id"], server["id"])

    # The platform busy once: the write is repeated with the same key.
    fake.inject("NetworkDelete", "status", status=409, code="network_busy", retry_after=1)
    run(tofu, "destroy", "-auto-approve", "-input=false")
    deletes = fake.requests(op="NetworkDelete")
    assert [d["code"] for d in deletes[-2:]] == ["network_busy", None]
    assert deletes[-1]["headers"]["idempotency-key"] == deletes[-2]["headers"]["idempotency-key"]
    assert mine(fake) == []


def test_default_network_is_kept(tofu, fake):
    init(tofu, network_config(name=networks.DEFAULT_NAME, cidr=networks.DEFAULT_CIDR))
    with fake.platform.lock:
        networks.ensure_default(fake.platform.project())
    default_id = next(n["id"] for n in fake.objects("networks") if n.get("is_default"))
    run(tofu, "import", "-input=false", "kalvora_network.n", str(default_id))
    assert plan_exit(tofu) == 0
    res = run(tofu, "destroy", "-auto-approve", "-input=false", check=False)
    assert res.returncode != 0
    assert "The default network cannot be deleted" in flat(res.stderr)
    assert not fake.requests(op="NetworkDelete")


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("example", ["resources/kalvora_network", "network"])
def test_examples_apply_and_destroy(tofu, fake, example):
    src = EXAMPLES / example
    for f in src.glob("*.tf"):
        tofu.write(f.read_text(), f.name)
    if not (src / "main.tf").exists():
        tofu.write(HEADER, "provider.tf")
    tofu.init(plugin_dir=tofu.mirror, env=tofu.fake_env)
    apply(tofu)
    [net] = mine(fake)
    assert net["name"] == "backend"
    assert plan_exit(tofu) == 0
    run(tofu, "destroy", "-auto-approve", "-input=false")
    assert mine(fake) == [] and fake.servers() == []
