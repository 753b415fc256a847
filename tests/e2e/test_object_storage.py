"""End-to-end tests of object storage: OpenTofu drives the built plugin
against the fake platform with the token of an object storage project under
an aliased provider configuration. One lifecycle walks buckets, access keys,
service accounts, the reservation and the data source through apply, an
empty second plan, update, import and destroy; the fault cases cover
uncertain creates, a busy answer and refusals."""

from __future__ import annotations

import json

import pytest

from kvharness import IacRunner, flat
from kvsteps import run, init, apply, plan_exit
from tests.fake_platform.families import object_storage

S3_TOKEN = "kvtk-s3-e2e-token"

HEADER = f"""
terraform {{
  required_providers {{
    kalvora = {{
      source = "kalvora/kalvora"
    }}
  }}
}}

provider "kalvora" {{
  alias = "s3"
  token = "{S3_TOKEN}"
}}
"""


@pytest.fixture
def s3(fake):
    """The object storage project, with the one key every project keeps."""
    record = fake.add_project(name="storage", product="s3")
    fake.add_token(S3_TOKEN, "project", record["id"])
    project = fake.platform.projects[record["id"]]
    with fake.platform.lock:
        seeded = object_storage.add_access_key(project)
    return {"id": record["id"], "project": project, "seeded_key": seeded["access_key_id"]}


def table(fake, s3, kind):
    with fake.platform.lock:
        return json.loads(json.dumps(s3["project"].table(kind)))


def reserved(fake, s3):
    with fake.platform.lock:
        return object_storage.storage(s3["project"])["reserved_tb"]


def state_resources(tofu: IacRunner) -> dict:
    state = json.loads((tofu.workdir / "terraform.tfstate").read_text())
    return {f"{r['type']}.{r['name']}": r["instances"][0] for r in state["resources"] if r["mode"] == "managed"}


def storage_config(access: str = "read", tb: int = 5) -> str:
    return HEADER + f"""
resource "kalvora_object_storage_bucket" "b" {{
  provider = kalvora.s3
  name     = "logs-e2e"
}}

resource "kalvora_object_storage_service_account" "app" {{
  provider = kalvora.s3
  name     = "app"
  bucket   = kalvora_object_storage_bucket.b.name
  access   = "{access}"
}}

resource "kalvora_object_storage_access_key" "k" {{
  provider = kalvora.s3
}}

resource "kalvora_object_storage_reservation" "r" {{
  provider    = kalvora.s3
  reserved_tb = {tb}
}}

data "kalvora_object_storage" "s" {{
  provider   = kalvora.s3
  depends_on = [kalvora_object_storage_bucket.b]
}}

output "endpoint" {{
  value = data.kalvora_object_storage.s.endpoint
}}

output "bucket_names" {{
  value = [for b in data.kalvora_object_storage.s.buckets : b.name]
}}
"""


