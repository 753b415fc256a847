"""A router's WireGuard and OpenVPN tunnels and their devices, under
/servers/{id}/router/wireguard and /servers/{id}/router/openvpn.

Built on the router state of router.py: `router_for` checks the server and
the router's switches (`unreachable`, `not_configured`, `busy`,
`apply_failed`), `reply` adds `saved`. Each router has one record per
tunnel kind that always exists; it lives in the router record under
`wireguard` and `openvpn` (read with fake.get("routers", id)), so it goes
away with the router. Ports come from the router's `wireguard_port` and
`openvpn_port`, networks from its `networks`; the endpoint is the router's
primary public address (none without one).

Members of a tunnel record that tests set with `set_tunnel(fake, id, kind,
...)`:
- `managed` (true): false makes switching on and device writes answer
  409 `vpn_unmanaged`;
- `revocation_fails` (false, OpenVPN): device deletes answer
  `revocation_pending` true until the tunnel is switched on again;
- `leave_out` (none): names of members the tunnel's answers leave out, as
  a platform that names no DNS server or keepalive does.
Codes: 404 server_not_found, 422 not_a_router (router.py), 409
vpn_not_enabled, 409 vpn_unmanaged, 409 vpn_key_exists, 409
vpn_device_limit_reached, 409 vpn_device_not_editable, 422 invalid_request
(name, key shape), 422 invalid_public_key (not canonical base64), 404
vpn_device_not_found; switching on, adding and renaming wait for an unpaid
or suspended project.
"""

import base64
import hashlib
import re

from ..router import route
from ..wire import ApiError, invalid, want_bool, want_str
from . import ips as ipfam
from . import router as routerfam

DEVICE_LIMIT = 10
_KEY = re.compile(r"^[A-Za-z0-9+/]{43}=$")
_KINDS = {
    "wireguard": {"interface": "wg90", "net": "10.99.0"},
    "openvpn": {"interface": "vtun90", "net": "10.98.0"},
}


def tunnel_of(rec, kind):
    """The stored tunnel of one kind, created blank on first sight."""
    t = rec.setdefault(kind, {})
    for key, value in (("enabled", False), ("configured", False), ("managed", True),
                       ("next_device", 1), ("revocation_pending", False),
                       ("revocation_fails", False)):
        t.setdefault(key, value)
    t.setdefault("devices", {})
    t.setdefault("pushed", [])
    return t


def set_tunnel(fake, server_id, kind, project_id=None, **members):
    """Sets members of one tunnel record (tests)."""
    platform = getattr(fake, "platform", fake)
    with platform.lock:
        rec = routerfam.state_of(platform.project(project_id), server_id)
        tunnel_of(rec, kind).update(members)


def _endpoint(project, server_id, port):
    ips = ipfam.ips_of_server(project, server_id)
    primary = next((ip for ip in ips if ip.get("primary")), ips[0] if ips else None)
    return f"{primary['address']}:{port}" if primary else None


def _key_of(text):
    return base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def render_tunnel(project, rec, kind):
    t = tunnel_of(rec, kind)
    spec = _KINDS[kind]
    port = int(rec[kind + "_port"])
    nets = list(rec["networks"])
    subnet = f"{spec['net']}.0/24"
    out = {"configured": t["configured"], "device_count": len(t["devices"]),
           "device_limit": DEVICE_LIMIT, "enabled": t["enabled"], "managed": t["managed"],
           "networks": nets}
    if t["configured"]:
        out.update(interface=spec["interface"], port=port, subnet=subnet,
                   router_address=f"{spec['net']}.1", dns=f"{spec['net']}.1",
                   endpoint=_endpoint(project, rec["id"], port))
    else:
        out.update(interface=None, port=None, subnet=None, router_address=None, dns=None,
                   endpoint=None)
    if kind == "wireguard":
        out["allowed_ips"] = nets + [subnet] if t["configured"] else []
        out["public_key"] = _key_of(f"router-{rec['id']}") if t["configured"] else None
        out["keepalive"] = 25 if t["configured"] else None
    else:
        out["push_routes"] = list(t["pushed"])
        out["networks_missing"] = ([n for n in nets if n not in t["pushed"]]
                                   if t["configured"] else [])
    for member in t.get("leave_out", ()):
        out.pop(member, None)
    return out


