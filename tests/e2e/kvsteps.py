"""The steps most end-to-end tests take: OpenTofu commands run in the ``tofu``
fixture's folder against the fake platform (the fixture sets ``fake_env``
and ``mirror``), and objects made directly at the fake to build on.
"""

from __future__ import annotations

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


def plan_exit(tofu: IacRunner, env: dict | None = None) -> int:
    """0 for no changes, 2 for changes; a failed plan fails the test."""
    res = run(tofu, "plan", "-detailed-exitcode", "-input=false", env=env, check=False)
    assert res.returncode in (0, 2), res.stdout + res.stderr
    return res.returncode


def text_of(res: RunResult) -> str:
    return flat(res.stdout + res.stderr)


def new_server(fake, **body) -> dict:
    """A server made directly at the fake; body members replace SERVER's."""
    answer = ApiClient(fake.url, fake.token).post("/servers", {**SERVER, **body})
    assert answer.status == 201, answer
    return answer.data
