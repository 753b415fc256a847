"""End-to-end tests of kalvora_ip: OpenTofu drives the built plugin against
the fake platform. One lifecycle (allocation from a pool, a second plan
without changes, import with the pool set afterwards, release) and the
faults that matter: a lost answer, a busy answer, refusals, an address held
by a server."""

from __future__ import annotations


from kvharness import flat
from kvsteps import HEADER, apply, init, new_server, plan_exit, run, state_of


def ip_config(pool: str = "") -> str:
    return HEADER + f"""
resource "kalvora_ip" "a" {{
  {pool}
}}

output "address" {{
  value = kalvora_ip.a.address
}}
"""


def test_ip_lifecycle(tofu, fake):
    init(tofu, ip_config("server_type_id = 1"))
    fake.inject("IpAllocate", "status", status=429)     # busy once, then taken
    apply(tofu)
    [ip] = fake.ips()
    assert ip["_pool"] == 1
    assert len(fake.requests(op="IpAllocate")) == 2
    state = state_of(tofu, "kalvora_ip.a")
    assert (state["id"], state["address"], state["server_id"]) == (ip["id"], ip["address"], None)
    assert run(tofu, "output", "-raw", "address").stdout == ip["address"]
    assert plan_exit(tofu) == 0

    # Imported without a pool, the configured pool is written into state in
    # place, without a call.
    run(tofu, "state", "rm", "kalvora_ip.a")
    run(tofu, "import", "-input=false", "kalvora_ip.a", str(ip["id"]))
    assert state_of(tofu, "kalvora_ip.a")["server_type_id"] is None
    res = run(tofu, "plan", "-input=false")
    assert "updated in-place" in res.stdout and "must be replaced" not in res.stdout
    mark = fake.mark()
    apply(tofu)
    assert [r for r in fake.requests(since=mark) if r["method"] != "GET"] == []
    assert state_of(tofu, "kalvora_ip.a")["server_type_id"] == 1
    assert plan_exit(tofu) == 0

    # Another pool now replaces the address.
    tofu.write(ip_config("server_type_id = 4"))
    res = run(tofu, "plan", "-input=false")
    assert "must be replaced" in res.stdout

    tofu.write(ip_config("server_type_id = 1"))
    run(tofu, "destroy", "-auto-approve", "-input=false")
    assert fake.ips() == []


def test_ip_lost_answer_names_the_address_to_import(tofu, fake):
    init(tofu, ip_config())
    fake.inject("IpAllocate", "status_after_commit", status=500)
    res = apply(tofu, check=False)
    assert res.returncode != 0
    [ip] = fake.ips()
    text = flat(res.stderr)
    assert "Could not take a public address" in text
    assert "MEANWHILE THE PROJECT GAINED ADDRESSES IT DID NOT HAVE BEFORE THE REQUEST" in text
    assert f"{ip['address']} (ID {ip['id']})" in text

    # Importing it as told brings it under management.
    run(tofu, "import", "-input=false", "kalvora_ip.a", str(ip["id"]))
    assert plan_exit(tofu) == 0


def test_ip_refusal_and_an_attached_address(tofu, fake):
    init(tofu, ip_config())
    fake.inject("IpAllocate", "status", status=409, code="no_free_ips")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "Could not take a public address" in flat(res.stderr)
    assert "MEANWHILE" not in flat(res.stderr)
    assert len(fake.requests(op="IpList")) == 1

    apply(tofu)
    [ip] = fake.ips()
    sid = new_server(fake, networks=[7])["id"]
    fake.update("ips", ip["id"], server_id=sid, primary=False)
    res = run(tofu, "destroy", "-auto-approve", "-input=false", check=False)
    assert res.returncode != 0
    text = flat(res.stdout + res.stderr)
    assert "The address is currently attached to a server" in text
    assert "The address is held by a server" in text
    assert f"Address {ip['address']}, server {sid}." in text
    assert len(fake.ips()) == 1

    # The address gone outside: the refresh drops it.
    fake.remove("ips", ip["id"])
    res = run(tofu, "plan", "-input=false")
    assert "1 to add" in res.stdout


SERVER_WITH_IP = HEADER + """
resource "kalvora_ip" "a" {
  server_type_id = 1
}

resource "kalvora_server" "s" {
  server_type_id = 1
  image          = "debian-12"
  name           = "web-1"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 20
  password       = "Kv7pQx2mZr9tLw"
  public_ipv4    = { id = kalvora_ip.a.id }
}

resource "kalvora_disk" "d" {
  server_id = kalvora_server.s.id
  size_gb   = 30
}
"""


def test_ip_and_disk_of_a_server_destroyed_in_the_same_run(tofu, fake):
    init(tofu, SERVER_WITH_IP)
    # The server is created in the same apply: the plan has no restart
    # warning for its disk (the server id is not known yet).
    res = run(tofu, "plan", "-input=false")
    assert "Adding the disk will restart the server" not in flat(res.stdout + res.stderr)
    apply(tofu)
    [ip] = fake.ips()
    [server] = fake.servers()
    assert ip["server_id"] == server["id"]
    assert {s: d["size_gb"] for s, d in server["_disks"].items()} == {"scsi1": 30}
    assert plan_exit(tofu) == 0

    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    text = flat(res.stdout + res.stderr)
    # The server goes first and keeps the address; the address is then
    # released, and nobody warns about an attachment or a left-behind address.
    assert "The address is currently attached to a server" not in text
    assert "keep being billed" not in text
    assert fake.ips() == [] and fake.servers() == []
