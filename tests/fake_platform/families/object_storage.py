"""Object storage of an object storage project (product "s3"): the storage
with its reservation, buckets, S3 access keys and service accounts. Every
route answers 404 not_found for a project of another product (the router
checks `product="s3"`).

Per project, in its tables:
- "object_storage": one record under the key "storage" (created on first
  use by `storage()`): endpoint, region, max_buckets, reserved_tb,
  reserved_bytes, reservation_limits (min_tb, max_tb, step_tb, or None when
  the storage does not count in terabytes) and the fake's own
  `_card_verified` (False: orders answer 402 card_verification_required).
  `reserved_at_max` is derived: reserved_tb >= max_tb.
- "buckets" keyed by name; "access_keys" keyed by access key ID (secret in
  `_secret`); "service_accounts" keyed by name (secret in `_secret`).

Bucket names are unique across every project: a name held by another
project answers 409 bucket_name_taken, one held by this project 409
bucket_already_owned. A reservation only grows; an order must lie between
min_tb and max_tb on the step grid counted from min_tb.
"""

import re
import secrets
import string

from ..call import public
from ..router import route
from ..wire import ApiError, Reply, invalid, now_rfc3339, want_bool, want_int, want_str

TB = 1 << 40
BUCKET_CREATE_NAME = re.compile(r"^[a-z0-9][a-z0-9-]{1,61}[a-z0-9]$")
ACCOUNT_NAME = re.compile(r"^[a-z0-9_-]{1,32}$")
ACCESS_LEVELS = ("read", "write", "readwrite")


def storage(project):
    """The project's storage record, made on first use."""
    table = project.table("object_storage")
    if "storage" not in table:
        table["storage"] = {
            "endpoint": "https://s3.fake.invalid",
            "region": "fake-1",
            "max_buckets": 100,
            "reserved_tb": 0,
            "reserved_bytes": 0,
            "reservation_limits": {"min_tb": 1, "max_tb": 100, "step_tb": 1},
            "_card_verified": True,
        }
    return table["storage"]


def storage_record(project):
    rec = public(storage(project))
    limits = rec.get("reservation_limits")
    rec["reserved_at_max"] = bool(limits) and rec["reserved_tb"] >= limits["max_tb"]
    return rec


def _new_key_id():
    return "KV" + "".join(secrets.choice(string.ascii_uppercase + string.digits) for _ in range(18))


def _new_secret():
    return secrets.token_urlsafe(30)


# ---- the storage and its reservation

@route("GET", "/object-storage", "ObjectStorageGet", product="s3")
def object_storage_get(call):
    return storage_record(call.project)


@route("PUT", "/object-storage", "ObjectStorageSet", product="s3")
def object_storage_set(call):
    body = call.json()
    tb = want_int(body, "reserved_tb", required=True, minimum=0)
    st = storage(call.project)
    if call.project.debt:
        raise ApiError(402, "client_has_debt", "the account has an overdue invoice")
    if not st.get("_card_verified", True):
        raise ApiError(402, "card_verification_required", "the account has no verified card and no credit")
    limits = st.get("reservation_limits")
    if limits is None:
        raise ApiError(409, "reservation_not_in_tb", "this storage does not count its reservation in terabytes")
    if tb < st["reserved_tb"]:
        raise ApiError(409, "reservation_cannot_shrink",
                       f"the reservation is {st['reserved_tb']} TB and cannot be lowered")
    if tb != st["reserved_tb"]:
        step = max(1, limits["step_tb"])
        if tb < limits["min_tb"] or tb > limits["max_tb"] or (tb - limits["min_tb"]) % step:
            raise invalid("reserved_tb", f"must be {limits['min_tb']} to {limits['max_tb']} "
                                         f"in steps of {step}")
        st["reserved_tb"] = tb
        st["reserved_bytes"] = tb * TB
    return storage_record(call.project)


# ---- buckets

def buckets(call):
    return call.table("buckets")


def bucket_or_404(call):
    b = buckets(call).get(call.arg("name"))
    if b is None:
        raise ApiError(404, "bucket_not_found", f"bucket {call.arg('name')} not found")
    return b


@route("GET", "/object-storage/buckets", "ObjectStorageBucketList", product="s3")
def bucket_list(call):
    return public(sorted(buckets(call).values(), key=lambda b: b["name"]))


@route("POST", "/object-storage/buckets", "ObjectStorageBucketCreate", product="s3")
def bucket_create(call):
    body = call.json()
    name = want_str(body, "name", required=True, allow_empty=False)
    lock = want_bool(body, "object_lock") or False
    if not BUCKET_CREATE_NAME.match(name):
        raise invalid("name", "must be 3 to 63 lowercase letters, digits and hyphens")
    if name in buckets(call):
        raise ApiError(409, "bucket_already_owned", f"the project already has a bucket named {name}")
    for pid, project in call.platform.projects.items():
        if pid != call.project.id and name in project.table("buckets"):
            raise ApiError(409, "bucket_name_taken", f"the bucket name {name} is taken")
    if len(buckets(call)) >= storage(call.project)["max_buckets"]:
        raise ApiError(409, "bucket_limit_reached", "the project holds the most buckets it can")
    rec = {"created_at": now_rfc3339(), "name": name, "object_lock": lock, "objects": 0,
           "size_bytes": 0, "versioning": "enabled" if lock else "off"}
    buckets(call)[name] = rec
    return Reply(public(rec), status=201)


@route("GET", "/object-storage/buckets/{name}", "ObjectStorageBucketGet", product="s3",
       not_found_code="bucket_not_found")
def bucket_get(call):
    return public(bucket_or_404(call))


