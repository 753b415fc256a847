"""Public IPv4 addresses of the project. An address comes from the pool of
a server type (`_pool`, never sent; None for the project's own location)
and is attached to at most one server (`server_id`, absent when free).
`_not_found_reads: N` makes the next N reads of the address answer 404
`ip_not_found` (the window while an attachment settles). A server type
with `_free_ips: N` in the catalogue has N addresses left in its pool; an
allocation from an empty pool answers 409 `no_free_ips`."""

from ..call import public
from ..router import route
from ..wire import ApiError, Reply, want_int
from .catalog import server_type

# Documentation ranges: the addresses are only text, nothing is routed.
_RANGES = ("203.0.113", "198.51.100", "192.0.2")


def address_for(n):
    block, host = divmod(n, 250)
    prefix = _RANGES[block % len(_RANGES)]
    return f"{prefix}.{host + 2}", f"{prefix}.1"


def new_ip(call, pool=None):
    ip_id = call.next_id("ips")
    address, gateway = address_for(ip_id - 5001)
    ip = {"address": address, "gateway": gateway, "id": ip_id,
          "netmask": "255.255.255.0", "prefix": "/24", "primary": False,
          "_pool": pool}
    call.table("ips")[ip_id] = ip
    return ip


def attach(ip, server_id, primary):
    ip["server_id"] = server_id
    ip["primary"] = primary


def detach(ip):
    ip.pop("server_id", None)
    ip["primary"] = False


def ips_of_server(project, server_id):
    return sorted((ip for ip in project.table("ips").values()
                   if ip.get("server_id") == server_id),
                  key=lambda ip: (not ip["primary"], ip["id"]))


def ip_or_404(call, ip_id):
    ip = call.table("ips").get(ip_id)
    if ip is None:
        raise ApiError(404, "ip_not_found", f"address {ip_id} not found in this project")
    return ip


@route("GET", "/ips", "IpList")
def ip_list(call):
    return public(sorted(call.table("ips").values(), key=lambda ip: ip["id"]))


@route("POST", "/ips", "IpAllocate")
def ip_allocate(call):
    body = call.json(required=False)
    type_id = want_int(body, "server_type_id")
    if type_id is not None:
        stype = server_type(call, type_id)
        free = stype.get("_free_ips")
        if free is not None:
            if free <= 0:
                raise ApiError(409, "no_free_ips",
                               f"the pool of server type {type_id} has no free addresses")
            stype["_free_ips"] = free - 1
    ip = new_ip(call, type_id)
    return Reply(public(ip), status=201, headers=[("Location", f"/v1/ips/{ip['id']}")])


@route("GET", "/ips/{id:int}", "IpGet", not_found_code="ip_not_found")
def ip_get(call):
    ip = ip_or_404(call, call.arg("id"))
    # The attachment window: an address just attached may read as not found
    # for a few reads (`_not_found_reads`, set by tests).
    if ip.get("_not_found_reads", 0) > 0:
        ip["_not_found_reads"] -= 1
        raise ApiError(404, "ip_not_found", f"address {ip['id']} not found in this project")
    return public(ip)


@route("DELETE", "/ips/{id:int}", "IpRelease", not_found_code="ip_not_found")
def ip_release(call):
    ip = ip_or_404(call, call.arg("id"))
    if ip.get("server_id"):
        raise ApiError(409, "ip_in_use",
                       f"address {ip['id']} is attached to server {ip['server_id']}")
    del call.table("ips")[ip["id"]]
    return {"deleted": True, "id": ip["id"]}
