# The router is a server created from the router image.
variable "router_id" {
  type = number
}

# Let the port forward 2222 -> 10.0.0.5:22 through: the rules see the
# target's address and port, not the public ones.
resource "kalvora_router_firewall_rule" "ssh_to_bastion" {
  server_id        = var.router_id
  priority         = 2100
  action           = "accept"
  protocol         = "tcp"
  destination      = "10.0.0.5"
  destination_port = "22"
  source           = "192.0.2.0/24"
  description      = "ssh to the bastion"
}

# Everything else passing through the router is dropped. A number above the
# accept rules keeps the order whatever order Terraform creates them in.
resource "kalvora_router_firewall_rule" "drop_rest" {
  server_id = var.router_id
  priority  = 900000
  action    = "drop"
}
