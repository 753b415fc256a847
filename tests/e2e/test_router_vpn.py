"""End-to-end tests of a router's tunnels and devices: OpenTofu drives the
built plugin against the fake platform. kalvora_router_wireguard and its
device through apply, an empty second plan, a rename, import and destroy;
an uncertain device create, a busy router and a refusal; the OpenVPN twins
with the one-time profile, networks not pushed yet and a pending
revocation."""

from __future__ import annotations

from pathlib import Path

import pytest

from kvharness import flat
from kvsteps import HEADER, apply, init, plan_exit, run, state_of
from tests.fake_platform.client import ApiClient
from tests.fake_platform.families import router as routerfam
from tests.fake_platform.families.router_vpn import set_tunnel

KEY = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="

def make_router(fake) -> int:
    api = ApiClient(fake.url, fake.token)
    [net] = [n for n in api.get("/networks").data if n["is_default"]]
    answer = api.post("/servers", {"server_type_id": 1, "image": "router-2", "networks": [net["id"]],
                                   "public_ipv4": {"new": True}})
    assert answer.status == 201, answer
    return answer.data["id"]


def wireguard_config(router: int, enabled: str = "true", name: str = "laptop") -> str:
    return HEADER + f"""
resource "kalvora_router_wireguard" "t" {{
  server_id = {router}
  enabled   = {enabled}
}}

resource "kalvora_router_wireguard_device" "d" {{
  server_id  = kalvora_router_wireguard.t.server_id
  name       = "{name}"
  public_key = "{KEY}"
  depends_on = [kalvora_router_wireguard.t]
}}
"""


def tunnel_rec(fake, router: int, kind: str) -> dict:
    return fake.get("routers", router)[kind]


def wg_devices(fake, router: int) -> dict:
    return tunnel_rec(fake, router, "wireguard")["devices"]


def test_wireguard_lifecycle(tofu, fake):
    router = make_router(fake)
    init(tofu, wireguard_config(router))
    # The router is busy once: the client waits and sends again.
    fake.inject("RouterWireguardSet", "status", status=409, code="server_busy", retry_after=1)
    apply(tofu)
    assert len(fake.requests(op="RouterWireguardSet")) == 2
    tunnel = state_of(tofu, "kalvora_router_wireguard.t")
    assert tunnel["enabled"] and tunnel["interface"] == "wg90" and tunnel["port"] == 51820
    [dev] = wg_devices(fake, router).values()
    assert dev["name"] == "laptop"
    device = state_of(tofu, "kalvora_router_wireguard_device.d")
    assert device["id"] == dev["id"] and device["address"] == dev["address"]
    assert plan_exit(tofu) == 0

    # A new name changes the device in place.
    tofu.write(wireguard_config(router, name="phone"))
    apply(tofu)
    assert [d["name"] for d in wg_devices(fake, router).values()] == ["phone"]
    assert state_of(tofu, "kalvora_router_wireguard_device.d")["id"] == dev["id"]
    assert plan_exit(tofu) == 0

    # Forget both, import them back: nothing to do afterwards.
    run(tofu, "state", "rm", "kalvora_router_wireguard.t", "kalvora_router_wireguard_device.d")
    run(tofu, "import", "-input=false", "kalvora_router_wireguard.t", str(router))
    run(tofu, "import", "-input=false", "kalvora_router_wireguard_device.d", f"{router},{dev['id']}")
    assert plan_exit(tofu) == 0
    bad = run(tofu, "import", "-input=false", "kalvora_router_wireguard_device.x", f"{router},peer1", check=False)
    assert bad.returncode != 0

    # Destroy: the device goes, the tunnel stays as it is (with a warning).
    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    text = flat(res.stdout + res.stderr)
    assert "The WireGuard tunnel stays on the router as it is" in text
    assert f"the tunnel of router {router} is currently on" in text
    assert wg_devices(fake, router) == {}
    assert tunnel_rec(fake, router, "wireguard")["enabled"] is True


