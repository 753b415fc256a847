"""Route table of the public API: method and path pattern to an operation.

A family module registers its handlers with the `route` decorator:

    @route("GET", "/ssh-keys/{id:int}", "SshKeyGet")
    def ssh_key_get(call):
        ...

Path parameters are `{name}` (one path segment, percent-decoded on its own,
so an escaped slash never splits the path) or `{name:int}` (a signed decimal
integer; anything else answers 404 with the family's not-found code when the
route gives one, else `route_not_found`). The operation name is the API's
operation id; faults and task programs address operations by it.
"""

import urllib.parse

from .wire import ApiError

ROUTES = []


class Route:
    def __init__(self, method, pattern, op, handler, *, scope, product,
                 not_found_code):
        self.method = method
        self.pattern = pattern
        self.op = op
        self.handler = handler
        # "project": needs a project (from the token or the header);
        # "account": account-level (/projects), no project header used.
        self.scope = scope
        # "vdc" (servers, networks, ...), "s3" (object storage) or None (any).
        self.product = product
        self.not_found_code = not_found_code
        self.parts = [p for p in pattern.split("/") if p]

    @property
    def is_write(self):
        return self.method != "GET"

    def match(self, segments):
        if len(segments) != len(self.parts):
            return None
        params = {}
        for part, seg in zip(self.parts, segments):
            if part.startswith("{") and part.endswith("}"):
                name, _, kind = part[1:-1].partition(":")
                if kind == "int":
                    try:
                        params[name] = _strict_int(seg)
                    except ValueError:
                        params[name] = _BadInt(seg)
                else:
                    params[name] = seg
            elif part != seg:
                return None
        return params


class _BadInt(str):
    """A path segment that should have been an integer."""


def _strict_int(text):
    body = text[1:] if text[:1] in "+-" else text
    if not body.isdigit() or not body.isascii():
        raise ValueError(text)
    return int(text)


def route(method, pattern, op, *, scope="project", product="vdc",
          not_found_code=None):
    def register(handler):
        ROUTES.append(Route(method, pattern, op, handler, scope=scope,
                            product=product, not_found_code=not_found_code))
        return handler
    return register


def split_path(path):
    """Splits a request path (below the base path) into decoded segments."""
    return [urllib.parse.unquote(s) for s in path.split("/") if s != ""]


def resolve(method, path):
    """Finds the route for a request; raises the platform's 404 or 405."""
    segments = split_path(path)
    allowed = []
    for r in ROUTES:
        params = r.match(segments)
        if params is None:
            continue
        if r.method != method:
            allowed.append(r.method)
            continue
        for value in params.values():
            if isinstance(value, _BadInt):
                raise ApiError(404, r.not_found_code or "route_not_found",
                               f"{value!s} is not a valid identifier")
        return r, params
    if allowed:
        raise ApiError(405, "method_not_allowed",
                       f"{method} is not allowed here",
                       headers=[("Allow", ", ".join(sorted(set(allowed))))])
    raise ApiError(404, "route_not_found", f"no API path {path}")
