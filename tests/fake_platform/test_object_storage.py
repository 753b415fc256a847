"""Object storage: product checks, bucket name rules, the reservation's
growth rules, the last access key and secrets that appear only once."""

import pytest

from .client import ApiClient
from .families import object_storage


@pytest.fixture
def s3(fake):
    project = fake.add_project(name="storage", product="s3")
    fake.add_token("kvtk-s3", "project", project["id"])
    return ApiClient(fake.url, token="kvtk-s3")


def test_object_storage_paths_need_an_s3_project(api, s3):
    assert (api.get("/object-storage").status, api.get("/object-storage").code) == (404, "not_found")
    assert api.get("/object-storage/buckets").code == "not_found"
    assert s3.get("/servers").code == "not_found"
    st = s3.get("/object-storage").data
    assert st["reserved_tb"] == 0 and st["reserved_at_max"] is False
    assert st["reservation_limits"] == {"min_tb": 1, "max_tb": 100, "step_tb": 1}


def test_bucket_names_are_unique_across_projects(fake, s3):
    other = fake.add_project(name="other", product="s3")
    fake.add_token("kvtk-s3-other", "project", other["id"])
    neighbour = ApiClient(fake.url, token="kvtk-s3-other")
    created = s3.post("/object-storage/buckets", {"name": "logs", "object_lock": True})
    assert created.status == 201
    assert created.data["versioning"] == "enabled" and created.data["object_lock"] is True
    assert s3.post("/object-storage/buckets", {"name": "logs"}).code == "bucket_already_owned"
    assert neighbour.post("/object-storage/buckets", {"name": "logs"}).code == "bucket_name_taken"
    for bad in ("a.b.c", "ab", "Logs", "x" * 64):
        assert s3.post("/object-storage/buckets", {"name": bad}).code == "invalid_request", bad


def test_bucket_delete_refuses_content_and_service_accounts(fake, s3):
    s3.post("/object-storage/buckets", {"name": "data"})
    acct = s3.post("/object-storage/service-accounts", {"name": "app", "bucket": "data", "access": "read"})
    assert acct.status == 201 and acct.data["secret_key"]
    assert "secret_key" not in s3.get("/object-storage/service-accounts/app").data
    assert s3.delete("/object-storage/buckets/data").code == "bucket_has_service_accounts"
    s3.delete("/object-storage/service-accounts/app")
    project = [p for p in fake.state()["projects"].values() if p["record"]["product"] == "s3"][0]
    with fake.platform.lock:
        fake.platform.projects[project["record"]["id"]].table("buckets")["data"]["objects"] = 3
    assert s3.delete("/object-storage/buckets/data").code == "bucket_not_empty"
    assert s3.get("/object-storage/buckets/nothing").code == "bucket_not_found"
    assert s3.post("/object-storage/service-accounts",
                   {"name": "x", "bucket": "nothing", "access": "read"}).code == "bucket_not_found"


def test_access_keys_keep_one_and_show_the_secret_once(s3):
    first = s3.post("/object-storage/access-keys")
    assert first.status == 201 and first.data["secret_key"]
    key_id = first.data["access_key_id"]
    assert "secret_key" not in s3.get(f"/object-storage/access-keys/{key_id}").data
    assert s3.delete(f"/object-storage/access-keys/{key_id}").code == "object_storage_last_access_key"
    second = s3.post("/object-storage/access-keys").data["access_key_id"]
    assert s3.delete(f"/object-storage/access-keys/{key_id}").status == 200
    assert s3.get(f"/object-storage/access-keys/{key_id}").code == "object_storage_access_key_not_found"
    assert s3.get(f"/object-storage/access-keys/{second}").status == 200


@pytest.mark.parametrize("tb,code", [(101, "invalid_request"), (5, None)])
def test_reservation_orders_on_the_grid(s3, tb, code):
    answer = s3.put("/object-storage", {"reserved_tb": tb})
    assert answer.code == code
    if code is None:
        assert answer.data["reserved_tb"] == 5 and answer.data["reserved_bytes"] == 5 << 40


def test_reservation_never_shrinks_and_needs_payment(fake, s3):
    assert s3.put("/object-storage", {"reserved_tb": 10}).status == 200
    assert s3.put("/object-storage", {"reserved_tb": 9}).code == "reservation_cannot_shrink"
    assert s3.put("/object-storage", {"reserved_tb": 10}).status == 200  # the same value orders nothing
    project = fake.platform.projects[[p for p, x in fake.platform.projects.items() if x.product == "s3"][0]]
    with fake.platform.lock:
        object_storage.storage(project)["_card_verified"] = False
    assert s3.put("/object-storage", {"reserved_tb": 12}).code == "card_verification_required"
    fake.set_project(project.id, debt=True)
    assert s3.put("/object-storage", {"reserved_tb": 12}).code == "client_has_debt"
    assert s3.get("/object-storage").data["reserved_tb"] == 10
