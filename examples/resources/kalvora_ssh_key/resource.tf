resource "kalvora_ssh_key" "laptop" {
  name       = "me@laptop"
  public_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9A me@laptop"
}

output "laptop_key_id" {
  value = kalvora_ssh_key.laptop.id
}