def test_wireguard_device_faults(tofu, fake):
    router = make_router(fake)
    # A device before its tunnel is on: refused by the platform.
    init(tofu, HEADER + f"""
resource "kalvora_router_wireguard_device" "d" {{
  server_id  = {router}
  name       = "laptop"
  public_key = "{KEY}"
}}
""")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert f"The WireGuard tunnel of router {router} is not enabled" in flat(res.stderr)

    # An uncertain create: the router took the device but the answer is lost.
    tofu.write(wireguard_config(router))
    fake.inject("RouterWireguardDeviceCreate", "status_after_commit", status=502, code="router_unreachable")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The router did not respond" in flat(res.stderr)
    [dev] = wg_devices(fake, router).values()
    # Applying again meets the device with its key and names the import.
    res = apply(tofu, check=False)
    text = flat(res.stderr)
    assert "A device with this public key already exists on the tunnel" in text
    assert f"terraform import <resource address> {router},<device ID>" in text
    run(tofu, "import", "-input=false", "kalvora_router_wireguard_device.d", f"{router},{dev['id']}")
    assert plan_exit(tofu) == 0

    # A device removed outside is planned again.
    api = ApiClient(fake.url, fake.token)
    assert api.delete(f"/servers/{router}/router/wireguard/devices/{dev['id']}").status == 200
    assert plan_exit(tofu) == 2
    apply(tofu)
    assert len(wg_devices(fake, router)) == 1

    # Switching the tunnel off is a change in place; the router did not
    # save it.
    routerfam.configure(fake, router, saved=False)
    tofu.write(wireguard_config(router, enabled="false"))
    res = apply(tofu)
    assert "The router did not save its configuration" in flat(res.stdout + res.stderr)
    assert tunnel_rec(fake, router, "wireguard")["enabled"] is False


def openvpn_config(router: int, name: str = "laptop") -> str:
    return HEADER + f"""
resource "kalvora_router_openvpn" "t" {{
  server_id = {router}
  enabled   = true
}}

resource "kalvora_router_openvpn_device" "d" {{
  server_id  = kalvora_router_openvpn.t.server_id
  name       = "{name}"
}}

output "profile" {{
  value     = kalvora_router_openvpn_device.d.profile
  sensitive = true
}}
"""


def test_openvpn_lifecycle(tofu, fake):
    router = make_router(fake)
    init(tofu, openvpn_config(router))
    apply(tofu)
    profile = run(tofu, "output", "-raw", "profile").stdout
    assert "PRIVATE KEY" in profile
    device = state_of(tofu, "kalvora_router_openvpn_device.d")
    assert device["id"] == "dev1" and device["serial"]
    assert plan_exit(tofu) == 0

    # A network attached to the router later: every plan says so until the
    # tunnel is switched on again through a replacement.
    routerfam.configure(fake, router, networks=["10.0.0.0/16", "10.1.0.0/24"])
    res = run(tofu, "plan", "-input=false")
    text = flat(res.stdout + res.stderr)
    assert "The OpenVPN tunnel has networks not pushed to devices yet" in text
    assert f"Networks 10.1.0.0/24 were attached to router {router}" in text
    apply(tofu, "-replace=kalvora_router_openvpn.t")
    res = run(tofu, "plan", "-input=false", "-detailed-exitcode", check=False)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "not pushed" not in flat(res.stdout + res.stderr)

    # A rename keeps the profile.
    tofu.write(openvpn_config(router, name="phone"))
    apply(tofu)
    assert run(tofu, "output", "-raw", "profile").stdout == profile

    # Imported, the device has no profile; nothing else to do.
    run(tofu, "state", "rm", "kalvora_router_openvpn_device.d")
    run(tofu, "import", "-input=false", "kalvora_router_openvpn_device.d", f"{router},dev1")
    assert state_of(tofu, "kalvora_router_openvpn_device.d")["profile"] is None
    assert plan_exit(tofu) == 0

    # The router misses the revocation: the destroy says the certificate
    # is still accepted.
    set_tunnel(fake, router, "openvpn", revocation_fails=True)
    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    text = flat(res.stdout + res.stderr)
    assert "The router has not received the certificate revocation yet" in text
    assert "The OpenVPN tunnel stays on the router as it is" in text
    assert tunnel_rec(fake, router, "openvpn")["devices"] == {}


@pytest.mark.parametrize("example", ["kalvora_router_wireguard_device", "kalvora_router_openvpn_device"])
def test_the_example_applies_and_destroys(tofu, fake, example):
    router = make_router(fake)
    src = Path(__file__).resolve().parents[2] / "examples" / "resources" / example
    tofu.write((src / "resource.tf").read_text(), "main.tf")
    tofu.write(HEADER, "provider.tf")
    tofu.init(plugin_dir=tofu.mirror, env=tofu.fake_env)
    apply(tofu, f"-var=router_id={router}")
    res = run(tofu, "plan", "-detailed-exitcode", "-input=false", f"-var=router_id={router}", check=False)
    assert res.returncode == 0, res.stdout + res.stderr
    run(tofu, "destroy", "-auto-approve", "-input=false", f"-var=router_id={router}")
    kind = "wireguard" if "wireguard" in example else "openvpn"
    assert tunnel_rec(fake, router, kind)["devices"] == {}
