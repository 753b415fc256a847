"""Routers: the common state of a router server, and its firewall rules and
port forwards (GET/POST /servers/{id}/router/firewall-rules,
GET/PATCH/DELETE .../firewall-rules/{rule}, the same for port-forwards).

A router is a server created from a router image (`is_router` true in its
server record). What the platform knows of the router itself lives in the
per-project table "routers", one record per router server id, created on
first use with the defaults below. Other router families (tunnels and their
devices) build on this module:

    from . import router as routerfam

    @route("GET", "/servers/{id:int}/router/wireguard", "RouterWireguardGet",
           not_found_code="server_not_found")
    def wg_get(call):
        r = routerfam.router_for(call)               # read: 404/422/502/409 as the platform
        ...
    def wg_set(call):
        r = routerfam.router_for(call, write=True)    # + busy, apply_failed, debt
        ...                                           # for writes that order something:
        routerfam.check_orders_open(call)             # (not for deletes / switching off)
        return routerfam.reply(r, data)               # the envelope with `saved`

The router record (JSON-able; tests read it with fake.get("routers", id)
and change it with `configure(fake, id, **members)` or fake.update):

- `saved` (true): the `saved` member of every write answer; false makes
  every write answer "saved": false (applied, not stored for a reboot).
- `unreachable` (false): every router call answers 502 router_unreachable
  before any work.
- `apply_failed` (false): writes answer 409 router_apply_failed, nothing
  changes.
- `not_configured` (false): every router call answers 409
  router_not_configured.
- `busy` (false): writes answer 409 server_busy with Retry-After.
- `management_port` (22), `reserved_ports` ([55443]): public ports a forward
  may not cover (router_port_reserved).
- `wireguard_port` (51820), `openvpn_port` (1194): the tunnels' ports, which
  a forward may not cover even while the tunnel is off (router_port_vpn);
  the tunnel family owns them.
- `lan_address` ("10.0.0.1"): the router's own address inside its networks
  (router_target_is_router).
- `networks` (["10.0.0.0/16"]): prefixes of private networks attached to
  the router, besides the networks the networks family links to it; a
  forward's target must lie in one (router_target_not_in_network).
- `interfaces` (["eth0", "eth1"]): what a rule's `interface` may name
  (router_interface_not_found).
- `firewall_rules`, `port_forwards`: number (as text) -> the record as sent.
  Put a record with `editable` false and a non-empty `extra` to model a
  rule made by hand inside the router.

Codes: 404 server_not_found (no such server), 422 not_a_router (not a
router), 404 router_rule_not_found, 409 router_rule_taken, 422
invalid_rule_number (outside 2000..999000), 409 router_rule_limit_reached,
422 invalid_router_rule, 400 invalid_request (a member of the wrong kind),
409 router_rule_not_editable, 422 router_interface_not_found, 422
router_port_reserved, 422 router_port_vpn, 422 router_target_is_router, 422
router_target_not_in_network, project debt/suspension on creates and
changes.
"""

import copy
import ipaddress
import re

from ..router import route
from ..wire import ApiError, Reply, invalid
from . import networks as netfam
from .servers import BUSY

MIN_NUMBER = 2000
MAX_NUMBER = 999000
NUMBER_STEP = 10

DEFAULTS = {
    "saved": True,
    "unreachable": False,
    "apply_failed": False,
    "not_configured": False,
    "busy": False,
    "management_port": 22,
    "reserved_ports": [55443],
    "wireguard_port": 51820,
    "openvpn_port": 1194,
    "lan_address": "10.0.0.1",
    "networks": ["10.0.0.0/16"],
    "interfaces": ["eth0", "eth1"],
    "firewall_rules": {},
    "port_forwards": {},
}

_PORT_LIST = re.compile(r"^\d{1,5}(-\d{1,5})?(,\d{1,5}(-\d{1,5})?)*$")
_SINGLE_PORT = re.compile(r"^\d{1,5}$")


# -- the shared router state -------------------------------------------------

def state_of(project, server_id):
    """The router record of a server (created with the defaults)."""
    rec = project.table("routers").setdefault(server_id, {"id": server_id})
    for key, value in DEFAULTS.items():
        rec.setdefault(key, copy.deepcopy(value))
    return rec


