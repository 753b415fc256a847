"""Routers: the shared router state, firewall rules and port forwards."""

import pytest

from .families import router as routerfam
from .leftovers import leftovers


@pytest.fixture
def rid(fake):
    return routerfam.add_router(fake.platform)


def rules(rid):
    return f"/servers/{rid}/router/firewall-rules"


def forwards(rid):
    return f"/servers/{rid}/router/port-forwards"


def test_rule_numbers_fill_the_row_and_stay(api, rid):
    first = api.post(rules(rid), {"action": "accept"})
    assert first.status == 201 and first.json["saved"] is True
    assert (first.data["id"], first.data["priority"], first.data["enabled"]) == (2000, 2000, True)
    assert first.data["editable"] is True and "extra" not in first.data
    assert api.post(rules(rid), {"action": "drop", "priority": 2015}).data["id"] == 2015
    assert api.post(rules(rid), {"action": "drop"}).data["id"] == 2010
    assert api.delete(f"{rules(rid)}/2000").data == {"deleted": 2000}
    # A freed number of the row is taken again; numbers of others do not shift.
    assert api.post(rules(rid), {"action": "reject"}).data["id"] == 2000
    assert [r["id"] for r in api.get(rules(rid)).data] == [2000, 2010, 2015]
    taken = api.post(rules(rid), {"action": "drop", "priority": 2015})
    assert (taken.status, taken.code) == (409, "router_rule_taken")
    for bad in (1999, 999001):
        answer = api.post(rules(rid), {"action": "drop", "priority": bad})
        assert (answer.status, answer.code) == (422, "invalid_rule_number")


def test_rule_update_sends_only_changes_and_null_removes(api, rid):
    api.post(rules(rid), {"action": "accept", "protocol": "tcp", "source": "10.0.0.0/24",
                          "destination_port": "22", "description": "ssh"})
    answer = api.patch(f"{rules(rid)}/2000", {"source": None, "enabled": False})
    assert answer.status == 200, answer
    assert "source" not in answer.data and answer.data["enabled"] is False
    assert answer.data["destination_port"] == "22" and answer.data["description"] == "ssh"
    assert api.get(f"{rules(rid)}/2000").data == answer.data
    # A port needs a protocol that has ports.
    answer = api.patch(f"{rules(rid)}/2000", {"protocol": "icmp"})
    assert (answer.status, answer.code) == (422, "invalid_router_rule")
    answer = api.patch(f"{rules(rid)}/2000", {"interface": "eth7"})
    assert (answer.status, answer.code) == (422, "router_interface_not_found")
    assert api.get(f"{rules(rid)}/2000").data["protocol"] == "tcp"


def test_hand_made_rules_are_read_only(fake, api, rid):
    routerfam.configure(fake, rid, firewall_rules={"3000": {
        "id": 3000, "priority": 3000, "action": "accept", "enabled": True, "editable": False,
        "extra": ["-m conntrack --ctstate NEW"]}})
    got = api.get(f"{rules(rid)}/3000").data
    assert got["editable"] is False and got["extra"] == ["-m conntrack --ctstate NEW"]
    answer = api.patch(f"{rules(rid)}/3000", {"enabled": False})
    assert (answer.status, answer.code) == (409, "router_rule_not_editable")
    assert api.delete(f"{rules(rid)}/3000").status == 200


def test_router_switches_and_server_checks(fake, api, rid):
    plain = fake.put("servers", {"name": "web", "status": "running", "is_router": False})
    answer = api.get(rules(plain["id"]))
    assert (answer.status, answer.code) == (422, "not_a_router")
    answer = api.get(rules(999999))
    assert (answer.status, answer.code) == (404, "server_not_found")
    answer = api.get(f"{rules(rid)}/2000")
    assert (answer.status, answer.code) == (404, "router_rule_not_found")

    routerfam.configure(fake, rid, saved=False)
    answer = api.post(rules(rid), {"action": "accept"})
    assert answer.status == 201 and answer.json["saved"] is False
    routerfam.configure(fake, rid, saved=True, apply_failed=True)
    answer = api.post(rules(rid), {"action": "accept"})
    assert (answer.status, answer.code) == (409, "router_apply_failed")
    routerfam.configure(fake, rid, apply_failed=False, unreachable=True)
    answer = api.get(rules(rid))
    assert (answer.status, answer.code) == (502, "router_unreachable")
    routerfam.configure(fake, rid, unreachable=False, not_configured=True)
    answer = api.get(rules(rid))
    assert (answer.status, answer.code) == (409, "router_not_configured")
    routerfam.configure(fake, rid, not_configured=False)

    fake.set_project(debt=True)
    answer = api.post(rules(rid), {"action": "accept"})
    assert (answer.status, answer.code) == (402, "client_has_debt")
    # Deletes go through while the balance is unpaid.
    assert api.delete(f"{rules(rid)}/2000").status == 200