def test_object_storage_lifecycle(tofu, fake, s3):
    init(tofu, storage_config())
    planned = run(tofu, "plan", "-input=false")
    assert "THE RESERVATION WILL GROW, AND IT CANNOT BE LOWERED" in flat(planned.stdout + planned.stderr)

    res = apply(tofu)
    assert list(table(fake, s3, "buckets")) == ["logs-e2e"]
    assert table(fake, s3, "service_accounts")["app"]["access"] == "read"
    assert len(table(fake, s3, "access_keys")) == 2
    assert reserved(fake, s3) == 5
    assert run(tofu, "output", "-raw", "endpoint").stdout == "https://s3.fake.invalid"
    assert "logs-e2e" in run(tofu, "output", "-json", "bucket_names").stdout
    st = state_resources(tofu)
    new_key = st["kalvora_object_storage_access_key.k"]["attributes"]["access_key_id"]
    assert new_key != s3["seeded_key"]
    with fake.platform.lock:
        secret = s3["project"].table("access_keys")[new_key]["_secret"]
    assert st["kalvora_object_storage_access_key.k"]["attributes"]["secret_access_key"] == secret
    assert st["kalvora_object_storage_service_account.app"]["attributes"]["secret_access_key"]
    assert plan_exit(tofu) == 0

    # Update: a new access level replaces the service account; the
    # reservation grows by one order.
    tofu.write(storage_config(access="readwrite", tb=6))
    before = fake.mark()
    apply(tofu)
    assert table(fake, s3, "service_accounts")["app"]["access"] == "readwrite"
    assert [r["op"] for r in fake.requests(op="ObjectStorageServiceAccountDelete", since=before)]
    assert reserved(fake, s3) == 6
    assert [r["json"] for r in fake.requests(op="ObjectStorageSet", since=before)] == [{"reserved_tb": 6}]
    assert plan_exit(tofu) == 0

    # Import: every resource forgotten and taken back; the secrets are gone.
    for addr, import_id in [("kalvora_object_storage_bucket.b", "logs-e2e"),
                            ("kalvora_object_storage_access_key.k", new_key),
                            ("kalvora_object_storage_service_account.app", "app"),
                            ("kalvora_object_storage_reservation.r", "project")]:
        run(tofu, "state", "rm", addr)
        run(tofu, "import", "-input=false", addr, import_id)
    st = state_resources(tofu)
    assert st["kalvora_object_storage_access_key.k"]["attributes"]["secret_access_key"] is None
    assert st["kalvora_object_storage_service_account.app"]["attributes"]["secret_access_key"] is None
    assert plan_exit(tofu) == 0
    bad = run(tofu, "import", "-input=false", "kalvora_object_storage_reservation.r", "Project", check=False)
    assert bad.returncode != 0 and "Invalid ID: storage reservation" in flat(bad.stderr)

    # Destroy: the service account goes before its bucket, the reservation stays.
    before = fake.mark()
    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    assert "The storage reservation stays as it is" in flat(res.stdout + res.stderr)
    assert table(fake, s3, "buckets") == {}
    assert table(fake, s3, "service_accounts") == {}
    assert list(table(fake, s3, "access_keys")) == [s3["seeded_key"]]
    assert reserved(fake, s3) == 6
    assert not fake.requests(op="ObjectStorageSet", since=before)


