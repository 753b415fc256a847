"""One API request as a family handler sees it."""

import json
import urllib.parse

from .wire import ApiError


class Call:
    def __init__(self, platform, *, method, path, query, headers, body, route,
                 params, call_no, principal, project, request_id):
        self.platform = platform
        self.method = method
        self.path = path            # below the base path, e.g. /servers/7
        self.query = query          # raw query text
        self.headers = headers      # the request's header message
        self.body = body            # raw bytes
        self.route = route
        self.op = route.op
        self.params = params
        self.call_no = call_no
        self.principal = principal
        self.project = project
        self.request_id = request_id

    def arg(self, name):
        return self.params[name]

    def query_params(self):
        return urllib.parse.parse_qs(self.query, keep_blank_values=True)

    def query_value(self, name):
        values = self.query_params().get(name)
        return values[-1] if values else None

    def json(self, *, required=True):
        """The JSON object of the body; 415 or 400 as the platform refuses."""
        if not self.body:
            if required:
                raise ApiError(400, "invalid_request", "the request needs a JSON body")
            return {}
        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if ctype != "application/json":
            raise ApiError(415, "unsupported_media_type",
                           "send the body as application/json")
        try:
            value = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as exc:
            raise ApiError(400, "invalid_request", f"the body is not valid JSON: {exc}")
        if not isinstance(value, dict):
            raise ApiError(400, "invalid_request", "the body must be a JSON object")
        return value

    # Shortcuts into the platform for the families.
    def table(self, kind):
        return self.project.table(kind)

    def account_table(self, kind):
        return self.platform.account_table(kind)

    def next_id(self, kind):
        return self.platform.next_id(kind)

    def start_task(self, on_done=None, on_fail=None, related=None):
        return self.platform.tasks.start(self.op, on_done, on_fail, related)


def public(record):
    """A stored record without the fake's own bookkeeping members ("_...")."""
    if isinstance(record, dict):
        return {k: public(v) for k, v in record.items() if not k.startswith("_")}
    if isinstance(record, list):
        return [public(v) for v in record]
    return record
