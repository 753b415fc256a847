"""The plugin as a user takes it home: the release build that scripts/build.sh
leaves, and the README's install steps followed as written in a clean home
directory, after which OpenTofu (and Terraform where installed) must find
the plugin for examples/main with nothing but that home's CLI configuration.

The README's ```sh blocks of its Install section are the steps: they run in
order, from the repository root, under the temporary HOME. The release build
is normally there already (scripts/test.sh builds it before the Python
suites), so the build step only checks that it is up to date."""

from __future__ import annotations

import base64
import hashlib
import os
import re
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from kvharness import REPO_ROOT, clean_env

RELEASE_DIR = REPO_ROOT / os.environ.get("RELEASE_BUILD_DIR", "build-release")
RELEASE_PLUGIN = RELEASE_DIR / "cmd" / "terraform-provider-kalvora"
ADDRESS = "registry.terraform.io/kalvora/kalvora"
TOFU_DEFAULT_ADDRESS = "registry.opentofu.org/kalvora/kalvora"
VERSION = "0.11.0"
PLUGIN_FILE = f"terraform-provider-kalvora_v{VERSION}"


def readme_section(title: str) -> str:
    text = (REPO_ROOT / "README.md").read_text()
    m = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## )", text, re.S | re.M)
    assert m, f"README.md has no '## {title}' section"
    return m.group(1)


def fenced_blocks(section: str, lang: str) -> list[str]:
    """The fenced blocks of one language, their list indentation removed."""
    blocks = []
    for m in re.finditer(rf"^( *)```{lang}\n(.*?)^\1```$", section, re.S | re.M):
        indent = len(m.group(1))
        blocks.append("".join(line[indent:] for line in m.group(2).splitlines(keepends=True)))
    return blocks


def h1_hash(package_dir: Path) -> str:
    """The h1: hash both hosts record for an unpacked provider package."""
    lines = ""
    for f in sorted(p for p in package_dir.rglob("*") if p.is_file()):
        digest = hashlib.sha256(f.read_bytes()).hexdigest()
        lines += f"{digest}  {f.relative_to(package_dir).as_posix()}\n"
    return "h1:" + base64.b64encode(hashlib.sha256(lines.encode()).digest()).decode()


def elf_sections(path: Path) -> dict[str, bytes]:
    """Section name -> contents of a 64-bit little-endian ELF file."""
    data = path.read_bytes()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, f"{path} is not a 64-bit LE ELF file"
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_off, names_size = headers[shstrndx][4], headers[shstrndx][5]
    names = data[names_off : names_off + names_size]
    out = {}
    for name, kind, _flags, _addr, off, size, *_ in headers:
        label = names[name : names.index(b"\0", name)].decode()
        out[label] = b"" if kind == 8 else data[off : off + size]  # SHT_NOBITS has no contents
    return out


@pytest.fixture(scope="module")
def user_home(tmp_path_factory):
    """A fresh HOME after the README's install steps ran in it."""
    home = tmp_path_factory.mktemp("home")
    env = clean_env({"HOME": str(home)})
    # The steps only build when the release build is stale; a compiler cache
    # in the empty home would then start cold and be thrown away.
    env.setdefault("CCACHE_DIR", os.environ.get("CCACHE_DIR") or str(Path.home() / ".cache" / "ccache"))
    steps = fenced_blocks(readme_section("Install"), "sh")
    assert steps, "the README's Install section has no sh steps"
    for step in steps:
        proc = subprocess.run(["bash", "-euo", "pipefail", "-c", step], cwd=REPO_ROOT, env=env,
                              capture_output=True, text=True, timeout=3600, stdin=subprocess.DEVNULL)
        assert proc.returncode == 0, f"README step failed:\n{step}\n--- stdout\n{proc.stdout[-5000:]}\n--- stderr\n{proc.stderr[-5000:]}"
    return home


def host_env(home: Path, extra: dict | None = None) -> dict:
    # clean_env drops TF_CLI_CONFIG_FILE too: the host reads the home's file.
    return clean_env({"HOME": str(home), **(extra or {})})


def host(binary: Path, workdir: Path, home: Path, *args, env: dict | None = None, check: bool = True):
    proc = subprocess.run([str(binary), *args, "-no-color"], cwd=workdir, env=host_env(home, env),
                          capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)
    if check:
        assert proc.returncode == 0, f"{binary.name} {' '.join(args)} exited {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    return proc


