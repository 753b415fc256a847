"""The catalogue and the SSH key pool."""

import re

import pytest

from .client import ApiClient


def test_images_pricing_of_a_type(api):
    images = {i["id"]: i for i in api.get("/server-types/1/images").data}
    assert {i["type"] for i in images.values()} >= {"os", "router", "iso", "useriso",
                                                    "usertemplate", "marketplace"}
    assert images["windows-2022"]["category"] == "windows"
    assert images["debian-12"]["min_cores"] is None
    pricing = api.get("/server-types/1/pricing").data
    assert pricing["limits"]["cpu"] == 32
    assert pricing["metered"]["windows_core"] == {"hourly": 0.02}
    assert api.get("/server-types/2/pricing").data["limits"] is None


def test_every_seeded_image_id_fits_the_server_image_attribute(api):
    # The provider refuses a server image outside letters, digits, dash and
    # underscore (4 to 64 characters); an id it refuses could never be used
    # end to end.
    fits = re.compile(r"[A-Za-z0-9_-]{4,64}")
    ids = [i["id"] for t in api.get("/server-types").data
           for i in api.get(f"/server-types/{t['id']}/images").data]
    assert "ubuntu-2404-cuda" in ids
    assert [i for i in ids if not fits.fullmatch(i)] == []


@pytest.mark.parametrize("path", ["/server-types/99/images", "/server-types/99/pricing",
                                  "/server-types/99/hosts", "/server-types/x/pricing"])
def test_unknown_type(api, path):
    answer = api.get(path)
    assert (answer.status, answer.code) == (404, "server_type_not_found")


def test_restricted_type_visible_only_to_its_projects(fake, api):
    with fake.platform.lock:
        fake.catalog["server_types"][0]["_projects"] = [7]
    assert 1 not in [t["id"] for t in api.get("/server-types").data]
    assert api.get("/server-types/1/images").code == "server_type_not_found"


def test_catalogue_replaced_through_control_api(fake, api):
    ApiClient(fake.root_url).put("/_fake/catalog", {
        "server_types": [{"description": "", "gpu": False, "id": 9, "name": "Tiny",
                          "pricing_mode": "sliders"}],
        "images": {"9": []}, "pricing": {}, "hosts": {}})
    assert [t["name"] for t in api.get("/server-types").data] == ["Tiny"]
    assert api.get("/server-types/9/images").data == []


@pytest.mark.parametrize("query,expect", [
    ("", {"node-1": (None, None), "node-2": (None, None), "node-3": (None, None)}),
    ("?gpu_model=l40s&gpus=2", {"node-1": (True, None), "node-2": (False, "cards"),
                                "node-3": (False, "not_accepting")}),
    ("?gpu_model=a100&gpus=1&memory_mb=131072", {"node-2": (False, "memory")}),
    ("?gpu_model=a100&gpus=1&disk_gb=100&disk_type=local", {"node-2": (False, "no_local_storage")}),
    ("?gpu_model=l40s&gpus=1&disk_gb=2000&disk_type=local", {"node-1": (False, "local_disk")}),
    ("?gpu_model=l40s&gpus=1&disk_gb=2000&disk_type=ceph", {"node-1": (True, None)}),
])
def test_hosts_judge_the_order(api, query, expect):
    answer = api.get("/server-types/4/hosts" + query)
    assert answer.data["host_selection"] is True
    hosts = {h["name"]: h for h in answer.data["hosts"]}
    assert list(hosts) == sorted(hosts)
    for name, (fits, reason) in expect.items():
        assert hosts[name].get("fits") == fits, name
        assert hosts[name].get("reason") == reason, name


def test_hosts_refusals(api):
    assert api.get("/server-types/1/hosts").code == "host_not_supported"
    assert api.get("/server-types/4/hosts?gpus=1").code == "invalid_request"
    assert api.get("/server-types/4/hosts?cores=1000&gpu_model=l40s&gpus=1").code == \
        "invalid_request"


def test_ssh_key_pool(fake, api, pubkey):
    created = api.post("/ssh-keys", {"name": "me", "public_key": pubkey + "\r\n"})
    assert created.status == 201
    key = created.data
    assert key["public_key"] == pubkey              # stored trimmed
    assert key["fingerprint"].startswith("SHA256:")
    assert api.get(f"/ssh-keys/{key['id']}").data == key
    # Same name, same material: the existing key, status 200.
    same = api.post("/ssh-keys", {"name": "me", "public_key": pubkey})
    assert (same.status, same.data["id"]) == (200, key["id"])
    # Same name, other material.
    other = api.post("/ssh-keys", {"name": "me", "public_key": pubkey.replace("me@", "x@")
                                   .replace("IBqV", "IBqW")})
    assert (other.status, other.code) == (409, "ssh_key_name_taken")
    assert [k["id"] for k in api.get("/ssh-keys").data] == [key["id"]]
    assert api.delete(f"/ssh-keys/{key['id']}").status == 200
    for answer in (api.get(f"/ssh-keys/{key['id']}"), api.delete(f"/ssh-keys/{key['id']}")):
        assert (answer.status, answer.code) == (404, "ssh_key_not_found")


def test_ssh_key_pool_belongs_to_the_account(fake, api, pubkey):
    fake.add_project(2, "second")
    fake.add_token("second-token", "project", 2)
    api.post("/ssh-keys", {"name": "shared", "public_key": pubkey})
    other = ApiClient(fake.url, "second-token").get("/ssh-keys")
    assert [k["name"] for k in other.data] == ["shared"]


@pytest.mark.parametrize("body,param", [
    ({"name": "", "public_key": "ssh-rsa AAAA"}, "name"),
    ({"name": "x" * 51, "public_key": "ssh-rsa AAAA"}, "name"),
    ({"name": "k", "public_key": "ssh-ed448 AAAA"}, "public_key"),
    ({"name": "k"}, "public_key"),
    ({"name": 5, "public_key": "ssh-rsa AAAA"}, "name"),
])
def test_ssh_key_refusals(api, body, param):
    answer = api.post("/ssh-keys", body)
    assert (answer.status, answer.code) == (400, "invalid_request")
    assert answer.json["invalid_params"][0]["name"] == param
