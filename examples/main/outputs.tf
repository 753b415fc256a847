output "server_id" {
  value = kalvora_server.web.id
}

output "public_address" {
  value = kalvora_ip.web.address
}

output "server_addresses" {
  description = "The public addresses of the server, with their prefix; the primary one is marked."
  value       = [for ip in kalvora_server.web.ips : "${ip.address}${ip.prefix}${ip.primary ? " (primary)" : ""}"]
}

output "backend_card" {
  value = {
    slot    = kalvora_network_interface.backend.id
    mac     = kalvora_network_interface.backend.mac
    network = kalvora_network.backend.cidr
  }
}

output "data_disk_slot" {
  value = kalvora_disk.data.id
}

output "ssh_key_id" {
  value = kalvora_ssh_key.admin.id
}
