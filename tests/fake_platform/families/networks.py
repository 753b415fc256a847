"""Private networks of the project.

A network record holds `cidr`, `id`, `is_default`, `name`, and the fake's
own members (never sent):
- `_servers`: ids of servers attached through a network interface (the
  interface family calls `attach_server` / `detach_server`); servers created
  with the network in their `networks` field count as attached too (their
  `_networks`), see `servers_on`;
- `_router_id`: the router server linked with PUT /networks/{id}/router; a
  router server created with the network in its `networks` serves it as its
  base network without it;
- `_router`: a raw `router` member sent as it is (tests: a router without
  `server_id`, say); it wins over the two above.

Every project gets its default network ("Default network", 10.0.0.0/24,
`is_default` true) on the first network request (`ensure_default`).

Writes are asynchronous like on the platform: a create answers 202 with a
task and no data (the network comes into being when the task finishes), an
update or delete answers 202 with the current record and a task whose end
applies the change. While a task works on a network, other writes on it
answer 409 `network_busy`. `set_create_answer(project, "record")` makes the
creates of a project answer 201 with the record and no task (the
synchronous form some locations use); "both" sends the record and a task.

State API for other families and tests (call under the platform lock):
`network_table(project)`, `network_of(project, id)`, `attach_server(project,
network_id, server_id)`, `detach_server(...)`, `servers_on(project, id)`,
`router_of(project, net)`, `render(project, net)`.
"""

import ipaddress
import re

from ..call import public
from ..router import route
from ..wire import ApiError, Reply, invalid, want_int, want_str

_NAME = re.compile(r"^[A-Za-z0-9 _.\-]{1,30}$")
_SETTINGS = "network_settings"
DEFAULT_NAME = "Default network"
DEFAULT_CIDR = "10.0.0.0/24"


def network_table(project):
    """The project's networks, with its default network seeded once."""
    ensure_default(project)
    return project.table("networks")


def ensure_default(project):
    settings = project.table(_SETTINGS)
    if settings.get("seeded"):
        return
    settings["seeded"] = True
    table = project.table("networks")
    if any(n.get("is_default") for n in table.values()):
        return
    # Ids of the default networks stay clear of the ones the API hands out.
    net_id = 7000 - project.id if isinstance(project.id, int) else 7000
    while net_id in table:
        net_id -= 1000
    table[net_id] = {"cidr": DEFAULT_CIDR, "id": net_id, "is_default": True,
                     "name": DEFAULT_NAME, "_servers": []}


def set_create_answer(project, mode):
    """"task" (default): 202, a task, no data; "record": 201 with the record
    and no task; "both": 201 with the record and a task."""
    if mode not in ("task", "record", "both"):
        raise ValueError("mode is task, record or both")
    project.table(_SETTINGS)["create_answer"] = mode


def network_of(project, net_id):
    return network_table(project).get(net_id)


def attach_server(project, net_id, server_id):
    net = network_of(project, net_id)
    if net is None:
        raise ApiError(404, "network_not_found", f"network {net_id} not found in this project")
    servers = net.setdefault("_servers", [])
    if server_id not in servers:
        servers.append(server_id)
    return net


def detach_server(project, net_id, server_id):
    """The server leaves the network, also when it joined at its creation
    (its `networks` field); a router keeps its base network."""
    net = network_of(project, net_id)
    if net is not None and server_id in net.get("_servers", []):
        net["_servers"].remove(server_id)
    server = project.table("servers").get(server_id)
    if server is not None and not server.get("is_router") and net_id in (server.get("_networks") or []):
        server["_networks"] = [n for n in server["_networks"] if n != net_id]


def servers_on(project, net_id):
    """Ids of the (non-router) servers attached to the network. A server that
    no longer exists holds nothing: deleting a server frees its networks."""
    net = network_of(project, net_id) or {}
    servers = project.table("servers")
    ids = {s for s in net.get("_servers", []) if s in servers}
    for server in servers.values():
        if not server.get("is_router") and net_id in (server.get("_networks") or []):
            ids.add(server["id"])
    return sorted(ids)


def router_of(project, net):
    """The `router` member of a network, or None."""
    if net.get("_router") is not None:
        return dict(net["_router"])
    servers = project.table("servers")
    router = None
    interface = None
    if net.get("_router_id") is not None:
        router = servers.get(net["_router_id"])
        interface = net.get("_router_interface") or "eth2"
    if router is None:
        for server in sorted(servers.values(), key=lambda s: s["id"]):
            if server.get("is_router") and net["id"] in (server.get("_networks") or []):
                router = server
                interface = "eth%d" % (1 + server["_networks"].index(net["id"]))
                break
    if router is None:
        return None
    return {"interface": interface, "name": router.get("name", ""),
            "server_id": router["id"], "status": router.get("status", "")}


def render(project, net, *, count=True):
    rec = public(net)
    rec.pop("router", None)
    router = router_of(project, net)
    if router is not None:
        rec["router"] = router
    if count:
        rec["server_count"] = len(servers_on(project, net["id"]))
    return rec


def _counting(call):
    return call.query_value("skip_vm_count") != "1"


def _or_404(call):
    net = network_of(call.project, call.arg("id"))
    if net is None:
        raise ApiError(404, "network_not_found",
                       f"network {call.arg('id')} not found in this project")
    return net


def _check_idle(call, net):
    if call.platform.tasks.pending_for("networks", net["id"]):
        raise ApiError(409, "network_busy", f"network {net['id']} is being changed",
                       retry_after=call.platform.busy_retry_after)


