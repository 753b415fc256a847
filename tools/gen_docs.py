#!/usr/bin/env python3
"""Writes the user documentation under docs/ from the plugin's own schema, the
example files under examples/ and one hand-written template per page.

Usage: tools/gen_docs.py [--schema FILE | --plugin BINARY [--tofu PATH]] [--out DIR]

The schema is the JSON of `tofu providers schema -json`: by default the
committed dump tests/e2e/schema_dump.json (a test keeps it equal to what the
built plugin reports) or, where there is none, what OpenTofu reads from the
built plugin ($BUILD_DIR/cmd/terraform-provider-kalvora, BUILD_DIR defaulting
to build); --schema and --plugin name either source explicitly. Pages are
written to DIR/docs (DIR defaults to the repository root).

Templates live in templates/: index.md.tmpl for the provider page,
resources/<name>.md.tmpl and data-sources/<name>.md.tmpl for the others, where
<name> is the type name without its `kalvora_` prefix, and guides/<name>.md.tmpl
for the guides (docs/guides/<name>.md, whose front matter must name their
`page_title` and `subcategory: "Guides"`). A template is the page's
hand-written prose with these lines in place of the generated parts:

  {{ example }}  the example file(s) of the page, each in a code block:
                 examples/resources/<type>/resource.tf,
                 examples/data-sources/<type>/data-source.tf, or
                 examples/provider/provider.tf for the provider page
  {{ schema }}   the "## Schema" section: Required, Optional and Read-Only
                 groups, then one heading per nested attribute or block
                 (every page but a guide has one; a guide has none)
  {{ import }}   examples/resources/<type>/import.sh in a shell block, then
                 the same import as an `import` block, made from the
                 `terraform import <address> <ID>` lines of that file

A guide has none of these; it takes each configuration it shows from a file,
so that the page cannot drift from the file a test applies:

  {{ tf <path> }}  the file at <path> in a terraform code block; <path> is
                   relative to the repository, ends in .tf and lies under
                   examples/. The line may be indented (inside a list
                   item): the block is indented the same. A guide may
                   name a file any number of times.

scripts/check.d/gen-docs.sh regenerates into a scratch folder and fails on a
difference.
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

PREFIX = 'kalvora_'
PROVIDER_SOURCE = 'kalvora/kalvora'
PROVIDER_VERSION = '0.11.0'
GROUPS = (('required', 'Required'), ('optional', 'Optional'), ('read_only', 'Read-Only'))
DUMP = os.path.join('tests', 'e2e', 'schema_dump.json')
PLACEHOLDER = re.compile(r'^\{\{ (example|schema|import) \}\}$')
# A configuration file shown in a guide: `{{ tf examples/... }}` on a line of
# its own, maybe indented.
TF_FILE = re.compile(r'^( *)\{\{ tf (\S+) \}\}$')
TF_FILE_ROOT = 'examples'
GUIDES_SUBCATEGORY = 'Guides'
# The paragraph between an import command and the same import as a block.
IMPORT_BLOCK_LEAD = ['In OpenTofu the command is `tofu import`. Both hosts also take the same import as an',
                     '`import` block in the configuration, which the next `plan` shows and `apply` carries out:']
# Facts of the source code that a page may quote inline, as {{ name }}.
INLINE = {
    'default_endpoint': (os.path.join('internal', 'klclient', 'client.h'),
                         re.compile(r'kDefaultBaseURL = "([^"]+)"')),
}


class DocsError(Exception):
    pass


# ---------------------------------------------------------------- schema input

def schema_from_plugin(plugin, tofu):
    """Runs `tofu providers schema -json` against `plugin` laid out in a
    throw-away filesystem mirror; the plugin needs no platform for this."""
    work = tempfile.mkdtemp(prefix='gen-docs-')
    try:
        pkg = os.path.join(work, 'mirror', 'registry.opentofu.org', PROVIDER_SOURCE,
                           PROVIDER_VERSION, 'linux_amd64')
        os.makedirs(pkg)
        target = os.path.join(pkg, 'terraform-provider-kalvora_v' + PROVIDER_VERSION)
        try:
            os.link(plugin, target)
        except OSError:
            shutil.copy2(plugin, target)
        cfg = os.path.join(work, 'cfg')
        os.makedirs(cfg)
        with open(os.path.join(cfg, 'main.tf'), 'w') as f:
            f.write('terraform {\n  required_providers {\n    kalvora = {\n'
                    '      source = "%s"\n    }\n  }\n}\n' % PROVIDER_SOURCE)
        env = dict(os.environ, TF_IN_AUTOMATION='1', CHECKPOINT_DISABLE='1',
                   TF_CLI_CONFIG_FILE=os.devnull)
        run = lambda *args: subprocess.run([tofu, *args], cwd=cfg, env=env, check=True,
                                           capture_output=True, text=True)
        try:
            run('init', '-input=false', '-no-color', '-plugin-dir=' + os.path.join(work, 'mirror'))
            return json.loads(run('providers', 'schema', '-json').stdout)
        except subprocess.CalledProcessError as e:
            raise DocsError('%s failed:\n%s' % (' '.join(e.cmd), e.stderr)) from None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def provider_schema(dump):
    schemas = dump.get('provider_schemas') or {}
    if len(schemas) != 1:
        raise DocsError('the schema names %d providers, expected one' % len(schemas))
    return next(iter(schemas.values()))


# ---------------------------------------------------------------- schema section

def type_label(t):
    """The reader's name of an attribute type: String, Set of Number, ..."""
    if isinstance(t, str):
        return {'string': 'String', 'number': 'Number', 'bool': 'Boolean',
                'dynamic': 'Dynamic'}[t]
    kind, elem = t[0], t[1]
    if kind == 'object':
        return 'Object'
    if kind == 'tuple':
        return 'Tuple'
    return '%s of %s' % ({'list': 'List', 'set': 'Set', 'map': 'Map'}[kind], type_label(elem))


