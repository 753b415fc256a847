"""Private networks: asynchronous writes, uniqueness, the checks that guard
the subnet and the delete, the router member."""

import pytest

from .families import networks


def create(api, name="back", cidr="10.1.0.0/24"):
    answer = api.post("/networks", {"name": name, "cidr": cidr})
    assert answer.status == 202, answer
    assert "data" not in answer.json and answer.json["task"]["is_terminal"]
    [net] = [n for n in api.get("/networks").data if n["name"] == name]
    return net


def server(fake, api, network_id, **changes):
    body = {"server_type_id": 1, "image": "ubuntu-2404", "name": "web-1",
            "password": "Secret123456", "cores": 2, "memory_mb": 4096, "disk_gb": 20,
            "networks": [network_id]}
    body.update(changes)
    answer = api.post("/servers", {k: v for k, v in body.items() if v is not None})
    assert answer.status == 201, answer
    return answer.data


def test_default_network_and_create_read(api):
    [default] = api.get("/networks").data
    assert default["is_default"] and default["cidr"] == "10.0.0.0/24"
    net = create(api)
    assert (net["name"], net["cidr"], net["is_default"]) == ("back", "10.1.0.0/24", False)
    assert "router" not in net and not any(k.startswith("_") for k in net)
    got = api.get(f"/networks/{net['id']}?skip_vm_count=1").data
    assert "server_count" not in got and got["id"] == net["id"]
    assert api.get(f"/networks/{net['id']}").data["server_count"] == 0


def test_network_appears_only_when_its_task_ends(fake, api):
    fake.program_task("NetworkCreate", polls=2)
    answer = api.post("/networks", {"name": "slow", "cidr": "10.2.0.0/24"})
    task = answer.json["task"]
    assert not task["is_terminal"]
    assert [n["name"] for n in api.get("/networks").data] == ["Default network"]
    # The name is reserved while the order runs.
    assert api.post("/networks", {"name": "slow", "cidr": "10.3.0.0/24"}).code == \
        "network_name_taken"
    api.get(f"/tasks/{task['id']}")
    assert api.get(f"/tasks/{task['id']}").data["status"] == "succeeded"
    assert "slow" in [n["name"] for n in api.get("/networks").data]


@pytest.mark.parametrize("body,code", [
    ({"name": "back", "cidr": "10.9.0.0/24"}, "network_name_taken"),
    ({"name": "bad/name", "cidr": "10.9.0.0/24"}, "invalid_request"),
    ({"name": "x" * 31, "cidr": "10.9.0.0/24"}, "invalid_request"),
    ({"name": "ok", "cidr": "10.9.0.1/24"}, "invalid_request"),
    ({"name": "ok", "cidr": "8.8.8.0/24"}, "invalid_request"),
    ({"name": "ok"}, "invalid_request"),
])
def test_create_refusals(api, body, code):
    create(api)
    assert api.post("/networks", body).code == code


def test_create_answer_forms(fake, api):
    with fake.platform.lock:
        networks.set_create_answer(fake.platform.project(), "record")
    answer = api.post("/networks", {"name": "sync", "cidr": "10.4.0.0/24"})
    assert answer.status == 201 and "task" not in answer.json
    assert answer.data["name"] == "sync"
    assert api.get(f"/networks/{answer.data['id']}").data["name"] == "sync"


def test_update_applies_when_the_task_ends(fake, api):
    net = create(api)
    fake.program_task("NetworkUpdate", polls=1)
    answer = api.patch(f"/networks/{net['id']}", {"name": "renamed", "cidr": "10.5.0.0/24"})
    assert answer.status == 202 and answer.data["name"] == "back"
    # A second write while the first runs: the platform is busy.
    busy = api.patch(f"/networks/{net['id']}", {"name": "again"})
    assert (busy.status, busy.code) == (409, "network_busy") and busy.header("Retry-After")
    api.get(f"/tasks/{answer.json['task']['id']}")
    got = api.get(f"/networks/{net['id']}").data
    assert (got["name"], got["cidr"]) == ("renamed", "10.5.0.0/24")


def test_subnet_and_delete_guarded_by_servers_and_router(fake, api):
    net = create(api)
    srv = server(fake, api, net["id"])
    assert api.get(f"/networks/{net['id']}").data["server_count"] == 1
    assert api.patch(f"/networks/{net['id']}", {"cidr": "10.6.0.0/24"}).code == "network_in_use"
    # A rename is fine on a network in use.
    assert api.patch(f"/networks/{net['id']}", {"name": "in-use"}).status == 202
    assert api.delete(f"/networks/{net['id']}").code == "network_in_use"
    # Leaving the network (its card moved or removed) frees it as well.
    with fake.platform.lock:
        networks.detach_server(fake.platform.project(), net["id"], srv["id"])
    assert api.get(f"/networks/{net['id']}").data["server_count"] == 0
    fake.remove("servers", srv["id"])
    other = fake.put("servers", {"name": "card-only", "status": "running"})
    with fake.platform.lock:
        networks.attach_server(fake.platform.project(), net["id"], other["id"])
    assert api.delete(f"/networks/{net['id']}").code == "network_in_use"
    # A deleted server frees the network, whether or not it was detached.
    fake.remove("servers", other["id"])
    assert api.get(f"/networks/{net['id']}").data["server_count"] == 0

    router = server(fake, api, net["id"], image="router-2", name=None, password=None)
    got = api.get(f"/networks/{net['id']}").data
    assert got["router"] == {"interface": "eth1", "name": router["name"],
                             "server_id": router["id"], "status": router["status"]}
    assert api.patch(f"/networks/{net['id']}", {"cidr": "10.6.0.0/24"}).code == \
        "network_has_router"
    assert api.delete(f"/networks/{net['id']}").code == "network_has_router"
    assert api.delete(f"/networks/{net['id']}/router").code == "network_is_router_base"


def test_link_and_unlink_router(fake, api):
    net = create(api)
    router = server(fake, api, None, image="router-2", name=None, password=None,
                    networks=None)
    linked = api.put(f"/networks/{net['id']}/router", {"server_id": router["id"]})
    assert linked.status == 200 and linked.data["router"]["server_id"] == router["id"]
    assert "router" not in api.delete(f"/networks/{net['id']}/router").data


def test_delete(fake, api):
    net = create(api)
    [default] = [n for n in api.get("/networks").data if n["is_default"]]
    assert api.delete(f"/networks/{default['id']}").code == "network_is_default"
    answer = api.delete(f"/networks/{net['id']}")
    assert answer.status == 202 and answer.json["task"]["status"] == "succeeded"
    assert api.get(f"/networks/{net['id']}").code == "network_not_found"
    assert api.delete(f"/networks/{net['id']}").code == "network_not_found"


def test_router_member_without_server(fake, api):
    net = create(api)
    fake.update("networks", net["id"], _router={"interface": "", "name": "", "server_id": None,
                                                 "status": ""})
    assert api.get(f"/networks/{net['id']}").data["router"]["server_id"] is None
