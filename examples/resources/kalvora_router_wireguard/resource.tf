variable "router_id" {
  description = "Server ID of the router (a server created from the router image)."
  type        = number
}

# The tunnel always exists on the router; this switches it on.
resource "kalvora_router_wireguard" "vpn" {
  server_id = var.router_id
  enabled   = true
}

output "wireguard_peer" {
  value = {
    public_key  = kalvora_router_wireguard.vpn.public_key
    endpoint    = kalvora_router_wireguard.vpn.endpoint
    allowed_ips = kalvora_router_wireguard.vpn.allowed_ips
    keepalive   = kalvora_router_wireguard.vpn.keepalive
  }
}
