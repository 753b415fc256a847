"""The guide "A project end to end" lists the fields whose values, known only
during apply, make a replacement plan warn "A replacement checks the new
server only after the old one is destroyed", each under the condition that
counts it. The list is held against the plan check that gives the warning:
a field it counts is on the page under the right condition, and the page
names no field it does not count."""

from __future__ import annotations

import re
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

# How the check tests a field -> the head of the guide's bullet for it.
CONDITIONS = {
    "pendingScalar": "when the value is known only during apply",
    "pendingValue": "only when the whole list is unknown",
    "!fullyKnown": "when any element is unknown",
    "form": "when its form or `id` is unknown",
}


def counted_fields(source: str) -> dict[str, str]:
    """Field -> how the warning's check tests it."""
    body = source.split("void warnReplacementJudgedLate(", 1)[1].split("\n}\n", 1)[0]
    found = {name: how for how, name in re.findall(r'note\((pendingScalar|pendingValue|!fullyKnown)\(c\.\w+\), "(\w+)"\)',
                                                     body)}
    if re.search(r'publicIPv4FormChosen\(c\.PublicIPv4\)[^;]*names\.emplace_back\("public_ipv4"\)', body):
        found["public_ipv4"] = "form"
    return found


def listed_fields(page: str) -> dict[str, str]:
    """Field -> the condition the page lists it under."""
    section = page.split("names the fields it counts, which are these:\n\n", 1)[1].split("\n\n", 1)[0]
    listed = {}
    for bullet in re.split(r"^- ", section, flags=re.M)[1:]:
        bullet = " ".join(bullet.split())
        how = next((h for h, words in CONDITIONS.items() if words in bullet), None)
        assert how, "a bullet under no known condition: " + bullet
        head = bullet.split(CONDITIONS[how], 1)[0]
        listed.update({name: how for name in re.findall(r"`(\w+)`", head)})
    return listed


def test_the_guide_lists_each_counted_field_under_its_condition():
    counted = counted_fields((REPO / "internal/provider/server_plan.cc").read_text())
    assert {"image", "networks", "tags", "public_ipv4"} <= set(counted)
    assert listed_fields((REPO / "docs/guides/project-end-to-end.md").read_text()) == counted


def test_a_field_listed_under_the_wrong_condition_is_found():
    page = """The plan warns and names the fields it counts, which are these:

- `image` and `networks`, when the value is known only during apply;
- `tags` when any element is unknown;
- `public_ipv4` when its form or `id` is unknown, for example `kalvora_ip`.

Next paragraph with `cores` when the value is known only during apply.
"""
    assert listed_fields(page) == {"image": "pendingScalar", "networks": "pendingScalar",
                                   "tags": "!fullyKnown", "public_ipv4": "form"}
    source = """void warnReplacementJudgedLate(const serverModel& c) {
  note(pendingScalar(c.Image), "image");
  note(pendingValue(c.Networks), "networks");
  note(!fullyKnown(c.Tags), "tags");
  if (publicIPv4FormChosen(c.PublicIPv4) == PublicIPv4Form::kUndecided) names.emplace_back("public_ipv4");
}
"""
    assert counted_fields(source) != listed_fields(page)
    assert counted_fields(source)["networks"] == "pendingValue"
