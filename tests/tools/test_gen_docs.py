"""tools/gen_docs.py on small schemas and trees made here: what a reader of
the generated pages sees for each kind of attribute, and how a page is put
together from its template and the example files."""

from __future__ import annotations

import json
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import gen_docs  # noqa: E402

TIMEOUT_DESC = "A string that can be parsed as a duration."

RESOURCE = {
    "attributes": {
        "name": {"type": "string", "description": "The name.", "required": True},
        "password": {"type": "string", "description": "Secret.", "optional": True, "write_only": True},
        "token": {"type": "string", "description": "Key.", "computed": True, "sensitive": True},
        "size": {"type": "number", "description": "Size.", "optional": True, "computed": True},
        "labels": {"type": ["set", "string"], "optional": True},
        "setup": {"type": ["map", "string"], "optional": True},
        "extra": {"type": ["list", "string"], "computed": True},
        "on": {"type": "bool", "optional": True},
        "notes": {"type": "string", "optional": True,
                  "description": "First paragraph.\n\nSecond paragraph.\n- a point"},
        "cards": {"computed": True, "description": "Cards reported.",
                  "nested_type": {"nesting_mode": "list", "attributes": {
                      "model": {"type": "string", "computed": True},
                      "count": {"type": "number", "computed": True, "description": "How many."}}}},
        "rates": {"computed": True, "description": "Rates.",
                  "nested_type": {"nesting_mode": "map", "attributes": {
                      "hourly": {"type": "number", "computed": True, "description": "Per hour."},
                      "window": {"computed": True, "nested_type": {"nesting_mode": "single", "attributes": {
                          "from": {"type": "string", "computed": True, "description": "Start."}}}}}}},
        "address": {"optional": True, "nested_type": {"nesting_mode": "single", "attributes": {
            "id": {"type": "number", "optional": True, "description": "Held address."},
            "new": {"type": "bool", "required": True}}}},
        "router": {"type": ["object", {"name": "string", "server_id": "number"}], "computed": True},
    },
    "block_types": {
        "timeouts": {"nesting_mode": "single", "block": {"attributes": {
            "create": {"type": "string", "optional": True, "description": TIMEOUT_DESC}}}},
    },
}


def section(block) -> str:
    return "\n".join(gen_docs.schema_section(block))


def group(text: str, heading: str) -> list[str]:
    """The list items under one heading ("### Optional" or "Optional:" of a
    nested schema), up to the next heading."""
    lines = text.split("\n")
    start = lines.index(heading) + 1
    out = []
    for line in lines[start:]:
        if line.startswith("#") or line.endswith(":") and not line.startswith(("-", " ")) or line.startswith("<a "):
            break
        if line.startswith("- "):
            out.append(line)
    return out


def nested(text: str, path: str) -> str:
    """The body of the nested schema headed `path`, up to the next anchor."""
    body = text.split("### Nested Schema for `%s`\n\n" % path, 1)[1]
    return body.split("<a id=", 1)[0].rstrip("\n")


def test_attributes_fall_into_required_optional_and_read_only_groups():
    text = section(RESOURCE)
    names = lambda items: [i.split("`")[1] for i in items]
    assert names(group(text, "### Required")) == ["name"]
    assert names(group(text, "### Optional")) == [
        "address", "labels", "notes", "on", "password", "setup", "size", "timeouts"]
    assert names(group(text, "### Read-Only")) == ["cards", "extra", "rates", "router", "token"]


@pytest.mark.parametrize("name, shown", [
    ("name", "- `name` (String) The name."),
    ("size", "- `size` (Number) Size."),
    ("on", "- `on` (Boolean)"),
    ("labels", "- `labels` (Set of String)"),
    ("setup", "- `setup` (Map of String)"),
    ("extra", "- `extra` (List of String)"),
    ("password", "- `password` (String, Write-only) Secret."),
    ("token", "- `token` (String, Sensitive) Key."),
    ("cards", "- `cards` (Attributes List) Cards reported. (see [below for nested schema](#nestedatt--cards))"),
    ("rates", "- `rates` (Attributes Map) Rates. (see [below for nested schema](#nestedatt--rates))"),
    ("address", "- `address` (Attributes) (see [below for nested schema](#nestedatt--address))"),
    ("router", "- `router` (Object) (see [below for nested schema](#nestedobjatt--router))"),
    ("timeouts", "- `timeouts` (Block) (see [below for nested schema](#nestedblock--timeouts))"),
])
def test_each_attribute_shows_its_type_flags_and_description(name, shown):
    top = section(RESOURCE).split("<a id=")[0]  # the nested schemas repeat some names
    lines = top.split("\n")
    assert [l for l in lines if l.startswith("- `%s` " % name) or l == "- `%s`" % name] == [shown]


