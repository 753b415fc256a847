"""The steps most end-to-end tests take: OpenTofu commands run in the ``tofu``
fixture's folder against the fake platform (the fixture sets ``fake_env``
and ``mirror``), and objects made directly at the fake to build on.
"""

from __future__ import annotations

import json

from kvharness import IacRunner, RunResult, flat
from tests.fake_platform.client import ApiClient

# The head of every configuration: the provider from the local mirror,
# configured from the KALVORA_* variables the fake hands out.
HEADER = """
terraform {
  required_providers {
    kalvora = {
      source = "kalvora/kalvora"
    }
  }
}

provider "kalvora" {}
"""

# What a server made at the fake for a test to attach things to looks like.
SERVER = {"server_type_id": 1, "image": "ubuntu-2404", "name": "web-1",
          "password": "Secret123456", "cores": 2, "memory_mb": 4096, "disk_gb": 20}


def run(tofu: IacRunner, *args, env: dict | None = None, check: bool = True) -> RunResult:
    return tofu.run(*args, "-no-color", env={**tofu.fake_env, **(env or {})}, check=check)


def init(tofu: IacRunner, text: str) -> None:
    tofu.write(text)
    tofu.init(plugin_dir=tofu.mirror, env=tofu.fake_env)


def apply(tofu: IacRunner, *extra, env: dict | None = None, check: bool = True) -> RunResult:
    return run(tofu, "apply", "-auto-approve", "-input=false", *extra, env=env, check=check)


def plan(tofu: IacRunner, *extra) -> RunResult:
    return run(tofu, "plan", "-input=false", *extra)


def plan_exit(tofu: IacRunner, env: dict | None = None) -> int:
    """0 for no changes, 2 for changes; a failed plan fails the test."""
    res = run(tofu, "plan", "-detailed-exitcode", "-input=false", env=env, check=False)
    assert res.returncode in (0, 2), res.stdout + res.stderr
    return res.returncode


def text_of(res: RunResult) -> str:
    return flat(res.stdout + res.stderr)


def resources(tofu: IacRunner) -> dict[str, dict]:
    """The values of every resource in state, by address, as `show -json` gives them."""
    shown = json.loads(run(tofu, "show", "-json").stdout)
    return {r["address"]: r["values"] for r in shown.get("values", {}).get("root_module", {}).get("resources", [])}


def state_of(tofu: IacRunner, address: str) -> dict:
    """The values of the resource at `address`, which must be in state."""
    found = resources(tofu)
    assert address in found, f"{address} is not in state"
    return found[address]


def outputs(tofu: IacRunner) -> dict:
    return {k: v["value"] for k, v in json.loads(run(tofu, "output", "-json").stdout).items()}


def writes_since(fake, mark) -> list[str]:
    """The operations of the requests that were not reads, since `mark`."""
    return [r["op"] for r in fake.requests(since=mark) if r["method"] != "GET"]


def the_server(fake) -> dict:
    """The one server on the platform."""
    servers = fake.servers()
    assert len(servers) == 1, servers
    return servers[0]


def new_server(fake, **body) -> dict:
    """A server made directly at the fake; body members replace SERVER's."""
    answer = ApiClient(fake.url, fake.token).post("/servers", {**SERVER, **body})
    assert answer.status == 201, answer
    return answer.data
