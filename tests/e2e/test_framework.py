"""OpenTofu (and Terraform where installed) driving the framework's test
provider: every "Provider produced inconsistent ..." or "invalid plan" from
the host is a framework bug, except where a test provokes one on purpose.
"""

from __future__ import annotations

import json
import os
import re
from pathlib import Path

import pytest

from kvharness import build_dir, make_plugin_mirror

HEADER = """
terraform {
  required_providers {
    kalvora = {
      source = "kalvora/kalvora"
    }
  }
}

provider "kalvora" {}
"""

CORE_BUGS = ("Provider produced inconsistent", "Provider produced invalid", "Provider returned invalid")


def thing(label: str, name: str, extra: str = "") -> str:
    return f"""
resource "kalvora_fwtest_thing" "{label}" {{
  name = "{name}"
{extra}
}}
"""


@pytest.fixture
def test_provider() -> Path:
    p = build_dir() / "tfplugin" / "framework-test-provider"
    if not os.access(p, os.X_OK):
        pytest.fail(f"the framework test provider is missing at {p}: build the project first")
    return p


@pytest.fixture
def host(iac, tmp_path, test_provider):
    mirror = make_plugin_mirror(tmp_path / "fwmirror", test_provider)
    iac.write(HEADER)
    iac.init(plugin_dir=mirror)
    return iac


def apply(host, check=True):
    r = host.run("apply", "-auto-approve", "-input=false", "-no-color", check=check)
    if check:
        assert not any(b in r.stdout + r.stderr for b in CORE_BUGS), r.stdout + r.stderr
    return r


def plan_exit(host) -> tuple[int, str]:
    r = host.run("plan", "-detailed-exitcode", "-input=false", "-no-color", check=False)
    assert r.returncode in (0, 2), r.stdout + r.stderr
    assert not any(b in r.stdout + r.stderr for b in CORE_BUGS), r.stdout + r.stderr
    return r.returncode, r.stdout + r.stderr


def state(host) -> dict:
    return json.loads(host.run("show", "-json", "-no-color").stdout)


def resource(st: dict, address: str) -> dict:
    for r in st["values"]["root_module"].get("resources", []):
        if r["address"] == address:
            return r
    raise AssertionError(f"{address} not in state")


FULL = """
  zone     = "z1"
  password = "correct-horse"
  labels   = ["blue", "green"]
  network = {
    cidr = "10.0.0.0/24"
  }
  ports = [{ number = 80 }]
  timeouts {
    create = "30m"
  }
"""


ECHO = """
data "kalvora_fwtest_echo" "e" {
  input = kalvora_fwtest_thing.a.name
}
output "echo" {
  value = data.kalvora_fwtest_echo.e.output
}
"""


def test_lifecycle(host):
    host.write(HEADER + thing("a", "alpha", FULL) + ECHO)
    apply(host)
    st = state(host)
    a = resource(st, "kalvora_fwtest_thing.a")["values"]
    assert a["id"] == "th-alpha"
    assert a["size"] == 10 and a["revision"] == 1 and a["mode"] == "fast"
    assert a["password"] is None and a["has_password"] is True
    assert a["network"]["gateway"] == "10.0.0.0/24-gw"
    assert a["disks"] == [{"slot": 0, "gb": 10}]
    assert a["ports"] == [{"number": 80, "proto": "tcp"}]
    assert st["values"]["outputs"]["echo"]["value"] == "ALPHA"
    assert plan_exit(host)[0] == 0, "a second plan must show no changes"

    # A new password alone changes nothing: write-only values never reach a plan.
    host.write(HEADER + thing("a", "alpha", FULL.replace("correct-horse", "battery-staple")) + ECHO)
    assert plan_exit(host)[0] == 0

    # In place: the Optional+Computed size and the revision change, the id stays.
    host.write(HEADER + thing("a", "beta", FULL) + ECHO)
    code, out = plan_exit(host)
    assert code == 2 and "updated in-place" in out
    apply(host)
    a = resource(state(host), "kalvora_fwtest_thing.a")["values"]
    assert (a["id"], a["name"], a["size"], a["revision"]) == ("th-alpha", "beta", 11, 2)
    assert plan_exit(host)[0] == 0

    # A new element of a set nested attribute: its computed member is planned
    # unknown, the known element keeps its value.
    host.write(HEADER + thing("a", "beta", FULL.replace("[{ number = 80 }]", "[{ number = 80 }, { number = 443 }]")) + ECHO)
    apply(host)
    a = resource(state(host), "kalvora_fwtest_thing.a")["values"]
    assert sorted(p["number"] for p in a["ports"]) == [80, 443] and {p["proto"] for p in a["ports"]} == {"tcp"}
    assert plan_exit(host)[0] == 0

    # The zone requires replacement.
    host.write(HEADER + thing("a", "beta", FULL.replace('"z1"', '"z2"')) + ECHO)
    code, out = plan_exit(host)
    assert code == 2 and "must be replaced" in out
    apply(host)
    a = resource(state(host), "kalvora_fwtest_thing.a")["values"]
    assert a["zone"] == "z2" and a["revision"] == 1 and a["id"] == "th-beta"
    assert plan_exit(host)[0] == 0

    # Destroy: ModifyPlan runs on the destroy plan and warns.
    r = host.run("destroy", "-auto-approve", "-input=false", "-no-color")
    assert "Destroying a thing" in r.stdout + r.stderr
    assert not state(host).get("values", {}).get("root_module", {}).get("resources")


