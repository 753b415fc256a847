"""Secrets never leak: OpenTofu drives the plugin at TF_LOG=trace against
the fake platform, and the API token (given in the provider block or in
KALVORA_TOKEN), a server's password and its setup values appear nowhere in
what the run leaves behind: the plugin's and the host's log, the diagnostics
of a failed call, the state."""

from __future__ import annotations

import json
import secrets
from pathlib import Path

import pytest

from kvharness import IacRunner
from tests.fake_platform.fixture import FakePlatform

KEY = ("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g "
       "leak@workstation")

HEADER = """
terraform {
  required_providers {
    kalvora = {
      source = "kalvora/kalvora"
    }
  }
}
"""

KEY_RESOURCE = f"""
resource "kalvora_ssh_key" "k" {{
  name       = "leak-check"
  public_key = "{KEY}"
}}
"""

# A token that cannot occur by chance, fresh for every run.
TOKEN = "kvt_leakcheck_" + secrets.token_hex(16)


@pytest.fixture
def fake():
    with FakePlatform(token=TOKEN) as f:
        yield f


@pytest.fixture
def tofu(tmp_path, tofu_bin, plugin_mirror) -> IacRunner:
    runner = IacRunner("tofu", tofu_bin, tmp_path / "work")
    runner.mirror = plugin_mirror
    return runner


def traced(tofu: IacRunner, log: Path, fake: FakePlatform, token_in_env: bool) -> dict:
    env = {"KALVORA_ENDPOINT": fake.url, "TF_LOG": "trace", "TF_LOG_PATH": str(log)}
    if token_in_env:
        env["KALVORA_TOKEN"] = TOKEN
    return env


def assert_no_token(where: str, text: str):
    assert TOKEN not in text, f"the API token appears in {where}"
    # Also no tell-tale half of it (a token cut for display is still a leak).
    assert TOKEN[-16:] not in text, f"part of the API token appears in {where}"


def everything(tofu: IacRunner, log: Path, results) -> dict:
    out = {"log": log.read_text(errors="replace") if log.exists() else ""}
    for i, r in enumerate(results):
        out[f"stdout of run {i}"] = r.stdout
        out[f"stderr of run {i}"] = r.stderr
    for f in tofu.workdir.glob("*.tfstate*"):
        out[f.name] = f.read_text(errors="replace")
    return out


@pytest.mark.parametrize("token_in_env", [False, True], ids=["provider-block", "environment"])
def test_token_never_in_logs_diagnostics_or_state(tofu, fake, tmp_path, token_in_env):
    provider = 'provider "kalvora" {}' if token_in_env else f'provider "kalvora" {{\n  token = "{TOKEN}"\n}}'
    tofu.write(HEADER + provider + KEY_RESOURCE)
    log = tmp_path / "trace.log"
    env = traced(tofu, log, fake, token_in_env)
    results = [tofu.init(plugin_dir=tofu.mirror, env=env)]

    results.append(tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env))
    assert len(fake.ssh_keys()) == 1
    results.append(tofu.run("plan", "-detailed-exitcode", "-input=false", "-no-color", env=env, check=False))
    assert results[-1].returncode == 0, results[-1].stdout + results[-1].stderr

    # The fake refuses any other token, so the applies above prove it was sent.
    # A refused call: its diagnostic carries the API error, never the token.
    tofu.write(HEADER + provider + KEY_RESOURCE.replace("leak-check", "leak-check-2"))
    fake.inject("*", "status", status=500)
    failed = tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env, check=False)
    fake.clear_faults()
    assert failed.returncode != 0
    results.append(failed)

    results.append(tofu.run("destroy", "-auto-approve", "-input=false", "-no-color", env=env))
    assert not fake.ssh_keys()

    texts = everything(tofu, log, results)
    # The plugin's own lines must be there, or the check would prove nothing.
    assert "provider.terraform-provider-kalvora" in texts["log"]
    for where, text in texts.items():
        assert_no_token(where, text)


PASSWORD = "Pwleakcheck" + secrets.token_hex(8)  # letters and digits only
SETUP_SECRET = "setup-leakcheck-" + secrets.token_hex(8)


