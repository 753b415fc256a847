"""Public addresses: allocation from a pool, release, the attachment window."""


def test_allocation_from_a_pool_until_it_runs_dry(fake, api):
    catalog = fake.catalog
    for stype in catalog["server_types"]:
        if stype["id"] == 1:
            stype["_free_ips"] = 1
    fake.set_catalog(catalog)
    first = api.post("/ips", {"server_type_id": 1})
    assert first.status == 201 and first.header("Location") == f"/v1/ips/{first.data['id']}"
    assert "server_id" not in first.data and first.data["primary"] is False
    assert api.post("/ips", {"server_type_id": 1}).code == "no_free_ips"
    assert api.post("/ips", {"server_type_id": 99}).code == "server_type_not_found"
    # The project's own location has no such limit.
    assert api.post("/ips", {}).status == 201
    assert [ip["_pool"] for ip in fake.ips()] == [1, None]


def test_release_refuses_an_attached_address(fake, api):
    ip = api.post("/ips", {}).data
    fake.update("ips", ip["id"], server_id=42, primary=True)
    answer = api.delete(f"/ips/{ip['id']}")
    assert (answer.status, answer.code) == (409, "ip_in_use")
    fake.update("ips", ip["id"], server_id=None, primary=False)
    assert api.delete(f"/ips/{ip['id']}").status == 200
    assert api.get(f"/ips/{ip['id']}").code == "ip_not_found"
    assert api.delete(f"/ips/{ip['id']}").code == "ip_not_found"


def test_reads_in_the_attachment_window(fake, api):
    ip = api.post("/ips", {}).data
    fake.update("ips", ip["id"], _not_found_reads=2)
    codes = [api.get(f"/ips/{ip['id']}").code for _ in range(2)]
    assert codes == ["ip_not_found", "ip_not_found"]
    assert api.get(f"/ips/{ip['id']}").data == ip
