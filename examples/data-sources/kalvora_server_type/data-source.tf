# By name (the comparison ignores case) ...
data "kalvora_server_type" "by_name" {
  name = "vantor server"
}

# ... or by ID.
data "kalvora_server_type" "by_id" {
  id = data.kalvora_server_type.by_name.id
}

output "server_type" {
  value = "${data.kalvora_server_type.by_id.name}: ${data.kalvora_server_type.by_id.pricing_mode}"
}
