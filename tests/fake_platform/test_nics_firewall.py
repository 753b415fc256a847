"""Network cards and the server firewall."""

import pytest

from .leftovers import leftovers

SERVER = {"server_type_id": 1, "image": "ubuntu-2404", "name": "web-1",
          "password": "Secret123456", "cores": 2, "memory_mb": 4096, "disk_gb": 20}


@pytest.fixture
def net(fake):
    return fake.put("networks", {"name": "lan"})["id"]


def server(api, **body):
    answer = api.post("/servers", dict(SERVER, **body))
    assert answer.status == 201, answer
    return answer.data


def free_ip(api):
    answer = api.post("/ips", {})
    assert answer.status == 201, answer
    return answer.data["id"]


def test_the_cards_a_server_came_with(fake, api, net):
    s = server(api, networks=[net], public_ipv4={"new": True})
    cards = api.get(f"/servers/{s['id']}/network-interfaces").data
    assert [(c["id"], c["public"], c.get("network_id")) for c in cards] == \
        [("net0", True, None), ("net1", False, net)]
    assert [ip["id"] for ip in cards[0]["ips"]] == [s["ips"][0]["id"]]
    assert not any(k.startswith("_") for c in cards for k in c)
    answer = api.delete(f"/servers/{s['id']}/network-interfaces/net1")
    assert (answer.status, answer.code) == (409, "interface_not_removable")
    answer = api.get(f"/servers/{s['id']}/network-interfaces/net7")
    assert (answer.status, answer.code) == (404, "interface_not_found")
    answer = api.get("/servers/999/network-interfaces/net0")
    assert (answer.status, answer.code) == (404, "server_not_found")


def test_a_public_card_gets_its_addresses_and_leaves_them_billed(fake, api, net):
    s = server(api, networks=[net])
    a, b = free_ip(api), free_ip(api)
    base = f"/servers/{s['id']}/network-interfaces"
    card = api.post(base, {"public": True}).data
    assert (card["id"], card["public"], card["ips"]) == ("net1", True, [])
    assert "restarted" in fake.get("servers", s["id"])["_events"]
    card = api.patch(f"{base}/net1", {"ips": [b, a], "link_down": True}).data
    assert sorted(ip["id"] for ip in card["ips"]) == [a, b] and card["link_down"]
    assert {ip["id"]: ip.get("server_id") for ip in api.get("/ips").data} == {a: s["id"], b: s["id"]}
    card = api.patch(f"{base}/net1", {"ips": [b]}).data
    assert [ip["id"] for ip in card["ips"]] == [b]
    assert "server_id" not in api.get(f"/ips/{a}").data
    answer = api.delete(f"{base}/net1")
    assert answer.status == 200, answer
    assert [ip["id"] for ip in answer.data["billable_ips"]] == [b]
    assert "server_id" not in api.get(f"/ips/{b}").data
    assert [c["id"] for c in api.get(base).data] == ["net0"]


@pytest.mark.parametrize("body,status,code", [
    ({"network_id": 999}, 404, "network_not_found"),
    ({"network_id": "NET", "public": True}, 400, "invalid_request"),
    ({}, 400, "invalid_request"),
    ({"network_id": "NET", "ips": ["FREE"]}, 400, "interface_ips_not_allowed"),
    ({"public": True, "ips": [424242]}, 404, "ip_not_found"),
    ({"public": True, "ips": ["TAKEN"]}, 409, "ip_in_use"),
])
def test_add_refusals(fake, api, net, body, status, code):
    s = server(api, networks=[net], public_ipv4={"new": True})
    subst = {"NET": net, "FREE": free_ip(api), "TAKEN": s["ips"][0]["id"]}
    body = {k: ([subst.get(x, x) for x in v] if isinstance(v, list) else subst.get(v, v))
            for k, v in body.items()}
    answer = api.post(f"/servers/{s['id']}/network-interfaces", body)
    assert (answer.status, answer.code) == (status, code)
    assert len(api.get(f"/servers/{s['id']}/network-interfaces").data) == 2


def test_card_limit_and_a_card_turned_public_without_address(fake, api, net):
    s = server(api, networks=[net])
    base = f"/servers/{s['id']}/network-interfaces"
    for _ in range(7):
        assert api.post(base, {"network_id": net}).status == 201
    answer = api.post(base, {"network_id": net})
    assert (answer.status, answer.code) == (409, "interface_limit_exceeded")
    before = len(api.get("/ips").data)
    card = api.patch(f"{base}/net3", {"public": True}).data
    assert card["public"] and "network_id" not in card and len(card["ips"]) == 1
    assert len(api.get("/ips").data) == before + 1     # a new billed address