def server_config(name: str) -> str:
    return HEADER + f"""
provider "kalvora" {{
  token = "{TOKEN}"
}}
{KEY_RESOURCE}
data "kalvora_image" "os" {{
  server_type_id = 1
  name           = "Debian 12"
}}

resource "kalvora_server" "s" {{
  server_type_id = 1
  image          = data.kalvora_image.os.id
  name           = "{name}"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 40
  password       = "{PASSWORD}"
  ssh_keys       = [kalvora_ssh_key.k.id]
  public_ipv4    = {{ new = true }}
  setup          = {{ admin_email = "{SETUP_SECRET}@example.com" }}
}}
"""


def test_server_password_and_setup_never_in_logs_diagnostics_or_state(tofu, fake, tmp_path):
    log = tmp_path / "trace.log"
    env = traced(tofu, log, fake, token_in_env=False)

    # A create the platform refuses: the diagnostic names the failure only.
    tofu.write(server_config("web-1"))
    results = [tofu.init(plugin_dir=tofu.mirror, env=env)]
    fault = fake.inject("ServerCreate", "status", status=500)
    failed = tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env, check=False)
    assert failed.returncode != 0
    assert "kalvora API" in failed.stderr, failed.stderr
    results.append(failed)
    fake.clear_faults()
    assert fault is not None

    results.append(tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env))
    assert len(fake.servers()) == 1
    results.append(tofu.run("plan", "-detailed-exitcode", "-input=false", "-no-color", env=env, check=False))
    assert results[-1].returncode == 0, results[-1].stdout + results[-1].stderr
    results.append(tofu.run("destroy", "-auto-approve", "-input=false", "-no-color", env=env))

    texts = everything(tofu, log, results)
    assert "provider.terraform-provider-kalvora" in texts["log"]
    for where, text in texts.items():
        assert_no_token(where, text)
        assert PASSWORD not in text, f"the server password appears in {where}"
        assert SETUP_SECRET not in text, f"a setup value appears in {where}"


def test_openvpn_profile_only_in_the_state(tofu, fake, tmp_path):
    from tests.fake_platform.client import ApiClient

    api = ApiClient(fake.url, TOKEN)
    [net] = [n for n in api.get("/networks").data if n["is_default"]]
    router = api.post("/servers", {"server_type_id": 1, "image": "router-2", "networks": [net["id"]],
                                   "public_ipv4": {"new": True}}).data["id"]
    log = tmp_path / "trace.log"
    env = traced(tofu, log, fake, token_in_env=False)
    tofu.write(HEADER + f"""
provider "kalvora" {{
  token = "{TOKEN}"
}}

resource "kalvora_router_openvpn" "t" {{
  server_id = {router}
  enabled   = true
}}

resource "kalvora_router_openvpn_device" "d" {{
  server_id = kalvora_router_openvpn.t.server_id
  name      = "leak-check"
}}
""")
    results = [tofu.init(plugin_dir=tofu.mirror, env=env)]
    results.append(tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env))
    results.append(tofu.run("plan", "-detailed-exitcode", "-input=false", "-no-color", env=env, check=False))
    assert results[-1].returncode == 0, results[-1].stdout + results[-1].stderr
    shown = tofu.run("show", "-json", env=env).stdout
    [device] = [r for r in json.loads(shown)["values"]["root_module"]["resources"]
                if r["type"] == "kalvora_router_openvpn_device"]
    # The private key block of the profile: kept in state, nowhere else.
    profile = device["values"]["profile"]
    secret = profile.split("-----BEGIN PRIVATE KEY-----\n")[1].split("\n")[0]
    assert len(secret) > 20
    results.append(tofu.run("destroy", "-auto-approve", "-input=false", "-no-color", env=env))

    texts = everything(tofu, log, results)
    assert "provider.terraform-provider-kalvora" in texts["log"]
    assert any(secret in text for where, text in texts.items() if where.endswith(".tfstate.backup"))
    for where, text in texts.items():
        assert_no_token(where, text)
        if not where.endswith((".tfstate", ".tfstate.backup")):
            assert secret not in text, f"the OpenVPN profile appears in {where}"