def _switch(call, kind):
    rec = routerfam.router_for(call, write=True)
    enabled = want_bool(call.json(), "enabled")
    if enabled is None:
        raise invalid("enabled", "is required")
    t = tunnel_of(rec, kind)
    if enabled:
        routerfam.check_orders_open(call)
        if not t["managed"]:
            raise ApiError(409, "vpn_unmanaged", "the tunnel interface was changed inside the router")
        t["configured"] = True
        # Switching on (again) pushes the routes and the revocation list.
        t["pushed"] = list(rec["networks"])
        t["revocation_pending"] = False
    t["enabled"] = enabled
    return routerfam.reply(rec, render_tunnel(call.project, rec, kind))


def _device_or_404(call, t):
    dev = t["devices"].get(call.arg("device"))
    if dev is None:
        raise ApiError(404, "vpn_device_not_found", f"device {call.arg('device')} not found")
    return dev


def _check_name(name):
    if not name or len(name) > 64:
        raise ApiError(422, "invalid_request", "name must be 1 to 64 characters",
                       invalid_params=[("name", "must be 1 to 64 characters")])
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in name):
        raise ApiError(422, "invalid_request", "name must not contain control characters",
                       invalid_params=[("name", "control characters")])


def _new_device(call, kind):
    rec = routerfam.router_for(call, write=True)
    body = call.json()
    name = want_str(body, "name", required=True)
    _check_name(name)
    t = tunnel_of(rec, kind)
    routerfam.check_orders_open(call)
    if not t["enabled"]:
        raise ApiError(409, "vpn_not_enabled", f"the {kind} tunnel of router {rec['id']} is off")
    if not t["managed"]:
        raise ApiError(409, "vpn_unmanaged", "the tunnel interface was changed inside the router")
    if len(t["devices"]) >= DEVICE_LIMIT:
        raise ApiError(409, "vpn_device_limit_reached", f"at most {DEVICE_LIMIT} devices")
    number = t["next_device"]
    dev = {"id": f"dev{number}", "name": name,
           "address": f"{_KINDS[kind]['net']}.{number + 1}", "online": None}
    return rec, t, body, dev


def _rename(call, kind, render):
    rec = routerfam.router_for(call, write=True)
    t = tunnel_of(rec, kind)
    dev = _device_or_404(call, t)
    name = want_str(call.json(), "name", required=True)
    _check_name(name)
    routerfam.check_orders_open(call)
    if not t["managed"]:
        raise ApiError(409, "vpn_unmanaged", "the tunnel interface was changed inside the router")
    if dev.get("foreign"):
        raise ApiError(409, "vpn_device_not_editable", "a peer added inside the router cannot be renamed")
    dev["name"] = name
    return routerfam.reply(rec, render(dev))


# -- WireGuard ---------------------------------------------------------------

def _wg_public(dev):
    return dict(dev)


@route("GET", "/servers/{id:int}/router/wireguard", "RouterWireguardGet",
       not_found_code="server_not_found")
def wireguard_get(call):
    return render_tunnel(call.project, routerfam.router_for(call), "wireguard")


@route("PUT", "/servers/{id:int}/router/wireguard", "RouterWireguardSet",
       not_found_code="server_not_found")
def wireguard_set(call):
    return _switch(call, "wireguard")


@route("GET", "/servers/{id:int}/router/wireguard/devices", "RouterWireguardDeviceList",
       not_found_code="server_not_found")
def wireguard_device_list(call):
    t = tunnel_of(routerfam.router_for(call), "wireguard")
    return [_wg_public(d) for d in t["devices"].values()]


@route("POST", "/servers/{id:int}/router/wireguard/devices", "RouterWireguardDeviceCreate",
       not_found_code="server_not_found")
def wireguard_device_create(call):
    rec, t, body, dev = _new_device(call, "wireguard")
    key = want_str(body, "public_key", required=True)
    if not _KEY.match(key):
        raise ApiError(422, "invalid_request", "public_key must be 44 characters of base64",
                       invalid_params=[("public_key", "44 characters of base64")])
    if base64.b64encode(base64.b64decode(key)).decode() != key:
        raise ApiError(422, "invalid_public_key", "public_key is not canonical base64")
    if any(d["public_key"] == key for d in t["devices"].values()):
        raise ApiError(409, "vpn_key_exists", "a device with this public key exists")
    t["next_device"] += 1
    dev.update(public_key=key, allowed_ips=[dev["address"] + "/32"], present=True,
               foreign=False, custom_allowed=False)
    t["devices"][dev["id"]] = dev
    tunnel = render_tunnel(call.project, rec, "wireguard")
    created = _wg_public(dev)
    created["config"] = {"address": dev["address"], "allowed_ips": tunnel.get("allowed_ips"),
                         "dns": tunnel.get("dns"), "endpoint": tunnel.get("endpoint"),
                         "keepalive": tunnel.get("keepalive"),
                         "server_public_key": tunnel.get("public_key")}
    return routerfam.reply(rec, created, status=201)


