"""The guide "Public addresses and what they cost" followed as a user follows
it, with OpenTofu and Terraform driving the built plugin against the fake
platform: keeping an address across a replacement, releasing only the
address, and what `-replace` and `taint` do to an address taken with
`new = true`.

Each step applies the configuration the page shows for it: the folders under
examples/guides/public-addresses/, which tools/gen_docs.py puts on the page
(`{{ tf ... }}`), and the test checks that each one is on the page. A step
whose configuration no longer does what the page says fails here; the
import ID in the files is the page's sample, replaced by the ID the server's
`ips` shows, as the page tells the user to do. What the guide does outside
Terraform (taking the address off `net0`) goes through the fake's HTTP API.
"""

from __future__ import annotations

import json
import re
import time

from kvharness import REPO_ROOT, IacRunner, RunResult, flat
from tests.fake_platform.client import ApiClient
from tests.fake_platform.leftovers import leftovers

STEPS = REPO_ROOT / "examples" / "guides" / "public-addresses"
PAGE = REPO_ROOT / "docs" / "guides" / "public-addresses.md"
RELEASE_WARNING = "Replacing this server releases its public address"
ATTACHED_WARNING = "Warning: The address is currently attached to a server"
HELD_ERROR = "Error: The address is held by a server"
IMPORT_ID = re.compile(r'^(import \{\n  to = kalvora_ip\.web\n  id = )"\d+"$', re.M)


def planned(res: RunResult) -> list[str]:
    """What a plan says it will do, one line per resource: "kalvora_ip.web
    will be destroyed", "kalvora_server.web must be replaced", ..."""
    return re.findall(r"^  # (\S+ (?:will|must|is) .*)$", res.stdout, re.M)


def page_blocks() -> list[str]:
    """The configurations the page shows, without the indentation of the
    list item that holds them."""
    out = []
    for indent, block in re.findall(r"^( *)```terraform\n(.*?)\n\1```$", PAGE.read_text(), re.M | re.S):
        out.append("\n".join(line[len(indent):] for line in block.split("\n")))
    return out


class Walk:
    """One user following the guide: a host in its own folder against the
    fake, writing each step's configuration in place of the last one."""

    def __init__(self, iac: IacRunner, fake, mirror):
        self.iac, self.fake, self.mirror = iac, fake, mirror
        self.env = fake.env()
        self.api = ApiClient(fake.url, fake.token)
        self.import_id: int | None = None
        self.initialised = False

    def step(self, name: str) -> None:
        folder = STEPS / name
        main = (folder / "main.tf").read_text()
        assert main.rstrip("\n") in page_blocks(), f"{name}/main.tf is not on {PAGE.name}"
        if IMPORT_ID.search(main):
            assert self.import_id is not None, f"{name} imports an address before the walk knows its ID"
            main = IMPORT_ID.sub(rf'\g<1>"{self.import_id}"', main)
        for old in self.iac.workdir.glob("*.tf"):
            old.unlink()
        self.iac.write((folder / "provider.tf").read_text(), "provider.tf")
        self.iac.write(main, "main.tf")
        if not self.initialised:
            self.iac.init(plugin_dir=self.mirror, env=self.env)
            self.initialised = True

    def run(self, *args, check: bool = True) -> RunResult:
        return self.iac.run(*args, "-no-color", env=self.env, check=check)

    def apply(self, *extra, check: bool = True) -> RunResult:
        return self.run("apply", "-auto-approve", "-input=false", *extra, check=check)

    def plan(self, *extra) -> RunResult:
        return self.run("plan", "-input=false", *extra)

    def plans_nothing(self) -> bool:
        res = self.run("plan", "-detailed-exitcode", "-input=false", check=False)
        assert res.returncode in (0, 2), res.stdout + res.stderr
        return res.returncode == 0

    def state_of(self, address: str) -> dict | None:
        shown = json.loads(self.run("show", "-json").stdout)
        for res in shown.get("values", {}).get("root_module", {}).get("resources", []):
            if res["address"] == address:
                return res["values"]
        return None

    def writes_since(self, mark: int) -> list[str]:
        return [r["op"] for r in self.fake.requests(since=mark) if r["method"] != "GET"]

    def addresses(self) -> list[tuple]:
        """Every address on the platform: (ID, address, server it is on)."""
        return [(ip["id"], ip["address"], ip.get("server_id")) for ip in self.fake.ips()]

    def the_server(self) -> dict:
        servers = self.fake.servers()
        assert len(servers) == 1, servers
        return servers[0]

    def take_off_net0(self, server_id: int) -> None:
        """The PATCH the guide sends outside Terraform, then the wait for its task."""
        answer = self.api.patch(f"/servers/{server_id}/network-interfaces/net0", {"ips": []})
        assert answer.status in (200, 202), answer
        task = answer.json["task"]
        deadline = time.monotonic() + 30
        while not task["is_terminal"]:
            assert time.monotonic() < deadline, task
            time.sleep(0.2)
            task = self.api.get(f"/tasks/{task['id']}").data
        assert task["status"] == "succeeded", task

    def destroy_leaves_nothing(self) -> RunResult:
        res = self.run("destroy", "-auto-approve", "-input=false")
        assert leftovers(self.fake.state()) == []
        return res


