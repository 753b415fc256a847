# A private network and a server that sits only on it (no public address):
# the server reaches the other servers of the network, whatever their type.
terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

provider "kalvora" {}

resource "kalvora_network" "backend" {
  name = "backend"
  cidr = "10.10.0.0/24"
}

resource "kalvora_ssh_key" "admin" {
  name       = "admin@workstation"
  public_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g admin@workstation"
}

data "kalvora_image" "debian" {
  server_type_id = 1
  name           = "Debian 12"
}

resource "kalvora_server" "db" {
  server_type_id = 1
  image          = data.kalvora_image.debian.id
  name           = "db-1"

  cores     = 2
  memory_mb = 4096
  disk_gb   = 40

  ssh_keys = [kalvora_ssh_key.admin.id]
  networks = [kalvora_network.backend.id]
}

output "backend_network_id" {
  value = kalvora_network.backend.id
}
