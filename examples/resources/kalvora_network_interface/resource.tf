# A second private network for an existing server.
resource "kalvora_network_interface" "backend" {
  server_id  = kalvora_server.web.id
  network_id = kalvora_network.backend.id
}

# A public card carrying an address held by kalvora_ip: taking it off the
# card later does not release it, destroying kalvora_ip.extra does.
resource "kalvora_ip" "extra" {}

resource "kalvora_network_interface" "public" {
  server_id = kalvora_server.web.id
  public    = true
  ips       = [kalvora_ip.extra.id]
}

output "public_card_slot" {
  value = kalvora_network_interface.public.id
}
