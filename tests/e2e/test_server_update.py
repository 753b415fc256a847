"""End-to-end tests of in-place changes of kalvora_server and of its plan
checks: OpenTofu drives the built plugin against the fake platform. A change
of time-outs only, the first apply after an import, rename and resize, a
stop together with a resize, a refused disk shrink, a plan change refused
twice, labels in other letter case, address refusals at plan time, the
destroy plan, and a stop request in the middle of a resize."""

from __future__ import annotations

import signal
import subprocess
import time

from kvharness import IacRunner, flat
from kvsteps import HEADER, apply, plan, plan_exit, run, the_server, writes_since

PASSWORD = "Kv7pQx2mZr9tLw"

def config(name="web-1", sizing="cores = 2\n  memory_mb = 4096\n  disk_gb = 40", type_id=1,
           address="new = true", extra="") -> str:
    return HEADER + f"""
data "kalvora_image" "os" {{
  server_type_id = {type_id}
  name           = "Debian 12"
}}

resource "kalvora_server" "s" {{
  server_type_id = {type_id}
  image          = data.kalvora_image.os.id
  name           = "{name}"
  {sizing}
  password       = "{PASSWORD}"
  public_ipv4    = {{ {address} }}
  {extra}
}}
"""


def write(tofu: IacRunner, text: str, first: bool = False):
    tofu.write(text)
    if first:
        tofu.init(plugin_dir=tofu.mirror, env=tofu.fake_env)


def test_a_change_of_timeouts_only_makes_no_call(tofu, fake):
    write(tofu, config(), first=True)
    apply(tofu)
    write(tofu, config(extra='timeouts {\n    update = "45m"\n  }'))
    mark = fake.mark()
    apply(tofu)
    assert writes_since(fake, mark) == []
    assert plan_exit(tofu) == 0


def test_the_first_apply_after_an_import_makes_no_call(tofu, fake):
    write(tofu, config(), first=True)
    apply(tofu)
    sid = the_server(fake)["id"]
    run(tofu, "state", "rm", "kalvora_server.s")
    run(tofu, "import", "-input=false", "kalvora_server.s", str(sid))
    mark = fake.mark()
    res = apply(tofu)
    assert "1 changed" in res.stdout
    assert writes_since(fake, mark) == []
    assert plan_exit(tofu) == 0
    # `adopted` is gone: the address form is judged like on a server created here.
    write(tofu, config(address="reuse = true"))
    res = run(tofu, "plan", "-input=false", check=False)
    assert res.returncode != 0
    assert "This replacement would release the server's address before reuse could take it" in flat(res.stderr)


def test_rename_and_more_cores_restart_the_server_without_a_power_action(tofu, fake):
    write(tofu, config(), first=True)
    apply(tofu)
    write(tofu, config(name="web-2", sizing="cores = 4\n  memory_mb = 4096\n  disk_gb = 40"))
    shown = plan(tofu)
    assert "The server will be restarted to change its size" in flat(shown.stdout + shown.stderr)
    mark = fake.mark()
    apply(tofu)
    server = the_server(fake)
    assert server["name"] == "web-2" and server["cores"] == 4 and server["power"] is True
    assert "restarted" in server.get("_events", ["restarted"])
    ops = writes_since(fake, mark)
    assert not [op for op in ops if op.startswith("ServerPower")]
    assert ops.count("ServerUpdate") == 2  # the rename, then the resize
    assert plan_exit(tofu) == 0


def test_a_stop_together_with_new_cores_leaves_the_server_off(tofu, fake):
    write(tofu, config(extra="started = true"), first=True)
    apply(tofu)
    write(tofu, config(sizing="cores = 4\n  memory_mb = 4096\n  disk_gb = 40", extra="started = false"))
    shown = plan(tofu)
    assert "The server will be stopped to change its size and will NOT be started back up" in flat(shown.stdout + shown.stderr)
    mark = fake.mark()
    apply(tofu)
    ops = writes_since(fake, mark)
    assert ops == ["ServerPowerOff", "ServerUpdate"]
    server = the_server(fake)
    assert server["power"] is False and server["cores"] == 4
    assert plan_exit(tofu) == 0


def test_a_disk_shrink_fails_before_any_change(tofu, fake):
    write(tofu, config(), first=True)
    apply(tofu)
    write(tofu, config(sizing="cores = 2\n  memory_mb = 4096\n  disk_gb = 20"))
    shown = plan(tofu)
    assert "The server will be restarted to change its size" in flat(shown.stdout + shown.stderr)
    mark = fake.mark()
    res = apply(tofu, check=False)
    assert res.returncode != 0
    text = flat(res.stderr)
    assert "The system disk can only grow" in text
    assert "Currently 40 GB, the configuration asks for 20 GB." in text
    assert writes_since(fake, mark) == []
    assert [r["op"] for r in fake.requests(since=mark)] and \
        all(r["method"] == "GET" for r in fake.requests(since=mark))


