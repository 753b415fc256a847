"""End-to-end tests of the router's firewall rules and port forwards:
OpenTofu drives the built plugin against the fake platform. One lifecycle
(apply, an empty second plan, update, import, destroy) and the faults that
matter: a create whose answer is lost with the router unreachable, a busy
router, a refusal, and a rule deleted inside the router."""

from __future__ import annotations

import pytest

from kvsteps import HEADER, apply, init, plan_exit, run, text_of
from tests.fake_platform.families import router as routerfam


def router_record(fake, rid):
    return fake.get("routers", rid)


@pytest.fixture
def rid(fake):
    return routerfam.add_router(fake.platform)


def rules_config(rid, *, ssh_source='source = "192.0.2.0/24"', enabled="", forward_extra='target_port = "22"'):
    return HEADER + f"""
resource "kalvora_router_firewall_rule" "ssh" {{
  server_id        = {rid}
  priority         = 2100
  action           = "accept"
  protocol         = "tcp"
  destination      = "10.0.0.5"
  destination_port = "22"
  {ssh_source}
  description      = "ssh to the bastion"
  {enabled}
}}

resource "kalvora_router_firewall_rule" "rest" {{
  server_id = {rid}
  action    = "drop"
}}

resource "kalvora_router_port_forward" "ssh" {{
  server_id   = {rid}
  priority    = 2000
  public_port = "2222"
  target      = "10.0.0.5"
  {forward_extra}
}}
"""


def test_rules_and_forwards_lifecycle(tofu, fake, rid):
    init(tofu, rules_config(rid))
    apply(tofu)
    rec = router_record(fake, rid)
    rules = rec["firewall_rules"]
    assert sorted(rules) == ["2000", "2100"]          # the unnumbered rule took the lowest free one
    assert rules["2100"]["source"] == "192.0.2.0/24" and rules["2100"]["enabled"] is True
    fwd = rec["port_forwards"]["2000"]
    assert (fwd["protocol"], fwd["target_port"], fwd["interface"]) == ("tcp", "22", "eth0")
    assert plan_exit(tofu) == 0

    # Update in place: a removed source goes out as null, a disabled rule
    # sends only what changed; the forward moves to udp without target port.
    # The router does not save this time: the apply warns and succeeds.
    routerfam.configure(fake, rid, saved=False)
    mark = fake.mark()
    tofu.write(rules_config(rid, ssh_source="", enabled="enabled = false",
                            forward_extra='protocol = "udp"'))
    text = text_of(apply(tofu))
    assert "The router did not save its configuration" in text
    assert "0 added, 2 changed, 0 destroyed" in text
    [patch] = fake.requests(op="RouterFirewallRuleUpdate", since=mark)
    assert patch["json"] == {"enabled": False, "source": None}
    [patch] = fake.requests(op="RouterPortForwardUpdate", since=mark)
    assert patch["json"] == {"protocol": "udp", "target_port": None}
    rec = router_record(fake, rid)
    assert "source" not in rec["firewall_rules"]["2100"]
    assert "target_port" not in rec["port_forwards"]["2000"]
    routerfam.configure(fake, rid, saved=True)
    assert plan_exit(tofu) == 0

    # Import: forget both, take them back by "<server>,<number>".
    run(tofu, "state", "rm", "kalvora_router_firewall_rule.ssh", "kalvora_router_port_forward.ssh")
    run(tofu, "import", "-input=false", "kalvora_router_firewall_rule.ssh", f"{rid},2100")
    run(tofu, "import", "-input=false", "kalvora_router_port_forward.ssh", f"{rid},2000")
    assert plan_exit(tofu) == 0

    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    rec = router_record(fake, rid)
    assert rec["firewall_rules"] == {} and rec["port_forwards"] == {}


def single_forward(rid, public_port="8080", priority=2010):
    return HEADER + f"""
resource "kalvora_router_port_forward" "web" {{
  server_id   = {rid}
  priority    = {priority}
  public_port = "{public_port}"
  target      = "10.0.0.7"
  target_port = "80"
}}
"""


def test_router_faults(tofu, fake, rid):
    # A refusal of the platform, mapped to its message.
    init(tofu, single_forward(rid, public_port="20-25"))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The public port covers the router's management port" in text_of(res)
    assert router_record(fake, rid)["port_forwards"] == {}

    # The router answers busy once: the client waits and retries.
    tofu.write(single_forward(rid))
    fake.inject("RouterPortForwardCreate", "status", status=409, code="server_busy", retry_after=1)
    apply(tofu)
    assert [r["status"] for r in fake.requests(op="RouterPortForwardCreate")][-2:] == [409, 201]
    assert plan_exit(tofu) == 0

    # Deleted inside the router: the next plan creates it again.
    routerfam.configure(fake, rid, port_forwards={})
    assert plan_exit(tofu) == 2
    run(tofu, "state", "rm", "kalvora_router_port_forward.web")

    # The create lands but the router does not answer: the user is told to
    # import what may exist, and the import brings it under management.
    fake.inject("RouterPortForwardCreate", "status_after_commit", status=502, code="router_unreachable")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    text = text_of(res)
    assert "The router did not respond" in text and "The forward may have been created" in text
    assert f"terraform import <resource address> {rid},<forward number>" in text
    assert "2010" in router_record(fake, rid)["port_forwards"]
    run(tofu, "import", "-input=false", "kalvora_router_port_forward.web", f"{rid},2010")
    assert plan_exit(tofu) == 0

    # A change lands but the router's answer is lost: the update fails, and
    # the forward is read back, so the state holds what the router applied
    # and the next plan has nothing left to do.
    tofu.write(single_forward(rid).replace('target_port = "80"', 'target_port = "8080"'))
    fake.inject("RouterPortForwardUpdate", "status_after_commit", status=502, code="router_unreachable")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The router did not respond" in text_of(res)
    assert len(fake.requests(op="RouterPortForwardGet", since=0)) >= 1
    assert router_record(fake, rid)["port_forwards"]["2010"]["target_port"] == "8080"
    assert plan_exit(tofu) == 0
    run(tofu, "destroy", "-auto-approve", "-input=false")
    assert router_record(fake, rid)["port_forwards"] == {}
