"""Servers and their public addresses."""

import pytest

SLIDER = {"server_type_id": 1, "image": "ubuntu-2404", "name": "web-1",
          "password": "Secret123456", "cores": 2, "memory_mb": 4096, "disk_gb": 20,
          "networks": [7]}


def create(api, **changes):
    body = dict(SLIDER, **changes)
    for name, value in changes.items():
        if value is None:
            del body[name]
    answer = api.post("/servers", body)
    assert answer.status == 201, answer
    return answer.data


def test_create_with_every_member(fake, api, pubkey):
    key = api.post("/ssh-keys", {"name": "k", "public_key": pubkey}).data
    body = {"accept_license": True, "cores": 4, "disk_gb": 100, "disk_type": "ceph",
            "gpus": [{"count": 1, "model": "l40s"}, {"count": 1, "model": "l40s"}],
            "host": "node-1", "image": "ubuntu-2404-cuda", "memory_mb": 8192,
            "name": "gpu-1", "networks": [3], "password": "Secret123456",
            "public_ipv4": {"new": True}, "server_type_id": 4,
            "setup": {"a": "b"}, "ssh_keys": [key["id"]], "ssh_public_keys": [pubkey]}
    del body["accept_license"]          # the image has no licence
    answer = api.post("/servers", body)
    assert answer.status == 201, answer
    server = answer.data
    assert answer.header("Location") == f"/v1/servers/{server['id']}"
    assert server["gpus"] == [{"count": 2, "model": "l40s"}]
    assert (server["host"], server["disk_type"], server["server_type"]) == \
        ("node-1", "ceph", "Vantor GPU Flex")
    assert server["ipv4"] == server["ips"][0]["address"] and server["ips"][0]["primary"]
    assert server["ipv6"]
    assert len(server["ssh_key_fingerprints"]) == 2
    assert not any(k.startswith("_") for k in server)
    assert api.get(f"/servers/{server['id']}").data == server
    assert [s["id"] for s in api.get("/servers").data] == [server["id"]]
    [ip] = api.get("/ips").data
    assert ip["server_id"] == server["id"]


@pytest.mark.parametrize("changes,code", [
    ({"name": None}, "name_required"),
    ({"password": None}, "credentials_required"),
    ({"networks": None}, "network_required"),
    ({"image": "windows-2022", "password": None, "ssh_public_keys": ["ssh-rsa AAAA x"]},
     "credentials_required"),
    ({"image": "windows-2022", "cores": 4, "memory_mb": 8192, "disk_gb": 60},
     "license_not_accepted"),
    ({"image": "uiso-9"}, "image_not_supported"),
    ({"image": "iso-virtio"}, "image_not_supported"),
    ({"image": "nope"}, "image_not_found"),
    ({"server_type_id": 99}, "server_type_not_found"),
    ({"cores": 33}, "limit_exceeded"),
    ({"memory_mb": 132096}, "limit_exceeded"),
    ({"host": "node-1"}, "host_not_supported"),
    ({"plan_id": 101}, "plan_not_supported"),
    ({"server_type_id": 4, "image": "ubuntu-2404-cuda", "disk_type": "local",
      "disk_gb": 1001, "gpus": [{"model": "l40s", "count": 1}]}, "limit_exceeded"),
    ({"ssh_keys": [12345]}, "ssh_key_not_found"),
    ({"name": "a..b"}, "invalid_request"),
    ({"public_ipv4": {"new": False, "reuse": False}}, "invalid_request"),
    ({"server_type_id": 2, "cores": None, "memory_mb": None, "disk_gb": None},
     "plan_required"),
    ({"server_type_id": 2, "plan_id": 999, "cores": None, "memory_mb": None,
      "disk_gb": None}, "plan_not_found"),
    ({"server_type_id": 3, "image": "ubuntu-2404-cuda", "cores": None,
      "memory_mb": None, "disk_gb": None}, "gpu_package_required"),
])
def test_create_refusals(api, changes, code):
    body = dict(SLIDER, **changes)
    for name, value in changes.items():
        if value is None:
            del body[name]
    answer = api.post("/servers", body)
    assert answer.status >= 400 and answer.code == code, answer


