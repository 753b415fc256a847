"""Disks of a server: the system disk `scsi0` (its size is the server's
`disk_gb`) and data disks in slots the platform picks (the lowest free
`scsiN`, N >= 1). Data disks live in the server record under `_disks`
(slot -> {"size_gb", "_locked"}), so they go with the server.

The add request names no slot: the disk appears in its slot when the task
lands. Any disk operation restarts a running server (event "restarted");
deleting a disk shuts the server down (event "shutdown", power off).

Refusals: a server type sold as plans answers 422
`resources_managed_by_plan` to adds and growths (removal still works); a
router 422 `server_type_not_supported`; the system disk 400
`disk_is_system` to growths and deletions; a smaller size 400
`disk_shrink_not_allowed`; a disk with `_locked` (a snapshot) 409
`disk_locked`; a server with `_iso` set (an inserted image) 409
`iso_mounted` on deletion; more data disks than the server's
`_max_data_disks` 422 `quota_exceeded`; a busy server 409 `server_busy`.
"""

from ..router import route
from ..wire import ApiError, Reply, want_int
from .catalog import server_type
from .servers import ensure_free, server_or_404

SYSTEM_SLOT = "scsi0"


def _data_disks(rec):
    return rec.setdefault("_disks", {})


def _slot_number(slot):
    return int(slot[4:]) if slot.startswith("scsi") and slot[4:].isdigit() else -1


def _render(rec, slot):
    if slot == SYSTEM_SLOT:
        return {"id": SYSTEM_SLOT, "is_system": True, "server_id": rec["id"],
                "size_gb": rec.get("disk_gb")}
    disk = _data_disks(rec)[slot]
    return {"id": slot, "is_system": False, "server_id": rec["id"],
            "size_gb": disk["size_gb"]}


def _disks_of(rec):
    slots = sorted(_data_disks(rec), key=_slot_number)
    return [_render(rec, SYSTEM_SLOT)] + [_render(rec, s) for s in slots]


def _free_slot(rec):
    taken = {_slot_number(s) for s in _data_disks(rec)}
    n = 1
    while n in taken:
        n += 1
    return f"scsi{n}"


def _refuse_writes_by_type(call, rec):
    if rec.get("is_router"):
        raise ApiError(422, "server_type_not_supported",
                       "the disks of a router are managed by the platform")
    stype = server_type(call, rec["server_type_id"])
    if stype.get("pricing_mode") == "plans":
        raise ApiError(422, "resources_managed_by_plan",
                       f"server type {stype['name']} sets its disks by plan")


def _disk_or_404(call, rec):
    slot = call.arg("disk")
    if slot != SYSTEM_SLOT and slot not in _data_disks(rec):
        raise ApiError(404, "disk_not_found", f"disk {slot} not found on server {rec['id']}")
    return slot


def _restart(rec):
    if rec.get("power"):
        rec["_events"].append("restarted")


def _size(call):
    return want_int(call.json(), "size_gb", required=True, minimum=1)


@route("GET", "/servers/{id:int}/disks", "ServerDiskList", not_found_code="server_not_found")
def disk_list(call):
    return _disks_of(server_or_404(call))


@route("POST", "/servers/{id:int}/disks", "ServerDiskCreate", not_found_code="server_not_found")
def disk_create(call):
    rec = server_or_404(call)
    size = _size(call)
    _refuse_writes_by_type(call, rec)
    ensure_free(call, rec)
    cap = rec.get("_max_data_disks")
    if cap is not None and len(_data_disks(rec)) >= cap:
        raise ApiError(422, "quota_exceeded",
                       f"at most {cap} data disks per server; the server has {len(_data_disks(rec))}")

    def done():
        _data_disks(rec)[_free_slot(rec)] = {"size_gb": size}
        _restart(rec)

    task = call.start_task(done, None, ("servers", rec["id"]))
    # The answer does not name the slot: it is picked when the work lands.
    return Reply({"server_id": rec["id"], "size_gb": size}, status=202, task=task)


@route("GET", "/servers/{id:int}/disks/{disk}", "ServerDiskGet", not_found_code="disk_not_found")
def disk_get(call):
    rec = server_or_404(call)
    return _render(rec, _disk_or_404(call, rec))


@route("PATCH", "/servers/{id:int}/disks/{disk}", "ServerDiskUpdate", not_found_code="disk_not_found")
def disk_update(call):
    rec = server_or_404(call)
    slot = _disk_or_404(call, rec)
    size = _size(call)
    if slot == SYSTEM_SLOT:
        raise ApiError(400, "disk_is_system",
                       "the system disk is sized with disk_gb of the server")
    _refuse_writes_by_type(call, rec)
    ensure_free(call, rec)
    disk = _data_disks(rec)[slot]
    if size < disk["size_gb"]:
        raise ApiError(400, "disk_shrink_not_allowed",
                       f"disk {slot} is {disk['size_gb']} GB and cannot shrink")

    def done():
        disk["size_gb"] = size
        _restart(rec)

    task = call.start_task(done, None, ("servers", rec["id"]))
    return Reply(_render(rec, slot), task=task)


@route("DELETE", "/servers/{id:int}/disks/{disk}", "ServerDiskDelete", not_found_code="disk_not_found")
def disk_delete(call):
    rec = server_or_404(call)
    slot = _disk_or_404(call, rec)
    if slot == SYSTEM_SLOT:
        raise ApiError(400, "disk_is_system", "the system disk goes with the server")
    if rec.get("is_router"):
        raise ApiError(422, "server_type_not_supported",
                       "the disks of a router are managed by the platform")
    ensure_free(call, rec)
    if _data_disks(rec)[slot].get("_locked"):
        raise ApiError(409, "disk_locked", f"a snapshot holds disk {slot}")
    if rec.get("_iso"):
        raise ApiError(409, "iso_mounted", "an image is inserted in the server's drive")

    def done():
        _data_disks(rec).pop(slot, None)
        if rec.get("power"):
            rec["power"] = False
            rec["status"] = "stopped"
            rec["_events"].append("shutdown")

    task = call.start_task(done, None, ("servers", rec["id"]))
    return Reply({"deleted": slot, "server_id": rec["id"]}, task=task)

