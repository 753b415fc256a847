resource "kalvora_server_firewall" "web" {
  server_id  = kalvora_server.web.id
  enabled    = true
  policy_in  = "drop"
  policy_out = "accept"

  # Checked from top to bottom: the first matching rule wins.
  rules = [
    {
      direction        = "in"
      action           = "accept"
      protocol         = "tcp"
      destination_port = "22"
      source           = "198.51.100.0/24"
      description      = "ssh from the office"
    },
    {
      direction = "in"
      action    = "accept"
      macro     = "http"
    },
    {
      direction = "in"
      action    = "accept"
      protocol  = "icmp"
    },
  ]
}
