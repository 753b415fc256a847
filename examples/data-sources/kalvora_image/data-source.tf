data "kalvora_image" "ubuntu" {
  server_type_id = 1
  name           = "ubuntu 24.04"
}

output "ubuntu_image" {
  value = "${data.kalvora_image.ubuntu.id} (log in as ${data.kalvora_image.ubuntu.admin_user})"
}
