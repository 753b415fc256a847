resource "kalvora_server" "web" {
  server_type_id = 1
  image          = "ubuntu-2404" # the change that replaces the server
  name           = "web-1"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 40

  ssh_public_keys = ["ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g admin@workstation"]

  # Only together with a change that replaces the server anyway: on its own
  # this line replaces the server too.
  public_ipv4 = { id = kalvora_ip.web.id }

  depends_on = [kalvora_ip.web]
}

# The address the server already holds (its ID is in the server's ips),
# taken over rather than ordered anew.
resource "kalvora_ip" "web" {}

import {
  to = kalvora_ip.web
  id = "5012"
}
