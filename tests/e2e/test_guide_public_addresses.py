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
Terraform (taking the address off `net0`, releasing an address) runs the
page's own commands, with the fake's address in place of the platform's.
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import time

from kvharness import REPO_ROOT, SEEN_HOSTS, IacRunner, RunResult, flat
from kvsteps import apply, init, plan, plan_exit, resources, run, state_of, text_of, the_server, writes_since
from tests.fake_platform.client import ApiClient
from tests.fake_platform.leftovers import leftovers

STEPS = REPO_ROOT / "examples" / "guides" / "public-addresses"
PAGE = REPO_ROOT / "docs" / "guides" / "public-addresses.md"
RELEASE_WARNING = "Replacing this server releases its public address"
ATTACHED_WARNING = "Warning: The address is currently attached to a server"
HELD_ERROR = "Error: The address is held by a server"
SAME_NAME = "A server with this name already exists in the project"
# Whether the plan of the last release step warns that the address is
# attached, by host version (IacRunner.kind). Terraform 1.11 plans the
# destroy of a resource removed from the configuration before reading it
# again, so its state still has the address on the server; Terraform 1.13
# and OpenTofu 1.12 read it first. Other versions are not asserted.
ATTACHED_AT_LAST_STEP = {("terraform", (1, 11)): True, ("terraform", (1, 13)): False, ("tofu", (1, 12)): False}
API = "https://api.kalvora.cloud/v1"
IMPORT_ID = re.compile(r'^(import \{\n  to = kalvora_ip\.web\n  id = )"\d+"$', re.M)


def planned(res: RunResult) -> list[str]:
    """What a plan says it will do, one line per resource: "kalvora_ip.web
    will be destroyed", "kalvora_server.web must be replaced", ..."""
    return re.findall(r"^  # (\S+ (?:will|must|is) .*)$", res.stdout, re.M)


def page_blocks(kind: str = "terraform") -> list[str]:
    """The blocks of `kind` the page shows (configurations, or shell
    commands), without the indentation of the list item that holds them."""
    out = []
    for indent, block in re.findall(rf"^( *)```{kind}\n(.*?)\n\1```$", PAGE.read_text(), re.M | re.S):
        out.append("\n".join(line[len(indent):] for line in block.split("\n")))
    return out


def page_command(calls: str) -> str:
    """The one shell command of the page whose text has `calls`."""
    found = [block for block in page_blocks("shell") if calls in block]
    assert len(found) == 1, f"{PAGE.name} has {len(found)} shell commands with {calls!r}"
    return found[0]


class Walk:
    """One user following the guide: a host (the ``host`` fixture) in its own
    folder against the fake, writing each step's configuration in place of
    the last one."""

    def __init__(self, host: IacRunner, fake):
        self.host, self.fake = host, fake
        self.api = ApiClient(fake.url, fake.token)
        self.import_id: int | None = None
        self.initialised = False

    def step(self, name: str) -> None:
        folder = STEPS / name
        main = (folder / "main.tf").read_text()
        assert main.rstrip("\n") in page_blocks(), f"{name}/main.tf is not on {PAGE.name}"
        blocks = len(re.findall(r"^import\s*\{", main, re.M))
        if blocks:
            # The page's sample ID may name a real address of the fake: a
            # block the pattern misses must not be applied as written.
            filled = len(IMPORT_ID.findall(main))
            assert filled == blocks, f"{name}/main.tf has an import block the walk cannot fill:\n{main}"
            assert self.import_id is not None, f"{name} imports an address before the walk knows its ID"
            main = IMPORT_ID.sub(rf'\g<1>"{self.import_id}"', main)
        for old in self.host.workdir.glob("*.tf"):
            old.unlink()
        self.host.write((folder / "provider.tf").read_text(), "provider.tf")
        if self.initialised:
            self.host.write(main)
        else:
            init(self.host, main)
            self.initialised = True

    def addresses(self) -> list[tuple]:
        """Every address on the platform: (ID, address, server it is on)."""
        return [(ip["id"], ip["address"], ip.get("server_id")) for ip in self.fake.ips()]

    def curl(self, command: str, **variables) -> dict:
        """Runs a command of the page as a user would, the token and IDs in
        the variables it names, and returns the platform's answer."""
        assert API in command, command
        # No proxy settings of the machine: the fake is on loopback.
        env = {"PATH": os.environ["PATH"], "KALVORA_TOKEN": self.fake.token}
        env.update((k, str(v)) for k, v in variables.items())
        res = subprocess.run(["bash", "-c", command.replace(API, self.fake.url)], env=env, capture_output=True,
                             text=True, timeout=60, stdin=subprocess.DEVNULL)
        assert res.returncode == 0, res.stderr
        return json.loads(res.stdout)

    def take_off_net0(self, server_id: int) -> None:
        """The PATCH the guide sends outside Terraform, then its read of the
        task until the task has ended."""
        answer = self.curl(page_command("/network-interfaces/net0"), SERVER_ID=server_id)
        assert "task" in answer, answer
        task = answer["task"]
        deadline = time.monotonic() + 30
        while not task["is_terminal"]:
            assert time.monotonic() < deadline, task
            time.sleep(0.2)
            task = self.curl(page_command("/tasks/"), TASK_ID=task["id"])["data"]
        assert task["status"] == "succeeded", task

    def destroy_leaves_nothing(self) -> RunResult:
        res = run(self.host, "destroy", "-auto-approve", "-input=false")
        assert leftovers(self.fake.state()) == []
        return res


