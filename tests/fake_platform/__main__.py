"""python3 -m tests.fake_platform [--port 0] [--token T] ...

Serves the fake on loopback and prints its base URL (http://127.0.0.1:PORT/v1)
as the first line on stdout; runs until SIGINT, SIGTERM or POST /_fake/stop.
"""

import argparse
import os
import signal
import sys
import threading

if __package__ in (None, ""):
    # Started by path (python3 tests/fake_platform): make the package importable.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    __package__ = "tests.fake_platform"

from . import families  # noqa: E402,F401
from .httpserver import FakeHTTPServer  # noqa: E402
from .state import (DEFAULT_ACCOUNT_TOKEN, DEFAULT_PROJECT_ID,  # noqa: E402
                    DEFAULT_TOKEN, Platform)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tests.fake_platform",
                                     description="Fake of the kalvora public API")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to bind")
    parser.add_argument("--port", type=int, default=0, help="port (0 picks a free one)")
    parser.add_argument("--token", default=DEFAULT_TOKEN, help="the project key")
    parser.add_argument("--account-token", default=DEFAULT_ACCOUNT_TOKEN,
                        help="the account key ('' for none)")
    parser.add_argument("--project-id", type=int, default=DEFAULT_PROJECT_ID,
                        help="id of the project the project key belongs to")
    parser.add_argument("--no-seed", action="store_true", help="start with an empty catalogue")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    parser.add_argument("--url-file", help="also write the base URL to this file")
    args = parser.parse_args(argv)

    platform = Platform(token=args.token, account_token=args.account_token or None,
                        project_id=args.project_id, seed=not args.no_seed)
    server = FakeHTTPServer(platform, args.host, args.port, args.verbose)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                              daemon=True)
    thread.start()
    print(server.base_url, flush=True)
    if args.url_file:
        with open(args.url_file + ".tmp", "w", encoding="utf-8") as f:
            f.write(server.base_url + "\n")
        os.replace(args.url_file + ".tmp", args.url_file)

    def stop(*_):
        server.stop_requested.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.stop_requested.wait()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
