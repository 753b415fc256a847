"""A router's WireGuard and OpenVPN tunnels and their devices, under
/servers/{id}/router/wireguard and /servers/{id}/router/openvpn.

Each router (a server with `is_router`) has one record per tunnel kind that
always exists; it is kept on the server record (`_wireguard`, `_openvpn`),
so it goes away with the router. Writes answer synchronously with `saved`.

Members of the router's server record that tests set through
`fake.update("servers", id, ...)`:
- `_unsaved`: router writes answer `saved: false`;
- `_unreachable`: every tunnel call answers 502 `router_unreachable` before
  any work (use `fake.inject(..., "status_after_commit", status=502,
  code="router_unreachable")` for a change that did land);
- `_revocation_fails`: OpenVPN device deletes answer `revocation_pending`
  true until the tunnel is switched on again.
On a tunnel record (`_wireguard` / `_openvpn`): `managed` false makes device
writes answer `vpn_unmanaged`.
"""

import base64
import hashlib
import re

from ..router import route
from ..wire import ApiError, Reply, invalid, want_bool, want_str
from . import ips as ipfam
from . import networks as netfam
from .servers import server_or_404

DEVICE_LIMIT = 10
_KEY = re.compile(r"^[A-Za-z0-9+/]{43}=$")
_KINDS = {
    "wireguard": {"interface": "wg90", "port": 51820, "net": "10.99.0"},
    "openvpn": {"interface": "vtun90", "port": 1194, "net": "10.98.0"},
}


def router(call):
    """The router's server record; 404 server_not_found, 409 not_a_router."""
    rec = server_or_404(call)
    if not rec.get("is_router"):
        raise ApiError(409, "not_a_router", f"server {rec['id']} is not a router")
    if rec.get("_unreachable"):
        raise ApiError(502, "router_unreachable", f"router {rec['id']} did not answer")
    return rec


def _saved(rec):
    return not rec.get("_unsaved")


def router_networks(project, router_id):
    """CIDRs of the private networks this router serves, in id order."""
    out = []
    for net_id in sorted(netfam.network_table(project)):
        net = netfam.network_table(project)[net_id]
        link = netfam.router_of(project, net)
        if link is not None and link.get("server_id") == router_id and net.get("cidr"):
            out.append(net["cidr"])
    return out


def _endpoint(project, rec, port):
    ips = ipfam.ips_of_server(project, rec["id"])
    primary = next((ip for ip in ips if ip.get("primary")), ips[0] if ips else None)
    return f"{primary['address']}:{port}" if primary else None


def _key_of(text):
    return base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def tunnel_of(rec, kind):
    """The stored tunnel of one kind, created blank on first sight."""
    key = "_" + kind
    if key not in rec:
        rec[key] = {"enabled": False, "configured": False, "managed": True,
                    "devices": {}, "next_device": 1, "pushed": [],
                    "revocation_pending": False}
    return rec[key]


def render_tunnel(project, rec, kind):
    t = tunnel_of(rec, kind)
    spec = _KINDS[kind]
    nets = router_networks(project, rec["id"])
    subnet = f"{spec['net']}.0/24"
    out = {"configured": t["configured"], "device_count": len(t["devices"]),
           "device_limit": DEVICE_LIMIT, "enabled": t["enabled"], "managed": t["managed"],
           "networks": nets}
    if t["configured"]:
        out.update(interface=spec["interface"], port=spec["port"], subnet=subnet,
                   router_address=f"{spec['net']}.1", dns=f"{spec['net']}.1",
                   endpoint=_endpoint(project, rec, spec["port"]))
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
    return out


def _switch(call, kind):
    rec = router(call)
    enabled = want_bool(call.json(), "enabled")
    if enabled is None:
        raise invalid("enabled", "is required")
    t = tunnel_of(rec, kind)
    if enabled:
        call.project.check_orders_open()
        if not t["managed"]:
            raise ApiError(409, "vpn_unmanaged", "the tunnel interface was changed inside the router")
        t["configured"] = True
        # Switching on (again) pushes the routes and the revocation list.
        t["pushed"] = router_networks(call.project, rec["id"])
        t["revocation_pending"] = False
    t["enabled"] = enabled
    return Reply(render_tunnel(call.project, rec, kind), saved=_saved(rec))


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
    rec = router(call)
    body = call.json()
    name = want_str(body, "name", required=True)
    _check_name(name)
    t = tunnel_of(rec, kind)
    call.project.check_orders_open()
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


@route("GET", "/servers/{id:int}/router/wireguard", "RouterWireguardGet",
       not_found_code="server_not_found")
def wireguard_get(call):
    return render_tunnel(call.project, router(call), "wireguard")


@route("PUT", "/servers/{id:int}/router/wireguard", "RouterWireguardSet",
       not_found_code="server_not_found")
def wireguard_set(call):
    return _switch(call, "wireguard")


def _wg_public(dev):
    return {k: v for k, v in dev.items() if not k.startswith("_")}


@route("GET", "/servers/{id:int}/router/wireguard/devices", "RouterWireguardDeviceList",
       not_found_code="server_not_found")
