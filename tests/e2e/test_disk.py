"""End-to-end tests of kalvora_disk: OpenTofu drives the built plugin
against the fake platform. One lifecycle (add, a second plan without
changes, growth, a refused shrink, import, destroy) and the faults that
matter: an add whose answer is lost, a busy server, refusals by code."""

from __future__ import annotations


from kvharness import flat
from kvsteps import HEADER, apply, init, new_server, plan_exit, run, state_of


def disk_config(server_id: int, size: int, extra: str = "") -> str:
    return HEADER + f"""
resource "kalvora_disk" "d" {{
  server_id = {server_id}
  size_gb   = {size}
  {extra}
}}

output "slot" {{
  value = kalvora_disk.d.id
}}
"""


def data_disks(fake, sid: int) -> dict:
    return {slot: d["size_gb"] for slot, d in (fake.get("servers", sid).get("_disks") or {}).items()}


def test_disk_lifecycle(tofu, fake):
    sid = new_server(fake, networks=[7])["id"]
    init(tofu, disk_config(sid, 30))
    res = apply(tofu)
    assert "Adding the disk will restart the server" in flat(res.stdout + res.stderr)
    assert data_disks(fake, sid) == {"scsi1": 30}
    assert run(tofu, "output", "-raw", "slot").stdout == "scsi1"
    assert state_of(tofu, "kalvora_disk.d")["is_system"] is False
    assert plan_exit(tofu) == 0

    # Growth in place, with a busy answer on the way.
    tofu.write(disk_config(sid, 45))
    fake.inject("ServerDiskUpdate", "status", status=409, code="server_busy", retry_after=1)
    res = apply(tofu)
    assert "The server will be restarted to grow the disk" in flat(res.stdout + res.stderr)
    assert data_disks(fake, sid) == {"scsi1": 45}
    assert len(fake.requests(op="ServerDiskUpdate")) == 2
    assert plan_exit(tofu) == 0

    # A shrink of a size this configuration applied is refused at plan time.
    tofu.write(disk_config(sid, 40))
    res = run(tofu, "plan", "-input=false", check=False)
    assert res.returncode != 0
    assert "A disk can only grow" in flat(res.stderr)
    assert "Currently 45 GB, the configuration asks for 40 GB." in flat(res.stderr)

    # Forget the disk and import it back: the next plan is empty.
    tofu.write(disk_config(sid, 45))
    run(tofu, "state", "rm", "kalvora_disk.d")
    run(tofu, "import", "-input=false", "kalvora_disk.d", f"{sid},scsi1")
    assert state_of(tofu, "kalvora_disk.d")["size_gb"] == 45
    assert plan_exit(tofu) == 0

    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    text = flat(res.stdout + res.stderr)
    assert "The disk will be destroyed together with its data, and the server shut down" in text
    assert data_disks(fake, sid) == {}


def test_disk_add_with_a_lost_answer_is_recorded_once(tofu, fake):
    # The platform adds the disk but the answer never arrives: the resend
    # under the same idempotency key gets the stored answer, and exactly one
    # disk is recorded.
    sid = new_server(fake, networks=[7])["id"]
    init(tofu, disk_config(sid, 30))
    fake.inject("ServerDiskCreate", "drop_after_commit")
    apply(tofu)
    assert data_disks(fake, sid) == {"scsi1": 30}
    assert state_of(tofu, "kalvora_disk.d")["id"] == "scsi1"
    assert plan_exit(tofu) == 0


def test_disk_refusals_and_a_disk_gone_outside(tofu, fake):
    sid = new_server(fake, networks=[7])["id"]
    fake.update("servers", sid, server_type_id=2)
    init(tofu, disk_config(sid, 30))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "On this server type the disks are managed by the plan" in flat(res.stderr)
    assert data_disks(fake, sid) == {}

    fake.update("servers", sid, server_type_id=1)
    apply(tofu)
    # A snapshot holds the disk: the destroy fails and the disk stays.
    disks = fake.get("servers", sid)["_disks"]
    disks["scsi1"]["_locked"] = True
    fake.update("servers", sid, _disks=disks)
    res = run(tofu, "destroy", "-auto-approve", "-input=false", check=False)
    assert res.returncode != 0
    assert "A snapshot holds the disk" in flat(res.stderr)

    # The disk vanishes outside: the refresh drops it, the plan adds it again.
    fake.update("servers", sid, _disks={})
    res = run(tofu, "plan", "-input=false")
    assert "1 to add" in res.stdout
