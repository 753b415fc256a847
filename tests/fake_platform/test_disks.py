"""Data disks of a server."""

import pytest

SLIDER = {"server_type_id": 1, "image": "ubuntu-2404", "name": "web-1",
          "password": "Secret123456", "cores": 2, "memory_mb": 4096, "disk_gb": 20,
          "networks": [7]}


def server(api, **changes):
    answer = api.post("/servers", dict(SLIDER, **changes))
    assert answer.status == 201, answer
    return answer.data["id"]


def test_add_picks_the_lowest_free_slot_without_naming_it(fake, api):
    sid = server(api)
    assert api.get(f"/servers/{sid}/disks").data == [
        {"id": "scsi0", "is_system": True, "server_id": sid, "size_gb": 20}]
    for size in (30, 40):
        answer = api.post(f"/servers/{sid}/disks", {"size_gb": size})
        assert answer.status == 202 and answer.json["task"]["status"] == "succeeded", answer
        assert "id" not in answer.data
    assert api.delete(f"/servers/{sid}/disks/scsi1").status == 200
    api.post(f"/servers/{sid}/disks", {"size_gb": 50})
    disks = api.get(f"/servers/{sid}/disks").data
    assert [(d["id"], d["size_gb"]) for d in disks] == [("scsi0", 20), ("scsi1", 50), ("scsi2", 40)]


def test_grow_refuses_a_shrink_and_the_system_disk(fake, api):
    sid = server(api)
    api.post(f"/servers/{sid}/disks", {"size_gb": 30})
    answer = api.patch(f"/servers/{sid}/disks/scsi1", {"size_gb": 35})
    assert answer.status == 200 and answer.data["size_gb"] == 35
    assert api.get(f"/servers/{sid}/disks/scsi1").data["size_gb"] == 35
    assert api.patch(f"/servers/{sid}/disks/scsi1", {"size_gb": 10}).code == "disk_shrink_not_allowed"
    assert api.patch(f"/servers/{sid}/disks/scsi0", {"size_gb": 99}).code == "disk_is_system"
    assert api.delete(f"/servers/{sid}/disks/scsi0").code == "disk_is_system"
    assert api.get(f"/servers/{sid}/disks/scsi7").code == "disk_not_found"
    assert api.get("/servers/999/disks/scsi1").code == "server_not_found"


@pytest.mark.parametrize("flag,code", [("_locked", "disk_locked"), ("_iso", "iso_mounted")])
def test_delete_refusals(fake, api, flag, code):
    sid = server(api)
    api.post(f"/servers/{sid}/disks", {"size_gb": 30})
    rec = fake.get("servers", sid)
    if flag == "_locked":
        rec["_disks"]["scsi1"]["_locked"] = True
        fake.update("servers", sid, _disks=rec["_disks"])
    else:
        fake.update("servers", sid, _iso="ubuntu.iso")
    answer = api.delete(f"/servers/{sid}/disks/scsi1")
    assert (answer.status, answer.code) == (409, code)


def test_plans_routers_and_the_cap_refuse_adds(fake, api):
    sid = server(api)
    fake.update("servers", sid, _max_data_disks=1)
    assert api.post(f"/servers/{sid}/disks", {"size_gb": 30}).status == 202
    assert api.post(f"/servers/{sid}/disks", {"size_gb": 30}).code == "quota_exceeded"
    fake.update("servers", sid, server_type_id=2)
    assert api.post(f"/servers/{sid}/disks", {"size_gb": 30}).code == "resources_managed_by_plan"
    # Removal still works on a plan type.
    assert api.delete(f"/servers/{sid}/disks/scsi1").status == 200
    fake.update("servers", sid, is_router=True)
    assert api.post(f"/servers/{sid}/disks", {"size_gb": 30}).code == "server_type_not_supported"


def test_a_failed_task_leaves_no_disk(fake, api):
    sid = server(api)
    fake.program_task("ServerDiskCreate", outcome="failed", error_code="disk_failed")
    answer = api.post(f"/servers/{sid}/disks", {"size_gb": 30})
    assert answer.json["task"]["status"] == "failed"
    assert [d["id"] for d in api.get(f"/servers/{sid}/disks").data] == ["scsi0"]
