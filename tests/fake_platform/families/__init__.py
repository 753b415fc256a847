"""API families of the fake. Each module registers its routes on import;
add a new family by writing a module here and importing it below."""

from . import catalog, ips, project, servers, ssh_keys, tasks  # noqa: F401
