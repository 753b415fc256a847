"""The folders under examples/ as a user takes them: each one is a
configuration of its own that passes `init` and `validate` with OpenTofu and
Terraform and names the provider by its one address; and the main example
builds a server with everything it carries, and the router example a router
with its objects, against the fake platform; each plans nothing the second
time and leaves nothing behind."""

from __future__ import annotations

import json
import re
import shutil
from pathlib import Path

import pytest

from kvharness import REPO_ROOT, TERRAFORM_ADDRESS, IacRunner, make_plugin_mirror
from tests.fake_platform.client import ApiClient
from tests.fake_platform.families.router_vpn import set_tunnel
from tests.fake_platform.leftovers import leftovers

EXAMPLES = REPO_ROOT / "examples"
MAIN = EXAMPLES / "main"
ROUTER = EXAMPLES / "router"


def example_folders() -> list[Path]:
    """Every folder under examples/ that holds files."""
    return sorted({p.parent for p in EXAMPLES.rglob("*") if p.is_file()})


def copy_configuration(folder: Path, dest: Path) -> None:
    """The folder's configuration files, as a user copies them (the lock
    file and .terraform/ that init writes must not land in the repository)."""
    for f in folder.glob("*.tf"):
        shutil.copy2(f, dest / f.name)


def locked_providers(workdir: Path) -> list[str]:
    lock = workdir / ".terraform.lock.hcl"
    return re.findall(r'^provider "([^"]+)"', lock.read_text(), re.M) if lock.exists() else []


@pytest.fixture(scope="module")
def terraform_io_mirror(tmp_path_factory, plugin_binary) -> Path:
    """One mirror for every folder, holding the plugin under its own address
    only: a folder that names it any other way cannot be installed."""
    return make_plugin_mirror(tmp_path_factory.mktemp("mirror"), plugin_binary,
                              hostnames=(TERRAFORM_ADDRESS.split("/")[0],))


@pytest.mark.parametrize("folder", example_folders(), ids=lambda p: str(p.relative_to(EXAMPLES)))
def test_example_folder_inits_and_validates_on_its_own(folder, iac, terraform_io_mirror):
    assert list(folder.glob("*.tf")), f"{folder} holds no configuration"
    copy_configuration(folder, iac.workdir)

    iac.run("init", "-backend=false", "-input=false", "-no-color", f"-plugin-dir={terraform_io_mirror}")
    assert locked_providers(iac.workdir) == [TERRAFORM_ADDRESS]

    res = iac.run("validate", "-json", "-no-color", check=False)
    report = json.loads(res.stdout)
    messages = [f"{d['severity']}: {d['summary']}: {d.get('detail', '')}" for d in report["diagnostics"]]
    assert report["valid"] and res.returncode == 0, messages
    assert messages == []


# -- the main example against the fake platform ------------------------------

def apply_example(folder: Path, iac: IacRunner, fake, plugin_mirror) -> tuple[dict, ApiClient]:
    """Applies an example folder on the fake platform; its environment and an API client."""
    copy_configuration(folder, iac.workdir)
    env = fake.env()
    iac.init(plugin_dir=plugin_mirror, env=env)
    iac.run("apply", "-auto-approve", "-input=false", "-no-color", env=env)
    return env, ApiClient(fake.url, fake.token)


def outputs_of(iac: IacRunner, env: dict) -> dict:
    return {k: v["value"] for k, v in json.loads(iac.run("output", "-json", env=env).stdout).items()}


def plan_is_empty_then_destroy_leaves_nothing(iac: IacRunner, fake, env: dict) -> None:
    res = iac.run("plan", "-detailed-exitcode", "-input=false", "-no-color", env=env, check=False)
    assert res.returncode == 0, res.stdout + res.stderr
    iac.run("destroy", "-auto-approve", "-input=false", "-no-color", env=env)
    assert leftovers(fake.state()) == [], leftovers(fake.state())