def object_fields(t):
    """The fields of an object type, or of the objects in a collection type;
    None for every other type."""
    if isinstance(t, list) and t[0] == 'object':
        return t[1]
    if isinstance(t, list) and t[0] in ('list', 'set', 'map'):
        return object_fields(t[1])
    return None


NESTED_LABEL = {'single': '', 'list': ' List', 'set': ' Set', 'map': ' Map'}


def group_of(item):
    if item.get('required') or item.get('min_items', 0) > 0:
        return 'required'
    if item.get('optional'):
        return 'optional'
    if item.get('computed'):
        return 'read_only'
    return 'optional'  # a block with no lower bound


def describe(text):
    """A description inside a list item: later paragraphs indented under it."""
    text = text.strip()
    return '\n'.join(('  ' + line) if line and i else line
                     for i, line in enumerate(text.split('\n')))


class Nested:
    """A nested attribute or block waiting for its own heading."""

    def __init__(self, anchor, path, block):
        self.anchor, self.path, self.block = anchor, path, block


def entries(block, anchor_path, nested):
    """(group, name, label, flags, description, anchor) for every attribute
    and block of `block`; nested schemas are queued on `nested` to be written
    under their own headings."""
    out = []
    for name, attr in sorted(block.get('attributes', {}).items()):
        flags = []
        if 'nested_type' in attr:
            nt = attr['nested_type']
            label = 'Attributes' + NESTED_LABEL[nt['nesting_mode']]
            anchor = 'nestedatt--' + '--'.join(anchor_path + [name])
            nested.append(Nested(anchor, anchor_path + [name], nt))
        else:
            label, anchor = type_label(attr['type']), None
            fields = object_fields(attr['type'])
            if fields is not None:
                # The fields of an object have no flags of their own: they
                # are set (or read) together with the attribute.
                flag = {'required': 'required', 'optional': 'optional',
                        'read_only': 'computed'}[group_of(attr)]
                anchor = 'nestedobjatt--' + '--'.join(anchor_path + [name])
                nested.append(Nested(anchor, anchor_path + [name],
                                     {'attributes': {k: {'type': v, flag: True}
                                                     for k, v in fields.items()}}))
        if attr.get('sensitive'):
            flags.append('Sensitive')
        if attr.get('write_only'):
            flags.append('Write-only')
        if attr.get('deprecated'):
            flags.append('Deprecated')
        out.append((group_of(attr), name, label, flags, attr.get('description', ''), anchor))
    for name, bt in sorted(block.get('block_types', {}).items()):
        label = 'Block' + NESTED_LABEL[bt['nesting_mode']]
        if bt.get('max_items') and bt['nesting_mode'] in ('list', 'set'):
            label += ', Max: %d' % bt['max_items']
        anchor = 'nestedblock--' + '--'.join(anchor_path + [name])
        nested.append(Nested(anchor, anchor_path + [name], bt['block']))
        flags = ['Deprecated'] if bt['block'].get('deprecated') else []
        out.append((group_of(bt), name, label, flags, bt['block'].get('description', ''), anchor))
    return out