def test_keeping_an_address_across_a_replacement(host, fake):
    walk = Walk(host, fake)
    walk.step("keep/0-start")
    apply(host)
    first = the_server(fake)
    [(ip_id, address, on)] = walk.addresses()
    assert on == first["id"]

    # 1. Without the block: planned as a change, recorded in state, nothing sent.
    walk.step("keep/1-without-form")
    assert planned(plan(host)) == ["kalvora_server.web will be updated in-place"]
    mark = fake.mark()
    apply(host)
    assert writes_since(fake, mark) == []
    assert walk.addresses() == [(ip_id, address, first["id"])]

    # 2. The ID the page sends the user to: the server's `ips`. The plan
    # shows the import and nothing else; nothing is imported yet.
    [shown] = state_of(host, "kalvora_server.web")["ips"]
    assert (shown["id"], shown["address"]) == (ip_id, address)
    walk.import_id = shown["id"]
    walk.step("keep/2-import")
    assert planned(plan(host)) == ["kalvora_ip.web will be imported"]
    assert "kalvora_ip.web" not in resources(host)

    # 3. depends_on, applied with the import: the server is not touched.
    walk.step("keep/3-depends-on")
    mark = fake.mark()
    apply(host)
    assert writes_since(fake, mark) == []
    held = state_of(host, "kalvora_ip.web")
    assert (held["id"], held["address"], held["server_id"]) == (ip_id, address, first["id"])
    assert plan_exit(host) == 0

    # 4. The replacing change with the address named by id: no warning about
    # a release, the old server deleted keeping the address, the new one on
    # the same address.
    walk.step("keep/4-replace")
    res = plan(host)
    assert planned(res) == ["kalvora_server.web must be replaced"]
    assert RELEASE_WARNING not in text_of(res)
    mark = fake.mark()
    apply(host)
    second = the_server(fake)
    assert second["id"] != first["id"] and second["image"] == "ubuntu-2404"
    assert walk.addresses() == [(ip_id, address, second["id"])]
    deletes = fake.requests(op="ServerDelete", since=mark)
    assert deletes and all("release_ips=false" in r["query"] for r in deletes), deletes
    assert state_of(host, "kalvora_server.web")["ipv4"] == address
    assert plan_exit(host) == 0

    # The destroy deletes the server first and releases the address after it.
    mark = fake.mark()
    res = walk.destroy_leaves_nothing()
    text = text_of(res)
    assert "Warning:" not in text and "Error:" not in text, text
    assert writes_since(fake, mark) == ["ServerDelete", "IpRelease"]


