"""The firewall of a server: read and replace as a whole.

Each server has exactly one firewall, kept in the project's "firewalls"
table under the server's id (`policy_in`, `policy_out`, `log_level_in`,
`log_level_out`, `rules`), laid out on first use with policies drop/accept,
no logging and no rules. `enabled` is not stored: it reads true only while
the server has public cards and every one of them is filtered. Replacing
the firewall with `enabled` true marks every public card, with false
unmarks them. The write is synchronous (no task).

`fake.update("firewalls", server_id, _fail_apply=N)` makes the next N
writes store the rules and then answer 500 `firewall_apply_failed`.
"""

import re

from ..router import route
from ..wire import ApiError, invalid
from .nics import cards_of
from .servers import server_or_404

POLICIES = ("accept", "drop", "reject")
LOG_LEVELS = ("nolog", "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug")
_PROTOCOL = re.compile(r"^[a-z0-9-]{1,16}$")
_PORT = re.compile(r"^[0-9,:-]{1,64}$")
_MACRO = re.compile(r"^[a-z0-9_-]{2,32}$")
_TEXTS = ("protocol", "source", "destination", "source_port", "destination_port", "macro",
          "description")


def firewall_of(project, server_id):
    table = project.table("firewalls")
    fw = table.get(server_id)
    if fw is None:
        fw = {"id": server_id, "policy_in": "drop", "policy_out": "accept",
              "log_level_in": "nolog", "log_level_out": "nolog", "rules": []}
        table[server_id] = fw
    return fw


def _server(call):
    rec = server_or_404(call)
    if rec.get("is_router"):
        raise ApiError(409, "router_firewall_forbidden",
                       "a router keeps its access rules inside itself")
    return rec


def render(project, rec):
    fw = firewall_of(project, rec["id"])
    cards = [c for c in cards_of(project, rec) if c["public"]]
    out = {k: v for k, v in fw.items() if k != "id" and not k.startswith("_")}
    out["rules"] = [dict(r) for r in fw["rules"]]
    out["enabled"] = bool(cards) and all(c["firewall"] for c in cards)
    return out


def _rule_error(i, name, reason):
    return ApiError(422, "invalid_firewall_rule", f"rules[{i}].{name}: {reason}")


def _rule(i, raw):
    if not isinstance(raw, dict):
        raise _rule_error(i, "", "must be an object")
    direction, action = raw.get("direction"), raw.get("action")
    if direction not in ("in", "out"):
        raise _rule_error(i, "direction", "must be in or out")
    if action not in POLICIES:
        raise _rule_error(i, "action", "must be accept, drop or reject")
    enabled = raw.get("enabled", True)
    if not isinstance(enabled, bool):
        raise _rule_error(i, "enabled", "must be a boolean")
    rule = {"action": action, "direction": direction, "enabled": enabled}
    for name in _TEXTS:
        value = raw.get(name)
        if value is None:
            continue
        if not isinstance(value, str):
            raise _rule_error(i, name, "must be a text")
        rule[name] = value
    for name, pattern in (("protocol", _PROTOCOL), ("source_port", _PORT),
                          ("destination_port", _PORT), ("macro", _MACRO)):
        if name in rule and not pattern.match(rule[name]):
            raise _rule_error(i, name, "is not in the accepted form")
    if ("source_port" in rule or "destination_port" in rule) and "protocol" not in rule:
        raise _rule_error(i, "protocol", "a port needs a protocol")
    note = rule.get("description", "")
    if note.startswith("#") or any(ord(ch) < 32 or ord(ch) == 127 for ch in note):
        raise _rule_error(i, "description", "no control characters and no leading hash")
    return rule


@route("GET", "/servers/{id:int}/firewall", "ServerFirewallGet", not_found_code="server_not_found")
def firewall_get(call):
    rec = _server(call)
    return render(call.project, rec)


@route("PUT", "/servers/{id:int}/firewall", "ServerFirewallSet", not_found_code="server_not_found")
def firewall_set(call):
    rec = _server(call)
    body = call.json()
    enabled = body.get("enabled")
    if not isinstance(enabled, bool):
        raise invalid("enabled", "is required and must be a boolean")
    raw_rules = body.get("rules")
    if raw_rules is None:
        raw_rules = []          # no rules: remove them all
    if not isinstance(raw_rules, list):
        raise invalid("rules", "must be a list")
    if len(raw_rules) > 50:
        raise invalid("rules", "at most 50 rules")
    rules = [_rule(i, r) for i, r in enumerate(raw_rules)]
    changes = {}
    for name, allowed in (("policy_in", POLICIES), ("policy_out", POLICIES),
                          ("log_level_in", LOG_LEVELS), ("log_level_out", LOG_LEVELS)):
        value = body.get(name)
        if value is None:
            continue
        if value not in allowed:
            raise invalid(name, "must be one of " + ", ".join(allowed))
        changes[name] = value
    public_cards = [c for c in cards_of(call.project, rec) if c["public"]]
    if enabled:
        missing = [n for n in ("policy_in", "policy_out") if n not in changes]
        if missing:
            raise ApiError(400, "invalid_request",
                           "name both policies to switch filtering on",
                           invalid_params=[(n, "is required with enabled true") for n in missing])
        if not public_cards:
            raise ApiError(409, "firewall_no_public_iface",
                           f"server {rec['id']} has no public card to filter")
    fw = firewall_of(call.project, rec["id"])
    fw.update(changes)
    fw["rules"] = rules
    for card in public_cards:
        card["firewall"] = enabled
    if fw.get("_fail_apply", 0) > 0:
        fw["_fail_apply"] -= 1
        raise ApiError(500, "firewall_apply_failed", "the hypervisor did not take the new rules")
    return render(call.project, rec)