def entry_line(name, label, flags, description, anchor):
    line = '- `%s` (%s)' % (name, ', '.join([label] + flags))
    if description.strip():
        line += ' ' + describe(description)
    if anchor:
        line += ' (see [below for nested schema](#%s))' % anchor
    return line


def group_lines(items, heading):
    """Writes the groups of one block; `heading` formats a group's title."""
    lines = []
    for key, title in GROUPS:
        members = [i for i in items if i[0] == key]
        if not members:
            continue
        lines += [heading(title), '']
        lines += [entry_line(*m[1:]) for m in members]
        lines.append('')
    return lines


def schema_section(block):
    nested = []
    lines = ['## Schema', '']
    lines += group_lines(entries(block, [], nested), lambda t: '### ' + t)
    # Breadth first: a nested schema's own nested schemas follow it.
    i = 0
    while i < len(nested):
        n = nested[i]
        i += 1
        lines += ['<a id="%s"></a>' % n.anchor,
                  '### Nested Schema for `%s`' % '.'.join(n.path), '']
        lines += group_lines(entries(n.block, n.path, nested), lambda t: t + ':')
    while lines and lines[-1] == '':
        lines.pop()
    return lines


# ---------------------------------------------------------------- import blocks

def import_commands(text, source):
    """(address, ID) of every `terraform import <address> <ID>` line of an
    import.sh; the ID as the shell reads it, quotes removed."""
    found = []
    for line in text.split('\n'):
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        try:
            words = shlex.split(line, comments=True)
        except ValueError as e:
            raise DocsError('%s: cannot read %r: %s' % (source, line, e)) from None
        if words[:2] != ['terraform', 'import'] or len(words) != 4:
            raise DocsError('%s: %r is not "terraform import <address> <ID>"' % (source, line))
        found.append((words[2], words[3]))
    if not found:
        raise DocsError('%s holds no terraform import command' % source)
    return found


def hcl_string(text):
    """`text` as an HCL string literal: quotes, backslashes and the openers
    of templates escaped."""
    body = text.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n')
    return '"%s"' % body.replace('${', '$${').replace('%{', '%%{')


def import_block(address, import_id):
    return 'import {\n  to = %s\n  id = %s\n}' % (address, hcl_string(import_id))


def declared_resources(texts):
    """`type.name` of every resource block in the given configuration texts."""
    return {'%s.%s' % m.groups() for t in texts
            for m in re.finditer(r'^resource "([\w-]+)" "([\w-]+)"', t, re.M)}


# ---------------------------------------------------------------- pages

def read_text(path):
    with open(path) as f:
        return f.read()


def code_block(lang, text):
    return ['```' + lang] + text.rstrip('\n').split('\n') + ['```']


def front_matter(lines):
    """The `key: value` lines of a page's front matter (values unquoted);
    empty when the page has none."""
    if not lines or lines[0] != '---' or '---' not in lines[1:]:
        return {}
    out = {}
    for line in lines[1:lines.index('---', 1)]:
        m = re.match(r'^(\w+):\s*(.*)$', line)
        if m:
            value = m.group(2).strip()
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1]
            out[m.group(1)] = value
    return out


