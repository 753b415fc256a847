# A server that took its address with new = true: replacing it releases the
# address to the platform's shared pool.
resource "kalvora_server" "web" {
  server_type_id = 1
  image          = "debian-12"
  name           = "web-1"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 40

  ssh_public_keys = ["ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g admin@workstation"]
  public_ipv4     = { new = true }
}
