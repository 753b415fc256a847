"""Helpers for the end-to-end tests: a real OpenTofu (and Terraform where
one is installed) driving a built plugin binary, fully offline. The fixtures
built on them are in conftest.py.

- ``make_plugin_mirror(dest, binary)``: lays out a filesystem mirror for
  ``init -plugin-dir`` so that any binary (the plugin, or a framework test
  provider) installs as ``kalvora/kalvora`` 0.11.0.
- ``IacRunner``: runs tofu or terraform commands in a working directory with a
  CLI configuration that never reaches a registry, and a clean environment
  plus what the test adds (TF_LOG, TF_REATTACH_PROVIDERS, KALVORA_*...).
- ``start_debug_plugin(binary, workdir)``: starts a binary with ``-debug`` and
  returns a ``DebugPlugin`` with its ``TF_REATTACH_PROVIDERS`` value and log.
- ``plugin_handshake(binary, env)``: starts a binary as a host would and
  returns the process and its handshake line.
"""

from __future__ import annotations

import functools
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path


REPO_ROOT = Path(__file__).resolve().parents[2]

PROVIDER_NAMESPACE = "kalvora"
PROVIDER_TYPE = "kalvora"
PROVIDER_VERSION = "0.11.0"
PLATFORM = "linux_amd64"
TOFU_VERSION = "v1.12.6"
# The hosts each resolve the short source "kalvora/kalvora" to their own
# default registry.
TOFU_ADDRESS = f"registry.opentofu.org/{PROVIDER_NAMESPACE}/{PROVIDER_TYPE}"
TERRAFORM_ADDRESS = f"registry.terraform.io/{PROVIDER_NAMESPACE}/{PROVIDER_TYPE}"

# The host versions the tests were run with, as IacRunner.kind gives them.
# Where a test must assert what a host does rather than what the plugin does
# (which warnings it shows, when it reads a resource again), it asserts that
# only for these: the suites take any Terraform from 1.11 on, and another
# version may behave otherwise without the plugin being at fault.
SEEN_HOSTS = (("tofu", (1, 12)), ("terraform", (1, 11)), ("terraform", (1, 13)))

# The magic cookie of the plugin handshake.
MAGIC_COOKIE = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"

PROVIDER_BLOCK_ONLY = """
terraform {
  required_providers {
    kalvora = {
      source = "kalvora/kalvora"
    }
  }
}

provider "kalvora" {
  endpoint = "http://127.0.0.1:9/v1"
}
"""


def build_dir() -> Path:
    d = Path(os.environ.get("BUILD_DIR", "build"))
    return d if d.is_absolute() else REPO_ROOT / d


def cache_dir() -> Path:
    return Path(os.environ.get("KALVORA_CACHE", str(Path.home() / ".cache" / "kalvora")))


def tofu_path() -> Path:
    return cache_dir() / f"opentofu-{TOFU_VERSION}" / "tofu"


@functools.lru_cache(maxsize=None)
def host_version(binary: str) -> tuple[int, ...]:
    """A host's own version, (1, 11, 4) say, read once per binary; () when
    it gives none."""
    try:
        out = subprocess.run(
            [binary, "version", "-json"],
            capture_output=True,
            text=True,
            timeout=60,
            env={**os.environ, "TF_CLI_CONFIG_FILE": "/dev/null", "CHECKPOINT_DISABLE": "1"},
        ).stdout
        version = json.loads(out).get("terraform_version", "")
    except (OSError, ValueError, subprocess.SubprocessError):
        return ()
    m = re.match(r"(\d+)\.(\d+)\.(\d+)", version)
    return tuple(int(n) for n in m.groups()) if m else ()


def _terraform_path() -> Path | None:
    found = shutil.which("terraform")
    if not found or host_version(found)[:2] < (1, 11):
        return None
    return Path(found)


