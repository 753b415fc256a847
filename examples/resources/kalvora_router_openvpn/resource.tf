variable "router_id" {
  description = "Server ID of the router (a server created from the router image)."
  type        = number
}

# The tunnel always exists on the router; this switches it on. When a plan
# reports networks not pushed to devices yet, switch it on again with
#   terraform apply -replace=kalvora_router_openvpn.vpn
resource "kalvora_router_openvpn" "vpn" {
  server_id = var.router_id
  enabled   = true
}