def _check_name(body, required):
    name = want_str(body, "name", required=required)
    if name is not None and not _NAME.match(name):
        raise invalid("name", "1 to 30 Latin letters, digits, spaces and . _ -")
    return name


def _check_cidr(body, required):
    cidr = want_str(body, "cidr", required=required)
    if cidr is None:
        return None
    try:
        net = ipaddress.IPv4Network(cidr, strict=True)
    except ValueError:
        raise invalid("cidr", "must be an IPv4 subnet such as 10.0.0.0/24")
    if not net.is_private or net.prefixlen < 16 or net.prefixlen > 29:
        raise invalid("cidr", "must be a private subnet of /16 to /29")
    return cidr


def _name_taken(call, name, except_id=None):
    if any(n["name"] == name and n["id"] != except_id
           for n in network_table(call.project).values()):
        return True
    return name in call.project.table("network_orders").values()


@route("GET", "/networks", "NetworkList")
def network_list(call):
    return [render(call.project, n, count=_counting(call))
            for n in sorted(network_table(call.project).values(), key=lambda n: n["id"])]


@route("GET", "/networks/{id:int}", "NetworkGet", not_found_code="network_not_found")
def network_get(call):
    net = _or_404(call)
    call.platform.tasks.touch("networks", net["id"])
    net = _or_404(call)
    return render(call.project, net, count=_counting(call))


@route("POST", "/networks", "NetworkCreate")
def network_create(call):
    call.project.check_orders_open()
    body = call.json()
    name = _check_name(body, True)
    cidr = _check_cidr(body, True)
    if _name_taken(call, name):
        raise ApiError(409, "network_name_taken",
                       f"the project already has a network named {name}")
    net_id = call.next_id("networks")
    net = {"cidr": cidr, "id": net_id, "is_default": False, "name": name, "_servers": []}
    mode = call.project.table(_SETTINGS).get("create_answer", "task")
    project = call.project
    if mode == "record":
        network_table(project)[net_id] = net
        return Reply(render(project, net), status=201,
                     headers=[("Location", f"/v1/networks/{net_id}")])
    orders = project.table("network_orders")
    orders[net_id] = name

    def done():
        orders.pop(net_id, None)
        network_table(project)[net_id] = net

    def failed():
        orders.pop(net_id, None)

    task = call.start_task(done, failed, ("networks", net_id))
    if mode == "both":
        return Reply(render(project, net), status=201, task=task)
    return Reply(None, status=202, task=task, omit_data=True)


@route("PATCH", "/networks/{id:int}", "NetworkUpdate", not_found_code="network_not_found")
def network_update(call):
    net = _or_404(call)
    body = call.json()
    name = _check_name(body, False)
    cidr = _check_cidr(body, False)
    _check_idle(call, net)
    if name is not None and name != net["name"] and _name_taken(call, name, net["id"]):
        raise ApiError(409, "network_name_taken",
                       f"the project already has a network named {name}")
    if cidr is not None and cidr != net["cidr"]:
        if router_of(call.project, net) is not None:
            raise ApiError(409, "network_has_router",
                           "a router serves this network; its subnet cannot change")
        if servers_on(call.project, net["id"]):
            raise ApiError(409, "network_in_use",
                           "servers are attached to this network; its subnet cannot change")
    answer = render(call.project, net)

    def done():
        if name is not None:
            net["name"] = name
        if cidr is not None:
            net["cidr"] = cidr

    task = call.start_task(done, None, ("networks", net["id"]))
    return Reply(answer, status=202, task=task)


@route("DELETE", "/networks/{id:int}", "NetworkDelete", not_found_code="network_not_found")
def network_delete(call):
    net = _or_404(call)
    if net.get("is_default"):
        raise ApiError(409, "network_is_default", "the default network cannot be deleted")
    _check_idle(call, net)
    if router_of(call.project, net) is not None:
        raise ApiError(409, "network_has_router", "a router serves this network")
    if servers_on(call.project, net["id"]):
        raise ApiError(409, "network_in_use", "servers are attached to this network")
    answer = render(call.project, net)
    project = call.project

    def done():
        network_table(project).pop(net["id"], None)

    task = call.start_task(done, None, ("networks", net["id"]))
    return Reply(answer, status=202, task=task)


@route("PUT", "/networks/{id:int}/router", "NetworkLinkRouter",
       not_found_code="network_not_found")
def network_link_router(call):
    net = _or_404(call)
    server_id = want_int(call.json(), "server_id", required=True)
    server = call.table("servers").get(server_id)
    if server is None or not server.get("is_router"):
        raise ApiError(404, "router_not_found", f"server {server_id} is not a router")
    if router_of(call.project, net) is not None:
        raise ApiError(409, "network_has_router", "a router already serves this network")
    linked = sum(1 for n in network_table(call.project).values()
                 if n.get("_router_id") == server_id)
    net["_router_id"] = server_id
    net["_router_interface"] = "eth%d" % (2 + len(server.get("_networks") or []) + linked)
    return render(call.project, net)


@route("DELETE", "/networks/{id:int}/router", "NetworkUnlinkRouter",
       not_found_code="network_not_found")
def network_unlink_router(call):
    net = _or_404(call)
    if net.get("_router_id") is None:
        if router_of(call.project, net) is not None:
            raise ApiError(409, "network_is_router_base",
                           "the router's base network goes away only with the router")
        raise ApiError(404, "router_not_found", "no router serves this network")
    net.pop("_router_id", None)
    net.pop("_router_interface", None)
    return render(call.project, net)
