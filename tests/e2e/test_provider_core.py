"""End-to-end tests of the provider core: OpenTofu drives the built plugin
against the fake platform. Provider configuration, kalvora_ssh_key through
its whole life (apply, no-op plan, replacement, import, destroy), the
catalogue data sources, and faults injected by the fake."""

from __future__ import annotations

import signal
import subprocess
import time
from pathlib import Path

import pytest

from kvharness import IacRunner, flat
from kvsteps import run, init, apply, plan_exit

KEY = ("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g "
       "example@workstation")
OTHER_KEY = ("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9A "
             "second@workstation")

HEADER = """
terraform {
  required_providers {
    kalvora = {
      source = "kalvora/kalvora"
    }
  }
}
"""


def hcl(value: str) -> str:
    """A string literal for HCL (a heredoc-free form with escapes)."""
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("${", "$${") + '"'


def key_config(name: str = "workstation", key: str = KEY, provider: str = 'provider "kalvora" {}') -> str:
    return HEADER + provider + f"""
resource "kalvora_ssh_key" "k" {{
  name       = {hcl(name)}
  public_key = {hcl(key)}
}}

output "key_id" {{
  value = kalvora_ssh_key.k.id
}}
"""


def output(tofu: IacRunner, name: str) -> str:
    return run(tofu, "output", "-raw", name).stdout


# ---- provider configuration (a data source keeps the provider in use)

TYPES_ONLY = HEADER + """
provider "kalvora" {
  %s
}

data "kalvora_server_types" "all" {}

output "count" {
  value = length(data.kalvora_server_types.all.server_types)
}
"""


def test_no_token_anywhere(tofu, fake):
    init(tofu, TYPES_ONLY % "")
    res = tofu.run("plan", "-no-color", "-input=false", env={"KALVORA_ENDPOINT": fake.url}, check=False)
    assert res.returncode != 0
    assert "No public API token" in flat(res.stderr)


def test_project_id_with_a_leading_zero(tofu, fake):
    init(tofu, TYPES_ONLY % "")
    res = run(tofu, "plan", "-input=false", env={"KALVORA_PROJECT_ID": "042"}, check=False)
    assert res.returncode != 0
    text = flat(res.stderr)
    assert "Invalid KALVORA_PROJECT_ID" in text
    assert 'Got "042".' in text


def test_project_header_follows_the_project(tofu, fake):
    init(tofu, TYPES_ONLY % f"project_id = {fake.project_id}")
    apply(tofu)
    sent = fake.requests(op="ServerTypeList")
    assert sent and all(r["headers"].get("kalvora-project") == str(fake.project_id) for r in sent)

    fake.clear_requests()
    tofu.write(TYPES_ONLY % "")
    apply(tofu)
    sent = fake.requests(op="ServerTypeList")
    assert sent and all("kalvora-project" not in r["headers"] for r in sent)


# ---- kalvora_ssh_key


def test_ssh_key_lifecycle(tofu, fake):
    init(tofu, key_config())
    apply(tofu)
    keys = fake.ssh_keys()
    assert len(keys) == 1 and keys[0]["name"] == "workstation"
    assert output(tofu, "key_id") == str(keys[0]["id"])
    assert plan_exit(tofu) == 0

    # A new name replaces the key: delete first, then create.
    tofu.write(key_config(name="desktop"))
    res = run(tofu, "plan", "-input=false")
    assert "must be replaced" in res.stdout
    apply(tofu)
    keys = fake.ssh_keys()
    assert [k["name"] for k in keys] == ["desktop"]
    assert plan_exit(tofu) == 0

    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    text = flat(res.stdout + res.stderr)
    assert "The key will be removed from the pool" in text
    assert "Key desktop. If servers still need it, leave it in the pool." in text
    assert fake.ssh_keys() == []


def test_ssh_key_import_and_the_configured_spelling(tofu, fake):
    stored = fake.put("ssh_keys", {"name": "workstation", "public_key": KEY})
    init(tofu, key_config())
    run(tofu, "import", "-input=false", "kalvora_ssh_key.k", str(stored["id"]))
    assert plan_exit(tofu) == 0

    # The same key written with a trailing newline: an in-place update that
    # only writes the configured spelling into state.
    tofu.write(key_config(key=KEY + "\n"))
    res = run(tofu, "plan", "-input=false")
    assert "updated in-place" in res.stdout
    assert "must be replaced" not in res.stdout
    mark = fake.mark()
    apply(tofu)
    writes = [r for r in fake.requests(since=mark) if r["method"] != "GET"]
    assert writes == []
    assert plan_exit(tofu) == 0
    assert len(fake.ssh_keys()) == 1


def test_ssh_key_import_block(tofu, fake):
    stored = fake.put("ssh_keys", {"name": "workstation", "public_key": KEY})
    init(tofu, key_config() + f"""
import {{
  to = kalvora_ssh_key.k
  id = "{stored['id']}"
}}
""")
    res = apply(tofu)
    assert "1 imported" in res.stdout
    assert not [r for r in fake.requests() if r["op"] == "SshKeyAdd"]
    assert plan_exit(tofu) == 0


