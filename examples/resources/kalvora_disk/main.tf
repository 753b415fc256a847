# The server the example attaches to.
resource "kalvora_ssh_key" "admin" {
  name       = "admin@workstation"
  public_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g admin@workstation"
}

data "kalvora_image" "debian" {
  server_type_id = 1
  name           = "Debian 12"
}

resource "kalvora_server" "web" {
  server_type_id = 1
  image          = data.kalvora_image.debian.id
  name           = "web-1"
  cores          = 2
  memory_mb      = 4096
  disk_gb        = 40
  ssh_keys       = [kalvora_ssh_key.admin.id]
  public_ipv4    = { new = true }
}
