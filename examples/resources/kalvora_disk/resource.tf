resource "kalvora_disk" "data" {
  server_id = kalvora_server.web.id
  size_gb   = 100

  timeouts {
    create = "40m"
  }
}

output "data_disk_slot" {
  value = kalvora_disk.data.id
}