def test_a_description_of_several_paragraphs_stays_inside_its_list_item():
    text = section(RESOURCE)
    assert "- `notes` (String) First paragraph.\n\n  Second paragraph.\n  - a point\n" in text


def test_nested_attributes_and_blocks_are_listed_under_their_own_headings():
    text = section(RESOURCE)
    assert '<a id="nestedatt--cards"></a>\n### Nested Schema for `cards`\n' in text
    assert nested(text, "cards") == "Read-Only:\n\n- `count` (Number) How many.\n- `model` (String)"
    assert nested(text, "address") == (
        "Required:\n\n- `new` (Boolean)\n\nOptional:\n\n- `id` (Number) Held address.")
    # A nested attribute inside a nested attribute gets a heading of its own.
    assert "- `window` (Attributes) (see [below for nested schema](#nestedatt--rates--window))" in text
    assert nested(text, "rates.window") == "Read-Only:\n\n- `from` (String) Start."
    assert nested(text, "router") == "Read-Only:\n\n- `name` (String)\n- `server_id` (Number)"
    assert nested(text, "timeouts") == "Optional:\n\n- `create` (String) %s" % TIMEOUT_DESC
    # Every link points at an anchor that exists.
    for anchor in {l.split("(#")[1].rstrip(")") for l in text.split("\n") if "(#" in l}:
        assert '<a id="%s"></a>' % anchor in text


def test_a_required_block_and_a_bounded_list_block():
    block = {"block_types": {"rule": {"nesting_mode": "list", "min_items": 1, "max_items": 3,
                                      "block": {"description": "A rule.", "attributes": {}}}}}
    assert group(section(block), "### Required") == [
        "- `rule` (Block List, Max: 3) A rule. (see [below for nested schema](#nestedblock--rule))"]


def test_the_fields_of_an_object_type_follow_their_attribute():
    block = {"attributes": {"rules": {"type": ["list", ["object", {"port": "number"}]], "optional": True}}}
    text = section(block)
    assert group(text, "### Optional") == [
        "- `rules` (List of Object) (see [below for nested schema](#nestedobjatt--rules))"]
    assert nested(text, "rules") == "Optional:\n\n- `port` (Number)"


# ---------------------------------------------------------------- pages

def make_tree(root: Path, *, resource_tmpl: str, examples: dict[str, str] | None = None) -> dict:
    """A repository with one resource and one data source; returns its schema."""
    files = {
        "templates/index.md.tmpl": "# Provider\n\nDefault `{{ default_endpoint }}`.\n\n{{ example }}\n\n{{ schema }}\n",
        "templates/resources/thing.md.tmpl": resource_tmpl,
        "templates/data-sources/things.md.tmpl": "# things\n\n{{ schema }}\n",
        "internal/klclient/client.h": 'inline constexpr const char* kDefaultBaseURL = "https://api.example/v1";\n',
        "examples/provider/provider.tf": 'provider "kalvora" {}\n',
        **(examples if examples is not None else {
            "examples/resources/kalvora_thing/resource.tf": 'resource "kalvora_thing" "a" {\n  name = "a"\n}\n',
            "examples/resources/kalvora_thing/import.sh": "# By ID.\nterraform import kalvora_thing.a 7\n",
        }),
    }
    for rel, text in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text)
    attrs = {"name": {"type": "string", "required": True, "description": "Name."}}
    return {
        "provider": {"block": {"attributes": {"token": {"type": "string", "optional": True, "sensitive": True}}}},
        "resource_schemas": {"kalvora_thing": {"block": {"attributes": attrs}}},
        "data_source_schemas": {"kalvora_things": {"block": {"attributes": {}}}},
    }


THING = "---\npage_title: thing\n---\n\n# kalvora_thing\n\nProse.\n\n## Example Usage\n\n{{ example }}\n\n{{ schema }}\n\n## Import\n\n{{ import }}\n\nAfter.\n"


