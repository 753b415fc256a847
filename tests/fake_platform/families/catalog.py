"""The catalogue: server types, their images, pricing and labelled hosts."""

from ..call import public
from ..router import route
from ..wire import ApiError, invalid


def visible_types(call):
    return [t for t in call.platform.catalog["server_types"]
            if "_projects" not in t or call.project.id in t["_projects"]]


def server_type(call, type_id):
    """The server type if the project may use it, else 404 server_type_not_found."""
    for t in visible_types(call):
        if t["id"] == type_id:
            return t
    raise ApiError(404, "server_type_not_found",
                   f"server type {type_id} does not exist or is not open to this project")


def images_of(call, type_id):
    return call.platform.catalog["images"].get(type_id, [])


def pricing_of(call, type_id):
    t = server_type(call, type_id)
    pricing = call.platform.catalog["pricing"].get(type_id)
    if pricing is None:
        pricing = {"limits": None, "pricing_mode": t["pricing_mode"], "server_type_id": type_id}
    return pricing


@route("GET", "/server-types", "ServerTypeList")
def server_type_list(call):
    return public(visible_types(call))


@route("GET", "/server-types/{id:int}/images", "ServerTypeImageList",
       not_found_code="server_type_not_found")
def server_type_image_list(call):
    type_id = call.arg("id")
    server_type(call, type_id)
    return public(images_of(call, type_id))


@route("GET", "/server-types/{id:int}/pricing", "ServerTypePricingGet",
       not_found_code="server_type_not_found")
def server_type_pricing_get(call):
    return public(pricing_of(call, call.arg("id")))


def _query_int(call, name, minimum=1):
    text = call.query_value(name)
    if text is None or text == "":
        return None
    try:
        value = int(text)
    except ValueError:
        raise invalid(name, "must be an integer")
    if value < minimum:
        raise invalid(name, f"must be at least {minimum}")
    return value


def judge_host(host, order):
    """Whether an order fits a host, by the rule the platform places by:
    (fits, reason); reason is None when it fits or the shortage has no name."""
    if not host.get("accepting", False):
        return False, "not_accepting"
    if host.get("_fits") is False:
        return False, None
    if order["gpus"] and host.get("_cards", {}).get(order["gpu_model"], 0) < order["gpus"]:
        return False, "cards"
    if order["memory_mb"] is not None and host.get("_memory_gb") is not None:
        if -(-order["memory_mb"] // 1024) > host["_memory_gb"]:
            return False, "memory"
    if order["disk_type"] == "local" and order["disk_gb"] is not None:
        if host.get("_local_disk_gb") is None:
            return False, "no_local_storage"
        if order["disk_gb"] > host["_local_disk_gb"]:
            return False, "local_disk"
    return True, None


@route("GET", "/server-types/{id:int}/hosts", "ServerTypeHostList",
       not_found_code="server_type_not_found")
def server_type_host_list(call):
    type_id = call.arg("id")
    server_type(call, type_id)
    entry = call.platform.catalog["hosts"].get(type_id)
    if entry is None or not entry.get("host_selection"):
        raise ApiError(400, "host_not_supported",
                       f"server type {type_id} does not place servers on named hosts")
    order = {
        "gpu_model": call.query_value("gpu_model") or None,
        "gpus": _query_int(call, "gpus"),
        "cores": _query_int(call, "cores"),
        "memory_mb": _query_int(call, "memory_mb"),
        "disk_gb": _query_int(call, "disk_gb"),
        "disk_type": call.query_value("disk_type") or None,
    }
    if order["disk_type"] not in (None, "local", "ceph"):
        raise invalid("disk_type", "must be local or ceph")
    if bool(order["gpu_model"]) != bool(order["gpus"]):
        raise ApiError(400, "invalid_request", "gpu_model and gpus go together",
                       invalid_params=[("gpu_model", "needs gpus"), ("gpus", "needs gpu_model")])
    limits = pricing_of(call, type_id).get("limits") or {}
    if order["cores"] is not None and limits.get("cpu") and order["cores"] > limits["cpu"]:
        raise invalid("cores", f"exceeds the limit of {limits['cpu']} cores")
    described = bool(order["gpu_model"])
    hosts = []
    for host in sorted(entry.get("hosts", []), key=lambda h: h["name"]):
        row = {"accepting": bool(host.get("accepting", False)), "name": host["name"]}
        if described:
            fits, reason = judge_host(host, order)
            row["fits"] = fits
            if reason:
                row["reason"] = reason
        hosts.append(row)
    return {"host_selection": True, "hosts": hosts}