def test_router_and_package_and_plan_servers(api):
    router = create(api, image="router-2", name=None, password=None, networks=None)
    assert router["is_router"] and router["name"] == f"router-{router['id']}"
    package = create(api, server_type_id=3, image="ubuntu-2404-cuda", gpu_package="L40S-1X",
                     cores=None, memory_mb=None, disk_gb=None)
    assert (package["gpu_package"], package["cores"], package["memory_mb"]) == \
        ("l40s-1x", 16, 65536)
    assert package["gpus"] == [{"count": 1, "model": "l40s"}]
    plan = create(api, server_type_id=2, plan_id=102, cores=None, memory_mb=None, disk_gb=None)
    assert (plan["plan_id"], plan["cores"], plan["memory_mb"], plan["disk_gb"]) == \
        (102, 4, 8192, 80)
    assert plan["disk_type"] is None and plan["host"] is None


@pytest.mark.parametrize("limits,disk_type,cap", [
    ({"disk_gb_ceph": 500, "disk_gb_local": 2000}, None, 2000),
    ({"disk_gb_local": 300}, None, 300),
    ({"disk_gb_ceph": 0, "disk_gb_local": 300}, None, 5000),
    ({}, None, 5000),
    ({"disk_gb_ceph": 500, "disk_gb_local": 2000}, "ceph", 500),
])
def test_disk_cap(limits, disk_type, cap):
    from .families.servers import disk_cap
    assert disk_cap(limits, disk_type) == cap


def test_memory_is_counted_in_whole_gigabytes(api):
    assert create(api, memory_mb=4600)["memory_mb"] == 4096


def test_public_address_forms(fake, api):
    free = api.post("/ips", {}).data
    other = api.post("/ips", {}).data
    reused = create(api, name="a", public_ipv4={"reuse": True})
    assert reused["ips"][0]["id"] == free["id"]       # the free one with the lowest id
    by_id = create(api, name="b", public_ipv4={"id": other["id"]})
    assert by_id["ips"][0]["id"] == other["id"]
    # Held by another server: 404 ip_not_found, and the address stays as it was.
    taken = api.post("/servers", dict(SLIDER, name="c", public_ipv4={"id": other["id"]}))
    assert (taken.status, taken.code) == (404, "ip_not_found")
    assert api.get(f"/ips/{other['id']}").data["server_id"] == by_id["id"]
    fresh = create(api, name="d", public_ipv4={"reuse": True})
    assert fresh["ips"][0]["id"] not in (free["id"], other["id"])
    assert create(api, name="e", public_ipv4={})["ips"] == []


def test_address_release(api):
    server = create(api, public_ipv4={"new": True})
    ip_id = server["ips"][0]["id"]
    assert api.delete(f"/ips/{ip_id}").code == "ip_in_use"
    assert api.delete("/ips/77777").code == "ip_not_found"
    assert api.get("/ips/77777").code == "ip_not_found"
    free = api.post("/ips", {"server_type_id": 1})
    assert free.status == 201
    assert api.delete(f"/ips/{free.data['id']}").status == 200
    assert api.post("/ips", {"server_type_id": 42}).code == "server_type_not_found"


@pytest.mark.parametrize("query,released,left", [
    ("?release_ips=true", True, 0),
    ("?release_ips=false", False, 1),
])
def test_delete_and_its_addresses(api, query, released, left):
    server = create(api, public_ipv4={"new": True})
    answer = api.delete(f"/servers/{server['id']}{query}")
    data = answer.data
    assert data["server_id"] == server["id"] and data["release_ips"] is released
    assert len(data["released_ips"]) == (1 if released else 0)
    assert len(data["billable_ips"]) == (0 if released else 1)
    assert api.get(f"/servers/{server['id']}").code == "server_not_found"
    ips = api.get("/ips").data
    assert len(ips) == left and all("server_id" not in ip for ip in ips)
    assert api.delete(f"/servers/{server['id']}").code == "server_not_found"