def make_plugin_mirror(dest: Path, binary: Path, hostnames=(TOFU_ADDRESS.split("/")[0], TERRAFORM_ADDRESS.split("/")[0])) -> Path:
    """Lays out an unpacked filesystem mirror holding `binary` as
    kalvora/kalvora 0.11.0 under each hostname, and returns its root (the
    directory to pass to ``init -plugin-dir``)."""
    dest = Path(dest)
    for host in hostnames:
        pkg = dest / host / PROVIDER_NAMESPACE / PROVIDER_TYPE / PROVIDER_VERSION / PLATFORM
        pkg.mkdir(parents=True, exist_ok=True)
        target = pkg / f"terraform-provider-{PROVIDER_TYPE}_v{PROVIDER_VERSION}"
        _link_or_copy(Path(binary), target)
    return dest


def _link_or_copy(binary: Path, target: Path) -> None:
    """Puts `binary` at `target` as a hard link where the file system allows
    it: the plugin is built with debug information and is large, and a copy
    per test and per host name fills the disk over a full run of the suite.
    OpenTofu only reads and hashes the file, so sharing its inode is safe."""
    if target.exists() or target.is_symlink():
        target.unlink()
    try:
        os.link(binary, target)
    except OSError:
        shutil.copy2(binary, target)
    target.chmod(0o755)


def clean_env(extra: dict | None = None) -> dict:
    """The test process's environment without anything that would steer the
    host or the provider from outside the test (logging, plugin cache,
    reattach, credentials)."""
    env = {
        k: v
        for k, v in os.environ.items()
        if not (k.startswith("TF_") or k.startswith("KALVORA_") or k.startswith("PLUGIN_") or k == "CHECKPOINT_DISABLE")
    }
    env["CHECKPOINT_DISABLE"] = "1"
    env["TF_IN_AUTOMATION"] = "1"
    env["TF_INPUT"] = "0"
    if extra:
        env.update({k: v for k, v in extra.items() if v is not None})
    return env


@dataclass
class RunResult:
    args: list
    returncode: int
    stdout: str
    stderr: str

    def check(self) -> "RunResult":
        if self.returncode != 0:
            raise AssertionError(
                f"{' '.join(map(str, self.args))} exited {self.returncode}\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr[-20000:]}"
            )
        return self


class IacRunner:
    """Runs one infrastructure-as-code client (tofu or terraform) in its own
    working directory with a CLI configuration that never reaches a registry."""

    def __init__(self, name: str, binary: Path, workdir: Path):
        self.name = name
        self.binary = Path(binary)
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.cli_config = self.workdir.parent / f"{self.workdir.name}.{name}rc"
        # Providers come only from -plugin-dir or TF_REATTACH_PROVIDERS.
        self.cli_config.write_text(
            'disable_checkpoint = true\n'
            'provider_installation {\n'
            '  direct {\n'
            '    exclude = ["*/*/*"]\n'
            '  }\n'
            '}\n'
        )

    @property
    def version(self) -> tuple[int, ...]:
        """The host's own version: (1, 11, 4), say."""
        return host_version(str(self.binary))

    @property
    def kind(self) -> tuple[str, tuple[int, ...]]:
        """The host and its minor version, ("terraform", (1, 11)) say: the key
        of SEEN_HOSTS and of the tests' tables of what a host was seen to do."""
        return self.name, self.version[:2]

    @property
    def provider_address(self) -> str:
        return TOFU_ADDRESS if self.name == "tofu" else TERRAFORM_ADDRESS

    def write(self, text: str, filename: str = "main.tf") -> Path:
        p = self.workdir / filename
        p.write_text(text)
        return p

    def env(self, extra: dict | None = None) -> dict:
        return clean_env({"TF_CLI_CONFIG_FILE": str(self.cli_config), **(extra or {})})

    def run(self, *args, env: dict | None = None, check: bool = True, timeout: float = 600) -> RunResult:
        cmd = [str(self.binary), *map(str, args)]
        proc = subprocess.run(
            cmd,
            cwd=self.workdir,
            env=self.env(env),
            capture_output=True,
            text=True,
            timeout=timeout,
            stdin=subprocess.DEVNULL,
        )
        result = RunResult(cmd, proc.returncode, proc.stdout, proc.stderr)
        return result.check() if check else result

    def init(self, plugin_dir: Path | None = None, env: dict | None = None, check: bool = True) -> RunResult:
        args = ["init", "-input=false", "-no-color"]
        if plugin_dir is not None:
            args.append(f"-plugin-dir={plugin_dir}")
        return self.run(*args, env=env, check=check)


