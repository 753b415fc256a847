# public_ipv4 removed, nothing else changed: no call to the platform, and a
# deletion of this server now keeps its address with the project.
resource "kalvora_server" "web" {
  server_type_id = 1
  image          = "debian-12"
  name           = "web-1"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 40

  ssh_public_keys = ["ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g admin@workstation"]
}
