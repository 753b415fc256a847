"""Fixtures of the end-to-end tests (helpers live in kvharness.py):

- ``tofu_bin``: the OpenTofu built by scripts/setup.d/opentofu.sh (fails
  loudly when missing: CI must always have it).
- ``terraform_bin``: a Terraform 1.11 or newer, or None.
- ``plugin_binary``: the built plugin, ``$BUILD_DIR/cmd/terraform-provider-kalvora``
  (scripts/test.sh points BUILD_DIR at the release build, the plugin users get).
- ``iac``: an ``IacRunner`` for each client (OpenTofu always, Terraform where
  installed) in a fresh working directory.
- ``fake``, ``tofu`` and ``host``: a fresh fake platform, and OpenTofu (``tofu``)
  or each client (``host``) pointed at it for the steps of kvsteps.py.
- ``plugin_mirror``: a ``-plugin-dir`` mirror holding the built plugin; use
  ``kvharness.make_plugin_mirror`` for any other binary.
- ``debug_plugin_factory``: starts a binary with ``-debug`` and stops it at the end.
"""

from __future__ import annotations

import os
from pathlib import Path

import pytest

from tests.fake_platform.fixture import FakePlatform
from kvharness import (
    DebugPlugin,
    IacRunner,
    _terraform_path,
    build_dir,
    make_plugin_mirror,
    start_debug_plugin,
    tofu_path,
    TOFU_VERSION,
)


@pytest.fixture(scope="session")
def tofu_bin() -> Path:
    p = tofu_path()
    if not os.access(p, os.X_OK):
        pytest.fail(f"OpenTofu {TOFU_VERSION} is missing at {p}: run scripts/setup.sh (scripts/setup.d/opentofu.sh)")
    return p


@pytest.fixture(scope="session")
def terraform_bin() -> Path | None:
    return _terraform_path()


@pytest.fixture(scope="session")
def plugin_binary() -> Path:
    p = build_dir() / "cmd" / "terraform-provider-kalvora"
    if not os.access(p, os.X_OK):
        pytest.fail(f"the plugin binary is missing at {p}: build the project first (BUILD_DIR={build_dir()})")
    return p


@pytest.fixture(params=["tofu", "terraform"])
def iac(request, tmp_path, tofu_bin, terraform_bin) -> IacRunner:
    """An IacRunner for OpenTofu, and one for Terraform where it is installed."""
    if request.param == "terraform":
        if terraform_bin is None:
            pytest.skip("no terraform 1.11 or newer on this machine")
        return IacRunner("terraform", terraform_bin, tmp_path / "work")
    return IacRunner("tofu", tofu_bin, tmp_path / "work")


@pytest.fixture
def plugin_mirror(tmp_path, plugin_binary) -> Path:
    """A mirror holding the built plugin."""
    return make_plugin_mirror(tmp_path / "mirror", plugin_binary)


@pytest.fixture
def debug_plugin_factory(tmp_path):
    """Starts plugins in debug mode and stops whatever is left at the end."""
    started = []

    def start(binary: Path, env: dict | None = None) -> DebugPlugin:
        p = start_debug_plugin(binary, tmp_path / f"debug{len(started)}", env=env)
        started.append(p)
        return p

    yield start
    for p in started:
        if p.proc.poll() is None:
            p.proc.kill()
            p.proc.wait()


@pytest.fixture
def fake():
    """A fresh fake platform on loopback for one test."""
    with FakePlatform() as f:
        yield f


@pytest.fixture
def tofu(tmp_path, tofu_bin, plugin_mirror, fake) -> IacRunner:
    """OpenTofu in a fresh work folder, pointed at the fake platform."""
    runner = IacRunner("tofu", tofu_bin, tmp_path / "work")
    runner.fake_env = fake.env()
    runner.mirror = plugin_mirror
    return runner


@pytest.fixture
def host(iac, plugin_mirror, fake) -> IacRunner:
    """OpenTofu, and Terraform where installed, pointed at the fake platform
    as the ``tofu`` fixture is."""
    iac.fake_env = fake.env()
    iac.mirror = plugin_mirror
    return iac