def test_ssh_key_already_gone_at_destroy(tofu, fake):
    init(tofu, key_config())
    apply(tofu)
    for key in fake.ssh_keys():
        fake.remove("ssh_keys", key["id"])
    # Without a refresh the delete itself meets ssh_key_not_found.
    run(tofu, "destroy", "-auto-approve", "-input=false", "-refresh=false")
    assert fake.requests(op="SshKeyDelete")[-1]["code"] == "ssh_key_not_found"


def test_ssh_key_name_too_long(tofu, fake):
    init(tofu, key_config(name="n" * 51))
    res = run(tofu, "validate", check=False)
    assert res.returncode != 0
    text = flat(res.stdout + res.stderr)
    assert "Invalid Attribute Value Length" in text
    assert "name" in text and "got: 51" in text


# ---- catalogue data sources

TYPE_BY_NAME = HEADER + """
provider "kalvora" {}

data "kalvora_server_type" "t" {
  name = "%s"
}

output "name" {
  value = data.kalvora_server_type.t.name
}
"""


def test_server_type_by_name_in_another_case(tofu, fake):
    init(tofu, TYPE_BY_NAME % "vantor GPU flex")
    apply(tofu)
    assert output(tofu, "name") == "Vantor GPU Flex"


def test_server_type_matched_twice_and_none(tofu, fake):
    types = [{"description": "a", "gpu": False, "id": 1, "name": "Twin", "pricing_mode": "sliders"},
             {"description": "b", "gpu": False, "id": 2, "name": "TWIN", "pricing_mode": "sliders"}]
    fake.set_catalog({"server_types": types, "images": {}, "pricing": {}, "hosts": {}})
    init(tofu, TYPE_BY_NAME % "twin")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    text = flat(res.stderr)
    assert "More than one server type matches" in text and "matched 2" in text

    fake.set_catalog({"server_types": [], "images": {}, "pricing": {}, "hosts": {}})
    res = apply(tofu, check=False)
    assert res.returncode != 0
    text = flat(res.stderr)
    assert "Server type not found" in text and "Available to this project: none." in text


def test_incomplete_host_order_sends_nothing(tofu, fake):
    init(tofu, HEADER + """
provider "kalvora" {}

data "kalvora_server_type_hosts" "h" {
  server_type_id = 4
  gpus           = 2
}
""")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "Incomplete order for the host list" in flat(res.stderr)
    assert fake.requests(op="ServerTypeHostList") == []


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("example", ["main", "data-sources/kalvora_server_type",
                                     "data-sources/kalvora_server_types", "data-sources/kalvora_image",
                                     "data-sources/kalvora_images", "data-sources/kalvora_server_type_pricing",
                                     "data-sources/kalvora_server_type_hosts", "resources/kalvora_ssh_key"])
def test_examples_apply_and_destroy(tofu, fake, example):
    src = EXAMPLES / example
    for f in src.glob("*.tf"):
        tofu.write(f.read_text(), f.name)
    if not (src / "main.tf").exists():
        tofu.write(HEADER + 'provider "kalvora" {}\n', "provider.tf")
    tofu.init(plugin_dir=tofu.mirror, env=tofu.fake_env)
    apply(tofu)
    assert plan_exit(tofu) == 0
    run(tofu, "destroy", "-auto-approve", "-input=false")
    assert fake.ssh_keys() == []


# ---- faults


def test_rate_limited_create_is_waited_out(tofu, fake):
    fake.inject("SshKeyAdd", "status", status=429, retry_after=1)
    init(tofu, key_config())
    apply(tofu)
    adds = fake.requests(op="SshKeyAdd")
    assert [r["status"] for r in adds] == [429, 201]
    assert len(fake.ssh_keys()) == 1


def test_lost_answer_then_the_key_is_found_in_the_pool(tofu, fake):
    fake.inject("SshKeyAdd", "status_after_commit", status=500)
    init(tofu, key_config())
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "Could not add the SSH key" in flat(res.stderr)
    assert len(fake.ssh_keys()) == 1

    res = apply(tofu)
    assert "The key was already in the pool" in flat(res.stdout + res.stderr)
    assert len(fake.ssh_keys()) == 1
    assert plan_exit(tofu) == 0


def test_dropped_connection_is_resent_with_the_same_key(tofu, fake):
    fake.inject("SshKeyAdd", "drop_after_commit")
    init(tofu, key_config())
    apply(tofu)
    adds = fake.requests(op="SshKeyAdd")
    assert len(adds) == 2
    assert adds[0]["headers"]["idempotency-key"] == adds[1]["headers"]["idempotency-key"]
    assert adds[1]["outcome"] == "replayed"
    assert len(fake.ssh_keys()) == 1


def test_interrupt_during_create_is_explained(tofu, fake):
    fake.inject("SshKeyAdd", "delay", seconds=60)
    init(tofu, key_config())
    proc = subprocess.Popen(
        [str(tofu.binary), "apply", "-auto-approve", "-input=false", "-no-color"],
        cwd=tofu.workdir, env=tofu.env(tofu.fake_env), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL, text=True)
    try:
        deadline = time.monotonic() + 120
        while not fake.requests(op="SshKeyAdd") and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.1)
        assert fake.requests(op="SshKeyAdd"), "the create never reached the platform"
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode != 0
    assert "Terraform was interrupted before the platform finished" in flat(out + err)
