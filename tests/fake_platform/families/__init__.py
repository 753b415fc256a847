"""API families of the fake. Each module registers its routes on import;
add a new family by writing a module here and importing it below."""

from . import (account_projects, catalog, ips, project, servers,  # noqa: F401
               ssh_keys, tasks)
