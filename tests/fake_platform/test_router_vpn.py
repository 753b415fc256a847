"""A router's WireGuard and OpenVPN tunnels and devices."""

import pytest

from .families import router as routerfam
from .families.router_vpn import set_tunnel

KEY = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="


def default_network(api):
    [net] = [n for n in api.get("/networks").data if n["is_default"]]
    return net["id"]


def router(api, **changes):
    body = {"server_type_id": 1, "image": "router-2", "networks": [default_network(api)],
            "public_ipv4": {"new": True}}
    body.update(changes)
    answer = api.post("/servers", body)
    assert answer.status == 201, answer
    return answer.data


def test_wireguard_switch_and_devices(fake, api):
    r = router(api)
    base = f"/servers/{r['id']}/router/wireguard"
    blank = api.get(base).data
    assert (blank["enabled"], blank["configured"], blank["interface"], blank["allowed_ips"]) == \
        (False, False, None, [])
    assert api.post(base + "/devices", {"name": "a", "public_key": KEY}).code == "vpn_not_enabled"

    on = api.put(base, {"enabled": True})
    assert on.status == 200 and on.json["saved"] is True
    t = on.data
    assert t["enabled"] and t["configured"] and t["interface"] == "wg90" and t["port"] == 51820
    assert t["networks"] == ["10.0.0.0/16"] and t["allowed_ips"] == ["10.0.0.0/16", "10.99.0.0/24"]
    assert t["endpoint"].endswith(":51820") and len(t["public_key"]) == 44

    made = api.post(base + "/devices", {"name": "laptop", "public_key": KEY})
    assert made.status == 201, made
    dev = made.data
    assert dev["id"] == "dev1" and dev["config"]["server_public_key"] == t["public_key"]
    assert dev["online"] is None and dev["allowed_ips"] == [dev["address"] + "/32"]
    assert api.post(base + "/devices", {"name": "again", "public_key": KEY}).code == "vpn_key_exists"
    # 44 characters of the alphabet whose last one carries stray bits.
    assert api.post(base + "/devices", {"name": "x", "public_key": KEY[:42] + "h="}).code == \
        "invalid_public_key"
    assert api.post(base + "/devices", {"name": "x", "public_key": "short="}).code == "invalid_request"

    renamed = api.patch(base + "/devices/dev1", {"name": "phone"})
    assert renamed.data["name"] == "phone" and "config" not in renamed.data
    # Switching off keeps the key and the devices.
    off = api.put(base, {"enabled": False}).data
    assert not off["enabled"] and off["interface"] == "wg90" and off["device_count"] == 1
    assert api.put(base, {"enabled": True}).data["public_key"] == t["public_key"]

    routerfam.configure(fake, r["id"], saved=False)
    gone = api.delete(base + "/devices/dev1")
    assert gone.data == {"deleted": "dev1", "revocation_pending": False} and gone.json["saved"] is False
    assert api.get(base + "/devices/dev1").code == "vpn_device_not_found"
    assert api.delete(base + "/devices/dev1").code == "vpn_device_not_found"
    # Ids are not reused.
    assert api.post(base + "/devices", {"name": "n", "public_key": KEY}).data["id"] == "dev2"


def test_a_tunnel_can_leave_out_members_of_its_answers(fake, api):
    r = router(api)
    base = f"/servers/{r['id']}/router/wireguard"
    api.put(base, {"enabled": True})
    set_tunnel(fake, r["id"], "wireguard", leave_out=("dns", "keepalive"))
    t = api.get(base).data
    assert "dns" not in t and "keepalive" not in t and t["subnet"] == "10.99.0.0/24"
    config = api.post(base + "/devices", {"name": "laptop", "public_key": KEY}).data["config"]
    assert config["dns"] is None and config["keepalive"] is None and config["endpoint"] == t["endpoint"]