def test_joined_deletion_reports_the_running_choice(fake, api):
    server = create(api, public_ipv4={"new": True})
    fake.program_task("ServerDelete", polls=5)
    first = api.delete(f"/servers/{server['id']}?release_ips=false")
    second = api.delete(f"/servers/{server['id']}?release_ips=true")
    assert second.status == 200 and second.data["release_ips"] is False
    assert second.json["task"]["id"] == first.json["task"]["id"]
    fake.update("servers", server["id"], _report_release_ips=None)
    third = api.delete(f"/servers/{server['id']}?release_ips=true")
    assert "release_ips" not in third.data


def test_update_rename_resize_and_disk(fake, api):
    server = create(api)
    renamed = api.patch(f"/servers/{server['id']}", {"name": "web-2"})
    assert renamed.data["name"] == "web-2" and "task" not in renamed.json
    resized = api.patch(f"/servers/{server['id']}", {"cores": 4, "memory_mb": 8192})
    assert (resized.data["cores"], resized.data["memory_mb"]) == (4, 8192)
    events = fake.get("servers", server["id"])["_events"]
    assert "restarted" in events          # resized while running
    grown = api.patch(f"/servers/{server['id']}", {"disk_gb": 40})
    assert grown.data["disk_gb"] == 40
    shrink = api.patch(f"/servers/{server['id']}", {"disk_gb": 30})
    assert (shrink.status, shrink.code) == (400, "disk_shrink_not_allowed")
    assert api.patch(f"/servers/{server['id']}", {"cores": 64}).code == "limit_exceeded"


def test_plan_change_needs_a_stopped_server(api):
    server = create(api, server_type_id=2, plan_id=102, cores=None, memory_mb=None,
                    disk_gb=None)
    path = f"/servers/{server['id']}"
    assert api.patch(path, {"plan_id": 103}).code == "server_not_stopped"
    assert api.patch(path, {"plan_id": 101}).code == "plan_downgrade_not_allowed"
    assert api.patch(path, {"plan_id": 555}).code == "plan_not_found"
    api.post(path + "/actions/power-off")
    changed = api.patch(path, {"plan_id": 103})
    assert (changed.data["plan_id"], changed.data["cores"], changed.data["status"]) == \
        (103, 8, "stopped")


def test_power_actions_and_resize_while_off(fake, api):
    server = create(api)
    path = f"/servers/{server['id']}"
    assert api.post(path + "/actions/shutdown").status == 200
    assert api.get(path).data["power"] is False
    resized = api.patch(path, {"cores": 8, "memory_mb": 4096})
    assert (resized.data["status"], resized.data["power"]) == ("stopped", False)
    assert "restarted" not in fake.get("servers", server["id"])["_events"]
    assert api.post(path + "/actions/power-on").status == 200
    assert api.post(path + "/actions/reboot").status == 200
    assert api.get(path).data["status"] == "running"
    fake.set_project(suspended=True)
    refused = api.post(path + "/actions/power-off")
    assert (refused.status, refused.code) == (403, "service_suspended")


def test_labels_ignore_case_and_keep_latest_spelling(api):
    server = create(api)
    path = f"/servers/{server['id']}/tags"
    for tag in ("Web", "db", "web"):
        assert api.post(path, {"tag": tag}).status == 201
    assert api.get(path).data == ["web", "db"]
    assert api.get(f"/servers/{server['id']}").data["tags"] == ["web", "db"]
    assert api.post(path, {"tag": "QV-backup"}).code == "invalid_request"
    assert api.delete(path + "/DB").status == 200
    assert api.delete(path + "/db").code == "tag_not_found"
    assert api.post(path, {"tag": "a/b c"}).status == 201
    assert api.delete(path + "/a%2Fb%20c").status == 200
    assert api.get(path).data == ["web"]


def test_router_cannot_be_renamed(api):
    router = create(api, image="router-2", name=None, password=None, networks=None)
    assert api.patch(f"/servers/{router['id']}", {"name": "x"}).code == "router_not_editable"


def test_address_read_window(fake, api):
    ip = api.post("/ips", {}).data
    fake.update("ips", ip["id"], _not_found_reads=2)
    assert [api.get(f"/ips/{ip['id']}").status for _ in range(3)] == [404, 404, 200]
