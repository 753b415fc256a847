"""API families of the fake. Each module registers its routes on import;
add a new family by writing a module here and importing it below."""

from . import (account_projects, catalog, disks, ips, networks,  # noqa: F401
               project, router, router_vpn, servers, ssh_keys, tasks)
from . import backups  # noqa: F401,E402
from . import firewall, nics  # noqa: F401,E402
from . import object_storage  # noqa: F401,E402
