"""The account's SSH key pool: every project of the account sees, adds to
and deletes from the same keys. Names are unique in the pool; adding a key
whose name and material (compared trimmed) are already there answers 200
with the existing key instead of 201."""

import base64
import binascii
import hashlib
import re

from ..call import public
from ..router import route
from ..wire import ApiError, Reply, invalid, now_rfc3339, want_str

KEY_TYPES = ("ssh-rsa", "ssh-ed25519", "ssh-dss", "ecdsa-sha2-nistp256",
             "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521")
_KEY_LINE = re.compile(r"^(\S+) ([A-Za-z0-9+/]+={0,3})(?: .*)?$", re.S)


def fingerprint(material):
    """OpenSSH's SHA256 fingerprint of the key blob (text after the type)."""
    m = _KEY_LINE.match(material)
    blob = m.group(2) if m else material
    try:
        raw = base64.b64decode(blob + "=" * (-len(blob) % 4), validate=False)
    except (binascii.Error, ValueError):
        raw = blob.encode("utf-8")
    digest = base64.b64encode(hashlib.sha256(raw).digest()).decode("ascii").rstrip("=")
    return "SHA256:" + digest


def check_material(material):
    m = _KEY_LINE.match(material)
    if not m or m.group(1) not in KEY_TYPES:
        raise invalid("public_key", "must be one OpenSSH public key line of type "
                      + ", ".join(KEY_TYPES))


def pool(call):
    return call.account_table("ssh_keys")


def key_or_404(call):
    key = pool(call).get(call.arg("id"))
    if key is None:
        raise ApiError(404, "ssh_key_not_found", f"SSH key {call.arg('id')} not found")
    return key


@route("GET", "/ssh-keys", "SshKeyList", product=None)
def ssh_key_list(call):
    return public(sorted(pool(call).values(), key=lambda k: k["id"]))


@route("POST", "/ssh-keys", "SshKeyAdd", product=None)
def ssh_key_add(call):
    body = call.json()
    name = want_str(body, "name", required=True, allow_empty=False)
    material = want_str(body, "public_key", required=True, allow_empty=False)
    if len(name) > 50:
        raise invalid("name", "must be at most 50 characters")
    material = material.strip()
    check_material(material)
    for key in pool(call).values():
        if key["name"] == name:
            if (key.get("public_key") or "").strip() == material:
                return Reply(public(key), status=200)
            raise ApiError(409, "ssh_key_name_taken",
                           f"the pool already holds a key named {name} with other material")
    key_id = call.next_id("ssh_keys")
    key = {"created_at": now_rfc3339(), "fingerprint": fingerprint(material),
           "id": key_id, "name": name, "public_key": material}
    pool(call)[key_id] = key
    return Reply(public(key), status=201,
                 headers=[("Location", f"/v1/ssh-keys/{key_id}")])


@route("GET", "/ssh-keys/{id:int}", "SshKeyGet", product=None,
       not_found_code="ssh_key_not_found")
def ssh_key_get(call):
    return public(key_or_404(call))


@route("DELETE", "/ssh-keys/{id:int}", "SshKeyDelete", product=None,
       not_found_code="ssh_key_not_found")
def ssh_key_delete(call):
    key = key_or_404(call)
    del pool(call)[key["id"]]
    return {"deleted": True, "id": key["id"]}