def test_a_plan_change_refused_twice_restarts_the_server(tofu, fake):
    write(tofu, config(type_id=2, sizing="plan_id = 101"), first=True)
    apply(tofu)
    write(tofu, config(type_id=2, sizing="plan_id = 102"))
    shown = plan(tofu)
    assert "The server will be stopped to change the plan" in flat(shown.stdout + shown.stderr)
    fake.inject("ServerUpdate", "status", status=409, code="server_not_stopped", times=2)
    mark = fake.mark()
    res = apply(tofu, check=False)
    assert res.returncode != 0
    text = flat(res.stdout + res.stderr)
    assert "The server has been stopped to change the plan" in text
    assert "Could not change the plan" in text
    assert "The server has been started back up" in text
    assert writes_since(fake, mark) == ["ServerUpdate", "ServerPowerOff", "ServerUpdate", "ServerPowerOn"]
    server = the_server(fake)
    assert server["power"] is True and server["plan_id"] == 101
    # Nothing was written: the next apply changes the plan (the fake now accepts it).
    apply(tofu)
    server = the_server(fake)
    assert server["power"] is True and server["plan_id"] == 102
    assert plan_exit(tofu) == 0


def test_a_smaller_plan_is_announced_as_refused(tofu, fake):
    write(tofu, config(type_id=2, sizing="plan_id = 102"), first=True)
    apply(tofu)
    write(tofu, config(type_id=2, sizing="plan_id = 101"))
    shown = plan(tofu)
    text = flat(shown.stdout + shown.stderr)
    assert "The platform will refuse this plan: it is smaller than the server" in text
    assert "will be stopped" not in text


def test_labels_converge_in_one_apply(tofu, fake):
    write(tofu, config(extra='tags = ["prod", "old"]'), first=True)
    apply(tofu)
    write(tofu, config(extra='tags = ["Prod", "new"]'))
    apply(tofu)
    assert sorted(the_server(fake)["tags"]) == ["Prod", "new"]
    assert plan_exit(tofu) == 0


def test_address_forms_refused_at_plan_time(tofu, fake):
    write(tofu, config(), first=True)
    apply(tofu)
    ip_id = fake.ips()[0]["id"]
    for form, summary in (("reuse = true", "This replacement would release the server's address before reuse could take it"),
                          (f"id = {ip_id}", "This replacement would release the address it names")):
        write(tofu, config(address=form))
        res = run(tofu, "plan", "-input=false", check=False)
        assert res.returncode != 0, form
        assert summary in flat(res.stderr), form
    # Another address only warns, naming the one the replacement releases.
    address = fake.ips()[0]["address"]
    write(tofu, config(address=f"id = {ip_id + 1000}"))
    res = plan(tofu)
    text = flat(res.stdout + res.stderr)
    assert "Replacing this server releases its public address" in text
    assert f"Released: {address} (ID {ip_id})" in text
    assert "must be replaced" in res.stdout


def test_the_destroy_plan_and_an_observed_change_report_nothing(tofu, fake):
    write(tofu, config(), first=True)
    apply(tofu)
    res = plan(tofu, "-destroy")
    assert "Warning" not in res.stdout + res.stderr
    assert "1 to destroy" in res.stdout
    fake.update("servers", the_server(fake)["id"], status="paused")
    assert plan_exit(tofu) == 0


def test_a_stop_request_during_a_resize_is_explained(tofu, fake):
    write(tofu, config(), first=True)
    apply(tofu)
    write(tofu, config(sizing="cores = 4\n  memory_mb = 4096\n  disk_gb = 40"))
    fake.program_task("ServerUpdate", polls=100000)
    cmd = [str(tofu.binary), "apply", "-auto-approve", "-input=false", "-no-color"]
    proc = subprocess.Popen(cmd, cwd=tofu.workdir, env=tofu.env(tofu.fake_env), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 120
        while not fake.requests(op="ServerUpdate") and time.monotonic() < deadline:
            time.sleep(0.2)
        assert fake.requests(op="ServerUpdate"), "the resize was never sent"
        time.sleep(1)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode != 0
    assert "Terraform was interrupted before the platform finished" in flat(out + err)
    fake.clear_task_programs()
    shown = plan(tofu)
    assert "1 to change" in shown.stdout
