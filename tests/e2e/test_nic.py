"""End-to-end tests of kalvora_network_interface: OpenTofu drives the built
plugin against the fake platform. One lifecycle (add a private and a public
card, an empty second plan, change addresses and the link, import, destroy)
and the faults that matter: an add whose answer was lost, a busy server and
refusals."""

from __future__ import annotations

from kvsteps import HEADER, run, init, apply, plan_exit, text_of, new_server
from tests.fake_platform.client import ApiClient


def free_ip(fake) -> int:
    answer = ApiClient(fake.url, fake.token).post("/ips", {})
    assert answer.status == 201, answer
    return answer.data["id"]


def cards(fake, server_id: int) -> dict:
    answer = ApiClient(fake.url, fake.token).get(f"/servers/{server_id}/network-interfaces")
    return {c["id"]: c for c in answer.data}


def config(server_id: int, lan: int, ips: list[int], link_down: bool = False, private=True) -> str:
    text = HEADER + f"""
resource "kalvora_network_interface" "pub" {{
  server_id = {server_id}
  public    = true
  ips       = {ips}
}}

output "pub_slot" {{
  value = kalvora_network_interface.pub.id
}}
"""
    if private:
        text += f"""
resource "kalvora_network_interface" "priv" {{
  server_id  = {server_id}
  network_id = {lan}
  link_down  = {str(link_down).lower()}
}}
"""
    return text


def test_nic_lifecycle(tofu, fake):
    first = fake.put("networks", {"name": "first"})["id"]
    lan = fake.put("networks", {"name": "lan"})["id"]
    server = new_server(fake, networks=[first])
    sid = server["id"]
    a, b = free_ip(fake), free_ip(fake)

    init(tofu, config(sid, lan, [b, a]))
    res = run(tofu, "plan", "-input=false")
    assert "Adding the card will restart the server" in text_of(res)
    apply(tofu)
    got = cards(fake, sid)
    assert sorted(got) == ["net0", "net1", "net2"]
    pub = next(c for c in got.values() if c["public"])
    priv = next(c for c in got.values() if c.get("network_id") == lan)
    assert sorted(ip["id"] for ip in pub["ips"]) == [a, b]
    assert not priv["link_down"]
    # The add request never carries the addresses: a second request does.
    adds = fake.requests(op="ServerNicCreate")
    assert len(adds) == 2 and all("ips" not in (r["json"] or {}) for r in adds)
    assert [r["json"] for r in fake.requests(op="ServerNicUpdate")] == [{"ips": sorted([a, b])}]
    assert plan_exit(tofu) == 0

    # Take one address off and disconnect the private card.
    tofu.write(config(sid, lan, [b], link_down=True))
    res = run(tofu, "plan", "-input=false")
    text = text_of(res)
    assert "The addresses taken off will keep being billed" in text
    assert f"Addresses [{a}] leave card {pub['id']}" in text
    apply(tofu)
    got = cards(fake, sid)
    assert [ip["id"] for ip in got[pub["id"]]["ips"]] == [b]
    assert got[priv["id"]]["link_down"]
    assert "server_id" not in fake.get("ips", a)      # back in the pool, still billed
    assert plan_exit(tofu) == 0

    # Import the private card anew.
    run(tofu, "state", "rm", "kalvora_network_interface.priv")
    run(tofu, "import", "-input=false", "kalvora_network_interface.priv", f"{sid},{priv['id']}")
    assert plan_exit(tofu) == 0

    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    text = text_of(res)
    assert "The card's addresses will keep being billed" in text
    assert "The addresses of the removed card keep being billed" in text
    assert sorted(cards(fake, sid)) == ["net0"]
    assert "server_id" not in fake.get("ips", b)


def test_nic_faults(tofu, fake):
    lan = fake.put("networks", {"name": "lan"})["id"]
    server = new_server(fake, networks=[lan], public_ipv4={"new": True})
    sid = server["id"]
    taken = server["ips"][0]["id"]

    # A refusal before anything is created: the address is the server's own.
    init(tofu, config(sid, lan, [taken], private=False))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The address is already attached to another server" in text_of(res)
    assert not fake.requests(op="ServerNicCreate")

    # The platform refuses a network it does not know.
    tofu.write(HEADER + f"""
resource "kalvora_network_interface" "priv" {{
  server_id  = {sid}
  network_id = 999
}}
""")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The network was not found" in text_of(res)

    # The answer to the add is lost after the platform did the work, and the
    # server is busy once: the resend under the same key gets the stored
    # answer, so exactly one card comes out.
    fake.inject("ServerNicCreate", "drop_after_commit")
    fake.inject("ServerNicUpdate", "status", status=409, retry_after=1)
    ip = free_ip(fake)
    tofu.write(config(sid, lan, [ip], private=False))
    apply(tofu)
    got = cards(fake, sid)
    assert len(got) == 3
    assert [r["outcome"] for r in fake.requests(op="ServerNicCreate")][-2:] == ["dropped", "replayed"]
    assert plan_exit(tofu) == 0

    # The card the server was created with cannot be removed.
    run(tofu, "state", "rm", "kalvora_network_interface.pub")
    tofu.write(HEADER + f"""
import {{
  to = kalvora_network_interface.own
  id = "{sid},net1"
}}

resource "kalvora_network_interface" "own" {{
  server_id  = {sid}
  network_id = {lan}
}}
""")
    apply(tofu)
    tofu.write(HEADER)
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The card the server was created with cannot be removed" in text_of(res)
