"""The plugin process as the hosts see it: OpenTofu (and Terraform, where
installed) start the built plugin, complete the handshake with mutual TLS,
load the provider schema, plan and shut the plugin down; debug mode serves a
host through TF_REATTACH_PROVIDERS; and the handshake rules hold when the
plugin is started by hand with the host's variables."""

from __future__ import annotations

import base64
import json
import os
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from kvharness import (
    MAGIC_COOKIE,
    PROVIDER_BLOCK_ONLY,
    TERRAFORM_ADDRESS,
    TOFU_ADDRESS,
    clean_env,
    hclog_lines,
    plugin_handshake,
    temp_dir_short,
)

NOT_A_PLUGIN = (
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n"
)


def test_host_loads_schema_validates_and_plans(iac, plugin_mirror):
    iac.write(PROVIDER_BLOCK_ONLY)
    iac.init(plugin_mirror)
    iac.run("validate", "-no-color")

    schema = json.loads(iac.run("providers", "schema", "-json").stdout)
    attrs = schema["provider_schemas"][iac.provider_address]["provider"]["block"]["attributes"]
    assert set(attrs) == {"token", "endpoint", "project_id"}
    assert attrs["token"]["type"] == "string" and attrs["token"].get("sensitive") is True
    assert attrs["endpoint"]["type"] == "string" and not attrs["endpoint"].get("sensitive")
    assert attrs["project_id"]["type"] == "number"
    assert all(a.get("optional") is True and not a.get("required") and not a.get("computed") for a in attrs.values())

    # Trace: the host's view of the whole plugin life, our log included.
    plan = iac.run("plan", "-input=false", "-no-color", env={"TF_LOG": "trace"})
    assert "No changes." in plan.stdout
    log = plan.stderr
    ours = hclog_lines(log)
    listening = [line for line in ours if "plugin server listening" in line]
    assert listening, log[-5000:]
    # The host asked for mutual TLS and got it.
    assert all("tls=true" in line for line in listening)
    assert any("Served request" in line and "tf_rpc=GetProviderSchema" in line for line in ours)
    # Shutdown ended every plugin process on its own: none was killed.
    assert "plugin failed to exit gracefully" not in log
    assert "signal: killed" not in log


def test_provider_log_reaches_the_host_log_at_its_level(iac, plugin_mirror):
    iac.write(PROVIDER_BLOCK_ONLY)
    iac.init(plugin_mirror)
    debug = iac.run("plan", "-input=false", "-no-color", env={"TF_LOG": "debug"}).stderr
    ours = hclog_lines(debug)
    assert any("[DEBUG]" in line and "plugin server listening" in line for line in ours), debug[-5000:]
    # Trace lines are filtered out by the host at debug level.
    assert not any("Received request" in line for line in ours)

    # The plugin's own variable silences it below warn, whatever TF_LOG says.
    quiet = iac.run("plan", "-input=false", "-no-color", env={"TF_LOG": "trace", "TF_LOG_PROVIDER_KALVORA": "WARN"}).stderr
    assert hclog_lines(quiet) == []


def test_debug_mode_serves_a_reattached_host(iac, plugin_binary, debug_plugin_factory):
    plugin = debug_plugin_factory(plugin_binary)
    info = plugin.reattach_json
    assert set(info) == {TERRAFORM_ADDRESS, TOFU_ADDRESS}
    entry = info[iac.provider_address]
    assert entry["Protocol"] == "grpc" and entry["ProtocolVersion"] == 6 and entry["Test"] is True
    assert entry["Pid"] == plugin.proc.pid
    assert entry["Addr"]["Network"] == "unix"
    socket_path = Path(entry["Addr"]["String"])
    assert stat.S_ISSOCK(socket_path.stat().st_mode)
    assert "Provider started. To attach Terraform CLI" in plugin.stdout_lines[0]

    env = {"TF_REATTACH_PROVIDERS": plugin.reattach}
    iac.write(PROVIDER_BLOCK_ONLY)
    iac.init(env=env)  # no mirror: the host must attach to the running process
    plan = iac.run("plan", "-input=false", "-no-color", env=env)
    assert "No changes." in plan.stdout

    # The calls were served by this process, not by another copy.
    served = [e for e in plugin.log_entries() if e.get("@message") == "Served request"]
    assert any(e.get("tf_rpc") == "GetProviderSchema" for e in served), plugin.stderr_text()[-5000:]
    # The host left it running; Ctrl-C ends it cleanly and removes the socket.
    assert plugin.proc.poll() is None
    assert plugin.stop(signal.SIGINT) == 0
    assert not socket_path.exists()