def router_for(call, *, write=False):
    """The router behind /servers/{id}/router/...: checks that the server
    exists and is a router, then the router's switches. Writes also meet
    `busy` and `apply_failed`."""
    server_id = call.arg("id")
    server = call.table("servers").get(server_id)
    if server is None:
        raise ApiError(404, "server_not_found", f"server {server_id} not found")
    if not server.get("is_router"):
        raise ApiError(422, "not_a_router", f"server {server_id} is not a router")
    rec = state_of(call.project, server_id)
    if rec["not_configured"]:
        raise ApiError(409, "router_not_configured",
                       "the router has no public address or management key")
    if rec["unreachable"]:
        raise ApiError(502, "router_unreachable", "the router did not answer")
    if write:
        if rec["busy"] or server.get("status") in BUSY:
            raise ApiError(409, "server_busy", "another change to the router is running",
                           retry_after=call.platform.busy_retry_after)
        if rec["apply_failed"]:
            raise ApiError(409, "router_apply_failed",
                           "the router refused the configuration change")
    return rec


def check_orders_open(call):
    """Creates and changes wait for an unpaid or suspended project."""
    call.project.check_orders_open()


def reply(rec, data, status=200):
    """A router write's answer: the envelope with `saved`."""
    return Reply(data, status=status, saved=bool(rec["saved"]))


def forbidden_ports(rec):
    """Public ports a forward may not cover: (reserved, vpn)."""
    reserved = {int(rec["management_port"])} | {int(p) for p in rec["reserved_ports"]}
    vpn = {int(p) for p in (rec.get("wireguard_port"), rec.get("openvpn_port")) if p}
    return reserved, vpn


def lan_prefixes(project, rec):
    """The prefixes a forward's target may lie in: the record's own and those
    of the networks this router serves."""
    out = list(rec["networks"])
    for net in project.table("networks").values():
        served = netfam.router_of(project, net)
        if served and served.get("server_id") == rec["id"] and net.get("cidr"):
            out.append(net["cidr"])
    return out


def add_router(platform, project_id=None, name=None):
    """Stores a running router server (as if made from the router image) and
    returns its id; for tests that need a router without ordering one."""
    with platform.lock:
        project = platform.project(project_id)
        server_id = platform.next_id("servers")
        project.table("servers")[server_id] = {
            "admin_user": "root", "cores": 1, "disk_gb": 10, "disk_type": None,
            "gpu_package": None, "host": "node-1", "id": server_id, "image": "router-2",
            "image_name": "Router", "is_router": True, "memory_mb": 1024,
            "name": name or f"router-{server_id}", "pending_reboot": False, "plan_id": None,
            "power": True, "server_type": "Vantor Server", "server_type_id": 1,
            "setup_failed": False, "ssh_key_fingerprints": [], "status": "running",
            "tags": [], "uptime_seconds": 0, "_events": ["created"], "_networks": [],
            "_ssh_keys": [],
        }
        state_of(project, server_id)
        return server_id


def configure(fake, server_id, project_id=None, **members):
    """Sets members of a router record (a FakePlatform or a Platform)."""
    platform = getattr(fake, "platform", fake)
    with platform.lock:
        rec = state_of(platform.project(project_id), server_id)
        rec.update(copy.deepcopy(members))
        return copy.deepcopy(rec)


# -- numbered objects: rules and forwards --------------------------------------

def _ports(text):
    out = []
    for item in text.split(","):
        low, _, high = item.partition("-")
        out.append((int(low), int(high or low)))
    return out


def _check_text(body, name, *, required=False, nullable=True):
    if name not in body:
        if required:
            raise ApiError(422, "invalid_router_rule", f"{name} is required")
        return
    value = body[name]
    if value is None:
        if required or not nullable:
            raise ApiError(422, "invalid_router_rule", f"{name} must not be null")
        return
    if not isinstance(value, str):
        raise invalid(name, "must be a string")


def _check_address(name, value, *, prefix_ok=True):
    if value is None:
        return
    try:
        if prefix_ok:
            ipaddress.IPv4Network(value, strict=False)
        else:
            ipaddress.IPv4Address(value)
    except ValueError:
        raise ApiError(422, "invalid_router_rule", f"{name}: {value!r} is not an IPv4 "
                       + ("address or prefix" if prefix_ok else "address"))


def _check_common(merged):
    desc = merged.get("description")
    if desc is not None:
        if len(desc) > 120 or any(ord(c) < 0x20 or ord(c) == 0x7F for c in desc):
            raise ApiError(422, "invalid_router_rule",
                           "description: at most 120 characters, no control characters")
    if "enabled" in merged and not isinstance(merged["enabled"], bool):
        raise invalid("enabled", "must be a boolean")