@route("DELETE", "/object-storage/buckets/{name}", "ObjectStorageBucketDelete", product="s3",
       not_found_code="bucket_not_found")
def bucket_delete(call):
    b = bucket_or_404(call)
    if b.get("objects", 0) > 0 or b.get("size_bytes", 0) > 0:
        raise ApiError(409, "bucket_not_empty", f"bucket {b['name']} is not empty")
    if any(a["bucket"] == b["name"] for a in call.table("service_accounts").values()):
        raise ApiError(409, "bucket_has_service_accounts", f"bucket {b['name']} has service accounts")
    del buckets(call)[b["name"]]
    return {"deleted": True, "name": b["name"]}


# ---- access keys

def access_keys(call):
    return call.table("access_keys")


def key_or_404(call):
    k = access_keys(call).get(call.arg("access_key_id"))
    if k is None:
        raise ApiError(404, "object_storage_access_key_not_found",
                       f"access key {call.arg('access_key_id')} not found")
    return k


def add_access_key(project, active=True):
    """Stores a new key (also for tests that seed one); returns it with its secret."""
    key_id = _new_key_id()
    rec = {"access_key_id": key_id, "active": active, "_secret": _new_secret()}
    project.table("access_keys")[key_id] = rec
    return rec


@route("GET", "/object-storage/access-keys", "ObjectStorageAccessKeyList", product="s3")
def access_key_list(call):
    return public(list(access_keys(call).values()))


@route("POST", "/object-storage/access-keys", "ObjectStorageAccessKeyCreate", product="s3")
def access_key_create(call):
    if call.body:
        raise ApiError(400, "invalid_request", "this action takes no body")
    rec = add_access_key(call.project)
    return Reply({"access_key_id": rec["access_key_id"], "active": rec["active"],
                  "secret_key": rec["_secret"]}, status=201)


@route("GET", "/object-storage/access-keys/{access_key_id}", "ObjectStorageAccessKeyGet",
       product="s3", not_found_code="object_storage_access_key_not_found")
def access_key_get(call):
    return public(key_or_404(call))


@route("DELETE", "/object-storage/access-keys/{access_key_id}", "ObjectStorageAccessKeyDelete",
       product="s3", not_found_code="object_storage_access_key_not_found")
def access_key_delete(call):
    k = key_or_404(call)
    others = [x for x in access_keys(call).values()
              if x["access_key_id"] != k["access_key_id"] and x.get("active")]
    if k.get("active") and not others:
        raise ApiError(409, "object_storage_last_access_key",
                       "a project keeps at least one active access key")
    del access_keys(call)[k["access_key_id"]]
    return {"deleted": True, "access_key_id": k["access_key_id"]}


@route("POST", "/object-storage/access-keys/{access_key_id}/actions/reveal-secret",
       "ObjectStorageAccessKeyRevealSecret", product="s3",
       not_found_code="object_storage_access_key_not_found")
def access_key_reveal(call):
    k = key_or_404(call)
    return {"access_key_id": k["access_key_id"], "active": k["active"], "secret_key": k["_secret"]}


# ---- service accounts

def service_accounts(call):
    return call.table("service_accounts")


def account_or_404(call):
    a = service_accounts(call).get(call.arg("name"))
    if a is None:
        raise ApiError(404, "object_storage_service_account_not_found",
                       f"service account {call.arg('name')} not found")
    return a


@route("GET", "/object-storage/service-accounts", "ObjectStorageServiceAccountList", product="s3")
def service_account_list(call):
    return public(sorted(service_accounts(call).values(), key=lambda a: a["name"]))


@route("POST", "/object-storage/service-accounts", "ObjectStorageServiceAccountCreate", product="s3")
def service_account_create(call):
    body = call.json()
    name = want_str(body, "name", required=True, allow_empty=False)
    bucket = want_str(body, "bucket", required=True, allow_empty=False)
    access = want_str(body, "access", required=True, allow_empty=False)
    if not ACCOUNT_NAME.match(name):
        raise invalid("name", "must be 1 to 32 lowercase letters, digits, hyphen and underscore")
    if access not in ACCESS_LEVELS:
        raise invalid("access", "must be read, write or readwrite")
    if bucket not in buckets(call):
        raise ApiError(404, "bucket_not_found", f"bucket {bucket} not found")
    if name in service_accounts(call):
        raise ApiError(409, "object_storage_service_account_exists",
                       f"a service account named {name} exists")
    rec = {"access": access, "access_key_id": _new_key_id(), "bucket": bucket,
           "created_at": now_rfc3339(), "name": name, "_secret": _new_secret()}
    service_accounts(call)[name] = rec
    out = public(rec)
    out["secret_key"] = rec["_secret"]
    return Reply(out, status=201)


@route("GET", "/object-storage/service-accounts/{name}", "ObjectStorageServiceAccountGet",
       product="s3", not_found_code="object_storage_service_account_not_found")
def service_account_get(call):
    return public(account_or_404(call))


@route("DELETE", "/object-storage/service-accounts/{name}", "ObjectStorageServiceAccountDelete",
       product="s3", not_found_code="object_storage_service_account_not_found")
def service_account_delete(call):
    a = account_or_404(call)
    del service_accounts(call)[a["name"]]
    return {"deleted": True, "name": a["name"]}


# ---- usage

@route("GET", "/object-storage/usage", "ObjectStorageUsageGet", product="s3")
def usage_get(call):
    total = sum(b.get("size_bytes", 0) for b in buckets(call).values())
    return {"start": call.query_value("start"), "end": call.query_value("end"),
            "stored_bytes": total, "reserved_tb": storage(call.project)["reserved_tb"]}