def test_a_page_is_its_template_with_the_schema_and_the_example_files(tmp_path):
    schema = make_tree(tmp_path, resource_tmpl=THING)
    gen_docs.generate(str(tmp_path), schema, str(tmp_path / "out"))
    page = (tmp_path / "out/docs/resources/thing.md").read_text()
    assert page == (
        "---\npage_title: thing\n---\n"
        "<!-- Generated by tools/gen_docs.py from templates/resources/thing.md.tmpl and the plugin's schema:"
        " edit the template, not this page. -->\n\n# kalvora_thing\n\nProse.\n\n## Example Usage\n\n"
        '```terraform\nresource "kalvora_thing" "a" {\n  name = "a"\n}\n```\n\n'
        "## Schema\n\n### Required\n\n- `name` (String) Name.\n\n"
        "## Import\n\n```shell\n# By ID.\nterraform import kalvora_thing.a 7\n```\n\n"
        "In OpenTofu the command is `tofu import`. Both hosts also take the same import as an\n"
        "`import` block in the configuration, which the next `plan` shows and `apply` carries out:\n\n"
        '```terraform\nimport {\n  to = kalvora_thing.a\n  id = "7"\n}\n```\n\nAfter.\n')
    index = (tmp_path / "out/docs/index.md").read_text()
    assert "Default `https://api.example/v1`." in index
    assert '```terraform\nprovider "kalvora" {}\n```' in index
    assert "- `token` (String, Sensitive)" in index
    # A page without front matter gets the note on its first line.
    assert (tmp_path / "out/docs/data-sources/things.md").read_text().split("\n")[1:] == [
        "# things", "", "## Schema", ""]


@pytest.mark.parametrize("command, block", [
    ("terraform import kalvora_thing.a 7", 'import {\n  to = kalvora_thing.a\n  id = "7"\n}'),
    ("terraform import kalvora_thing.a 10867,net1  # slot", 'import {\n  to = kalvora_thing.a\n  id = "10867,net1"\n}'),
    # The ID as the shell reads it, written as an HCL string: no quote, no
    # backslash and no template opener may end up unescaped.
    ("terraform import kalvora_thing.a 'a \"b\" \\ ${c} %{d}'",
     'import {\n  to = kalvora_thing.a\n  id = "a \\"b\\" \\\\ $${c} %%{d}"\n}'),
], ids=["number", "pair and a comment", "quotes and templates"])
def test_the_import_block_is_made_from_the_import_command(tmp_path, command, block):
    schema = make_tree(tmp_path, resource_tmpl=THING, examples={
        "examples/resources/kalvora_thing/resource.tf": 'resource "kalvora_thing" "a" {}\n',
        "examples/resources/kalvora_thing/import.sh": "# By ID.\n" + command + "\n",
    })
    gen_docs.generate(str(tmp_path), schema, str(tmp_path / "out"))
    page = (tmp_path / "out/docs/resources/thing.md").read_text()
    section = page.split("## Import\n\n", 1)[1]
    assert section == ("```shell\n# By ID.\n" + command + "\n```\n\n" + "\n".join(gen_docs.IMPORT_BLOCK_LEAD) +
                       "\n\n```terraform\n" + block + "\n```\n\nAfter.\n")


def test_every_import_command_of_the_file_gets_its_block(tmp_path):
    schema = make_tree(tmp_path, resource_tmpl=THING, examples={
        "examples/resources/kalvora_thing/resource.tf": 'resource "kalvora_thing" "a" {}\nresource "kalvora_thing" "b" {}\n',
        "examples/resources/kalvora_thing/import.sh": "terraform import kalvora_thing.a 1\n\nterraform import kalvora_thing.b 2\n",
    })
    gen_docs.generate(str(tmp_path), schema, str(tmp_path / "out"))
    page = (tmp_path / "out/docs/resources/thing.md").read_text()
    assert ('```terraform\nimport {\n  to = kalvora_thing.a\n  id = "1"\n}\n\n'
            'import {\n  to = kalvora_thing.b\n  id = "2"\n}\n```') in page


def test_a_missing_example_file_is_left_out_with_a_note(tmp_path, capsys):
    schema = make_tree(tmp_path, resource_tmpl=THING, examples={})
    gen_docs.generate(str(tmp_path), schema, str(tmp_path / "out"))
    page = (tmp_path / "out/docs/resources/thing.md").read_text()
    assert "```" not in page
    err = capsys.readouterr().err
    assert "resources/thing.md has no example file examples/resources/kalvora_thing/resource.tf" in err
    assert "resources/thing.md has no import.sh in examples/resources/kalvora_thing" in err