def _stop(proc: subprocess.Popen) -> int:
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=15)
    finally:
        if proc.poll() is None:
            proc.kill()


def _self_signed_pem(tmp_path: Path) -> str:
    key, cert = tmp_path / "client.key", tmp_path / "client.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", str(key), "-out", str(cert), "-subj", "/CN=localhost", "-days", "1"],
        check=True, capture_output=True,
    )
    return cert.read_text()


def test_without_the_cookie_the_binary_explains_itself(plugin_binary):
    proc = subprocess.run([str(plugin_binary)], env=clean_env(), capture_output=True, text=True, timeout=30)
    assert proc.returncode == 1
    assert proc.stderr == NOT_A_PLUGIN
    assert proc.stdout == ""

    wrong = subprocess.run([str(plugin_binary)], env=clean_env({"TF_PLUGIN_MAGIC_COOKIE": "nope"}),
                           capture_output=True, text=True, timeout=30)
    assert wrong.returncode == 1 and wrong.stdout == ""


@pytest.mark.parametrize("versions", ["5,6", "6,5", "6", "5"])
def test_handshake_line_without_tls(plugin_binary, versions):
    proc, line = plugin_handshake(plugin_binary, {"PLUGIN_PROTOCOL_VERSIONS": versions})
    try:
        parts = line.split("|")
        # Only version 6 is spoken; a host offering only 5 reports the mismatch.
        assert parts[:3] == ["1", "6", "unix"] and parts[4:] == ["grpc", ""], line
        assert stat.S_ISSOCK(os.stat(parts[3]).st_mode)
        assert stat.S_IMODE(os.stat(os.path.dirname(parts[3])).st_mode) == 0o700
    finally:
        assert _stop(proc) == 0
    assert not os.path.exists(parts[3]) and not os.path.exists(os.path.dirname(parts[3]))


def test_handshake_line_with_tls_carries_the_certificate(plugin_binary, tmp_path):
    proc, line = plugin_handshake(plugin_binary, {"PLUGIN_CLIENT_CERT": _self_signed_pem(tmp_path)})
    try:
        parts = line.split("|")
        assert len(parts) == 6 and parts[4] == "grpc"
        cert = parts[5]
        # Standard alphabet, no padding, a DER certificate (SEQUENCE).
        assert len(cert) > 50 and "=" not in cert and "-" not in cert and "_" not in cert
        der = base64.b64decode(cert + "=" * (-len(cert) % 4), validate=True)
        assert der[0] == 0x30
        text = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-text"], input=der,
                              capture_output=True, check=True).stdout.decode()
        assert "DNS:localhost" in text and "TLS Web Server Authentication" in text
    finally:
        assert _stop(proc) == 0


def test_unreadable_client_certificate_fails_before_the_handshake(plugin_binary):
    proc, line = plugin_handshake(plugin_binary, {"PLUGIN_CLIENT_CERT": "-----BEGIN CERTIFICATE-----\nnot base64\n"})
    try:
        assert line == ""
        assert proc.wait(timeout=15) == 1
        assert "the plugin server could not start" in proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()


