"""What the platform still holds beyond what every project starts with (its
default network, its network settings and its backup default): the check
that a `destroy` left nothing behind.

    from tests.fake_platform.leftovers import leftovers
    assert leftovers(fake.state()) == []

From a shell, against a running fake (its root URL, without /v1):

    python3 -m tests.fake_platform.leftovers http://127.0.0.1:PORT

prints one line per object left and exits 1 when there is any.
"""

import json
import sys
import urllib.request

# Tables every project has from its first request on: settings, not objects.
_SETTINGS = ("network_settings", "backup_default")


def leftovers(snapshot):
    """`kind id` lines for every object of a state snapshot (GET
    /_fake/state) but a project's default network and settings."""
    left = []
    for pid, project in snapshot["projects"].items():
        for kind, table in project["tables"].items():
            if kind in _SETTINGS:
                continue
            left += [f"project {pid}: {kind} {oid}" for oid, obj in table.items()
                     if not (kind == "networks" and obj.get("is_default"))]
    for kind, table in snapshot["account"].items():
        left += [f"account: {kind} {oid}" for oid in table]
    return left


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: python3 -m tests.fake_platform.leftovers ROOT_URL")
    with urllib.request.urlopen(argv[1].rstrip("/") + "/_fake/state", timeout=30) as answer:
        left = leftovers(json.load(answer))
    for line in left:
        print(line)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