GUIDE = ('---\npage_title: "Public addresses and what they cost"\nsubcategory: "Guides"\n---\n\n'
         '# Public addresses and what they cost\n\nDefault `{{ default_endpoint }}`.\n')


def test_a_guide_is_its_template_under_docs_guides(tmp_path):
    schema = make_tree(tmp_path, resource_tmpl=THING)
    (tmp_path / "templates/guides").mkdir()
    (tmp_path / "templates/guides/public-addresses.md.tmpl").write_text(GUIDE)
    written = gen_docs.generate(str(tmp_path), schema, str(tmp_path / "out"))
    assert "docs/guides/public-addresses.md" in written
    assert (tmp_path / "out/docs/guides/public-addresses.md").read_text() == (
        '---\npage_title: "Public addresses and what they cost"\nsubcategory: "Guides"\n---\n'
        "<!-- Generated by tools/gen_docs.py from templates/guides/public-addresses.md.tmpl: edit the template, "
        "not this page. -->\n\n# Public addresses and what they cost\n\nDefault `https://api.example/v1`.\n")


def test_a_guide_shows_configuration_files_as_code_blocks_indented_like_their_line(tmp_path):
    schema = make_tree(tmp_path, resource_tmpl=THING, examples={
        "examples/guides/g/step-1/main.tf": 'resource "kalvora_thing" "a" {\n  name = "a"\n\n  depends_on = []\n}\n',
    })
    (tmp_path / "templates/guides").mkdir()
    (tmp_path / "templates/guides/g.md.tmpl").write_text(
        GUIDE + "\nThe start:\n\n{{ tf examples/guides/g/step-1/main.tf }}\n\n"
        "1. Apply it:\n\n   {{ tf examples/guides/g/step-1/main.tf }}\n\nAfter.\n")
    gen_docs.generate(str(tmp_path), schema, str(tmp_path / "out"))
    page = (tmp_path / "out/docs/guides/g.md").read_text()
    assert page.split("Default `https://api.example/v1`.\n", 1)[1] == (
        '\nThe start:\n\n```terraform\nresource "kalvora_thing" "a" {\n  name = "a"\n\n  depends_on = []\n}\n```\n\n'
        # Inside the list item every line is indented but the empty one,
        # which stays empty rather than ending in blanks.
        '1. Apply it:\n\n   ```terraform\n   resource "kalvora_thing" "a" {\n     name = "a"\n\n'
        '     depends_on = []\n   }\n   ```\n\nAfter.\n')


def guide_with(line: str):
    """A change that writes a guide holding `line`."""
    return lambda root, schema: (root / "templates/guides/g.md.tmpl").write_text(GUIDE + line + "\n")


