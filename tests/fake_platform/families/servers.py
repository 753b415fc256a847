"""Servers: create with every body member, read, list, update (rename,
resize, plan change, disk growth), delete with `release_ips`, power actions
and labels, with status transitions carried by tasks.

A server record holds the API's members plus the fake's own bookkeeping
under "_" members (never sent): `_events` (what happened to it, for tests:
"created", "restarted", "power-off", ...), `_networks`, `_ssh_keys`,
`_deleting` (the release choice of a running deletion),
`_report_release_ips` (set it to override, or null to leave out, the
`release_ips` a deletion reports) and `_keep_released_ips` (true: released
addresses stay listed in the project after the deletion).
"""

import re

from ..call import public
from ..router import route
from ..wire import (ApiError, Reply, invalid, want_bool, want_int, want_list,
                    want_str)
from . import ips as ipfam
from .catalog import images_of, pricing_of, server_type
from .ssh_keys import fingerprint

BUSY = {"starting", "stopping", "shutdown", "rebooting", "resetting", "reset",
        "creating", "rebuild", "removing", "resize", "updating", "backup",
        "templating", "rollback"}
_HOST_LABEL = re.compile(r"^(?!-)[A-Za-z0-9-]{1,63}(?<!-)$")


def valid_hostname(name):
    return len(name) <= 253 and all(_HOST_LABEL.match(p) for p in name.split("."))


def render(project, rec):
    """The Server record as the API sends it, addresses filled in."""
    out = public(rec)
    ips = ipfam.ips_of_server(project, rec["id"])
    out["ips"] = public(ips)
    primary = next((ip for ip in ips if ip["primary"]), ips[0] if ips else None)
    out["ipv4"] = primary["address"] if primary else ""
    out["ipv6"] = f"2001:db8::{rec['id']:x}" if primary else ""
    return out


def server_or_404(call):
    rec = call.table("servers").get(call.arg("id"))
    if rec is None:
        raise ApiError(404, "server_not_found", f"server {call.arg('id')} not found")
    return rec


def ensure_free(call, rec):
    if rec["status"] in BUSY:
        raise ApiError(409, "server_busy",
                       f"server {rec['id']} is busy ({rec['status']}); try again later",
                       retry_after=call.platform.busy_retry_after)


