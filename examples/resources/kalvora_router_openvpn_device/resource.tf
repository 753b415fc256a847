variable "router_id" {
  description = "Server ID of the router (a server created from the router image)."
  type        = number
}

resource "kalvora_router_openvpn" "vpn" {
  server_id = var.router_id
  enabled   = true
}

resource "kalvora_router_openvpn_device" "laptop" {
  server_id = kalvora_router_openvpn.vpn.server_id
  name      = "laptop"
}

# The profile holds the device's private key: keep it out of plain outputs
# and encrypt remote state.
output "laptop_profile" {
  value     = kalvora_router_openvpn_device.laptop.profile
  sensitive = true
}