@pytest.mark.parametrize("change, message", [
    (lambda root, schema: schema["resource_schemas"].update({"kalvora_other": {"block": {}}}),
     "no template for: templates/resources/other.md.tmpl"),
    (lambda root, schema: (root / "templates/resources/gone.md.tmpl").write_text("{{ schema }}\n"),
     "templates without a type in the schema: templates/resources/gone.md.tmpl"),
    (lambda root, schema: (root / "templates/resources/thing.md.tmpl").write_text("# thing\n"),
     "templates/resources/thing.md.tmpl has no {{ schema }} line"),
    (lambda root, schema: (root / "templates/resources/thing.md.tmpl").write_text("{{ schema }}\n{{ schema }}\n"),
     "templates/resources/thing.md.tmpl: {{ schema }} appears twice"),
    (lambda root, schema: (root / "templates/resources/thing.md.tmpl").write_text("{{ schema }}\nSee {{ nothing }}.\n"),
     "templates/resources/thing.md.tmpl: unknown placeholder in 'See {{ nothing }}.'"),
    (lambda root, schema: (root / "templates/data-sources/things.md.tmpl").write_text("{{ schema }}\n{{ import }}\n"),
     "templates/data-sources/things.md.tmpl: a data source has no import"),
    (lambda root, schema: (root / "internal/klclient/client.h").write_text("// moved\n"),
     "internal/klclient/client.h no longer defines default_endpoint"),
    (lambda root, schema: (root / "examples/resources/kalvora_thing/import.sh").write_text(
        "terraform import kalvora_thing.b 7\n"),
     "examples/resources/kalvora_thing/import.sh imports into kalvora_thing.b, which no .tf file of "
     "examples/resources/kalvora_thing declares"),
    (lambda root, schema: (root / "examples/resources/kalvora_thing/import.sh").write_text(
        "tofu import -var x=1 kalvora_thing.a 7\n"),
     "examples/resources/kalvora_thing/import.sh: 'tofu import -var x=1 kalvora_thing.a 7' is not "
     '"terraform import <address> <ID>"'),
    (lambda root, schema: (root / "examples/resources/kalvora_thing/import.sh").write_text("# nothing\n"),
     "examples/resources/kalvora_thing/import.sh holds no terraform import command"),
    (lambda root, schema: (root / "templates/guides/g.md.tmpl").write_text(GUIDE + "{{ schema }}\n"),
     "templates/guides/g.md.tmpl: a guide has no {{ schema }}"),
    (lambda root, schema: (root / "templates/guides/g.md.tmpl").write_text(GUIDE.replace("page_title", "title")),
     "templates/guides/g.md.tmpl: a guide needs a page_title in its front matter"),
    (lambda root, schema: (root / "templates/guides/g.md.tmpl").write_text(GUIDE.replace("Guides", "Servers")),
     'templates/guides/g.md.tmpl: a guide needs subcategory: "Guides" in its front matter'),
    (lambda root, schema: (root / "templates/guides/notes.md").write_text("# notes\n"),
     "templates/guides/notes.md: a guide template is named <name>.md.tmpl"),
    (guide_with("{{ tf examples/guides/g/missing.tf }}"),
     "templates/guides/g.md.tmpl: {{ tf examples/guides/g/missing.tf }} names a file that does not exist"),
    (guide_with("{{ tf templates/resources/thing.md.tmpl }}"),
     "templates/guides/g.md.tmpl: {{ tf templates/resources/thing.md.tmpl }} must name a .tf file under "
     "examples/ as a plain relative path"),
    (guide_with("{{ tf examples/../examples/resources/kalvora_thing/resource.tf }}"),
     "templates/guides/g.md.tmpl: {{ tf examples/../examples/resources/kalvora_thing/resource.tf }} must name "
     "a .tf file under examples/ as a plain relative path"),
    (guide_with("{{ tf examples/resources/kalvora_thing/import.sh }}"),
     "templates/guides/g.md.tmpl: {{ tf examples/resources/kalvora_thing/import.sh }} must name a .tf file "
     "under examples/ as a plain relative path"),
    (lambda root, schema: (root / "templates/resources/thing.md.tmpl").write_text(
        THING + "{{ tf examples/resources/kalvora_thing/resource.tf }}\n"),
     "templates/resources/thing.md.tmpl: {{ tf examples/resources/kalvora_thing/resource.tf }} is for guides; "
     "this page shows its example with {{ example }}"),
    (guide_with("See {{ tf examples/resources/kalvora_thing/resource.tf }} here."),
     "templates/guides/g.md.tmpl: unknown placeholder in 'See {{ tf examples/resources/kalvora_thing/resource.tf }} "
     "here.'"),
], ids=["type without template", "template without type", "no schema line", "schema twice",
        "unknown placeholder", "import on a data source", "default endpoint gone",
        "import into an undeclared resource", "import line of another form", "import.sh without a command",
        "guide with a schema", "guide without a title", "guide outside Guides", "guide template misnamed",
        "guide file missing", "guide file outside examples", "guide file path that leaves examples",
        "guide file not a configuration", "guide file on a resource page", "guide file inside a sentence"])
def test_a_page_that_cannot_be_made_stops_the_generator_and_writes_nothing(tmp_path, capsys, change, message):
    schema = make_tree(tmp_path, resource_tmpl=THING)
    (tmp_path / "templates/guides").mkdir()
    change(tmp_path, schema)
    dump = tmp_path / "schema.json"
    dump.write_text(json.dumps({"provider_schemas": {"registry.opentofu.org/kalvora/kalvora": schema}}))
    assert gen_docs.main(["--schema", str(dump), "--out", str(tmp_path / "out")], root=str(tmp_path)) == 1
    assert capsys.readouterr().err.strip().endswith(message)
    assert not (tmp_path / "out").exists()
