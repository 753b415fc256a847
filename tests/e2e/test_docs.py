"""The user documentation under docs/ against the built plugin: the CI check
fails on a page that no longer matches the plugin's schema or the example
files, and the committed pages show what users look for (nested fields,
examples equal to the files under examples/)."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
import gen_docs  # noqa: E402


@pytest.fixture(scope="module")
def plugin_schema(tofu_bin, plugin_binary) -> dict:
    return gen_docs.schema_from_plugin(str(plugin_binary), str(tofu_bin))


@pytest.fixture
def tree(tmp_path, plugin_schema) -> Path:
    """What the docs check reads, copied from the repository, with the
    plugin's schema as the committed dump."""
    root = tmp_path / "repo"
    for rel in ("tools/gen_docs.py", "scripts/check.d/gen-docs.sh", "internal/klclient/client.h"):
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(REPO / rel, root / rel)
    for rel in ("templates", "examples", "docs"):
        shutil.copytree(REPO / rel, root / rel)
    dump = root / "tests/e2e/schema_dump.json"
    dump.parent.mkdir(parents=True)
    dump.write_text(json.dumps(plugin_schema))
    return root


def check(root: Path) -> subprocess.CompletedProcess:
    return subprocess.run(["bash", "scripts/check.d/gen-docs.sh"], cwd=root,
                          capture_output=True, text=True, timeout=120)


def test_the_committed_pages_are_what_the_plugin_and_the_examples_make(tree):
    r = check(tree)
    assert r.returncode == 0, r.stderr


def test_the_check_fails_on_a_page_the_plugin_or_an_example_has_left_behind(tree):
    dump = tree / "tests/e2e/schema_dump.json"
    schema = json.loads(dump.read_text())
    provider = next(iter(schema["provider_schemas"].values()))
    provider["resource_schemas"]["kalvora_ssh_key"]["block"]["attributes"]["name"]["description"] = "Renamed."
    dump.write_text(json.dumps(schema))
    example = tree / "examples/data-sources/kalvora_images/data-source.tf"
    example.write_text(example.read_text() + "# one more line\n")

    r = check(tree)
    assert r.returncode == 1
    assert [l for l in r.stderr.splitlines() if not l.startswith("gen_docs: note:")] == [
        "docs/data-sources/images.md is out of date: run python3 tools/gen_docs.py",
        "docs/resources/ssh_key.md is out of date: run python3 tools/gen_docs.py",
    ]


def test_a_page_without_a_template_fails_the_check(tree):
    (tree / "docs/resources/old_thing.md").write_text("# gone\n")
    r = check(tree)
    assert r.returncode == 1
    assert "docs/resources/old_thing.md has no template under templates/" in r.stderr


@pytest.mark.parametrize("page, nested, fields", [
    ("resources/server.md", "gpu_cards", ["count", "model"]),
    ("resources/server.md", "gpus", ["count", "model"]),
    ("resources/server.md", "public_ipv4", ["id", "new", "reuse"]),
    ("resources/server.md", "timeouts", ["create", "delete", "update"]),
    ("data-sources/server_type_pricing.md", "metered", ["hourly", "monthly"]),
    ("data-sources/server_type_pricing.md", "plans", ["cores", "disk_gb", "id", "memory_gb", "name", "price"]),
])
def test_nested_fields_appear_under_their_own_heading(page, nested, fields):
    text = (REPO / "docs" / page).read_text()
    body = text.split("### Nested Schema for `%s`\n" % nested, 1)[1].split("\n## ", 1)[0].split("<a id=", 1)[0]
    assert re.findall(r"^- `(\w+)` ", body, re.M) == fields


def import_blocks(folder: Path) -> str:
    """The `import` blocks the generator makes of a folder's import.sh."""
    source = folder / "import.sh"
    return gen_docs.import_blocks(str(REPO), str(folder.relative_to(REPO)), source.read_text(),
                                  str(source.relative_to(REPO)))


def test_every_code_block_of_a_resource_or_data_source_page_is_an_example_file():
    examples = {p.read_text().rstrip("\n") for p in (REPO / "examples").rglob("*") if p.is_file()}
    examples |= {import_blocks(f.parent) for f in (REPO / "examples/resources").glob("*/import.sh")}
    for kind in ("resources", "data-sources"):
        for page in sorted((REPO / "docs" / kind).glob("*.md")):
            blocks = re.findall(r"^```\w*\n(.*?)\n```$", page.read_text(), re.M | re.S)
            for block in blocks:
                assert block in examples, "%s shows code that no file under examples/ holds:\n%s" % (
                    page.relative_to(REPO), block)


def test_every_example_file_of_a_type_appears_on_its_page():
    for kind, name in (("resources", "resource.tf"), ("data-sources", "data-source.tf")):
        for folder in sorted((REPO / "examples" / kind).iterdir()):
            page = (REPO / "docs" / kind / (folder.name.removeprefix("kalvora_") + ".md")).read_text()
            for f in (name, "import.sh"):
                if (folder / f).exists():
                    assert (folder / f).read_text().rstrip("\n") in page, "%s/%s is not on its page" % (
                        folder.relative_to(REPO), f)
            if (folder / "import.sh").exists():
                assert "```terraform\n%s\n```" % import_blocks(folder) in page, folder.name


def test_every_resource_page_with_an_import_section_shows_an_import_block():
    pages = sorted((REPO / "docs/resources").glob("*.md"))
    assert pages
    for page in pages:
        text = page.read_text()
        if "\n## Import\n" not in text:
            continue
        section = text.split("\n## Import\n", 1)[1]
        assert re.search(r"^```terraform\nimport \{\n  to = kalvora_\w+\.\w+\n  id = \"[^\"]+\"\n\}", section, re.M), \
            page.name


def test_the_configuration_shown_in_the_guides_is_well_formed_hcl(tofu_bin):
    guides = sorted((REPO / "docs/guides").glob("*.md"))
    assert guides
    for page in guides:
        # A block inside a numbered step is indented with the step's text.
        for indent, block in re.findall(r"^( *)```terraform\n(.*?)\n\1```$", page.read_text(), re.M | re.S):
            text = "\n".join(line[len(indent):] for line in block.split("\n")) + "\n"
            res = subprocess.run([str(tofu_bin), "fmt", "-check", "-diff", "-"], input=text,
                                 env=dict(os.environ, TF_CLI_CONFIG_FILE=os.devnull),
                                 capture_output=True, text=True, timeout=60)
            assert res.returncode == 0, "%s:\n%s\n%s%s" % (page.name, text, res.stdout, res.stderr)