class Page:
    """One page: where its template, examples and output live. A page
    without a schema block is a guide."""

    def __init__(self, root, template, output, block, example, import_dir):
        self.root, self.template, self.output = root, template, output
        self.block, self.example, self.import_dir = block, example, import_dir

    @property
    def guide(self):
        return self.block is None

    def render(self):
        lines = []
        seen = set()
        for raw in read_text(os.path.join(self.root, self.template)).split('\n'):
            tf = TF_FILE.match(raw.rstrip())
            if tf:
                lines += self.render_tf_file(*tf.groups())
                continue
            m = PLACEHOLDER.match(raw.strip())
            if not m:
                lines.append(self.inline(raw))
                continue
            what = m.group(1)
            if self.guide:
                raise DocsError('%s: a guide has no {{ %s }}' % (self.template, what))
            if what in seen:
                raise DocsError('%s: {{ %s }} appears twice' % (self.template, what))
            seen.add(what)
            lines += getattr(self, 'render_' + what)()
        if self.guide:
            self.check_guide_front_matter(lines)
        elif 'schema' not in seen:
            raise DocsError('%s has no {{ schema }} line' % self.template)
        # The note goes after the front matter, which must open the page.
        at = lines.index('---', 1) + 1 if lines and lines[0] == '---' and '---' in lines[1:] else 0
        source = ' and the plugin\'s schema' if not self.guide else ''
        lines[at:at] = ['<!-- Generated by tools/gen_docs.py from %s%s: '
                        'edit the template, not this page. -->' % (self.template, source)]
        return '\n'.join(lines)

    def check_guide_front_matter(self, lines):
        meta = front_matter(lines)
        if not meta.get('page_title'):
            raise DocsError('%s: a guide needs a page_title in its front matter' % self.template)
        if meta.get('subcategory') != GUIDES_SUBCATEGORY:
            raise DocsError('%s: a guide needs subcategory: "%s" in its front matter' %
                            (self.template, GUIDES_SUBCATEGORY))

    def inline(self, line):
        def fact(m):
            if m.group(1) not in INLINE:
                raise DocsError('%s: unknown placeholder in %r' % (self.template, line))
            source, pattern = INLINE[m.group(1)]
            found = pattern.search(read_text(os.path.join(self.root, source)))
            if not found:
                raise DocsError('%s no longer defines %s' % (source, m.group(1)))
            return found.group(1)
        line = re.sub(r'\{\{ (\w+) \}\}', fact, line)
        if '{{' in line:
            raise DocsError('%s: unknown placeholder in %r' % (self.template, line))
        return line

    def render_tf_file(self, indent, path):
        if not self.guide:
            raise DocsError('%s: {{ tf %s }} is for guides; this page shows its example with {{ example }}' %
                            (self.template, path))
        norm = os.path.normpath(path)
        if os.path.isabs(path) or norm != path or norm.split(os.sep)[0] != TF_FILE_ROOT or not path.endswith('.tf'):
            raise DocsError('%s: {{ tf %s }} must name a .tf file under %s/ as a plain relative path' %
                            (self.template, path, TF_FILE_ROOT))
        full = os.path.join(self.root, path)
        if not os.path.isfile(full):
            raise DocsError('%s: {{ tf %s }} names a file that does not exist' % (self.template, path))
        return [(indent + line) if line else line for line in code_block('terraform', read_text(full))]

    def render_schema(self):
        return schema_section(self.block)

    def render_example(self):
        path = os.path.join(self.root, self.example)
        if not os.path.exists(path):
            # Left out rather than fatal, so that a new type can be documented
            # before its example exists; the note keeps the gap visible.
            print('gen_docs: note: %s has no example file %s' % (self.output, self.example),
                  file=sys.stderr)
            return []
        return code_block('terraform', read_text(path))

    def render_import(self):
        if self.import_dir is None:
            raise DocsError('%s: a data source has no import' % self.template)
        source = os.path.join(self.import_dir, 'import.sh')
        path = os.path.join(self.root, source)
        if not os.path.exists(path):
            print('gen_docs: note: %s has no import.sh in %s' % (self.output, self.import_dir),
                  file=sys.stderr)
            return []
        text = read_text(path)
        blocks = import_blocks(self.root, self.import_dir, text, source)
        return code_block('shell', text) + [''] + IMPORT_BLOCK_LEAD + [''] + code_block('terraform', blocks)


def import_blocks(root, folder, text, source):
    """The `import` blocks for the commands of an import.sh in `folder`
    (relative to `root`), each checked to import into a resource that the
    folder's configuration declares: `validate` does not check that."""
    folder_path = os.path.join(root, folder)
    declared = declared_resources(read_text(os.path.join(folder_path, f))
                                  for f in sorted(os.listdir(folder_path)) if f.endswith('.tf'))
    out = []
    for address, import_id in import_commands(text, source):
        if address not in declared:
            raise DocsError('%s imports into %s, which no .tf file of %s declares' % (source, address, folder))
        out.append(import_block(address, import_id))
    return '\n\n'.join(out)