def test_keeping_an_address_across_a_replacement(iac, fake, plugin_mirror):
    walk = Walk(iac, fake, plugin_mirror)
    walk.step("keep/0-start")
    walk.apply()
    first = walk.the_server()
    [(ip_id, address, on)] = walk.addresses()
    assert on == first["id"]

    # 1. Without the block: recorded in state, nothing sent.
    walk.step("keep/1-without-form")
    mark = fake.mark()
    walk.apply()
    assert walk.writes_since(mark) == []
    assert walk.addresses() == [(ip_id, address, first["id"])]

    # 2. The ID the page sends the user to: the server's `ips`. The plan
    # shows the import and nothing else; nothing is imported yet.
    [shown] = walk.state_of("kalvora_server.web")["ips"]
    assert (shown["id"], shown["address"]) == (ip_id, address)
    walk.import_id = shown["id"]
    walk.step("keep/2-import")
    assert planned(walk.plan()) == ["kalvora_ip.web will be imported"]
    assert walk.state_of("kalvora_ip.web") is None

    # 3. depends_on, applied with the import: the server is not touched.
    walk.step("keep/3-depends-on")
    mark = fake.mark()
    walk.apply()
    assert walk.writes_since(mark) == []
    held = walk.state_of("kalvora_ip.web")
    assert (held["id"], held["address"], held["server_id"]) == (ip_id, address, first["id"])
    assert walk.plans_nothing()

    # 4. The replacing change with the address named by id: no warning about
    # a release, the old server deleted keeping the address, the new one on
    # the same address.
    walk.step("keep/4-replace")
    res = walk.plan()
    assert planned(res) == ["kalvora_server.web must be replaced"]
    assert RELEASE_WARNING not in flat(res.stdout + res.stderr)
    mark = fake.mark()
    walk.apply()
    second = walk.the_server()
    assert second["id"] != first["id"] and second["image"] == "ubuntu-2404"
    assert walk.addresses() == [(ip_id, address, second["id"])]
    deletes = fake.requests(op="ServerDelete", since=mark)
    assert deletes and all("release_ips=false" in r["query"] for r in deletes), deletes
    assert walk.state_of("kalvora_server.web")["ipv4"] == address
    assert walk.plans_nothing()

    # The destroy deletes the server first and releases the address after it.
    mark = fake.mark()
    res = walk.destroy_leaves_nothing()
    text = flat(res.stdout + res.stderr)
    assert "Warning:" not in text and "Error:" not in text, text
    assert walk.writes_since(mark) == ["ServerDelete", "IpRelease"]


