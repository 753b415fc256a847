"""The guides the plugin sends its users to: every `the guide "X"` in a text
of the plugin (a diagnostic or a description in the C++ sources under
internal/, a description in the schema dump) or in a page template must be
the title of a page under docs/guides/."""

from __future__ import annotations

import json
import re
import shutil
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
import gen_docs  # noqa: E402

GUIDE = re.compile(r'\bguide \[?"([^"\n]+)"')
_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?",
            "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def _in_number(source: str, i: int) -> bool:
    """Whether the quote at i stands inside a number: the word before it
    starts with a digit (1'000, 0xFF'FF; not u8'a')."""
    j = i
    while j > 0 and (source[j - 1].isalnum() or source[j - 1] in "_'"):
        j -= 1
    return j < i and source[j].isdigit()


def cpp_strings(source: str) -> list[str]:
    """The string literals of a C++ source as the compiler sees them: escapes
    decoded, and literals that follow each other with only blanks or comments
    between them joined into one (a text broken over several lines)."""
    out: list[str] = []
    joinable = False  # the last token was a string literal
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif c.isspace():
            i += 1
        elif c == "'" and _in_number(source, i):
            i += 1  # a digit separator (1'000)
        elif c == "'":
            # A character literal: '"' must not open a string.
            i += 1
            while i < n and source[i] != "'":
                i += 2 if source[i] == "\\" else 1
            i += 1
            joinable = False
        elif c == '"' or (source.startswith('R"', i) and not (i and (source[i - 1].isalnum() or source[i - 1] == "_"))):
            if c == "R":
                open_end = source.index("(", i)
                delim = source[i + 2:open_end]
                close = source.index(")" + delim + '"', open_end)
                text, i = source[open_end + 1:close], close + len(delim) + 2
            else:
                i += 1
                chars = []
                while source[i] != '"':
                    if source[i] == "\\":
                        chars.append(_ESCAPES.get(source[i + 1], source[i + 1]))
                        i += 2
                    else:
                        chars.append(source[i])
                        i += 1
                text, i = "".join(chars), i + 1
            if joinable:
                out[-1] += text
            else:
                out.append(text)
            joinable = True
        else:
            i += 1
            joinable = False
    return out


def description_texts(node) -> list[str]:
    """Every description of a schema dump, nested blocks and attributes too."""
    if isinstance(node, dict):
        found = [v for k, v in node.items() if k == "description" and isinstance(v, str)]
        return found + [t for v in node.values() for t in description_texts(v)]
    if isinstance(node, list):
        return [t for v in node for t in description_texts(v)]
    return []


def named_guides(root: Path) -> dict[str, set[str]]:
    """Guide name -> the files that name it."""
    named: dict[str, set[str]] = {}

    def note(texts, where):
        for text in texts:
            # A name may be broken over lines of a page.
            for name in GUIDE.findall(re.sub(r"\s+", " ", text)):
                named.setdefault(name, set()).add(where)

    for path in sorted((root / "internal").rglob("*")):
        if path.suffix in (".cc", ".h", ".inc") and not path.name.endswith("_test.cc"):
            note(cpp_strings(path.read_text()), str(path.relative_to(root)))
    dump = root / "tests/e2e/schema_dump.json"
    note(description_texts(json.loads(dump.read_text())), str(dump.relative_to(root)))
    for path in sorted((root / "templates").rglob("*.tmpl")):
        note([path.read_text()], str(path.relative_to(root)))
    return named


def guide_titles(root: Path) -> set[str]:
    return {gen_docs.front_matter(p.read_text().split("\n")).get("page_title")
            for p in (root / "docs/guides").glob("*.md")}


def guides_without_a_page(root: Path) -> list[str]:
    titles = guide_titles(root)
    return ["the guide %r, named in %s, has no page under docs/guides/" % (name, ", ".join(sorted(where)))
            for name, where in sorted(named_guides(root).items()) if name not in titles]


@pytest.mark.parametrize("source, texts", [
    ('f("the guide \\"A project end "\n      "to end\\" for what that costs.");',
     ['the guide "A project end to end" for what that costs.']),
    ('x = "a " /* note */ "b" // "not this"\n  "c";', ["a bc"]),
    ("char q = '\"'; auto s = \"guide \\\"X\\\"\";", ['guide "X"']),
    ('auto a = R"(the guide "Raw")"; int b = 1\'000; auto c = "t";', ['the guide "Raw"', "t"]),
    ('g("one", "two");', ["one", "two"]),
], ids=["broken over lines", "comments between", "quote in a character", "raw string", "two arguments"])
def test_cpp_string_literals_are_read_as_the_compiler_joins_them(source, texts):
    assert cpp_strings(source) == texts


def test_every_guide_a_plugin_text_names_is_a_page():
    named = named_guides(REPO)
    # The two guides of the server's diagnostics and descriptions; the first
    # is broken over two literals in the C++ source.
    assert {"A project end to end", "Public addresses and what they cost"} <= set(named)
    assert any(w.startswith("internal/") for w in named["A project end to end"])
    assert any(w.endswith("schema_dump.json") for w in named["Public addresses and what they cost"])
    assert guides_without_a_page(REPO) == []


def test_a_guide_page_that_goes_missing_is_reported(tmp_path):
    for rel in ("internal", "templates", "docs"):
        shutil.copytree(REPO / rel, tmp_path / rel)
    (tmp_path / "tests/e2e").mkdir(parents=True)
    shutil.copy2(REPO / "tests/e2e/schema_dump.json", tmp_path / "tests/e2e/schema_dump.json")
    [page] = [p for p in (tmp_path / "docs/guides").glob("*.md")
              if "page_title: \"A project end to end\"" in p.read_text()]
    page.unlink()
    [report] = guides_without_a_page(tmp_path)
    assert report.startswith("the guide 'A project end to end', named in internal/provider/server_plan.cc")
    assert "tests/e2e/schema_dump.json" in report