@dataclass
class DebugPlugin:
    proc: subprocess.Popen
    reattach: str
    stdout_lines: list = field(default_factory=list)
    stderr_path: Path | None = None

    @property
    def reattach_json(self) -> dict:
        return json.loads(self.reattach)

    def stderr_text(self) -> str:
        return self.stderr_path.read_text() if self.stderr_path else ""

    def log_entries(self) -> list:
        """The plugin's own JSON log lines (debug mode: its stderr is ours)."""
        out = []
        for line in self.stderr_text().splitlines():
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
        return out

    def stop(self, sig=signal.SIGINT, timeout: float = 15) -> int:
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise


_REATTACH_RE = re.compile(r"^\tTF_REATTACH_PROVIDERS='(.*)'$")


def start_debug_plugin(binary: Path, workdir: Path, env: dict | None = None, timeout: float = 30) -> DebugPlugin:
    """Starts `binary -debug` and waits for its TF_REATTACH_PROVIDERS line."""
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    stderr_path = workdir / "debug-plugin.stderr"
    err = open(stderr_path, "w")
    proc = subprocess.Popen(
        [str(binary), "-debug"],
        stdout=subprocess.PIPE,
        stderr=err,
        stdin=subprocess.DEVNULL,
        env=clean_env(env),
        text=True,
    )
    err.close()
    plugin = DebugPlugin(proc=proc, reattach="", stderr_path=stderr_path)
    found = threading.Event()

    def reader():
        for line in proc.stdout:
            plugin.stdout_lines.append(line)
            m = _REATTACH_RE.match(line.rstrip("\n"))
            if m and not found.is_set():
                # Undo the shell quoting of single quotes.
                plugin.reattach = m.group(1).replace("'\"'\"'", "'")
                found.set()

    threading.Thread(target=reader, daemon=True).start()
    deadline = time.monotonic() + timeout
    while not found.is_set() and time.monotonic() < deadline and proc.poll() is None:
        found.wait(0.05)
    if not found.is_set():
        proc.kill()
        proc.wait()
        raise AssertionError(f"no reattach line from {binary} -debug:\n{''.join(plugin.stdout_lines)}\n{stderr_path.read_text()}")
    return plugin


def hclog_lines(text: str, module: str = PROVIDER_TYPE) -> list:
    """Lines of a host log that came from the provider's own logger."""
    return [line for line in text.splitlines() if f"@module={module}" in line]


def plugin_handshake(binary: Path, env: dict, timeout: float = 30):
    """Starts `binary` as a host would (without TLS unless `env` asks for it)
    and returns (process, first stdout line). The caller ends the process."""
    full = clean_env({"TF_PLUGIN_MAGIC_COOKIE": MAGIC_COOKIE, "PLUGIN_PROTOCOL_VERSIONS": "5,6", **env})
    proc = subprocess.Popen(
        [str(binary)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=full, text=True
    )
    line = proc.stdout.readline()
    return proc, line.rstrip("\n")


def temp_dir_short() -> Path:
    """A short temporary directory (Unix socket paths are limited to ~107 bytes)."""
    return Path(tempfile.mkdtemp(prefix="kv", dir="/tmp"))


def flat(text: str) -> str:
    """Command output with the diagnostic frame and line wrapping taken out."""
    return " ".join(text.replace("\u2502", " ").replace("\u2577", " ").replace("\u2575", " ").split())
