# The router is a server created from the router image.
variable "router_id" {
  type = number
}

# SSH on the router's public port 2222 reaches port 22 of 10.0.0.5 inside
# one of the router's private networks.
resource "kalvora_router_port_forward" "bastion_ssh" {
  server_id   = var.router_id
  priority    = 2000
  public_port = "2222"
  target      = "10.0.0.5"
  target_port = "22"
  source      = "192.0.2.0/24"
  description = "ssh to the bastion"
}

# A range of public ports, each sent to the same port on the target.
resource "kalvora_router_port_forward" "media" {
  server_id   = var.router_id
  public_port = "10000-10100"
  target      = "10.0.0.9"
  protocol    = "udp"
}
