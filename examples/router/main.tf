# A router for a private network: a server built from the router image,
# with a port forward and a firewall rule on it, and a WireGuard tunnel with
# one device. Every kalvora_router_* resource takes the router's server ID.
terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

# The token and the API address come from KALVORA_TOKEN and KALVORA_ENDPOINT.
provider "kalvora" {}

variable "office_network" {
  description = "The addresses SSH through the router is let in from."
  type        = string
  default     = "198.51.100.0/24"
}

variable "laptop_public_key" {
  description = "The WireGuard public key of the laptop (the `wg pubkey` output); its private key stays on the laptop."
  type        = string
  default     = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="
}

resource "kalvora_network" "office" {
  name = "office"
  cidr = "10.20.0.0/24"
}

# The router image of the server type, whatever the catalogue calls it.
data "kalvora_images" "router" {
  server_type_id = 1
  type           = "router"
}

# A router is a kalvora_server made from the router image. It takes no
# name, no size and no credentials: the platform names and sizes it itself
# and refuses to rename or resize it. `networks` gives it its base network
# when it is created; editing it replaces the router with everything on it.
# The public address is where forwards and tunnels are reached.
resource "kalvora_server" "router" {
  server_type_id = 1
  image          = data.kalvora_images.router.images[0].id
  networks       = [kalvora_network.office.id]
  public_ipv4    = { new = true }
}

# SSH on the router's public port 2222 reaches port 22 of 10.20.0.5, a
# server on the office network.
resource "kalvora_router_port_forward" "bastion_ssh" {
  server_id   = kalvora_server.router.id
  priority    = 2000
  public_port = "2222"
  target      = "10.20.0.5"
  target_port = "22"
  source      = var.office_network
  description = "ssh to the bastion"
}

# The rules see a forwarded connection with the target's address and port,
# so this rule names 10.20.0.5 port 22, not the public port 2222.
resource "kalvora_router_firewall_rule" "bastion_ssh" {
  server_id        = kalvora_server.router.id
  priority         = 2100
  action           = "accept"
  protocol         = "tcp"
  destination      = "10.20.0.5"
  destination_port = "22"
  source           = var.office_network
  description      = "ssh to the bastion"
}

# Anything else that arrives from the internet (eth0) is dropped. The first
# drop rule also makes the router stateful: replies to connections started
# inside pass.
resource "kalvora_router_firewall_rule" "drop_from_internet" {
  server_id = kalvora_server.router.id
  priority  = 900000
  interface = "eth0"
  action    = "drop"
}

resource "kalvora_router_wireguard" "vpn" {
  server_id = kalvora_server.router.id
  enabled   = true
}

# Taking server_id from the tunnel orders the device after the switch-on.
resource "kalvora_router_wireguard_device" "laptop" {
  server_id  = kalvora_router_wireguard.vpn.server_id
  name       = "laptop"
  public_key = var.laptop_public_key
}

output "router_id" {
  value = kalvora_server.router.id
}

output "router_address" {
  value = kalvora_server.router.ipv4
}

# The platform may name no DNS server or keepalive for the tunnel (`dns` and
# `keepalive` are null then): those lines stay empty, since a null cannot be
# put into a template.
output "laptop_config" {
  description = "The laptop's WireGuard configuration, without its private key."
  value       = <<-EOT
    [Interface]
    Address = ${kalvora_router_wireguard_device.laptop.address}/${split("/", kalvora_router_wireguard.vpn.subnet)[1]}
    %{if kalvora_router_wireguard.vpn.dns != null}DNS = ${kalvora_router_wireguard.vpn.dns}%{endif}

    [Peer]
    PublicKey = ${kalvora_router_wireguard.vpn.public_key}
    Endpoint = ${kalvora_router_wireguard.vpn.endpoint}
    AllowedIPs = ${join(", ", kalvora_router_wireguard.vpn.allowed_ips)}
    %{if kalvora_router_wireguard.vpn.keepalive != null}PersistentKeepalive = ${kalvora_router_wireguard.vpn.keepalive}%{endif}
  EOT
}
