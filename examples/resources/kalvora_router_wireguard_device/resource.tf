variable "router_id" {
  description = "Server ID of the router (a server created from the router image)."
  type        = number
}

resource "kalvora_router_wireguard" "vpn" {
  server_id = var.router_id
  enabled   = true
}

# Only the public half of the device's key pair (the `wg pubkey` output).
resource "kalvora_router_wireguard_device" "laptop" {
  server_id  = kalvora_router_wireguard.vpn.server_id
  name       = "laptop"
  public_key = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="
}

output "laptop_config" {
  value = <<-EOT
    [Interface]
    Address = ${kalvora_router_wireguard_device.laptop.address}/${split("/", kalvora_router_wireguard.vpn.subnet)[1]}
    DNS = ${kalvora_router_wireguard.vpn.dns}

    [Peer]
    PublicKey = ${kalvora_router_wireguard.vpn.public_key}
    Endpoint = ${kalvora_router_wireguard.vpn.endpoint}
    AllowedIPs = ${join(", ", kalvora_router_wireguard.vpn.allowed_ips)}
    PersistentKeepalive = ${kalvora_router_wireguard.vpn.keepalive}
  EOT
}
