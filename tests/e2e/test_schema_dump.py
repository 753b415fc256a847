"""The schema the plugin hands to OpenTofu, byte for byte: `tofu providers
schema -json` of the built plugin must equal the committed dump
schema_dump.json beside this file. Refactoring must not change a single
description, attribute, flag or block.

When a schema change is intended, rewrite the dump and review its diff:

    KALVORA_WRITE_SCHEMA_DUMP=1 python3 -m pytest -q tests/e2e/test_schema_dump.py
"""

from __future__ import annotations

import difflib
import os
from pathlib import Path

from kvharness import IacRunner

DUMP = Path(__file__).with_name("schema_dump.json")

CONFIG = """
terraform {
  required_providers {
    kalvora = {
      source = "kalvora/kalvora"
    }
  }
}
"""


def test_schema_is_byte_identical_to_the_committed_dump(tmp_path, tofu_bin, plugin_mirror):
    tofu = IacRunner("tofu", tofu_bin, tmp_path / "work")
    tofu.write(CONFIG)
    tofu.init(plugin_dir=plugin_mirror)
    got = tofu.run("providers", "schema", "-json").stdout

    if os.environ.get("KALVORA_WRITE_SCHEMA_DUMP") == "1":
        DUMP.write_text(got)
    want = DUMP.read_text()
    if got != want:
        diff = "".join(difflib.unified_diff(
            want.replace(",", ",\n").splitlines(keepends=True),
            got.replace(",", ",\n").splitlines(keepends=True),
            "schema_dump.json", "plugin", n=2))
        raise AssertionError("the plugin's schema differs from schema_dump.json:\n" + diff[:20000])