def test_object_storage_faults(tofu, fake, s3):
    # A busy answer is waited out; a lost create answer is found by name.
    init(tofu, HEADER + """
resource "kalvora_object_storage_bucket" "b" {
  provider = kalvora.s3
  name     = "busy-bucket"
}
""")
    fake.inject("ObjectStorageBucketCreate", "status", status=409, code="object_storage_busy", retry_after=1)
    apply(tofu)
    assert len(fake.requests(op="ObjectStorageBucketCreate")) == 2
    run(tofu, "destroy", "-auto-approve", "-input=false")

    fake.inject("ObjectStorageBucketCreate", "status_after_commit", status=500)
    res = apply(tofu)
    assert "The bucket was created although the platform answered with an error" in flat(res.stdout + res.stderr)
    assert plan_exit(tofu) == 0

    # A bucket that is not empty stops the destroy and stays in state.
    with fake.platform.lock:
        s3["project"].table("buckets")["busy-bucket"]["objects"] = 2
    res = run(tofu, "destroy", "-auto-approve", "-input=false", check=False)
    assert res.returncode != 0 and "The bucket is not empty" in flat(res.stderr)
    with fake.platform.lock:
        s3["project"].table("buckets")["busy-bucket"]["objects"] = 0

    # An access key whose answer was lost: the new key is named, not stored.
    tofu.write(HEADER + """
resource "kalvora_object_storage_bucket" "b" {
  provider = kalvora.s3
  name     = "busy-bucket"
}

resource "kalvora_object_storage_access_key" "k" {
  provider = kalvora.s3
}

resource "kalvora_object_storage_service_account" "app" {
  provider = kalvora.s3
  name     = "lost"
  bucket   = kalvora_object_storage_bucket.b.name
  access   = "write"
}

resource "kalvora_object_storage_reservation" "r" {
  provider    = kalvora.s3
  reserved_tb = 3
}
""")
    fake.inject("ObjectStorageAccessKeyCreate", "status_after_commit", status=502)
    fake.inject("ObjectStorageServiceAccountCreate", "status_after_commit", status=500)
    fake.set_project(s3["id"], debt=True)
    res = apply(tofu, check=False)
    fake.set_project(s3["id"], debt=False)
    text = flat(res.stderr)
    assert res.returncode != 0
    fresh = [k for k in table(fake, s3, "access_keys") if k != s3["seeded_key"]]
    assert len(fresh) == 1
    assert "The outcome of creating the S3 access key is unknown" in text
    assert f"terraform import <resource address> {fresh[0]}" in text
    assert "The service account was created, but its secret was lost" in text, text
    assert "The account has unpaid invoices" in text
    st = state_resources(tofu)
    assert "kalvora_object_storage_access_key.k" not in st
    assert st["kalvora_object_storage_service_account.app"]["status"] == "tainted"
    assert "kalvora_object_storage_reservation.r" not in st
    assert reserved(fake, s3) == 0

    # The next apply replaces the tainted account and gets a secret.
    apply(tofu)
    st = state_resources(tofu)
    assert st["kalvora_object_storage_service_account.app"]["attributes"]["secret_access_key"]
    assert reserved(fake, s3) == 3
    assert plan_exit(tofu) == 0

    # A name held by another project is refused by its code, nothing stored.
    other = fake.add_project(name="neighbour", product="s3")
    with fake.platform.lock:
        fake.platform.projects[other["id"]].table("buckets")["taken-name"] = {
            "name": "taken-name", "object_lock": False, "versioning": "off", "objects": 0,
            "size_bytes": 0, "created_at": None}
    tofu.write(HEADER + """
resource "kalvora_object_storage_bucket" "t" {
  provider = kalvora.s3
  name     = "taken-name"
}
""")
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The bucket name is taken" in flat(res.stderr)
    assert "kalvora_object_storage_bucket.t" not in state_resources(tofu)


def test_examples_apply_and_destroy(tofu, fake, s3):
    """The documentation's examples, together in one configuration."""
    from pathlib import Path

    examples = Path(__file__).resolve().parents[2] / "examples"
    # Each folder is a configuration of its own; together they share the
    # provider requirement (one copy) and the aliased provider the bucket
    # snippet declares, so only the snippets themselves are joined.
    tofu.write((examples / "resources/kalvora_object_storage_bucket/provider.tf").read_text(), "versions.tf")
    for i, name in enumerate(["resources/kalvora_object_storage_bucket/resource.tf",
                              "resources/kalvora_object_storage_access_key/resource.tf",
                              "resources/kalvora_object_storage_service_account/resource.tf",
                              "resources/kalvora_object_storage_reservation/resource.tf",
                              "data-sources/kalvora_object_storage/data-source.tf"]):
        tofu.write((examples / name).read_text(), f"{i}-{Path(name).name}")
    env = {**tofu.fake_env, "TF_VAR_object_storage_token": S3_TOKEN}
    tofu.init(plugin_dir=tofu.mirror, env=env)
    tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env)
    assert sorted(table(fake, s3, "buckets")) == ["acme-archive", "acme-logs"]
    assert reserved(fake, s3) == 2
    # The data source read the storage before the buckets existed: one more
    # apply records the outputs, then nothing is left to do.
    tofu.run("apply", "-auto-approve", "-input=false", "-no-color", env=env)
    res = tofu.run("plan", "-detailed-exitcode", "-input=false", "-no-color", env=env, check=False)
    assert res.returncode == 0, res.stdout + res.stderr
    tofu.run("destroy", "-auto-approve", "-input=false", "-no-color", env=env)
    assert table(fake, s3, "buckets") == {} and table(fake, s3, "service_accounts") == {}