def test_releasing_only_the_address(host, fake):
    # Where the keeping steps end: a server naming an imported address by id,
    # with depends_on on it.
    walk = Walk(host, fake)
    answer = walk.api.post("/ips", {})
    assert answer.status == 201, answer
    ip_id, address = answer.data["id"], answer.data["address"]
    walk.import_id = ip_id
    walk.step("keep/4-replace")
    apply(host)
    sid = the_server(fake)["id"]
    assert walk.addresses() == [(ip_id, address, sid)]
    # What the recipe is for: a targeted destroy of the address takes the server along.
    assert planned(plan(host, "-destroy", "-target=kalvora_ip.web")) == [
        "kalvora_ip.web will be destroyed", "kalvora_server.web will be destroyed"]

    # 1. Neither depends_on nor the block: the server is not touched, and the
    # address alone can go.
    walk.step("release/1-without-dependency")
    mark = fake.mark()
    apply(host)
    assert writes_since(fake, mark) == []
    res = plan(host, "-destroy", "-target=kalvora_ip.web")
    assert planned(res) == ["kalvora_ip.web will be destroyed"]
    # ... but not yet released: the address is still on the server.
    assert ATTACHED_WARNING in text_of(res), res.stdout

    # Step 3 before step 2: both hosts warn, the platform refuses, nothing changes.
    walk.step("release/3-without-address")
    res = apply(host, check=False)
    text = text_of(res)
    assert res.returncode != 0
    assert ATTACHED_WARNING in text and HELD_ERROR in text, text
    assert walk.addresses() == [(ip_id, address, sid)]
    assert "kalvora_ip.web" in resources(host)

    # 2. Off net0, outside Terraform.
    walk.take_off_net0(sid)
    assert walk.addresses() == [(ip_id, address, None)]

    # 3. Whether this plan warns is the host's doing (ATTACHED_AT_LAST_STEP);
    # on every host the apply releases the address and keeps the server.
    res = plan(host)
    assert planned(res) == ["kalvora_ip.web will be destroyed"]
    seen = ATTACHED_AT_LAST_STEP.get(host.kind)
    if seen is not None:
        assert (ATTACHED_WARNING in text_of(res)) == seen, (host.name, host.version, res.stdout)
    apply(host)
    assert walk.addresses() == []
    server = the_server(fake)
    assert server["id"] == sid
    assert "kalvora_ip.web" not in resources(host)
    assert state_of(host, "kalvora_server.web")["ips"] == []
    assert plan_exit(host) == 0

    walk.destroy_leaves_nothing()


def test_replace_and_taint_release_a_fresh_address_without_a_warning(host, fake):
    walk = Walk(host, fake)
    walk.step("keep/0-start")
    apply(host)
    [(ip_id, address, sid)] = walk.addresses()

    # A change in the configuration that replaces the server warns...
    main = host.workdir / "main.tf"
    main.write_text(main.read_text().replace('"debian-12"', '"ubuntu-2404"'))
    assert RELEASE_WARNING in flat(plan(host).stdout)
    walk.step("keep/0-start")

    # ... -replace and taint do not.
    res = plan(host, "-replace=kalvora_server.web")
    assert planned(res) == ["kalvora_server.web will be replaced, as requested"]
    assert RELEASE_WARNING not in text_of(res)
    run(host, "taint", "kalvora_server.web")
    res = plan(host)
    assert planned(res)[0].startswith("kalvora_server.web is tainted, so")
    text = text_of(res)
    assert RELEASE_WARNING not in text
    # What it does warn of, as the guide "A project end to end" says: a
    # server with the same name, the tainted one itself. That the host shows
    # the warnings of a tainted server's new plan is the host's doing.
    if host.kind in SEEN_HOSTS:
        assert SAME_NAME in text and f'The project already has server {sid} named "web-1"' in text
    run(host, "untaint", "kalvora_server.web")

    # The apply releases the address for good; the new server takes another.
    mark = fake.mark()
    apply(host, "-replace=kalvora_server.web")
    deletes = fake.requests(op="ServerDelete", since=mark)
    assert deletes and all("release_ips=true" in r["query"] for r in deletes), deletes
    new = the_server(fake)
    [(new_ip, _, on)] = walk.addresses()
    assert new["id"] != sid and on == new["id"] and new_ip != ip_id

    walk.destroy_leaves_nothing()


def test_releasing_a_fresh_address_outside_terraform(tofu, fake):
    # A server with new = true has no kalvora_ip: the page's commands take the
    # address off net0 and release it; the server stays, planned unchanged.
    walk = Walk(tofu, fake)
    walk.step("keep/0-start")
    apply(tofu)
    [(ip_id, _, sid)] = walk.addresses()
    walk.take_off_net0(sid)
    answer = walk.curl(page_command("/ips/$ADDRESS_ID"), ADDRESS_ID=ip_id)
    assert answer["data"]["id"] == ip_id, answer
    assert walk.addresses() == []
    assert the_server(fake)["id"] == sid
    assert plan_exit(tofu) == 0

    walk.destroy_leaves_nothing()