def _gb(memory_mb):
    return -(-memory_mb // 1024)


def _size_from_body(call, body, stype, pricing, image):
    """Cores, memory, disk, plan, package and cards of a new server by the
    type's pricing mode."""
    mode = stype["pricing_mode"]
    cores = want_int(body, "cores", minimum=1)
    memory_mb = want_int(body, "memory_mb", minimum=1)
    disk_gb = want_int(body, "disk_gb", minimum=1)
    plan_id = want_int(body, "plan_id")
    package_key = want_str(body, "gpu_package")
    gpus_in = body.get("gpus")
    size = {"plan_id": None, "gpu_package": None, "gpus": None}
    if mode == "plans":
        if plan_id is None:
            raise ApiError(400, "plan_required", "this server type is sold as plans: give plan_id")
        plan = _plan(pricing, plan_id)
        size.update(cores=plan["cores"], memory_mb=plan["memory_gb"] * 1024,
                    disk_gb=plan["disk_gb"], plan_id=plan_id)
        if disk_gb is not None and disk_gb > plan["disk_gb"]:
            size["disk_gb"] = disk_gb
    elif mode == "fixed":
        if not package_key:
            raise ApiError(400, "gpu_package_required",
                           "this server type is sold as GPU packages: give gpu_package")
        pkg = next((p for p in pricing.get("gpu_packages") or []
                    if (p.get("key") or "").lower() == package_key.strip().lower()), None)
        if pkg is None:
            raise ApiError(404, "gpu_package_not_found", f"no GPU package {package_key}")
        size.update(cores=pkg["cores"], memory_mb=pkg["memory_gb"] * 1024,
                    disk_gb=pkg["disk_gb"], gpu_package=pkg["key"],
                    gpus=[{"count": pkg.get("gpu_count", 1), "model": pkg.get("gpu_model")}])
    else:
        if plan_id is not None:
            raise ApiError(400, "plan_not_supported", "this server type is sized by sliders",
                           invalid_params=[("plan_id", "not used by this server type")])
        missing = [n for n, v in (("cores", cores), ("memory_mb", memory_mb),
                                  ("disk_gb", disk_gb)) if v is None]
        if missing:
            raise ApiError(400, "invalid_request", "cores, memory_mb and disk_gb are required",
                           invalid_params=[(n, "is required") for n in missing])
        size.update(cores=cores, memory_mb=memory_mb // 1024 * 1024, disk_gb=disk_gb)
        if stype.get("gpu"):
            size["gpus"] = _cards(pricing, gpus_in)
        elif gpus_in:
            raise invalid("gpus", "this server type has no cards to pick")
        check_limits(pricing, size["cores"], memory_mb, disk_gb, body.get("disk_type"),
                     size["gpus"])
    for name, need, have in (("cores", image.get("min_cores"), size["cores"]),
                             ("disk_gb", image.get("min_disk_gb"), size["disk_gb"]),
                             ("memory_mb", image.get("min_memory_gb"), _gb(size["memory_mb"]))):
        if need is not None and have < need:
            raise invalid(name, f"the image needs at least {need}")
    return size


def _plan(pricing, plan_id):
    plan = next((p for p in pricing.get("plans") or [] if p.get("id") == plan_id), None)
    if plan is None:
        raise ApiError(404, "plan_not_found", f"plan {plan_id} is not sold for this server type")
    return plan


def _cards(pricing, gpus_in):
    if not gpus_in:
        raise ApiError(400, "gpus_required", "this server type needs gpus")
    if not isinstance(gpus_in, list):
        raise invalid("gpus", "must be a list")
    models = {m.get("key") for m in pricing.get("gpu_models") or []}
    counts = {}
    for item in gpus_in:
        if not isinstance(item, dict) or not isinstance(item.get("model"), str) \
                or not isinstance(item.get("count"), int) or item["count"] < 1:
            raise invalid("gpus", "each entry needs model and a positive count")
        if item["model"] not in models:
            raise ApiError(404, "gpu_model_not_found", f"no card model {item['model']}")
        counts[item["model"]] = counts.get(item["model"], 0) + item["count"]
    return [{"count": c, "model": m} for m, c in counts.items()]


def check_limits(pricing, cores, memory_mb, disk_gb, disk_type, gpus):
    limits = pricing.get("limits") or {}
    problems = []
    if cores is not None and limits.get("cpu") and cores > limits["cpu"]:
        problems.append(("cores", f"at most {limits['cpu']}"))
    if memory_mb is not None and limits.get("ram_gb") and _gb(memory_mb) > limits["ram_gb"]:
        problems.append(("memory_mb", f"at most {limits['ram_gb'] * 1024}"))
    if disk_gb is not None:
        cap = disk_cap(limits, disk_type)
        if disk_gb > cap:
            problems.append(("disk_gb", f"at most {cap}"))
    if gpus and limits.get("gpus") and sum(g["count"] for g in gpus) > limits["gpus"]:
        problems.append(("gpus", f"at most {limits['gpus']} cards"))
    if problems:
        raise ApiError(400, "limit_exceeded", "the order exceeds the limits of the server type",
                       invalid_params=problems)


def disk_cap(limits, disk_type=None):
    """Largest system disk: the class's limit, or the larger of the two; a
    limit that is absent or below 1 stands for 5000 GB."""
    ceph, local = limits.get("disk_gb_ceph"), limits.get("disk_gb_local")
    if disk_type == "ceph" and ceph is not None:
        return ceph if ceph >= 1 else 5000
    if disk_type == "local" and local is not None:
        return local if local >= 1 else 5000
    a = ceph if ceph is not None else local
    b = local if local is not None else ceph
    return max(a if a is not None and a >= 1 else 5000, b if b is not None and b >= 1 else 5000)


def _pick_host(call, stype, host):
    entry = call.platform.catalog["hosts"].get(stype["id"])
    if host is None:
        if entry and entry.get("host_selection"):
            first = next((h for h in sorted(entry["hosts"], key=lambda h: h["name"])
                          if h.get("accepting")), None)
            return first["name"] if first else None
        return None
    if not entry or not entry.get("host_selection"):
        raise ApiError(400, "host_not_supported",
                       f"server type {stype['id']} does not place servers on named hosts")
    found = next((h for h in entry["hosts"] if h["name"] == host), None)
    if found is None:
        raise ApiError(404, "host_not_found", f"no host {host}")
    if not found.get("accepting"):
        raise ApiError(409, "host_not_accepting", f"host {host} takes no new servers")
    return host


def _take_address(call, form, type_id, server_id):
    """Reserves the public address a create asks for; returns it or None."""
    if form is None or form == {}:
        return None
    if not isinstance(form, dict):
        raise invalid("public_ipv4", "must be an object")
    ip_id = want_int(form, "id")
    if ip_id is not None:
        ip = call.table("ips").get(ip_id)
        # Taken and foreign addresses look the same: the address is not
        # available to this request.
        if ip is None or ip.get("server_id") or ip.get("_pool") not in (None, type_id):
            raise ApiError(404, "ip_not_found", f"address {ip_id} is not available")
        return ip
    if want_bool(form, "new"):
        return ipfam.new_ip(call, type_id)
    if want_bool(form, "reuse"):
        free = sorted((ip for ip in call.table("ips").values()
                       if not ip.get("server_id") and ip.get("_pool") in (None, type_id)),
                      key=lambda ip: ip["id"])
        return free[0] if free else ipfam.new_ip(call, type_id)
    raise ApiError(400, "invalid_request",
                   "public_ipv4 needs id, new = true or reuse = true",
                   invalid_params=[("public_ipv4", "new and reuse are both false")])


@route("GET", "/servers", "ServerList")
def server_list(call):
    return [render(call.project, s) for s in
            sorted(call.table("servers").values(), key=lambda s: s["id"])]


@route("GET", "/servers/{id:int}", "ServerGet", not_found_code="server_not_found")
def server_get(call):
    call.platform.tasks.touch("servers", call.arg("id"))
    return render(call.project, server_or_404(call))


@route("POST", "/servers", "ServerCreate")
def server_create(call):
    call.project.check_orders_open()
    body = call.json()
    type_id = want_int(body, "server_type_id", required=True)
    image_id = want_str(body, "image", required=True, allow_empty=False)
    stype = server_type(call, type_id)
    image = next((i for i in images_of(call, type_id) if i["id"] == image_id), None)
    if image is None:
        raise ApiError(404, "image_not_found", f"no image {image_id} for server type {type_id}")
    if image.get("type") in ("iso", "useriso"):
        raise ApiError(400, "image_not_supported",
                       f"image {image_id} cannot be the image of a new server")
    is_router = image.get("type") == "router"
    name = want_str(body, "name")
    password = want_str(body, "password")
    ssh_keys = want_list(body, "ssh_keys", int) or []
    ssh_public_keys = want_list(body, "ssh_public_keys", str) or []
    networks = want_list(body, "networks", int) or []
    accept_license = want_bool(body, "accept_license")
    disk_type = want_str(body, "disk_type")
    setup = body.get("setup")
    if setup is not None and not (isinstance(setup, dict)
                                  and all(isinstance(v, str) for v in setup.values())):
        raise invalid("setup", "must map keys to texts")
    if not is_router:
        if not name:
            raise ApiError(400, "name_required", "a server needs a name")
        if not valid_hostname(name):
            raise invalid("name", "must be a host name")
    if image.get("category") == "windows" and not password:
        # SSH keys do not work on Windows: without the password nobody gets in.
        raise ApiError(400, "credentials_required", "a Windows server needs a password")
    if not is_router and not password and not ssh_keys and not ssh_public_keys:
        raise ApiError(400, "credentials_required",
                       "give a password or SSH keys, or nobody can log in")
    if image.get("licensed") and accept_license is not True:
        raise ApiError(400, "license_not_accepted", "the image's licence must be accepted")
    if accept_license and not image.get("licensed"):
        raise invalid("accept_license", "the image has no licence to accept")
    if not is_router and not networks and not body.get("public_ipv4"):
        raise ApiError(400, "network_required",
                       "a server needs a private network or a public address")
    if disk_type is not None:
        if not stype.get("gpu"):
            raise invalid("disk_type", "the storage class is part of this server type")
        if disk_type not in ("local", "ceph"):
            raise invalid("disk_type", "must be local or ceph")
    pool = call.account_table("ssh_keys")
    for key_id in ssh_keys:
        if key_id not in pool:
            raise ApiError(404, "ssh_key_not_found", f"SSH key {key_id} not found")
    pricing = pricing_of(call, type_id)
    if is_router:
        # The platform sizes a router itself.
        size = {"cores": 1, "memory_mb": 1024, "disk_gb": 10, "plan_id": None,
                "gpu_package": None, "gpus": None}
    else:
        size = _size_from_body(call, body, stype, pricing, image)
    host = _pick_host(call, stype, want_str(body, "host"))

    server_id = call.next_id("servers")
    address = _take_address(call, body.get("public_ipv4"), type_id, server_id)
    if address is not None:
        ipfam.attach(address, server_id, True)
    rec = {
        "admin_user": image.get("admin_user", "root"),
        "cores": size["cores"],
        "disk_gb": size["disk_gb"],
        "disk_type": (disk_type or "local") if stype.get("gpu") else None,
        "gpu_package": size["gpu_package"],
        "host": host,
        "id": server_id,
        "image": image_id,
        "image_name": image.get("name", ""),
        "is_router": is_router,
        "memory_mb": size["memory_mb"],
        "name": name if not is_router else f"router-{server_id}",
        "pending_reboot": False,
        "plan_id": size["plan_id"],
        "power": False,
        "server_type": stype["name"],
        "server_type_id": type_id,
        "setup_failed": False,
        "ssh_key_fingerprints": [pool[k]["fingerprint"] for k in ssh_keys]
        + [fingerprint(k.strip()) for k in ssh_public_keys],
        "status": "creating",
        "tags": [],
        "uptime_seconds": None,
        "_events": ["created"],
        "_networks": networks,
        "_ssh_keys": ssh_keys,
    }
    if size["gpus"] is not None:
        rec["gpus"] = size["gpus"]
    call.table("servers")[server_id] = rec

    def done():
        rec.update(status="running", power=True, uptime_seconds=0)

    def failed():
        rec.update(status="error", setup_failed=True)

    task = call.start_task(done, failed, ("servers", server_id))
    return Reply(render(call.project, rec), status=201, task=task,
                 headers=[("Location", f"/v1/servers/{server_id}")])


@route("PATCH", "/servers/{id:int}", "ServerUpdate", not_found_code="server_not_found")
def server_update(call):
    rec = server_or_404(call)
    body = call.json()
    ensure_free(call, rec)
    name = want_str(body, "name")
    cores = want_int(body, "cores", minimum=1)
    memory_mb = want_int(body, "memory_mb", minimum=1024)
    disk_gb = want_int(body, "disk_gb", minimum=1)
    plan_id = want_int(body, "plan_id")
    sizing = cores is not None or memory_mb is not None or disk_gb is not None \
        or plan_id is not None
    if rec["is_router"] and (name is not None or sizing):
        raise ApiError(409, "router_not_editable", "a router cannot be renamed or resized")
    if name is not None:
        if not valid_hostname(name):
            raise invalid("name", "must be a host name")
    stype = server_type(call, rec["server_type_id"])
    pricing = pricing_of(call, rec["server_type_id"])
    new = {}
    if plan_id is not None:
        if stype["pricing_mode"] != "plans":
            raise invalid("plan_id", "this server type is not sold as plans")
        plan = _plan(pricing, plan_id)
        if plan["cores"] < rec["cores"] or plan["memory_gb"] * 1024 < rec["memory_mb"] \
                or plan["disk_gb"] < rec["disk_gb"]:
            raise ApiError(400, "plan_downgrade_not_allowed",
                           "a server can only move to a larger plan")
        if rec["power"]:
            raise ApiError(409, "server_not_stopped", "the plan changes only on a stopped server")
        new.update(plan_id=plan_id, cores=plan["cores"], memory_mb=plan["memory_gb"] * 1024,
                   disk_gb=max(plan["disk_gb"], rec["disk_gb"]))
    if cores is not None or memory_mb is not None:
        if stype["pricing_mode"] != "sliders":
            raise invalid("cores", "this server type is not sized by sliders")
        check_limits(pricing, cores, memory_mb, None, None, None)
        if cores is not None:
            new["cores"] = cores
        if memory_mb is not None:
            new["memory_mb"] = memory_mb // 1024 * 1024
    if disk_gb is not None:
        if disk_gb < (rec["disk_gb"] or 0):
            raise ApiError(400, "disk_shrink_not_allowed",
                           f"the system disk is {rec['disk_gb']} GB and cannot shrink")
        check_limits(pricing, None, None, disk_gb, rec.get("disk_type"), None)
        new["disk_gb"] = disk_gb
    if name is not None:
        rec["name"] = name
        rec["_events"].append("renamed")
    if not new:
        return Reply(render(call.project, rec))
    running = rec["power"]
    before = rec["status"]
    rec["status"] = "resize"
    restart = running and any(k in new for k in ("cores", "memory_mb"))

    def done():
        rec.update(new)
        rec["_events"].append("resized")
        if restart:
            rec["_events"].append("restarted")
        rec["status"] = "running" if rec["power"] else "stopped"

    def failed():
        rec["status"] = before

    task = call.start_task(done, failed, ("servers", rec["id"]))
    return Reply(render(call.project, rec), task=task)


@route("DELETE", "/servers/{id:int}", "ServerDelete", not_found_code="server_not_found")
def server_delete(call):
    rec = server_or_404(call)
    text = call.query_value("release_ips")
    if text is None:
        release = True
    elif text in ("true", "false"):
        release = text == "true"
    else:
        raise invalid("release_ips", "must be true or false")
    project = call.project
    server_id = rec["id"]
    attached = public(ipfam.ips_of_server(project, server_id))
    if rec["status"] == "removing" and "_deleting" in rec:
        # Another deletion is running: this request joins it, and its
        # choice decides about the addresses.
        release = rec["_deleting"]
        task = next(iter(call.platform.tasks.pending_for("servers", server_id)), None)
        return Reply(_deleted(rec, release, attached), task=task)
    ensure_free(call, rec)
    rec["_deleting"] = release
    before = rec["status"]
    rec["status"] = "removing"

    def done():
        for ip in ipfam.ips_of_server(project, server_id):
            if release and not rec.get("_keep_released_ips"):
                del project.table("ips")[ip["id"]]
            else:
                ipfam.detach(ip)
        project.table("servers").pop(server_id, None)
        # Its cards and its firewall go with it, and so does what a router
        # holds (rules, forwards, tunnels and their devices).
        for kind in ("nics", "firewalls", "routers"):
            project.table(kind).pop(server_id, None)

    def failed():
        rec["status"] = before
        rec.pop("_deleting", None)

    task = call.start_task(done, failed, ("servers", server_id))
    return Reply(_deleted(rec, release, attached), task=task)


def _deleted(rec, release, attached):
    data = {"billable_ips": [] if release else attached,
            "release_ips": rec.get("_report_release_ips", release),
            "released_ips": attached if release else [],
            "server_id": rec["id"]}
    if data["release_ips"] is None and "_report_release_ips" in rec:
        del data["release_ips"]
    return data


_POWER = {
    # action: (status while the task runs, power when done, event)
    "power-on": ("starting", True),
    "power-off": ("stopping", False),
    "shutdown": ("shutdown", False),
    "reboot": ("rebooting", True),
    "reset": ("resetting", True),
}


def _power_action(action, op):
    @route("POST", f"/servers/{{id:int}}/actions/{action}", op,
           not_found_code="server_not_found")
    def handler(call):
        call.project.check_orders_open()
        rec = server_or_404(call)
        ensure_free(call, rec)
        during, power = _POWER[action]
        before = rec["status"]
        rec["_events"].append(action)
        if action in ("power-on", "power-off", "shutdown") and rec["power"] == power:
            task = call.start_task(None, None, ("servers", rec["id"]))
            return Reply({"action": action, "server_id": rec["id"]}, task=task)
        rec["status"] = during

        def done():
            rec["power"] = power
            rec["status"] = "running" if power else "stopped"

        def failed():
            rec["status"] = before

        task = call.start_task(done, failed, ("servers", rec["id"]))
        return Reply({"action": action, "server_id": rec["id"]}, task=task)
    return handler


for _action, _op in (("power-on", "ServerPowerOn"), ("power-off", "ServerPowerOff"),
                     ("shutdown", "ServerShutdown"), ("reboot", "ServerReboot"),
                     ("reset", "ServerReset")):
    _power_action(_action, _op)


@route("GET", "/servers/{id:int}/tags", "ServerTagList", not_found_code="server_not_found")
def server_tag_list(call):
    return list(server_or_404(call)["tags"])


@route("POST", "/servers/{id:int}/tags", "ServerTagAdd", not_found_code="server_not_found")
def server_tag_add(call):
    rec = server_or_404(call)
    tag = want_str(call.json(), "tag", required=True, allow_empty=False)
    if tag.lower().startswith("qv-"):
        raise invalid("tag", "labels starting with qv- are reserved for the platform")
    for i, existing in enumerate(rec["tags"]):
        if existing.lower() == tag.lower():
            rec["tags"][i] = tag     # one label per spelling: the new one wins
            break
    else:
        rec["tags"].append(tag)
    return Reply(list(rec["tags"]), status=201)


@route("DELETE", "/servers/{id:int}/tags/{tag}", "ServerTagRemove",
       not_found_code="server_not_found")
def server_tag_remove(call):
    rec = server_or_404(call)
    tag = call.arg("tag")
    match = next((t for t in rec["tags"] if t == tag), None) or \
        next((t for t in rec["tags"] if t.lower() == tag.lower()), None)
    if match is None:
        raise ApiError(404, "tag_not_found", f"server {rec['id']} has no label {tag}")
    rec["tags"].remove(match)
    return list(rec["tags"])
