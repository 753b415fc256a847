# The kalvora_ip and its import block removed: apply releases the address.
resource "kalvora_server" "web" {
  server_type_id = 1
  image          = "ubuntu-2404"
  name           = "web-1"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 40

  ssh_public_keys = ["ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g admin@workstation"]
}
