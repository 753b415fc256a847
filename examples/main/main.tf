# A web server with what usually comes with it: a key to log in with, a
# public address held apart from the server, a private network reached
# through a second card, a data disk, a firewall in front of the public card
# and nightly backups.

resource "kalvora_ssh_key" "admin" {
  name       = "admin@workstation"
  public_key = var.ssh_public_key
}

data "kalvora_image" "debian" {
  server_type_id = 1
  name           = "Debian 12"
}

# Held by its own resource, the address outlives the server: replacing the
# server moves it to the new one, and only destroying this resource
# releases it. It comes from the pool of the server type it is routed on.
resource "kalvora_ip" "web" {
  server_type_id = 1
}

resource "kalvora_network" "backend" {
  name = "backend"
  cidr = "10.10.0.0/24"
}

resource "kalvora_server" "web" {
  server_type_id = 1
  image          = data.kalvora_image.debian.id
  name           = "web-1"

  cores     = 2
  memory_mb = 4096
  disk_gb   = 40

  # Key login only: no password goes to the platform.
  ssh_keys    = [kalvora_ssh_key.admin.id]
  public_ipv4 = { id = kalvora_ip.web.id }
}

# A second card puts the server on the private network; adding it restarts
# a running server once.
resource "kalvora_network_interface" "backend" {
  server_id  = kalvora_server.web.id
  network_id = kalvora_network.backend.id
}

# A data disk beside the system disk (the system disk is the server's
# disk_gb). The platform picks its slot.
resource "kalvora_disk" "data" {
  server_id = kalvora_server.web.id
  size_gb   = 100
}

# The whole firewall of the public card, checked from top to bottom.
resource "kalvora_server_firewall" "web" {
  server_id  = kalvora_server.web.id
  enabled    = true
  policy_in  = "drop"
  policy_out = "accept"

  rules = [
    {
      direction        = "in"
      action           = "accept"
      protocol         = "tcp"
      destination_port = "22"
      source           = var.office_network
      description      = "ssh from the office"
    },
    {
      direction        = "in"
      action           = "accept"
      protocol         = "tcp"
      destination_port = "80,443"
      description      = "web"
    },
    {
      direction = "in"
      action    = "accept"
      protocol  = "icmp"
    },
  ]
}

# Backups every night at 03:30. Switching them on is billed per server.
resource "kalvora_server_backup_policy" "web" {
  server_id = kalvora_server.web.id
  enabled   = true
  days      = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]
  times     = ["03:30"]
}