def pages(root, schema):
    """Every page of the provider, checked against the templates that exist."""
    out = [Page(root, os.path.join('templates', 'index.md.tmpl'), 'index.md',
                schema['provider']['block'], os.path.join('examples', 'provider', 'provider.tf'),
                None)]
    for kind, folder, example in (('resource_schemas', 'resources', 'resource.tf'),
                                  ('data_source_schemas', 'data-sources', 'data-source.tf')):
        types = schema.get(kind, {})
        for type_name in sorted(types):
            if not type_name.startswith(PREFIX):
                raise DocsError('type %s lacks the %s prefix' % (type_name, PREFIX))
            short = type_name[len(PREFIX):]
            ex_dir = os.path.join('examples', folder, type_name)
            out.append(Page(root, os.path.join('templates', folder, short + '.md.tmpl'),
                            os.path.join(folder, short + '.md'), types[type_name]['block'],
                            os.path.join(ex_dir, example),
                            ex_dir if folder == 'resources' else None))
        tdir = os.path.join(root, 'templates', folder)
        known = {t[len(PREFIX):] + '.md.tmpl' for t in types}
        stray = sorted(set(os.listdir(tdir)) - known) if os.path.isdir(tdir) else []
        if stray:
            raise DocsError('templates without a type in the schema: %s' %
                            ', '.join(os.path.join('templates', folder, s) for s in stray))
    gdir = os.path.join(root, 'templates', 'guides')
    for name in sorted(os.listdir(gdir)) if os.path.isdir(gdir) else []:
        if not name.endswith('.md.tmpl'):
            raise DocsError('templates/guides/%s: a guide template is named <name>.md.tmpl' % name)
        out.append(Page(root, os.path.join('templates', 'guides', name),
                        os.path.join('guides', name[:-len('.tmpl')]), None, None, None))
    missing = [p.template for p in out if not os.path.exists(os.path.join(root, p.template))]
    if missing:
        raise DocsError('no template for: %s' % ', '.join(missing))
    return out


def generate(root, schema, out_dir):
    docs = os.path.join(out_dir, 'docs')
    rendered = [(p.output, p.render()) for p in pages(root, schema)]
    for output, text in rendered:
        os.makedirs(os.path.dirname(os.path.join(docs, output)), exist_ok=True)
        with open(os.path.join(docs, output), 'w') as f:
            f.write(text.rstrip('\n') + '\n')
    return [os.path.join('docs', o) for o, _ in rendered]


def main(argv=None, root=None):
    root = root or os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    src = ap.add_mutually_exclusive_group()
    src.add_argument('--schema', help='JSON of `tofu providers schema -json` '
                     '(default: the committed dump %s)' % DUMP)
    src.add_argument('--plugin', help='plugin binary to ask for its schema through OpenTofu '
                     '(default where there is no dump: $BUILD_DIR/cmd/terraform-provider-kalvora)')
    cache = os.environ.get('KALVORA_CACHE') or os.path.expanduser(os.path.join('~', '.cache', 'kalvora'))
    ap.add_argument('--tofu', default=os.path.join(cache, 'opentofu-v1.12.6', 'tofu'),
                    help='OpenTofu binary used with --plugin (default: the one scripts/setup.sh builds)')
    ap.add_argument('--out', default=root, help='folder to write docs/ into (default: the repository)')
    args = ap.parse_args(argv)
    if not args.schema and not args.plugin:
        if os.path.exists(os.path.join(root, DUMP)):
            args.schema = os.path.join(root, DUMP)
        else:
            args.plugin = os.path.join(root, os.environ.get('BUILD_DIR') or 'build', 'cmd',
                                       'terraform-provider-kalvora')
    try:
        if args.plugin:
            dump = schema_from_plugin(args.plugin, args.tofu)
        else:
            with open(args.schema) as f:
                dump = json.load(f)
        generate(root, provider_schema(dump), args.out)
    except (DocsError, OSError, ValueError) as e:
        print('gen_docs: %s' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