def test_socket_dir_and_group_and_ignored_interrupt(plugin_binary):
    parent = temp_dir_short()
    try:
        proc, line = plugin_handshake(plugin_binary, {
            "PLUGIN_UNIX_SOCKET_DIR": str(parent),
            "PLUGIN_UNIX_SOCKET_GROUP": str(os.getgid()),
        })
        try:
            sock = Path(line.split("|")[3])
            assert sock.parent.parent == parent
            st = sock.stat()
            assert stat.S_IMODE(st.st_mode) == 0o660 and st.st_gid == os.getgid()
            # Ctrl-C reaches the whole process group; the host handles it, not us.
            proc.send_signal(signal.SIGINT)
            time.sleep(0.5)
            assert proc.poll() is None
        finally:
            assert _stop(proc) == 0
        assert list(parent.iterdir()) == []
    finally:
        parent.rmdir()


def test_plugin_stops_when_its_host_dies_without_shutdown(plugin_binary, tmp_path):
    # A stand-in host starts the plugin, reports its pid and handshake, and
    # dies without Shutdown, as a killed or crashed host would.
    host = tmp_path / "host.py"
    host.write_text(
        "import os, subprocess, sys\n"
        "p = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)\n"
        "print(p.pid, p.stdout.readline().decode().strip(), flush=True)\n"
        "os._exit(0)\n"
    )
    env = clean_env({"TF_PLUGIN_MAGIC_COOKIE": MAGIC_COOKIE, "PLUGIN_PROTOCOL_VERSIONS": "6"})
    out = subprocess.run([sys.executable, str(host), str(plugin_binary)], env=env, capture_output=True, text=True,
                         timeout=60, check=True).stdout.split()
    pid, socket_path = int(out[0]), out[1].split("|")[3]

    def running() -> bool:
        try:
            state = Path(f"/proc/{pid}/status").read_text()
        except OSError:
            return False
        return "\nState:\tZ" not in state  # a zombie has ended; only reaping is left

    deadline = time.monotonic() + 30
    while running() and time.monotonic() < deadline:
        time.sleep(0.1)
    try:
        assert not running(), "the orphaned plugin kept serving"
        # It stopped cleanly: its socket directory is gone.
        assert not os.path.exists(socket_path)
    finally:
        if running():
            os.kill(pid, signal.SIGKILL)


def test_plugin_outlives_the_host_thread_that_started_it(plugin_binary, tmp_path):
    # Go hosts start plugins from whichever thread runs at the time; that
    # thread ending is no reason to stop. The stand-in host starts the plugin
    # from a thread that ends at once, checks the plugin a while later and
    # only then dies without Shutdown.
    host = tmp_path / "host.py"
    host.write_text(
        "import os, subprocess, sys, threading, time\n"
        "started = {}\n"
        "def start():\n"
        "    started['p'] = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,\n"
        "                                    stdin=subprocess.DEVNULL)\n"
        "    started['line'] = started['p'].stdout.readline().decode().strip()\n"
        "t = threading.Thread(target=start)\n"
        "t.start(); t.join()\n"
        "time.sleep(1.5)\n"
        "p = started['p']\n"
        "print(p.pid, started['line'], 'alive' if p.poll() is None else 'ended', flush=True)\n"
        "os._exit(0)\n"
    )
    env = clean_env({"TF_PLUGIN_MAGIC_COOKIE": MAGIC_COOKIE, "PLUGIN_PROTOCOL_VERSIONS": "6"})
    out = subprocess.run([sys.executable, str(host), str(plugin_binary)], env=env, capture_output=True, text=True,
                         timeout=60, check=True).stdout.split()
    pid, socket_path, state = int(out[0]), out[1].split("|")[3], out[2]

    def running() -> bool:
        try:
            return "\nState:\tZ" not in Path(f"/proc/{pid}/status").read_text()
        except OSError:
            return False

    deadline = time.monotonic() + 30
    while running() and time.monotonic() < deadline:
        time.sleep(0.1)
    try:
        assert state == "alive", "the plugin stopped when the host thread that started it ended"
        # Once the whole host is gone, the plugin stops cleanly.
        assert not running(), "the orphaned plugin kept serving"
        assert not os.path.exists(socket_path)
    finally:
        if running():
            os.kill(pid, signal.SIGKILL)
