"""A tiny HTTP client for tests that talk to the fake directly."""

import http.client
import json
import urllib.parse


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    @property
    def json(self):
        return json.loads(self.body) if self.body else None

    @property
    def data(self):
        return self.json["data"]

    @property
    def code(self):
        return self.json.get("code")

    def __repr__(self):
        return f"<Answer {self.status} {self.body[:200]!r}>"


class ApiClient:
    def __init__(self, base_url, token=None, project=None):
        parsed = urllib.parse.urlsplit(base_url)
        self.host, self.port = parsed.hostname, parsed.port
        self.base_path = parsed.path.rstrip("/")
        self.token = token
        self.project = project

    def request(self, method, path, body=None, *, key=None, headers=None, raw=None,
                timeout=10):
        hdrs = {"Accept": "application/json, application/problem+json"}
        if self.token:
            hdrs["Authorization"] = f"Bearer {self.token}"
        if self.project is not None:
            hdrs["Kalvora-Project"] = str(self.project)
        if key:
            hdrs["Idempotency-Key"] = key
        payload = raw
        if body is not None:
            payload = json.dumps(body).encode("utf-8")
        if payload is not None:
            hdrs["Content-Type"] = "application/json"
        hdrs.update(headers or {})
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request(method, self.base_path + path, body=payload, headers=hdrs)
            resp = conn.getresponse()
            return Answer(resp.status, resp.getheaders(), resp.read())
        finally:
            conn.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, body=None, **kw):
        return self.request("POST", path, body, **kw)

    def patch(self, path, body=None, **kw):
        return self.request("PATCH", path, body, **kw)

    def put(self, path, body=None, **kw):
        return self.request("PUT", path, body, **kw)

    def delete(self, path, **kw):
        return self.request("DELETE", path, **kw)
