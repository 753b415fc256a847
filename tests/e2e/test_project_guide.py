"""What the guide "A project end to end" tells a user about replacing a
server, held against OpenTofu and Terraform driving the built plugin on the
fake platform: which values known only during apply the plan warns about,
what create_before_destroy shows at plan and at apply (host behaviour, seen
with OpenTofu 1.12.6, Terraform 1.11.4 and 1.13.3), a smaller plan that
takes `-replace`, and a router whose `networks` change. What `taint` and
`-replace` do to an address taken with `new = true` is walked with the
public-addresses guide (test_guide_public_addresses.py)."""

from __future__ import annotations

import pytest

from kvharness import REPO_ROOT, SEEN_HOSTS, IacRunner
from kvsteps import HEADER, apply, init, outputs, plan, plan_exit, run, text_of
from tests.fake_platform.leftovers import leftovers

PASSWORD = "Kv7pQx2mZr9tLw"
LATE = "A replacement checks the new server only after the old one is destroyed"
SAME_NAME_AT_PLAN = "A server with this name already exists in the project"
SAME_NAME_AT_CREATE = "Another server with this name was already in the project"
ROUTER = REPO_ROOT / "examples" / "router"


def server(image="debian-12", networks="[kalvora_network.a.id]", extra="", address="new = true",
           sizing="cores = 2\n  memory_mb = 4096\n  disk_gb = 40", type_id=1) -> str:
    return f"""
resource "kalvora_server" "web" {{
  server_type_id = {type_id}
  image          = {image}
  name           = "web-1"
  {sizing}
  password       = "{PASSWORD}"
  networks       = {networks}
  public_ipv4    = {{ {address} }}
  {extra}
}}
"""


NETWORK_A = """
resource "kalvora_network" "a" {
  name = "a"
  cidr = "10.1.0.0/24"
}
"""
NETWORK_B = """
resource "kalvora_network" "b" {
  name = "b"
  cidr = "10.2.0.0/24"
}
"""


def plan_text(host: IacRunner, *extra) -> tuple[str, str]:
    """The plan's own text, and everything it printed with the frames taken out."""
    res = plan(host, *extra)
    return res.stdout, text_of(res)


@pytest.mark.parametrize("change, warned", [
    # A new network's ID in a list whose length is known is not counted.
    ({"networks": "[kalvora_network.b.id]"}, None),
    ({"networks": '[kalvora_network.a.id, kalvora_network.b.id]'}, None),
    # A whole list known only during apply is.
    ({"networks": "kalvora_network.b.id > 0 ? [kalvora_network.b.id] : []"}, "networks"),
    ({"image": 'kalvora_network.b.id > 0 ? "ubuntu-2404" : "debian-12"'}, "image"),
], ids=["new network in the list", "list grows by a new network", "whole list unknown", "image unknown"])
def test_a_replacement_warns_only_of_what_the_guide_says_it_counts(host, fake, change, warned):
    init(host, HEADER + NETWORK_A + server(image='"debian-12"'))
    apply(host)
    host.write(HEADER + NETWORK_A + NETWORK_B + server(**{"image": '"debian-12"', **change}))
    shown, text = plan_text(host)
    assert "kalvora_server.web must be replaced" in shown
    if warned is None:
        assert LATE not in text
    else:
        assert LATE in text
        assert f"This plan may replace server {fake.servers()[0]['id']}, and {warned} become known" in text


def test_create_before_destroy_names_the_other_server_only_during_apply(host, fake):
    lifecycle = "lifecycle {\n    create_before_destroy = true\n  }"
    init(host, HEADER + NETWORK_A + server(image='"debian-12"', extra=lifecycle))
    apply(host)
    [old] = fake.servers()

    host.write(HEADER + NETWORK_A + server(image='"ubuntu-2404"', extra=lifecycle))
    shown, text = plan_text(host)
    assert "kalvora_server.web must be replaced" in shown
    # The hosts drop the warnings of the new server's own plan, and show them
    # when they plan it again during apply: host behaviour, asserted for the
    # versions it was seen with.
    seen = host.kind in SEEN_HOSTS
    assert SAME_NAME_AT_CREATE not in text
    if seen:
        assert SAME_NAME_AT_PLAN not in text

    res = apply(host)
    text = text_of(res)
    assert SAME_NAME_AT_CREATE in text
    assert f'The project already had server {old["id"]} with the name "web-1"' in text
    if seen:
        assert SAME_NAME_AT_PLAN in text
        assert f'The project already has server {old["id"]} named "web-1"' in text
    [new] = fake.servers()
    assert new["id"] != old["id"] and new["image"] == "ubuntu-2404"


def test_a_smaller_plan_fails_in_place_and_takes_replace(host, fake):
    def config(plan_id):
        return HEADER + NETWORK_A + server(image='"debian-12"', type_id=2, sizing=f"plan_id = {plan_id}")

    init(host, config(102))
    apply(host)
    [old] = fake.servers()

    host.write(config(101))
    shown, text = plan_text(host)
    assert "kalvora_server.web will be updated in-place" in shown
    assert "The platform will refuse this plan: it is smaller than the server" in text
    res = apply(host, check=False)
    assert res.returncode != 0
    assert "A plan can only be changed to a larger one" in text_of(res)
    assert fake.servers()[0]["plan_id"] == 102

    apply(host, "-replace=kalvora_server.web")
    [new] = fake.servers()
    assert new["id"] != old["id"] and new["plan_id"] == 101
    assert plan_exit(host) == 0


def test_editing_a_routers_networks_replaces_it_with_everything_on_it(host, fake):
    text = (ROUTER / "main.tf").read_text()
    init(host, text)
    apply(host)
    [old] = fake.servers()
    before = outputs(host)["laptop_config"]

    networks = "networks       = [kalvora_network.office.id]"
    assert networks in text
    host.write(text.replace(networks, "networks       = [kalvora_network.office.id, kalvora_network.lab.id]")
               + '\nresource "kalvora_network" "lab" {\n  name = "lab"\n  cidr = "10.30.0.0/24"\n}\n')
    shown, _ = plan_text(host)
    for address in ("kalvora_server.router", "kalvora_router_firewall_rule.bastion_ssh",
                    "kalvora_router_firewall_rule.drop_from_internet", "kalvora_router_port_forward.bastion_ssh",
                    "kalvora_router_wireguard.vpn", "kalvora_router_wireguard_device.laptop"):
        assert f"# {address} must be replaced" in shown

    mark = fake.mark()
    apply(host)
    writes = [r["op"] for r in fake.requests(since=mark) if r["method"] != "GET"]
    # One delete for each rule, forward and device before the router goes;
    # nothing for the tunnel.
    gone = writes.index("ServerDelete")
    assert sorted(writes[:gone]) == ["RouterFirewallRuleDelete", "RouterFirewallRuleDelete",
                                     "RouterPortForwardDelete", "RouterWireguardDeviceDelete"]
    [new] = fake.servers()
    assert new["id"] != old["id"]
    assert len(fake.requests(op="RouterFirewallRuleCreate", since=mark)) == 2
    assert len(fake.requests(op="RouterWireguardDeviceCreate", since=mark)) == 1
    # The tunnel's key and endpoint are the new router's.
    after = outputs(host)["laptop_config"]
    changed = set(after.splitlines()) ^ set(before.splitlines())
    assert {line.split(" = ")[0] for line in changed} == {"PublicKey", "Endpoint"}

    run(host, "destroy", "-auto-approve", "-input=false")
    assert leftovers(fake.state()) == []