def test_releasing_only_the_address(iac, fake, plugin_mirror):
    # Where the keeping steps end: a server naming an imported address by id,
    # with depends_on on it.
    walk = Walk(iac, fake, plugin_mirror)
    answer = walk.api.post("/ips", {})
    assert answer.status == 201, answer
    ip_id, address = answer.data["id"], answer.data["address"]
    walk.import_id = ip_id
    walk.step("keep/4-replace")
    walk.apply()
    sid = walk.the_server()["id"]
    assert walk.addresses() == [(ip_id, address, sid)]
    # What the recipe is for: a targeted destroy of the address takes the server along.
    assert planned(walk.plan("-destroy", "-target=kalvora_ip.web")) == [
        "kalvora_ip.web will be destroyed", "kalvora_server.web will be destroyed"]

    # 1. Neither depends_on nor the block: the server is not touched, and the
    # address alone can go.
    walk.step("release/1-without-dependency")
    mark = fake.mark()
    walk.apply()
    assert walk.writes_since(mark) == []
    assert planned(walk.plan("-destroy", "-target=kalvora_ip.web")) == ["kalvora_ip.web will be destroyed"]

    # Step 3 before step 2: both hosts warn, the platform refuses, nothing changes.
    walk.step("release/3-without-address")
    res = walk.apply(check=False)
    text = flat(res.stdout + res.stderr)
    assert res.returncode != 0
    assert ATTACHED_WARNING in text and HELD_ERROR in text, text
    assert walk.addresses() == [(ip_id, address, sid)]
    assert walk.state_of("kalvora_ip.web") is not None

    # 2. Off net0, outside Terraform.
    walk.take_off_net0(sid)
    assert walk.addresses() == [(ip_id, address, None)]

    # 3. Terraform still warns at this plan: it plans the destroy of a
    # resource removed from the configuration before reading it again, and
    # its state still has the address on the server (seen with Terraform
    # v1.11.4). OpenTofu (1.12.6) reads it first and does not warn. Either way
    # the apply releases the address and keeps the server.
    res = walk.plan()
    assert planned(res) == ["kalvora_ip.web will be destroyed"]
    assert (ATTACHED_WARNING in flat(res.stdout + res.stderr)) == (iac.name == "terraform"), res.stdout
    walk.apply()
    assert walk.addresses() == []
    server = walk.the_server()
    assert server["id"] == sid
    assert walk.state_of("kalvora_ip.web") is None
    assert walk.state_of("kalvora_server.web")["ips"] == []
    assert walk.plans_nothing()

    walk.destroy_leaves_nothing()


def test_replace_and_taint_release_a_fresh_address_without_a_warning(iac, fake, plugin_mirror):
    walk = Walk(iac, fake, plugin_mirror)
    walk.step("keep/0-start")
    walk.apply()
    [(ip_id, address, sid)] = walk.addresses()

    # A change in the configuration that replaces the server warns...
    main = iac.workdir / "main.tf"
    main.write_text(main.read_text().replace('"debian-12"', '"ubuntu-2404"'))
    assert RELEASE_WARNING in flat(walk.plan().stdout)
    walk.step("keep/0-start")

    # ... -replace and taint do not.
    res = walk.plan("-replace=kalvora_server.web")
    assert planned(res) == ["kalvora_server.web will be replaced, as requested"]
    assert RELEASE_WARNING not in flat(res.stdout + res.stderr)
    walk.run("taint", "kalvora_server.web")
    res = walk.plan()
    assert planned(res)[0].startswith("kalvora_server.web is tainted, so")
    assert RELEASE_WARNING not in flat(res.stdout + res.stderr)
    walk.run("untaint", "kalvora_server.web")

    # The apply releases the address for good; the new server takes another.
    mark = fake.mark()
    walk.apply("-replace=kalvora_server.web")
    deletes = fake.requests(op="ServerDelete", since=mark)
    assert deletes and all("release_ips=true" in r["query"] for r in deletes), deletes
    new = walk.the_server()
    [(new_ip, _, on)] = walk.addresses()
    assert new["id"] != sid and on == new["id"] and new_ip != ip_id

    walk.destroy_leaves_nothing()