def wireguard_device_list(call):
    t = tunnel_of(router(call), "wireguard")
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
    created = dict(_wg_public(dev))
    created["config"] = {"address": dev["address"], "allowed_ips": tunnel["allowed_ips"],
                         "dns": tunnel["dns"], "endpoint": tunnel["endpoint"],
                         "keepalive": tunnel["keepalive"],
                         "server_public_key": tunnel["public_key"]}
    return Reply(created, status=201, saved=_saved(rec))


@route("GET", "/servers/{id:int}/router/wireguard/devices/{device}", "RouterWireguardDeviceGet",
       not_found_code="vpn_device_not_found")
def wireguard_device_get(call):
    return _wg_public(_device_or_404(call, tunnel_of(router(call), "wireguard")))


@route("PATCH", "/servers/{id:int}/router/wireguard/devices/{device}", "RouterWireguardDeviceUpdate",
       not_found_code="vpn_device_not_found")
def wireguard_device_update(call):
    rec = router(call)
    dev = _device_or_404(call, tunnel_of(rec, "wireguard"))
    name = want_str(call.json(), "name", required=True)
    _check_name(name)
    if dev.get("foreign"):
        raise ApiError(409, "vpn_device_not_editable", "a peer added inside the router cannot be renamed")
    dev["name"] = name
    return Reply(_wg_public(dev), saved=_saved(rec))


@route("DELETE", "/servers/{id:int}/router/wireguard/devices/{device}", "RouterWireguardDeviceDelete",
       not_found_code="vpn_device_not_found")
def wireguard_device_delete(call):
    rec = router(call)
    t = tunnel_of(rec, "wireguard")
    dev = _device_or_404(call, t)
    del t["devices"][dev["id"]]
    return Reply({"deleted": dev["id"], "revocation_pending": False}, saved=_saved(rec))


@route("GET", "/servers/{id:int}/router/openvpn", "RouterOpenvpnGet",
       not_found_code="server_not_found")
def openvpn_get(call):
    return render_tunnel(call.project, router(call), "openvpn")


@route("PUT", "/servers/{id:int}/router/openvpn", "RouterOpenvpnSet",
       not_found_code="server_not_found")
def openvpn_set(call):
    return _switch(call, "openvpn")


def _ovpn_public(dev):
    return {k: dev[k] for k in ("address", "id", "name", "online", "serial")}


@route("GET", "/servers/{id:int}/router/openvpn/devices", "RouterOpenvpnDeviceList",
       not_found_code="server_not_found")
def openvpn_device_list(call):
    t = tunnel_of(router(call), "openvpn")
    return [_ovpn_public(d) for d in t["devices"].values()]


@route("POST", "/servers/{id:int}/router/openvpn/devices", "RouterOpenvpnDeviceCreate",
       not_found_code="server_not_found")
def openvpn_device_create(call):
    rec, t, _body, dev = _new_device(call, "openvpn")
    t["next_device"] += 1
    serial = hashlib.sha256(f"{rec['id']}/{dev['id']}/{call.request_id}".encode()).hexdigest()[:16].upper()
    private = base64.b64encode(hashlib.sha256(f"key/{serial}".encode()).digest()).decode()
    dev.update(serial=serial)
    t["devices"][dev["id"]] = dev
    tunnel = render_tunnel(call.project, rec, "openvpn")
    remote = (tunnel["endpoint"] or "0.0.0.0:1194").replace(":", " ")
    profile = (f"client\ndev tun\nproto udp\nremote {remote}\n"
               f"<ca>\nCA-OF-ROUTER-{rec['id']}\n</ca>\n<cert>\nCERT-{serial}\n</cert>\n"
               f"<key>\n-----BEGIN PRIVATE KEY-----\n{private}\n-----END PRIVATE KEY-----\n</key>\n")
    created = dict(_ovpn_public(dev))
    created["profile"] = profile
    return Reply(created, status=201, saved=_saved(rec))


@route("GET", "/servers/{id:int}/router/openvpn/devices/{device}", "RouterOpenvpnDeviceGet",
       not_found_code="vpn_device_not_found")
def openvpn_device_get(call):
    return _ovpn_public(_device_or_404(call, tunnel_of(router(call), "openvpn")))


@route("PATCH", "/servers/{id:int}/router/openvpn/devices/{device}", "RouterOpenvpnDeviceUpdate",
       not_found_code="vpn_device_not_found")
def openvpn_device_update(call):
    rec = router(call)
    dev = _device_or_404(call, tunnel_of(rec, "openvpn"))
    name = want_str(call.json(), "name", required=True)
    _check_name(name)
    dev["name"] = name
    return Reply(_ovpn_public(dev), saved=_saved(rec))


@route("DELETE", "/servers/{id:int}/router/openvpn/devices/{device}", "RouterOpenvpnDeviceDelete",
       not_found_code="vpn_device_not_found")
def openvpn_device_delete(call):
    rec = router(call)
    t = tunnel_of(rec, "openvpn")
    dev = _device_or_404(call, t)
    del t["devices"][dev["id"]]
    if rec.get("_revocation_fails"):
        t["revocation_pending"] = True
    return Reply({"deleted": dev["id"], "revocation_pending": t["revocation_pending"]},
                 saved=_saved(rec))