def _check_rule(project, rec, merged):
    if merged.get("action") not in ("accept", "drop", "reject"):
        raise ApiError(422, "invalid_router_rule", "action must be accept, drop or reject")
    proto = merged.get("protocol")
    if proto is not None and proto not in ("tcp", "udp", "tcp_udp", "icmp"):
        raise ApiError(422, "invalid_router_rule", "protocol must be tcp, udp, tcp_udp or icmp")
    for name in ("source_port", "destination_port"):
        value = merged.get(name)
        if value is None:
            continue
        if len(value) > 200 or not _PORT_LIST.match(value):
            raise ApiError(422, "invalid_router_rule", f"{name}: not a port list")
        if proto not in ("tcp", "udp", "tcp_udp"):
            raise ApiError(422, "invalid_router_rule",
                           f"{name} requires protocol tcp, udp or tcp_udp")
    _check_address("source", merged.get("source"))
    _check_address("destination", merged.get("destination"))
    iface = merged.get("interface")
    if iface is not None and iface not in rec["interfaces"]:
        raise ApiError(422, "router_interface_not_found", f"the router has no interface {iface}")
    _check_common(merged)


def _check_forward(project, rec, merged):
    public_port = merged.get("public_port")
    if not public_port or len(public_port) > 200 or not _PORT_LIST.match(public_port):
        raise ApiError(422, "invalid_router_rule", "public_port: not a port list")
    if merged.get("protocol") not in ("tcp", "udp", "tcp_udp"):
        raise ApiError(422, "invalid_router_rule", "protocol must be tcp, udp or tcp_udp")
    target_port = merged.get("target_port")
    if target_port is not None and not _SINGLE_PORT.match(target_port):
        raise ApiError(422, "invalid_router_rule", "target_port: one port number")
    _check_address("source", merged.get("source"))
    _check_address("target", merged.get("target"), prefix_ok=False)
    reserved, vpn = forbidden_ports(rec)
    for low, high in _ports(public_port):
        if any(low <= p <= high for p in reserved):
            raise ApiError(422, "router_port_reserved",
                           "public_port covers the router's management or a reserved port")
        if any(low <= p <= high for p in vpn):
            raise ApiError(422, "router_port_vpn", "public_port covers the port of a VPN tunnel")
    target = ipaddress.IPv4Address(merged["target"])
    if merged["target"] == rec["lan_address"]:
        raise ApiError(422, "router_target_is_router", "the target is the router itself")
    if not any(target in ipaddress.IPv4Network(n, strict=False) for n in lan_prefixes(project, rec)):
        raise ApiError(422, "router_target_not_in_network",
                       f"{target} is not inside a network of this router")
    _check_common(merged)


class _Kind:
    def __init__(self, table, members, required, defaults, check, what):
        self.table = table          # member of the router record
        self.members = members      # the writable members
        self.required = required    # members a create must carry
        self.defaults = defaults    # members a create fills when absent
        self.check = check
        self.what = what


RULES = _Kind("firewall_rules",
              ("action", "description", "destination", "destination_port", "enabled",
               "interface", "protocol", "source", "source_port"),
              ("action",), {"enabled": True}, _check_rule, "rule")
FORWARDS = _Kind("port_forwards",
                 ("description", "enabled", "protocol", "public_port", "source", "target",
                  "target_port"),
                 ("public_port", "target"), {"enabled": True, "protocol": "tcp"},
                 _check_forward, "forward")


def _render(obj):
    """The record as sent: members without a value are left out."""
    out = {k: v for k, v in obj.items() if v is not None and not k.startswith("_")}
    out.setdefault("editable", not obj.get("extra"))
    return out


def _objects(rec, kind):
    return rec[kind.table]


def _find(rec, kind, number):
    obj = _objects(rec, kind).get(str(number))
    if obj is None:
        raise ApiError(404, "router_rule_not_found", f"{kind.what} {number} not found")
    return obj


def _free_number(rec, kind):
    taken = {int(k) for k in _objects(rec, kind)}
    for number in range(MIN_NUMBER, MAX_NUMBER + 1, NUMBER_STEP):
        if number not in taken:
            return number
    raise ApiError(409, "router_rule_limit_reached", f"no free {kind.what} numbers left")


def _body(call, kind, *, create):
    body = call.json()
    for name in body:
        if name == "priority" and create:
            continue
        if name not in kind.members:
            raise invalid(name, "is not a member of this body")
    for name in kind.members:
        if name == "enabled":
            continue
        value = body.get(name)
        if value is not None and not isinstance(value, str):
            raise invalid(name, "must be a string")
    return body


