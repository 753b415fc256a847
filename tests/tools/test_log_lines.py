"""The provider page's table of log lines against the plugin's logging calls:
every line it names is logged at that level, and every line the plugin logs
is named at its level."""

from __future__ import annotations

import re
from pathlib import Path

from test_guide_names import cpp_strings

REPO = Path(__file__).resolve().parents[2]
LOG_CALL = re.compile(r"\bLog(Trace|Debug|Info|Warn|Error)\(\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\s*)+)")


def logged_lines(root: Path) -> dict[str, set[str]]:
    """Level -> the messages of the plugin's logging calls at that level."""
    lines: dict[str, set[str]] = {}
    for top in ("base", "cmd", "internal", "tfplugin"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".cc", ".h") or path.name.endswith("_test.cc") or "testing" in path.parts:
                continue
            for level, literals in LOG_CALL.findall(path.read_text()):
                lines.setdefault(level.lower(), set()).add("".join(cpp_strings(literals)))
    return lines


def page_lines(page: str) -> dict[str, set[str]]:
    """Level -> the quoted messages of that level's row in the page's table."""
    rows = re.findall(r"^\| (trace|debug|info|warn|error) \| (.*) \|$", page, re.M)
    assert rows, "the provider page has no table of log lines"
    return {level: set(re.findall(r'"([^"]+)"', text)) for level, text in rows}


def test_the_log_call_reader_joins_a_message_broken_over_literals():
    source = 'base::LogWarn("could not list "\n    "the servers", {{"error", e}});\nLogInfo("waiting");'
    found = [(level, "".join(cpp_strings(lit))) for level, lit in LOG_CALL.findall(source)]
    assert found == [("Warn", "could not list the servers"), ("Info", "waiting")]


def test_the_provider_page_names_every_log_line_at_its_level():
    logged = logged_lines(REPO)
    assert "waiting for the public API rate limit window" in logged["info"]
    assert page_lines((REPO / "docs/index.md").read_text()) == logged
