"""End-to-end tests of the backup resources: OpenTofu drives the built plugin
against the fake platform. kalvora_server_backup_policy through its whole
life (apply, no-op plan, update, a refusal, a busy answer, import, destroy)
and kalvora_project_backup_policy likewise, with a lost answer, the retry
after an incomplete switch and two defaults in one configuration."""

from __future__ import annotations

from kvsteps import HEADER, run, init, apply, plan_exit, text_of, new_server

from tests.fake_platform.client import ApiClient


def policy_config(server_id: int, body: str) -> str:
    return HEADER + f"""
resource "kalvora_server_backup_policy" "p" {{
  server_id = {server_id}
{body}
}}
"""


def stored_policy(fake, server_id: int) -> dict:
    return fake.get("servers", server_id)["_backup"]


def writes(fake, op: str, since: int = 0) -> list:
    return [r for r in fake.requests(op=op, since=since) if r["method"] == "PUT"]


def test_server_backup_policy_lifecycle(tofu, fake):
    sid = new_server(fake, networks=[7])["id"]

    # A lost answer: the write landed, the provider cannot know. Nothing
    # enters state, and the next apply simply writes again.
    fake.inject("ServerBackupPolicySet", "status_after_commit", status=500)
    init(tofu, policy_config(sid, '  enabled = true\n  days = ["sun", "mon"]\n  times = ["15:00", "03:00"]'))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "Could not set the backup policy" in text_of(res)
    assert "kalvora_server_backup_policy.p" not in run(tofu, "state", "list", check=False).stdout

    res = apply(tofu)
    assert "Backups will be switched on" in text_of(res)
    [last] = writes(fake, "ServerBackupPolicySet")[-1:]
    assert last["json"] == {"days": ["mon", "sun"], "enabled": True, "times": ["03:00", "15:00"]}
    assert stored_policy(fake, sid)["enabled"] is True
    assert plan_exit(tofu) == 0

    # Switching off with the schedule left out: only the switch is sent and
    # the platform keeps the days and times.
    tofu.write(policy_config(sid, "  enabled = false"))
    res = run(tofu, "plan", "-input=false")
    assert "Backups will stop being taken" in text_of(res)
    mark = fake.mark()
    apply(tofu)
    [sent] = writes(fake, "ServerBackupPolicySet", since=mark)
    assert sent["json"] == {"enabled": False}
    assert stored_policy(fake, sid)["times"] == ["03:00", "15:00"]
    assert plan_exit(tofu) == 0

    # hour on a server with two times is refused; the state stands.
    tofu.write(policy_config(sid, "  enabled = true\n  hour = 4\n  minute = 30"))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    assert "The server takes backups at several times a day" in text_of(res)
    assert stored_policy(fake, sid)["enabled"] is False

    # One time instead, through a busy answer that the client waits out.
    fake.inject("ServerBackupPolicySet", "status", status=409, code="server_busy", retry_after=1)
    tofu.write(policy_config(sid, '  enabled = true\n  times = ["04:30"]'))
    mark = fake.mark()
    apply(tofu)
    sent = writes(fake, "ServerBackupPolicySet", since=mark)
    assert [r["status"] for r in sent] == [409, 200]
    assert sent[0]["headers"]["idempotency-key"] == sent[1]["headers"]["idempotency-key"]
    assert stored_policy(fake, sid)["times"] == ["04:30"]
    state = run(tofu, "state", "show", "kalvora_server_backup_policy.p").stdout
    assert "hour" in state and "= 4" in state and "= 30" in state
    assert plan_exit(tofu) == 0

    # Import by the server's ID gives the same state: nothing to do.
    run(tofu, "state", "rm", "kalvora_server_backup_policy.p")
    run(tofu, "import", "-input=false", "kalvora_server_backup_policy.p", str(sid))
    assert plan_exit(tofu) == 0

    # Destroy forgets the policy and touches nothing.
    mark = fake.mark()
    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    assert "Backups keep being taken and keep being billed" in text_of(res)
    assert writes(fake, "ServerBackupPolicySet", since=mark) == []
    assert stored_policy(fake, sid)["enabled"] is True


def test_server_backup_policy_schedule_picked_by_the_platform(tofu, fake):
    sid = new_server(fake, networks=[7])["id"]
    init(tofu, policy_config(sid, "  enabled = true") + """
output "times" {
  value = join(",", kalvora_server_backup_policy.p.times)
}
""")
    apply(tofu)
    assert run(tofu, "output", "-raw", "times").stdout == "02:00"
    assert plan_exit(tofu) == 0

    run(tofu, "state", "rm", "kalvora_server_backup_policy.p")
    res = run(tofu, "import", "-input=false", "kalvora_server_backup_policy.p", "web", check=False)
    assert res.returncode != 0
    assert "Invalid ID: server backup policy" in text_of(res)


def project_config(*enabled: bool) -> str:
    text = HEADER
    for i, value in enumerate(enabled):
        text += f"""
resource "kalvora_project_backup_policy" "d{i}" {{
  enabled = {str(value).lower()}
}}
"""
    return text


def test_project_backup_default_lifecycle(tofu, fake):
    follower = new_server(fake, networks=[7])["id"]

    # The first attempt saves the default but cannot switch every server;
    # the provider tries again after its pause.
    fake.inject("ProjectBackupPolicySet", "status_after_commit", status=500,
                code="backup_policy_apply_failed")
    init(tofu, project_config(True))
    res = apply(tofu)
    assert "Backups will be switched on for every server in the project" in text_of(res)
    sent = writes(fake, "ProjectBackupPolicySet")
    assert [r["status"] for r in sent] == [500, 200]
    assert sent[0]["headers"]["idempotency-key"] != sent[1]["headers"]["idempotency-key"]
    assert stored_policy(fake, follower)["enabled"] is True
    assert plan_exit(tofu) == 0

    tofu.write(project_config(False))
    apply(tofu)
    assert ApiClient(fake.url, fake.token).get("/project/backup-policy").data == {"enabled": False}
    assert plan_exit(tofu) == 0

    # Import takes the word project only.
    run(tofu, "state", "rm", "kalvora_project_backup_policy.d0")
    res = run(tofu, "import", "-input=false", "kalvora_project_backup_policy.d0", "1", check=False)
    assert res.returncode != 0
    assert "Invalid ID: project backup default" in text_of(res)
    run(tofu, "import", "-input=false", "kalvora_project_backup_policy.d0", "project")
    assert plan_exit(tofu) == 0

    mark = fake.mark()
    res = run(tofu, "destroy", "-auto-approve", "-input=false")
    assert "Backups are currently off by default" in text_of(res)
    assert writes(fake, "ProjectBackupPolicySet", since=mark) == []


def test_two_project_backup_defaults_in_one_run(tofu, fake):
    init(tofu, project_config(True, False))
    res = apply(tofu, check=False)
    assert res.returncode != 0
    text = text_of(res)
    assert "More than one project backup default in the configuration" in text
    assert "has already been applied 2 times in this run" in text
    assert len(writes(fake, "ProjectBackupPolicySet")) == 1