def test_forward_create_defaults_and_checks(fake, api, rid):
    answer = api.post(forwards(rid), {"public_port": "2222", "target": "10.0.0.5", "target_port": "22"})
    assert answer.status == 201, answer
    fwd = answer.data
    assert (fwd["id"], fwd["protocol"], fwd["enabled"], fwd["interface"]) == (2000, "tcp", True, "eth0")
    assert "source" not in fwd and "description" not in fwd
    cases = [
        ({"public_port": "20-25"}, "router_port_reserved"),
        ({"public_port": "55443"}, "router_port_reserved"),
        ({"public_port": "51820"}, "router_port_vpn"),
        ({"public_port": "1000-2000"}, "router_port_vpn"),
        ({"target": "10.0.0.1"}, "router_target_is_router"),
        ({"target": "192.168.1.5"}, "router_target_not_in_network"),
        ({"target": "10.0.0.0/24"}, "invalid_router_rule"),
        ({"target_port": "22,23"}, "invalid_router_rule"),
        ({"protocol": "icmp"}, "invalid_router_rule"),
    ]
    for change, code in cases:
        body = {"public_port": "8080", "target": "10.0.0.5", **change}
        answer = api.post(forwards(rid), body)
        assert answer.code == code, (change, answer)
    # The tunnel family moves the tunnel's port; the check follows it.
    routerfam.configure(fake, rid, wireguard_port=8080)
    answer = api.post(forwards(rid), {"public_port": "8080", "target": "10.0.0.5"})
    assert answer.code == "router_port_vpn"


def test_forward_update_removes_target_port(api, rid):
    api.post(forwards(rid), {"public_port": "2222", "target": "10.0.0.5", "target_port": "22",
                             "protocol": "udp"})
    answer = api.patch(f"{forwards(rid)}/2000", {"target_port": None, "protocol": "tcp"})
    assert answer.status == 200, answer
    assert "target_port" not in answer.data and answer.data["protocol"] == "tcp"
    answer = api.patch(f"{forwards(rid)}/2000", {"target": None})
    assert (answer.status, answer.code) == (422, "invalid_router_rule")


def test_forward_targets_in_networks_the_router_serves(fake, api, rid):
    routerfam.configure(fake, rid, networks=[])
    answer = api.post(forwards(rid), {"public_port": "8080", "target": "10.20.0.5"})
    assert answer.code == "router_target_not_in_network"
    net = fake.put("networks", {"cidr": "10.20.0.0/24", "name": "lan", "is_default": False,
                                "_router_id": rid, "_servers": []})
    answer = api.post(forwards(rid), {"public_port": "8080", "target": "10.20.0.5"})
    assert answer.status == 201, answer
    fake.update("networks", net["id"], _router_id=None)
    answer = api.post(forwards(rid), {"public_port": "8081", "target": "10.20.0.6"})
    assert answer.code == "router_target_not_in_network"


def test_deleting_a_router_server_drops_its_router_record(fake, api):
    created = api.post("/servers", {"server_type_id": 1, "image": "router-2", "public_ipv4": {"new": True}})
    assert created.status == 201, created
    rid = created.data["id"]
    assert api.post(rules(rid), {"action": "accept"}).status == 201
    assert api.put(f"/servers/{rid}/router/wireguard", {"enabled": True}).status == 200
    assert f"project 1: routers {rid}" in leftovers(fake.state())

    assert api.delete(f"/servers/{rid}").status == 200
    # Rules, forwards and tunnels live in the router record: they go with the
    # server, and the check after a destroy finds nothing.
    assert leftovers(fake.state()) == []
    answer = api.get(rules(rid))
    assert (answer.status, answer.code) == (404, "server_not_found")