@route("GET", "/servers/{id:int}/router/wireguard/devices/{device}", "RouterWireguardDeviceGet",
       not_found_code="vpn_device_not_found")
def wireguard_device_get(call):
    return _wg_public(_device_or_404(call, tunnel_of(routerfam.router_for(call), "wireguard")))


@route("PATCH", "/servers/{id:int}/router/wireguard/devices/{device}", "RouterWireguardDeviceUpdate",
       not_found_code="vpn_device_not_found")
def wireguard_device_update(call):
    return _rename(call, "wireguard", _wg_public)


@route("DELETE", "/servers/{id:int}/router/wireguard/devices/{device}", "RouterWireguardDeviceDelete",
       not_found_code="vpn_device_not_found")
def wireguard_device_delete(call):
    rec = routerfam.router_for(call, write=True)
    t = tunnel_of(rec, "wireguard")
    dev = _device_or_404(call, t)
    del t["devices"][dev["id"]]
    return routerfam.reply(rec, {"deleted": dev["id"], "revocation_pending": False})


# -- OpenVPN -----------------------------------------------------------------

def _ovpn_public(dev):
    return {k: dev[k] for k in ("address", "id", "name", "online", "serial")}


@route("GET", "/servers/{id:int}/router/openvpn", "RouterOpenvpnGet",
       not_found_code="server_not_found")
def openvpn_get(call):
    return render_tunnel(call.project, routerfam.router_for(call), "openvpn")


@route("PUT", "/servers/{id:int}/router/openvpn", "RouterOpenvpnSet",
       not_found_code="server_not_found")
def openvpn_set(call):
    return _switch(call, "openvpn")


@route("GET", "/servers/{id:int}/router/openvpn/devices", "RouterOpenvpnDeviceList",
       not_found_code="server_not_found")
def openvpn_device_list(call):
    t = tunnel_of(routerfam.router_for(call), "openvpn")
    return [_ovpn_public(d) for d in t["devices"].values()]


@route("POST", "/servers/{id:int}/router/openvpn/devices", "RouterOpenvpnDeviceCreate",
       not_found_code="server_not_found")
def openvpn_device_create(call):
    rec, t, _body, dev = _new_device(call, "openvpn")
    t["next_device"] += 1
    serial = hashlib.sha256(f"{rec['id']}/{dev['id']}/{call.request_id}".encode()).hexdigest()[:16].upper()
    private = base64.b64encode(hashlib.sha256(f"key/{serial}".encode()).digest()).decode()
    dev["serial"] = serial
    t["devices"][dev["id"]] = dev
    tunnel = render_tunnel(call.project, rec, "openvpn")
    remote = (tunnel.get("endpoint") or "0.0.0.0:1194").replace(":", " ")
    # The profile is handed out here only; the fake keeps no copy.
    profile = (f"client\ndev tun\nproto udp\nremote {remote}\n"
               f"<ca>\nCA-OF-ROUTER-{rec['id']}\n</ca>\n<cert>\nCERT-{serial}\n</cert>\n"
               f"<key>\n-----BEGIN PRIVATE KEY-----\n{private}\n-----END PRIVATE KEY-----\n</key>\n")
    created = _ovpn_public(dev)
    created["profile"] = profile
    return routerfam.reply(rec, created, status=201)


@route("GET", "/servers/{id:int}/router/openvpn/devices/{device}", "RouterOpenvpnDeviceGet",
       not_found_code="vpn_device_not_found")
def openvpn_device_get(call):
    return _ovpn_public(_device_or_404(call, tunnel_of(routerfam.router_for(call), "openvpn")))


@route("PATCH", "/servers/{id:int}/router/openvpn/devices/{device}", "RouterOpenvpnDeviceUpdate",
       not_found_code="vpn_device_not_found")
def openvpn_device_update(call):
    return _rename(call, "openvpn", _ovpn_public)


@route("DELETE", "/servers/{id:int}/router/openvpn/devices/{device}", "RouterOpenvpnDeviceDelete",
       not_found_code="vpn_device_not_found")
def openvpn_device_delete(call):
    rec = routerfam.router_for(call, write=True)
    t = tunnel_of(rec, "openvpn")
    dev = _device_or_404(call, t)
    del t["devices"][dev["id"]]
    if t["revocation_fails"]:
        t["revocation_pending"] = True
    return routerfam.reply(rec, {"deleted": dev["id"], "revocation_pending": t["revocation_pending"]})
