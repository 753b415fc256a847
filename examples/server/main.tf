# A server sized by sliders, with a key from the pool, a fresh public address
# and a password that goes neither into the plan nor into state.
terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

provider "kalvora" {}

variable "admin_password" {
  type      = string
  sensitive = true
  default   = "ChangeMe2024xyz"
}

resource "kalvora_ssh_key" "admin" {
  name       = "admin@workstation"
  public_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g admin@workstation"
}

data "kalvora_image" "debian" {
  server_type_id = 1
  name           = "Debian 12"
}

resource "kalvora_server" "web" {
  server_type_id = 1
  image          = data.kalvora_image.debian.id
  name           = "web-1.example"

  cores     = 2
  memory_mb = 4096
  disk_gb   = 40

  password = var.admin_password
  ssh_keys = [kalvora_ssh_key.admin.id]

  # A fresh address, released to the shared pool when the server is destroyed.
  public_ipv4 = { new = true }

  started = true
  tags    = ["web", "production"]

  timeouts {
    create = "45m"
    delete = "30m"
  }
}

output "web_ipv4" {
  value = kalvora_server.web.ipv4
}
