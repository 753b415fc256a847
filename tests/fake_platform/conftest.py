"""Fixtures of the fake platform's own tests."""

import pytest

from . import FakePlatform
from .client import ApiClient


@pytest.fixture
def fake():
    with FakePlatform() as platform:
        yield platform


@pytest.fixture
def api(fake):
    """A client with the project key of the seeded project."""
    return ApiClient(fake.url, fake.token)


PUBKEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBqVw6mzGkNVpx1ucEIoI7Q3b2cnRg9OqmFO6jXSb4oF me@laptop"


@pytest.fixture
def pubkey():
    return PUBKEY
