# An address from the pool of the server type it will be used with.
resource "kalvora_ip" "web" {
  server_type_id = 1
}

output "web_address" {
  value = kalvora_ip.web.address
}
