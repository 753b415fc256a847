"""A stateful fake of the kalvora platform's public API for tests.

Standard library only. Start it in-process with `FakePlatform` (see
fixture.py) or from the command line with `python3 -m tests.fake_platform`.
"""

from . import families  # noqa: F401  (registers the routes)
from .faults import Fault
from .fixture import FakePlatform
from .state import (DEFAULT_ACCOUNT_TOKEN, DEFAULT_PROJECT_ID, DEFAULT_TOKEN,
                    Platform)
from .tasks import TaskProgram

__all__ = ["FakePlatform", "Platform", "Fault", "TaskProgram", "DEFAULT_TOKEN",
           "DEFAULT_ACCOUNT_TOKEN", "DEFAULT_PROJECT_ID"]