def test_imports(host):
    host.write(HEADER + thing("b", "imp1"))
    host.run("import", "-input=false", "-no-color", "kalvora_fwtest_thing.b", "imp1")
    code, out = plan_exit(host)
    assert code == 0, out
    assert "Adopted thing" in out, "private state set by import reaches the next plan"

    host.write(HEADER + thing("b", "imp1") + thing("c", "imp2") + """
import {
  to = kalvora_fwtest_thing.c
  id = "imp2"
}
""")
    r = apply(host)
    assert "1 imported" in r.stdout
    c = resource(state(host), "kalvora_fwtest_thing.c")["values"]
    assert c["id"] == "th-imp2" and c["size"] == 10

    # The next update releases the adoption (the private key goes away).
    host.write(HEADER + thing("b", "imp1", '  mode = "slow"') + thing("c", "imp2"))
    apply(host)
    code, out = plan_exit(host)
    # Only c, imported and never updated, still warns (the hosts fold like
    # warnings into the first one shown, "and one more similar warning").
    warned = re.findall(r"Warning: Adopted thing\n\n  with (\S+),", out)
    assert code == 0 and warned == ["kalvora_fwtest_thing.c"] and "similar warning" not in out, out


def test_validation_texts(host):
    host.write(HEADER + thing("v", "v", """
  labels   = ["a-label-much-too-long"]
  password = "short"
  timeouts {
    create = "10"
  }
"""))
    r = host.run("validate", "-no-color", check=False)
    out = r.stdout + r.stderr
    assert r.returncode != 0
    assert "Invalid Attribute Value Time Duration" in out
    assert "Invalid Attribute Value Length" in out
    # Sensitive and write-only values are never quoted back ("got: ..." left out).
    diags = out.split("Error: ")
    label = [d for d in diags if "string length must be at most 8" in d]
    password = [d for d in diags if "string length must be at least 8" in d]
    assert label and password, out
    assert all("got:" not in d and "Value(" not in d.split("\n")[0] for d in label + password), out


@pytest.mark.parametrize(
    "fault,expected",
    [
        ("create-unknown", "Provider returned invalid result object after apply"),
        ("plan-change", "Provider produced invalid plan"),
    ],
)
def test_host_catches_provider_faults(host, fault, expected):
    host.write(HEADER + thing("f", "f", f'  fault = "{fault}"'))
    r = apply(host, check=False)
    assert r.returncode != 0
    assert expected in r.stdout + r.stderr


def test_update_that_writes_no_state_is_caught(host):
    host.write(HEADER + thing("u", "u1", '  fault = "update-nostate"'))
    apply(host)
    host.write(HEADER + thing("u", "u2", '  fault = "update-nostate"'))
    r = apply(host, check=False)
    assert r.returncode != 0
    assert "Provider produced inconsistent result after apply" in r.stdout + r.stderr
