"""Backup policies: the schedule of one server (GET/PUT
/servers/{id}/backup-policy) and the project's backup default (GET/PUT
/project/backup-policy).

Every server has exactly one policy. Until it is written, a server follows
the project default: a write of the default switches every such server. A
write of the server's own policy gives it a setting of its own (`_backup_own`
on the server record), and the default never reaches it again. Switching off
keeps the days and times. Switching on a server without a schedule picks one
(every day at 02:00). A router, or a server with `_backup_unsupported`, is
refused with `server_type_not_supported`.

The server record keeps its policy under `_backup` (created on first use);
the project keeps its default in the table "backup_default".
"""

import re

from ..router import route
from ..wire import ApiError, invalid, want_bool, want_int, want_list
from .servers import ensure_free, server_or_404

WEEKDAYS = ("mon", "tue", "wed", "thu", "fri", "sat", "sun")
TIME = re.compile(r"^([01][0-9]|2[0-3]):[0-5][0-9]$")
MIN_GAP = 120               # minutes between two runs, across midnight too
PICKED_DAYS = list(WEEKDAYS)
PICKED_TIME = "02:00"
KEEP = 7
TIMEZONE = "Europe/Warsaw"


def project_default(project):
    return project.table("backup_default").setdefault("default", {"enabled": False})


def _minutes(text):
    return int(text[:2]) * 60 + int(text[3:])


def _pick_schedule(policy):
    if not policy.get("days"):
        policy["days"] = list(PICKED_DAYS)
    if not policy.get("times"):
        policy["times"] = [PICKED_TIME]


def policy_of(project, rec):
    """The server's stored policy; a server that never had one starts with
    the project default."""
    policy = rec.get("_backup")
    if policy is None:
        policy = {"enabled": project_default(project)["enabled"], "keep": KEEP}
        if policy["enabled"]:
            _pick_schedule(policy)
        rec["_backup"] = policy
    return policy


def render(policy):
    out = {"enabled": policy["enabled"], "keep": policy.get("keep", KEEP),
           "timezone": TIMEZONE}
    days = policy.get("days")
    times = policy.get("times")
    if days:
        out["days"] = sorted(days, key=WEEKDAYS.index)
    if times:
        times = sorted(times)
        out["times"] = times
        out["hour"] = int(times[0][:2])
        out["minute"] = int(times[0][3:])
    return out


def _check_times(times):
    if not 1 <= len(times) <= 4:
        raise invalid("times", "must hold 1 to 4 times")
    for t in times:
        if not TIME.match(t):
            raise invalid("times", f"{t!r} is not a time HH:MM with leading zeros")
    if len(set(times)) != len(times):
        raise invalid("times", "must not repeat a time")
    mins = sorted(_minutes(t) for t in times)
    gaps = [b - a for a, b in zip(mins, mins[1:])]
    if len(mins) > 1:
        gaps.append(mins[0] + 1440 - mins[-1])
    if any(g < MIN_GAP for g in gaps):
        raise ApiError(422, "backup_times_too_close",
                       f"backup times must be at least {MIN_GAP} minutes apart")


@route("GET", "/servers/{id:int}/backup-policy", "ServerBackupPolicyGet",
       not_found_code="server_not_found")
def server_backup_policy_get(call):
    rec = server_or_404(call)
    return render(policy_of(call.project, rec))


@route("PUT", "/servers/{id:int}/backup-policy", "ServerBackupPolicySet",
       not_found_code="server_not_found")
def server_backup_policy_set(call):
    rec = server_or_404(call)
    body = call.json()
    enabled = want_bool(body, "enabled")
    if enabled is None:
        raise invalid("enabled", "is required")
    days = want_list(body, "days", str)
    times = want_list(body, "times", str)
    hour = want_int(body, "hour")
    minute = want_int(body, "minute")
    if days is not None:
        if not 1 <= len(days) <= 7 or any(d not in WEEKDAYS for d in days):
            raise invalid("days", "must hold 1 to 7 of " + ", ".join(WEEKDAYS))
        if len(set(days)) != len(days):
            raise invalid("days", "must not repeat a day")
    if hour is not None and not 0 <= hour <= 23:
        raise invalid("hour", "must be 0 to 23")
    if minute is not None and not 0 <= minute <= 59:
        raise invalid("minute", "must be 0 to 59")
    if times is not None and (hour is not None or minute is not None):
        raise invalid("times", "give either times or hour and minute, not both")
    if times is not None:
        _check_times(times)
    if rec.get("is_router") or rec.get("_backup_unsupported"):
        raise ApiError(422, "server_type_not_supported",
                       f"backups are not available for server {rec['id']} of this kind")
    ensure_free(call, rec)

    policy = policy_of(call.project, rec)
    new_times = policy.get("times")
    if times is not None:
        new_times = sorted(times)
    elif hour is not None or minute is not None:
        current = sorted(policy.get("times") or [])
        first_h = int(current[0][:2]) if current else None
        first_m = int(current[0][3:]) if current else 0
        h = hour if hour is not None else (first_h if first_h is not None else int(PICKED_TIME[:2]))
        m = minute if minute is not None else first_m
        if len(current) > 1:
            if (h, m) != (first_h, first_m):
                raise ApiError(422, "backup_schedule_multiple_times",
                               "the server takes backups at several times a day; "
                               "hour and minute only name the first of them")
        else:
            new_times = [f"{h:02d}:{m:02d}"]
    policy["enabled"] = enabled
    if days is not None:
        policy["days"] = list(days)
    if new_times is not None:
        policy["times"] = list(new_times)
    if enabled:
        _pick_schedule(policy)
    rec["_backup_own"] = True
    return render(policy)


@route("GET", "/project/backup-policy", "ProjectBackupPolicyGet")
def project_backup_policy_get(call):
    return {"enabled": project_default(call.project)["enabled"]}


@route("PUT", "/project/backup-policy", "ProjectBackupPolicySet")
def project_backup_policy_set(call):
    body = call.json()
    enabled = want_bool(body, "enabled")
    if enabled is None:
        raise invalid("enabled", "is required")
    project_default(call.project)["enabled"] = enabled
    for rec in call.table("servers").values():
        if rec.get("_backup_own") or rec.get("is_router"):
            continue
        policy = policy_of(call.project, rec)
        policy["enabled"] = enabled
        if enabled:
            _pick_schedule(policy)
    return {"enabled": enabled}