def test_the_firewall_flag_follows_the_public_cards(fake, api, net):
    private_only = server(api, networks=[net])
    path = f"/servers/{private_only['id']}/firewall"
    fw = api.get(path).data
    assert fw == {"enabled": False, "policy_in": "drop", "policy_out": "accept",
                  "log_level_in": "nolog", "log_level_out": "nolog", "rules": []}
    answer = api.put(path, {"enabled": True, "policy_in": "drop", "policy_out": "accept", "rules": []})
    assert (answer.status, answer.code) == (409, "firewall_no_public_iface")
    # Rules can be stored while it is off.
    rule = {"direction": "in", "action": "accept", "protocol": "tcp", "destination_port": "22"}
    assert api.put(path, {"enabled": False, "rules": [rule]}).data["rules"] == [dict(rule, enabled=True)]

    s = server(api, public_ipv4={"new": True})
    path = f"/servers/{s['id']}/firewall"
    answer = api.put(path, {"enabled": True, "rules": []})
    assert (answer.status, answer.code) == (400, "invalid_request")
    fw = api.put(path, {"enabled": True, "policy_in": "reject", "policy_out": "accept",
                        "log_level_in": "info", "rules": [rule]}).data
    assert fw["enabled"] and fw["policy_in"] == "reject" and fw["log_level_in"] == "info"
    assert api.get(f"/servers/{s['id']}/network-interfaces/net0").data["firewall"]
    # A public card added later is unfiltered: the flag reads false again.
    api.post(f"/servers/{s['id']}/network-interfaces", {"public": True})
    assert api.get(path).data["enabled"] is False
    answer = api.put(path, {"enabled": False, "rules": [{"direction": "in", "action": "drop",
                                                         "destination_port": "80"}]})
    assert (answer.status, answer.code) == (422, "invalid_firewall_rule")
    assert "rules[0].protocol" in answer.json["detail"]


def test_the_firewall_of_a_router_and_a_failed_apply(fake, api):
    router = server(api, image="router-2", name=None, password=None)
    answer = api.get(f"/servers/{router['id']}/firewall")
    assert (answer.status, answer.code) == (409, "router_firewall_forbidden")
    s = server(api, public_ipv4={"new": True})
    api.get(f"/servers/{s['id']}/firewall")
    fake.update("firewalls", s["id"], _fail_apply=1)
    rule = {"direction": "out", "action": "drop"}
    answer = api.put(f"/servers/{s['id']}/firewall", {"enabled": False, "rules": [rule]})
    assert (answer.status, answer.code) == (500, "firewall_apply_failed")
    assert api.get(f"/servers/{s['id']}/firewall").data["rules"] == [dict(rule, enabled=True)]


def test_a_card_attaches_its_server_to_the_network(fake, api, net):
    from tests.fake_platform.families.networks import servers_on

    other = fake.put("networks", {"name": "other"})["id"]
    s = server(api, public_ipv4={"new": True})
    project = fake.platform.project()
    base = f"/servers/{s['id']}/network-interfaces"
    card = api.post(base, {"network_id": net}).data
    assert servers_on(project, net) == [s["id"]]
    api.patch(f"{base}/{card['id']}", {"network_id": other})
    assert (servers_on(project, net), servers_on(project, other)) == ([], [s["id"]])
    api.delete(f"{base}/{card['id']}")
    assert servers_on(project, other) == []


def test_an_address_from_a_removed_server_card_reads_on_its_next_server(fake, api, net):
    s = server(api, networks=[net])
    ip = free_ip(api)
    api.post(f"/servers/{s['id']}/network-interfaces", {"public": True, "ips": [ip]})
    assert api.delete(f"/servers/{s['id']}?release_ips=false").status == 200
    other = server(api, public_ipv4={"id": ip})
    [card] = api.get(f"/servers/{other['id']}/network-interfaces").data
    assert [a["id"] for a in card["ips"]] == [ip]


def test_a_deleted_server_takes_its_cards_and_firewall_along(fake, api, net):
    s = server(api, public_ipv4={"new": True})
    api.post(f"/servers/{s['id']}/network-interfaces", {"network_id": net})
    api.put(f"/servers/{s['id']}/firewall", {"enabled": True, "policy_in": "drop",
                                             "policy_out": "accept", "rules": []})
    api.put("/project/backup-policy", {"enabled": False})
    left = leftovers(fake.state())
    for row in (f"servers {s['id']}", f"nics {s['id']}", f"firewalls {s['id']}", f"networks {net}"):
        assert f"project 1: {row}" in left

    assert api.delete(f"/servers/{s['id']}").status == 200
    assert api.delete(f"/networks/{net}").status == 202
    # What every project starts with (its default network and settings) stays.
    assert leftovers(fake.state()) == []
    assert [n["is_default"] for n in api.get("/networks").data] == [True]