def test_project_key_secret_never_in_logs_or_diagnostics(tofu, fake, tmp_path):
    # Projects and their keys need the account key; the issued key's secret
    # belongs in state (sensitive) and nowhere else.
    tofu.write(HEADER + f"""
provider "kalvora" {{
  token = "{fake.account_token}"
}}

resource "kalvora_project" "p" {{
  name = "leak-check"
}}

resource "kalvora_project_token" "t" {{
  project_id = kalvora_project.p.id
  name       = "leak-check"
}}
""")
    fake.platform.project_pending_reads = 0
    log = tmp_path / "trace.log"
    env = {"KALVORA_ENDPOINT": fake.url, "TF_LOG": "trace", "TF_LOG_PATH": str(log)}
    results = [tofu.init(plugin_dir=tofu.mirror, env=env)]
    results.append(tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env))
    results.append(tofu.run("plan", "-detailed-exitcode", "-input=false", "-no-color", env=env, check=False))
    assert results[-1].returncode == 0, results[-1].stdout + results[-1].stderr
    with fake.platform.lock:
        [secret] = [t["_secret"] for t in fake.platform.account_table("project_tokens").values()]
    state = (tofu.workdir / "terraform.tfstate").read_text()
    assert secret in state  # kept, or the check below would prove nothing
    results.append(tofu.run("destroy", "-auto-approve", "-input=false", "-no-color", env=env))

    out = {"log": log.read_text(errors="replace")}
    for i, r in enumerate(results):
        out[f"stdout of run {i}"] = r.stdout
        out[f"stderr of run {i}"] = r.stderr
    assert "provider.terraform-provider-kalvora" in out["log"]
    for where, text in out.items():
        assert secret not in text, f"the project key's secret appears in {where}"
        assert secret[8:] not in text, f"the hidden part of the project key's secret appears in {where}"
        assert fake.account_token not in text, f"the account key appears in {where}"


S3_TOKEN = "kvt_leakcheck_s3_" + secrets.token_hex(16)


def test_object_storage_secrets_never_in_logs_or_diagnostics(tofu, fake, tmp_path):
    """The one-time secrets of access keys and service accounts reach the
    state (sensitive, by design) but no log line and no command output."""
    from tests.fake_platform.families import object_storage

    record = fake.add_project(name="storage", product="s3")
    fake.add_token(S3_TOKEN, "project", record["id"])
    project = fake.platform.projects[record["id"]]
    with fake.platform.lock:
        object_storage.add_access_key(project)  # the key every project keeps
    log = tmp_path / "trace.log"
    env = {"KALVORA_ENDPOINT": fake.url, "TF_LOG": "trace", "TF_LOG_PATH": str(log)}
    tofu.write(HEADER + f"""
provider "kalvora" {{
  token = "{S3_TOKEN}"
}}

resource "kalvora_object_storage_bucket" "b" {{
  name = "leak-check"
}}

resource "kalvora_object_storage_access_key" "k" {{}}

resource "kalvora_object_storage_service_account" "app" {{
  name   = "leak-check"
  bucket = kalvora_object_storage_bucket.b.name
  access = "read"
}}

output "secret" {{
  value     = kalvora_object_storage_access_key.k.secret_access_key
  sensitive = true
}}
""")
    results = [tofu.init(plugin_dir=tofu.mirror, env=env)]
    results.append(tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env))
    results.append(tofu.run("plan", "-detailed-exitcode", "-input=false", "-no-color", env=env, check=False))
    assert results[-1].returncode == 0, results[-1].stdout + results[-1].stderr
    with fake.platform.lock:
        keys = project.table("access_keys")
        account = project.table("service_accounts")["leak-check"]
        secrets_made = [k["_secret"] for k in keys.values()] + [account["_secret"]]
    state = (tofu.workdir / "terraform.tfstate").read_text()
    assert sum(s in state for s in secrets_made) == 2  # the new key's and the account's
    results.append(tofu.run("destroy", "-auto-approve", "-input=false", "-no-color", env=env))

    texts = everything(tofu, log, results)
    assert "provider.terraform-provider-kalvora" in texts["log"]
    for where, text in texts.items():
        if where.endswith(".tfstate") or where.endswith(".tfstate.backup"):
            continue
        for secret in secrets_made:
            assert secret not in text, f"an object storage secret appears in {where}"