def _create(call, kind):
    rec = router_for(call, write=True)
    check_orders_open(call)
    body = _body(call, kind, create=True)
    number = body.get("priority")
    if number is None:
        number = _free_number(rec, kind)
    else:
        if isinstance(number, bool) or not isinstance(number, int):
            raise invalid("priority", "must be an integer")
        if not MIN_NUMBER <= number <= MAX_NUMBER:
            raise ApiError(422, "invalid_rule_number",
                           f"priority must be between {MIN_NUMBER} and {MAX_NUMBER}")
        if str(number) in _objects(rec, kind):
            raise ApiError(409, "router_rule_taken", f"{kind.what} {number} already exists")
    for name in kind.required:
        _check_text(body, name, required=True)
    merged = dict(kind.defaults)
    merged.update({k: v for k, v in body.items() if k != "priority" and v is not None})
    kind.check(call.project, rec, merged)
    obj = {"id": number, "priority": number, "editable": True, **merged}
    if kind is FORWARDS:
        obj["interface"] = "eth0"
    _objects(rec, kind)[str(number)] = obj
    return reply(rec, _render(obj), status=201)


def _update(call, kind):
    rec = router_for(call, write=True)
    obj = _find(rec, kind, call.arg("rule"))
    check_orders_open(call)
    body = _body(call, kind, create=False)
    if not obj.get("editable", True) or obj.get("extra"):
        raise ApiError(409, "router_rule_not_editable",
                       f"{kind.what} {obj['id']} carries conditions this API cannot express")
    merged = {k: obj[k] for k in kind.members if k in obj}
    not_nullable = set(kind.required) | set(kind.defaults)
    for name, value in body.items():
        if value is None:
            if name in not_nullable:
                raise ApiError(422, "invalid_router_rule", f"{name} must not be null")
            merged.pop(name, None)
        else:
            merged[name] = value
    kind.check(call.project, rec, merged)
    for name in kind.members:
        obj.pop(name, None)
    obj.update(merged)
    return reply(rec, _render(obj))


def _delete(call, kind):
    rec = router_for(call, write=True)
    number = call.arg("rule")
    _find(rec, kind, number)
    del _objects(rec, kind)[str(number)]
    return reply(rec, {"deleted": number})


@route("GET", "/servers/{id:int}/router/firewall-rules", "RouterFirewallRuleList",
       not_found_code="server_not_found")
def rule_list(call):
    rec = router_for(call)
    return [_render(o) for _, o in sorted(_objects(rec, RULES).items(), key=lambda kv: int(kv[0]))]


@route("POST", "/servers/{id:int}/router/firewall-rules", "RouterFirewallRuleCreate",
       not_found_code="server_not_found")
def rule_create(call):
    return _create(call, RULES)


@route("GET", "/servers/{id:int}/router/firewall-rules/{rule:int}", "RouterFirewallRuleGet",
       not_found_code="router_rule_not_found")
def rule_get(call):
    return _render(_find(router_for(call), RULES, call.arg("rule")))


@route("PATCH", "/servers/{id:int}/router/firewall-rules/{rule:int}", "RouterFirewallRuleUpdate",
       not_found_code="router_rule_not_found")
def rule_update(call):
    return _update(call, RULES)


@route("DELETE", "/servers/{id:int}/router/firewall-rules/{rule:int}", "RouterFirewallRuleDelete",
       not_found_code="router_rule_not_found")
def rule_delete(call):
    return _delete(call, RULES)


@route("GET", "/servers/{id:int}/router/port-forwards", "RouterPortForwardList",
       not_found_code="server_not_found")
def forward_list(call):
    rec = router_for(call)
    return [_render(o) for _, o in sorted(_objects(rec, FORWARDS).items(), key=lambda kv: int(kv[0]))]


@route("POST", "/servers/{id:int}/router/port-forwards", "RouterPortForwardCreate",
       not_found_code="server_not_found")
def forward_create(call):
    return _create(call, FORWARDS)


@route("GET", "/servers/{id:int}/router/port-forwards/{rule:int}", "RouterPortForwardGet",
       not_found_code="router_rule_not_found")
def forward_get(call):
    return _render(_find(router_for(call), FORWARDS, call.arg("rule")))


@route("PATCH", "/servers/{id:int}/router/port-forwards/{rule:int}", "RouterPortForwardUpdate",
       not_found_code="router_rule_not_found")
def forward_update(call):
    return _update(call, FORWARDS)


@route("DELETE", "/servers/{id:int}/router/port-forwards/{rule:int}", "RouterPortForwardDelete",
       not_found_code="router_rule_not_found")
def forward_delete(call):
    return _delete(call, FORWARDS)
