"""End-to-end tests of kalvora_server_firewall: OpenTofu drives the built
plugin against the fake platform. One lifecycle (write the whole firewall,
an empty second plan, change it, import, destroy without touching the
platform) and the faults that matter: the plan-time policy check, a busy
platform, a refusal and a half-applied change read back into state."""

from __future__ import annotations

from kvsteps import HEADER, run, apply, plan_exit, text_of, new_server
from tests.fake_platform.client import ApiClient

SSH = """
    {
      direction        = "in"
      action           = "accept"
      protocol         = "tcp"
      destination_port = "22"
      description      = "ssh from anywhere"
    },"""

PING = """
    {
      direction = "in"
      action    = "accept"
      protocol  = "icmp"
      enabled   = false
    },"""


def firewall(fake, sid: int) -> dict:
    return ApiClient(fake.url, fake.token).get(f"/servers/{sid}/firewall").data


def config(sid: int, rules: str, enabled: bool = True, policies: str = 'policy_in = "drop"\n  policy_out = "accept"',
           extra: str = "") -> str:
    return HEADER + f"""
resource "kalvora_server_firewall" "fw" {{
  server_id = {sid}
  enabled   = {str(enabled).lower()}
  {policies}
  {extra}
  rules = [{rules}
  ]
}}
"""


def test_firewall_lifecycle(tofu, fake):
    sid = new_server(fake, public_ipv4={"new": True})["id"]
    tofu.write(config(sid, SSH))
    tofu.init(plugin_dir=tofu.mirror, env=tofu.fake_env)
    apply(tofu)
    fw = firewall(fake, sid)
    assert fw["enabled"] and fw["policy_in"] == "drop"
    assert fw["rules"] == [{"action": "accept", "description": "ssh from anywhere", "destination_port": "22",
                            "direction": "in", "enabled": True, "protocol": "tcp"}]
    assert plan_exit(tofu) == 0

    # Another order, a disabled rule and inbound logging.
    tofu.write(config(sid, PING + SSH, extra='log_level_in = "info"'))
    apply(tofu)
    fw = firewall(fake, sid)
    assert [(r["protocol"], r["enabled"]) for r in fw["rules"]] == [("icmp", False), ("tcp", True)]
    assert fw["log_level_in"] == "info"
    assert plan_exit(tofu) == 0

    # Import: the state is read back whole, and the unchanged plan is not checked.
    run(tofu, "state", "rm", "kalvora_server_firewall.fw")
    run(tofu, "import", "-input=false", "kalvora_server_firewall.fw", str(sid))
    assert plan_exit(tofu) == 0

    mark = fake.mark()
    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    text = text_of(res)
    assert "The firewall stays on the server as it is" in text
    assert "It is currently on, with 2 rules in the set" in text
    assert not fake.requests(op="ServerFirewallSet", since=mark)
    assert firewall(fake, sid)["enabled"]


def test_firewall_faults(tofu, fake):
    sid = new_server(fake, public_ipv4={"new": True})["id"]
    private_only = new_server(fake, networks=[fake.put("networks", {"name": "lan"})["id"]])["id"]

    # Enabling without naming the policies stops at plan time.
    tofu.write(config(sid, SSH, policies=""))
    tofu.init(plugin_dir=tofu.mirror, env=tofu.fake_env)
    res = run(tofu, "plan", "-input=false", check=False)
    assert res.returncode != 0
    assert text_of(res).count("Name the policy when the firewall is enabled") == 2

    # A server without a public card cannot be filtered.
    tofu.write(config(private_only, SSH))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The server has no public card" in text_of(res)
    # ...but its rules can be stored while it is off; `rules = []` empties them.
    tofu.write(config(private_only, SSH, enabled=False, policies=""))
    apply(tofu)
    assert len(firewall(fake, private_only)["rules"]) == 1
    assert "policy_in" not in fake.requests(op="ServerFirewallSet")[-1]["json"]
    tofu.write(config(private_only, "", enabled=False, policies=""))
    apply(tofu)
    assert firewall(fake, private_only)["rules"] == []
    assert fake.requests(op="ServerFirewallSet")[-1]["json"]["rules"] == []

    # Busy once, then the platform fails half-way: the state is read back.
    tofu.write(config(sid, SSH))
    fake.inject("ServerFirewallSet", "status", status=429, retry_after=1)
    apply(tofu)
    firewall(fake, sid)
    fake.update("firewalls", sid, _fail_apply=1)
    tofu.write(config(sid, PING + SSH))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The platform did not finish applying the firewall change" in text_of(res)
    out = run(tofu, "state", "show", "kalvora_server_firewall.fw").stdout
    assert "icmp" in out            # what the platform holds now
    assert plan_exit(tofu) == 0