def hosts(tofu_bin, terraform_bin):
    return [("tofu", tofu_bin)] + ([("terraform", terraform_bin)] if terraform_bin else [])


def copy_example(dest: Path) -> Path:
    shutil.copytree(REPO_ROOT / "examples" / "main", dest,
                    ignore=shutil.ignore_patterns(".terraform*", "*.tfstate*"))
    return dest


# --- the shipped binary --------------------------------------------------------


def test_release_plugin_ships_without_debug_information_and_links_its_symbols(user_home):
    size = RELEASE_PLUGIN.stat().st_size
    assert size <= 20 * 1024 * 1024, f"the release plugin is {size} bytes"
    sections = elf_sections(RELEASE_PLUGIN)
    assert not [s for s in sections if s.startswith(".debug_")], sorted(sections)
    link = sections.get(".gnu_debuglink", b"")
    assert link.split(b"\0")[0] == b"terraform-provider-kalvora.debug"
    symbols = elf_sections(RELEASE_PLUGIN.with_name("terraform-provider-kalvora.debug"))
    assert ".debug_info" in symbols and ".debug_line" in symbols and ".symtab" in symbols


def test_release_plugin_needs_no_newer_runtime_than_the_oldest_supported_system(user_home):
    """Ubuntu 22.04 has glibc 2.35 and GCC 12's libstdc++ (GLIBCXX_3.4.30)."""
    out = subprocess.run(["objdump", "-T", str(RELEASE_PLUGIN)], capture_output=True, text=True, check=True).stdout
    newest = {}
    for lib, ver in re.findall(r"\b(GLIBC|GLIBCXX|CXXABI|OPENSSL)_([0-9.]+)\b", out):
        v = tuple(int(x) for x in ver.split("."))
        newest[lib] = max(newest.get(lib, v), v)
    assert newest.get("GLIBC", (0,)) <= (2, 35), newest
    assert newest.get("GLIBCXX", (0,)) <= (3, 4, 30), newest
    assert newest.get("OPENSSL", (3,)) < (4,), newest
    needed = set(re.findall(r"NEEDED\s+(\S+)", subprocess.run(
        ["objdump", "-p", str(RELEASE_PLUGIN)], capture_output=True, text=True, check=True).stdout))
    # What the README lists as runtime packages, and nothing else (libcurl is
    # opened at the first request).
    assert needed <= {"libssl.so.3", "libcrypto.so.3", "libz.so.1", "libstdc++.so.6", "libm.so.6",
                      "libgcc_s.so.1", "libc.so.6", "ld-linux-x86-64.so.2"}, needed


# --- the README's install steps --------------------------------------------------


def test_readme_install_lets_both_hosts_find_the_plugin_for_the_main_example(user_home, tmp_path, tofu_bin, terraform_bin):
    mirror = user_home / ".local" / "share" / "kalvora" / "mirror"
    for h in ("registry.terraform.io", "registry.opentofu.org"):
        installed = mirror / h / "kalvora" / "kalvora" / VERSION / "linux_amd64" / PLUGIN_FILE
        assert installed.read_bytes() == RELEASE_PLUGIN.read_bytes(), installed
        assert os.access(installed, os.X_OK)
    package = mirror / "registry.terraform.io" / "kalvora" / "kalvora" / VERSION / "linux_amd64"
    for name, binary in hosts(tofu_bin, terraform_bin):
        work = copy_example(tmp_path / name)
        init = host(binary, work, user_home, "init", "-input=false")
        # Terraform shortens the address of its own default registry.
        assert re.search(rf"Installed (registry\.terraform\.io/)?kalvora/kalvora v{VERSION} ", init.stdout), init.stdout
        lock = (work / ".terraform.lock.hcl").read_text()
        assert f'provider "{ADDRESS}"' in lock and f'version     = "{VERSION}"' in lock, lock
        assert f'"{h1_hash(package)}"' in lock, lock
        validate = host(binary, work, user_home, "validate")
        assert "Success! The configuration is valid." in validate.stdout