def test_router_guards(fake, api):
    plain = api.post("/servers", {"server_type_id": 1, "image": "ubuntu-2404", "name": "web",
                                  "password": "Secret123456", "cores": 2, "memory_mb": 4096,
                                  "disk_gb": 20, "networks": [default_network(api)]}).data
    assert api.get(f"/servers/{plain['id']}/router/openvpn").code == "not_a_router"
    assert api.get("/servers/999999/router/wireguard").code == "server_not_found"
    r = router(api)
    routerfam.configure(fake, r["id"], unreachable=True)
    answer = api.put(f"/servers/{r['id']}/router/openvpn", {"enabled": True})
    assert (answer.status, answer.code) == (502, "router_unreachable")
    routerfam.configure(fake, r["id"], unreachable=False)
    set_tunnel(fake, r["id"], "wireguard", managed=False)
    assert api.put(f"/servers/{r['id']}/router/wireguard", {"enabled": True}).code == "vpn_unmanaged"
    fake.set_project(debt=True)
    assert api.put(f"/servers/{r['id']}/router/openvpn", {"enabled": True}).code == "client_has_debt"
    # Switching off still works with an unpaid balance.
    assert api.put(f"/servers/{r['id']}/router/openvpn", {"enabled": False}).status == 200


def test_openvpn_profile_missing_networks_and_revocation(fake, api):
    r = router(api)
    base = f"/servers/{r['id']}/router/openvpn"
    t = api.put(base, {"enabled": True}).data
    assert t["push_routes"] == ["10.0.0.0/16"] and t["networks_missing"] == []
    made = api.post(base + "/devices", {"name": "laptop"})
    assert made.status == 201
    dev = made.data
    assert "PRIVATE KEY" in dev["profile"] and dev["serial"]
    assert "profile" not in api.get(base + "/devices/" + dev["id"]).data
    assert all("profile" not in d for d in api.get(base + "/devices").data)

    # A network attached later is missing until the tunnel is switched on again.
    routerfam.configure(fake, r["id"], networks=["10.0.0.0/16", "10.1.0.0/24"])
    assert api.get(base).data["networks_missing"] == ["10.1.0.0/24"]
    assert api.put(base, {"enabled": True}).data["networks_missing"] == []

    set_tunnel(fake, r["id"], "openvpn", revocation_fails=True)
    gone = api.delete(base + "/devices/" + dev["id"]).data
    assert gone == {"deleted": dev["id"], "revocation_pending": True}
    set_tunnel(fake, r["id"], "openvpn", revocation_fails=False)
    api.put(base, {"enabled": True})
    second = api.post(base + "/devices", {"name": "b"}).data
    assert second["id"] == "dev2"
    assert api.delete(base + "/devices/dev2").data["revocation_pending"] is False


@pytest.mark.parametrize("name", ["", "x" * 65, "a\nb"])
def test_device_names_refused(api, name):
    r = router(api)
    api.put(f"/servers/{r['id']}/router/openvpn", {"enabled": True})
    assert api.post(f"/servers/{r['id']}/router/openvpn/devices", {"name": name}).code == \
        "invalid_request"


def test_device_limit_and_foreign_peers(fake, api):
    r = router(api)
    base = f"/servers/{r['id']}/router/openvpn"
    api.put(base, {"enabled": True})
    for i in range(10):
        assert api.post(base + "/devices", {"name": f"d{i}"}).status == 201
    assert api.post(base + "/devices", {"name": "one-more"}).code == "vpn_device_limit_reached"
    assert api.get(base).data["device_count"] == 10

    wg = f"/servers/{r['id']}/router/wireguard"
    api.put(wg, {"enabled": True})
    dev = api.post(wg + "/devices", {"name": "hand", "public_key": KEY}).data
    with fake.platform.lock:
        routerfam.state_of(fake.platform.project(), r["id"])["wireguard"]["devices"][dev["id"]]["foreign"] = True
    assert api.patch(wg + "/devices/" + dev["id"], {"name": "x"}).code == "vpn_device_not_editable"
    assert api.delete(wg + "/devices/" + dev["id"]).status == 200