def test_main_example_builds_a_server_with_its_attachments_and_destroys_everything(iac: IacRunner, fake, plugin_mirror):
    env, api = apply_example(MAIN, iac, fake, plugin_mirror)

    [server] = api.get("/servers").data
    sid = server["id"]
    [key] = api.get("/ssh-keys").data
    [ip] = api.get("/ips").data
    [network] = [n for n in api.get("/networks").data if not n.get("is_default")]
    assert server["name"] == "web-1" and server["image"] == "debian-12"
    assert key["name"] == "admin@workstation"
    assert server["ssh_key_fingerprints"] == [key["fingerprint"]]
    assert ip["server_id"] == sid and [a["id"] for a in server["ips"]] == [ip["id"]]
    assert network["cidr"] == "10.10.0.0/24"

    cards = api.get(f"/servers/{sid}/network-interfaces").data
    [card] = [c for c in cards if c.get("network_id") == network["id"]]
    disks = {d["id"]: d for d in api.get(f"/servers/{sid}/disks").data}
    assert {slot: d["size_gb"] for slot, d in disks.items() if not d["is_system"]} == {"scsi1": 100}
    firewall = api.get(f"/servers/{sid}/firewall").data
    assert firewall["enabled"] and (firewall["policy_in"], firewall["policy_out"]) == ("drop", "accept")
    assert [(r["protocol"], r.get("destination_port")) for r in firewall["rules"]] == \
        [("tcp", "22"), ("tcp", "80,443"), ("icmp", None)]
    backups = api.get(f"/servers/{sid}/backup-policy").data
    assert backups["enabled"] and backups["times"] == ["03:30"] and len(backups["days"]) == 7
    left = leftovers(fake.state())
    assert f"account: ssh_keys {key['id']}" in left and f"project 1: servers {sid}" in left

    outputs = outputs_of(iac, env)
    assert outputs["server_id"] == sid
    assert outputs["public_address"] == ip["address"]
    assert outputs["server_addresses"] == [f"{ip['address']}{ip['prefix']} (primary)"]
    assert outputs["backend_card"] == {"slot": card["id"], "mac": card["mac"], "network": "10.10.0.0/24"}
    assert outputs["data_disk_slot"] == "scsi1"
    assert outputs["ssh_key_id"] == key["id"]

    plan_is_empty_then_destroy_leaves_nothing(iac, fake, env)


# -- the router example against the fake platform ----------------------------

def test_router_example_builds_a_router_with_its_objects_and_destroys_everything(iac: IacRunner, fake,
                                                                                plugin_mirror):
    env, api = apply_example(ROUTER, iac, fake, plugin_mirror)

    [router] = api.get("/servers").data
    rid = router["id"]
    [network] = [n for n in api.get("/networks").data if not n.get("is_default")]
    [ip] = api.get("/ips").data
    # The platform named and sized the router: the configuration sent neither.
    assert router["is_router"] and router["image"] == "router-2" and router["name"] == f"router-{rid}"
    [create] = fake.requests(op="ServerCreate")
    assert set(create["json"]) == {"server_type_id", "image", "networks", "public_ipv4"}
    assert create["json"]["networks"] == [network["id"]] and network["cidr"] == "10.20.0.0/24"
    assert ip["server_id"] == rid

    [forward] = api.get(f"/servers/{rid}/router/port-forwards").data
    assert (forward["id"], forward["public_port"], forward["target"], forward["target_port"]) == \
        (2000, "2222", "10.20.0.5", "22")
    rules = api.get(f"/servers/{rid}/router/firewall-rules").data
    assert [(r["id"], r["action"], r.get("destination"), r.get("interface")) for r in rules] == \
        [(2100, "accept", "10.20.0.5", None), (900000, "drop", None, "eth0")]
    assert api.get(f"/servers/{rid}/router/wireguard").data["enabled"] is True
    [device] = api.get(f"/servers/{rid}/router/wireguard/devices").data
    assert (device["id"], device["name"]) == ("dev1", "laptop")

    outputs = outputs_of(iac, env)
    assert outputs["router_id"] == rid and outputs["router_address"] == ip["address"]
    assert f"Address = {device['address']}/" in outputs["laptop_config"]

    plan_is_empty_then_destroy_leaves_nothing(iac, fake, env)


def test_router_example_outputs_a_configuration_when_the_tunnel_names_no_dns_or_keepalive(iac: IacRunner, fake,
                                                                                           plugin_mirror):
    env, api = apply_example(ROUTER, iac, fake, plugin_mirror)
    [router] = api.get("/servers").data
    # The platform may leave both out: the resource reads them as null, and a
    # null put into a template fails the output, and with it the run.
    set_tunnel(fake, router["id"], "wireguard", leave_out=("dns", "keepalive"))
    iac.run("apply", "-refresh-only", "-auto-approve", "-input=false", "-no-color", env=env)

    tunnel = api.get(f"/servers/{router['id']}/router/wireguard").data
    [device] = api.get(f"/servers/{router['id']}/router/wireguard/devices").data
    lines = outputs_of(iac, env)["laptop_config"].splitlines()
    assert [l for l in lines if l and not l.startswith("[")] == [
        f"Address = {device['address']}/24",
        f"PublicKey = {tunnel['public_key']}",
        f"Endpoint = {tunnel['endpoint']}",
        "AllowedIPs = " + ", ".join(tunnel["allowed_ips"]),
    ]

    plan_is_empty_then_destroy_leaves_nothing(iac, fake, env)