def test_bare_source_address_is_the_opentofu_registry_to_opentofu(user_home, tmp_path, tofu_bin, terraform_bin):
    config = 'terraform {\n  required_providers {\n    kalvora = { source = "kalvora/kalvora" }\n  }\n}\n'
    expected = {"tofu": TOFU_DEFAULT_ADDRESS, "terraform": ADDRESS}
    for name, binary in hosts(tofu_bin, terraform_bin):
        work = tmp_path / name
        work.mkdir()
        (work / "main.tf").write_text(config)
        host(binary, work, user_home, "init", "-input=false")
        providers = host(binary, work, user_home, "providers")
        assert f"provider[{expected[name]}]" in providers.stdout, providers.stdout


def test_lock_file_after_a_rebuild_is_mended_by_providers_lock(user_home, tmp_path, tofu_bin):
    """The README's lock-file note: a reinstalled, different binary fails
    init against the recorded hash until providers lock adds the new one."""
    mirror = tmp_path / "mirror"
    rebuilt = tmp_path / "rebuilt"
    rebuilt.write_bytes(RELEASE_PLUGIN.read_bytes() + b"\0")
    rebuilt.chmod(0o755)
    rc = user_home / "rebuilt.tfrc"
    rc.write_text((user_home / ".terraformrc").read_text().replace(
        str(user_home / ".local" / "share" / "kalvora" / "mirror"), str(mirror)))
    env = {"TF_CLI_CONFIG_FILE": str(rc)}
    install = [str(REPO_ROOT / "scripts" / "install.sh"), str(mirror)]
    subprocess.run(install, check=True, capture_output=True)
    work = copy_example(tmp_path / "work")
    host(tofu_bin, work, user_home, "init", "-input=false", env=env)

    subprocess.run([*install, str(rebuilt)], check=True, capture_output=True)
    shutil.rmtree(work / ".terraform")
    failed = host(tofu_bin, work, user_home, "init", "-input=false", env=env, check=False)
    assert failed.returncode != 0
    assert "doesn't match any of the checksums previously recorded in the dependency lock file" in " ".join(failed.stderr.split())

    lock_cmd = re.search(r"^\s*(tofu providers lock .*)$", readme_section("Install"), re.M)
    assert lock_cmd, "the README names no providers lock command"
    args = lock_cmd.group(1).replace('"$HOME/.local/share/kalvora/mirror"', str(mirror)).split()[1:]
    host(tofu_bin, work, user_home, *args, env=env)
    package = mirror / "registry.terraform.io" / "kalvora" / "kalvora" / VERSION / "linux_amd64"
    assert f'"{h1_hash(package)}"' in (work / ".terraform.lock.hcl").read_text()
    host(tofu_bin, work, user_home, "init", "-input=false", env=env)


def test_readme_dev_overrides_run_the_build_without_init(user_home, tmp_path, tofu_bin, terraform_bin):
    blocks = [b for b in fenced_blocks(readme_section("Install"), "hcl") if "dev_overrides" in b]
    assert len(blocks) == 1, blocks
    rc = tmp_path / "dev.tfrc"
    rc.write_text(blocks[0].replace("<repository>", str(REPO_ROOT)))
    for name, binary in hosts(tofu_bin, terraform_bin):
        work = copy_example(tmp_path / name)
        validate = host(binary, work, user_home, "validate", env={"TF_CLI_CONFIG_FILE": str(rc)})
        assert "Provider development overrides are in effect" in validate.stderr + validate.stdout
        assert "The configuration is valid" in validate.stdout
        assert not (work / ".terraform.lock.hcl").exists()


@pytest.mark.parametrize(
    "args, status, message",
    [
        ([], 2, "usage:"),
        (["a", "b", "c"], 2, "usage:"),
        (["{mirror}", "{missing}"], 1, "no plugin at {missing}: run scripts/build.sh first"),
    ],
)
def test_install_script_refuses_bad_arguments(tmp_path, args, status, message):
    subst = {"mirror": str(tmp_path / "mirror"), "missing": str(tmp_path / "nope")}
    proc = subprocess.run(["bash", str(REPO_ROOT / "scripts" / "install.sh"), *[a.format(**subst) for a in args]],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == status
    assert message.format(**subst) in proc.stderr
    assert not (tmp_path / "mirror").exists()
